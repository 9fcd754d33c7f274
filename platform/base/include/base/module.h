// Dynamic modules: LoadLibrary and its companions over dlopen.
//
// Where a module is found (see notes/modules.md for the whole rule):
// - A name without a folder is mapped to a file name and looked for, matching the file name without
//   case inside each folder, in: each absolute folder of $RWD_MODULE_DIRS (colon-separated; relative
//   entries are ignored), the current machine's modules/ folder (skipped when the process has no
//   site), the stage's module folder (<stage>/lib, the stage being the parent of the folder that
//   holds librwd_base.so). Never the current directory or PATH.
//   Mapping: "X" and "X.dll" / "X.ocx" (any case) -> "X.so"; "X.so" -> "X.so"; "X." -> "X";
//   any other extension ("X.LRC") -> that name as it is.
// - A name with a folder in it ('/', '\' or a drive's ':') loads exactly that file, through the path
//   layer (rwd::base::host_path_for); when the final name is not there with that spelling, it matches
//   without case in that folder.
// - A file named *.LRC (any case) is a language library: it is always loaded as a data file.
// - Not found: ERROR_MOD_NOT_FOUND. A file that is not a shared object: ERROR_BAD_EXE_FORMAT. A module
//   whose own references cannot be resolved: ERROR_PROC_NOT_FOUND (a symbol) or ERROR_MOD_NOT_FOUND
//   (a library it needs); rwd::base::module_load_detail() tells which.
//
// Lifetime: one record per file (by its canonical path). Each LoadLibrary adds a reference, each
// FreeLibrary drops one. The module's exported `extern "C" BOOL DllMain(HINSTANCE, DWORD, LPVOID)`
// (optional) is called with DLL_PROCESS_ATTACH (lpReserved NULL) after its first load, and with
// DLL_PROCESS_DETACH (lpReserved NULL) before it is unloaded at the last FreeLibrary. An attach that
// returns FALSE gets the detach call at once, the module is unloaded and the load fails with
// ERROR_DLL_INIT_FAILED. Thread attach/detach calls are not made, nor detach calls at process exit.
// The calls are made under the loader's lock, which is recursive: DllMain may load and free other
// modules on its own thread.
//
// HMODULE is a record handle of this loader, not an address: values 0x40000000 + n * 0x10000, never
// reused within a process, the main program first. A module loaded with LOAD_LIBRARY_AS_DATAFILE has
// its own record (even when the same file is loaded as code) whose handle has the low bit set; its
// contents are read into memory and no code of it runs. A data file must be an ELF file or a compiled
// resource set, with sound resources (else ERROR_BAD_EXE_FORMAT).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008

using FARPROC = intptr_t (*)();
using PFN_DLLMAIN = BOOL (*)(HINSTANCE, DWORD, LPVOID);

// A module may export an ordinal table so that GetProcAddress finds its functions by number:
//   extern "C" const RWD_ORDINAL_EXPORT RwdOrdinalExports[] = {{205, "DmiListComponents"}, {0, nullptr}};
// (ended by an entry with ordinal 0). An ordinal maps to the exported name beside it.
struct RWD_ORDINAL_EXPORT {
    WORD ordinal;
    const char* name;
};
#define RWD_ORDINAL_EXPORTS_SYMBOL "RwdOrdinalExports"

extern "C" {

// lpLibFileName NULL or empty: ERROR_INVALID_PARAMETER.
HMODULE LoadLibrary(LPCSTR lpLibFileName);
// hFile must be NULL. Flags: 0, LOAD_WITH_ALTERED_SEARCH_PATH (no effect: a module's own needs are
// found by the host's loader), LOAD_LIBRARY_AS_DATAFILE; others fail with ERROR_INVALID_PARAMETER.
HMODULE LoadLibraryEx(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// hModule NULL: the main program. By name: only what the module itself exports (not the libraries it uses). By ordinal (a value
// below 0x10000 in place of the name): through the module's ordinal table; none, or no such entry,
// gives ERROR_PROC_NOT_FOUND. A data-file handle, or one that is not a loaded module: ERROR_INVALID_HANDLE.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The main program's handle is accepted and does nothing. Unknown handle: ERROR_INVALID_HANDLE.
BOOL FreeLibrary(HMODULE hLibModule);
// NULL: the main program. A name: a module loaded as code whose file name matches the mapped name
// without case (a name with a folder: the module of exactly that file). Adds no reference.
// Not loaded: ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandle(LPCSTR lpModuleName);
// The module's host path (NULL: the main program). Returns the length without the terminator. When
// nSize is too small, the path is cut to nSize - 1 chars and terminated (nothing is written when nSize
// is 0), nSize is returned, and the last error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileName(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

}  // extern "C"

namespace rwd::base {

// What the loader knows of a module, for the parts of the platform that read modules (resources).
struct ModuleInfo {
    HMODULE handle = nullptr;
    std::filesystem::path path;  // host path, as found
    bool data_file = false;
    bool main_program = false;
    void* dl_handle = nullptr;   // dlopen handle of a code module; valid while the module is loaded
    std::shared_ptr<const std::vector<unsigned char>> contents;  // a data file's bytes
};

// Nothing when h is not a loaded module (the last error is left alone: this is a query); NULL gives
// the main program.
std::optional<ModuleInfo> module_info(HMODULE h);
// The same question for the handle alone (ModuleInfo::handle; NULL when h is not a loaded module),
// without copying what else the loader knows.
HMODULE loaded_module(HMODULE h);

// The module whose code or data holds `address`: a module loaded through LoadLibrary, or the main
// program; NULL for addresses elsewhere (the platform's own libraries, the C library).
HMODULE module_from_address(const void* address);

// The host loader's explanation of this thread's last failed load, or an empty text.
std::string module_load_detail();

// Test control: while off, the bare-name search leaves out the stage's module folder (so that a test
// decides which of the stage's language libraries exist, by placing copies in the machine's modules/
// folder or in $RWD_MODULE_DIRS). On by default; process-wide. A process started with
// $RWD_STAGE_MODULE_SEARCH=0 begins with it off (a test's child process, e.g. regsvr).
void set_stage_module_search(bool searched);

}  // namespace rwd::base
