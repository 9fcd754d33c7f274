// Processes started on the machine the caller runs on: CreateProcess, process handles as waitable
// objects, GetExitCodeProcess, TerminateProcess, and the one splitter of Windows command lines.
//
// Decisions where the platform leaves things open:
// - The program is lpApplicationName when given, else the first field of the command line. It
//   resolves through the path layer like any file: a name without a folder is looked for in the
//   current directory, then the machine's system folder (system32 on NT, system on 9x), then the
//   Windows folder; ".exe" is tried after the name as written when it has no extension. It must be a
//   program the host can run (ELF or a script with "#!"), else ERROR_BAD_EXE_FORMAT.
// - The child's argv is the command line split by split_command_line (argv[0] its first field); with
//   lpApplicationName and no command line, argv is that name alone. Nothing goes through a shell.
// - The child runs on the same site and machine ($RWD_SITE, $RWD_MACHINE), with lpEnvironment (a
//   block of NAME=value texts, each ended by NUL, the block by another) or this process's environment,
//   in lpCurrentDirectory (resolved through the path layer) or this process's current directory.
// - Flags accepted: CREATE_NEW_CONSOLE, CREATE_NO_WINDOW, DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP,
//   the priority classes (no effect: there is no console and no scheduler class); any other flag
//   (CREATE_SUSPENDED, debugging ...) is refused with ERROR_INVALID_PARAMETER. Handles are never
//   inherited; the child gets this process's standard input, output and error.
// - hProcess is signalled when the child ends; GetExitCodeProcess gives STILL_ACTIVE until then,
//   then its exit status (a signal n gives 0xC0000000 | n). hThread is a handle to the same object
//   (waitable, closes on its own); dwThreadId is the process id.
// - The process is reaped by this process; a child still running when its handles close keeps
//   running and is reaped when it ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"

#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
#define CREATE_NEW_PROCESS_GROUP 0x00000200u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define CREATE_NO_WINDOW 0x08000000u
#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

struct STARTUPINFO {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow, cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
};
using LPSTARTUPINFO = STARTUPINFO*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

extern "C" {
BOOL CreateProcess(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                   LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                   LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFO lpStartupInfo,
                   LPPROCESS_INFORMATION lpProcessInformation);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetProcessId(HANDLE hProcess);
// The pseudo-handle of the calling process (RWD_CURRENT_PROCESS_PSEUDO_HANDLE); closing it does nothing.
HANDLE GetCurrentProcess();
}

namespace rwd::base {

// Splits a command line as the platform's C runtime does: fields separated by blanks and tabs; a
// double quote starts or ends a quoted run (blanks inside it belong to the field); 2n backslashes
// before a quote give n backslashes and the quote acts, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal; "" inside a quoted run gives a literal quote. The first field (the
// program) takes quotes only as delimiters and backslashes literally.
std::vector<std::string> split_command_line(std::string_view line);

// Quotes one argument so that split_command_line gives it back unchanged (nothing added when it
// needs no quotes).
std::string quote_argument(std::string_view arg);

// The host path of the program `name` as CreateProcess finds it (the search above), or nothing with
// the thread's last error set (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_EXE_FORMAT).
std::optional<std::string> find_program(std::string_view name);

}  // namespace rwd::base
