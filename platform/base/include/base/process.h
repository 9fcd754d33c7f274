// Processes started on the machine the caller runs on: CreateProcess, process handles as waitable
// objects, GetExitCodeProcess, TerminateProcess, ExitProcess, GetStartupInfo, and the one splitter
// of Windows command lines (CCommandLineInfo's walk uses it too).
//
// Decisions where the platform leaves things open:
// - The program is lpApplicationName when given, else the first field of the command line. A name
//   with a folder resolves through the path layer like any file (".exe" is tried after the name as
//   written when it has no extension). A name without a folder is looked for in the current
//   directory, then the machine's system folder (system32 on NT, system on 9x), then the Windows
//   folder, each as written, with ".exe" added (no extension) and without its ".exe"; then in the
//   stage's bin folder, without case and without ".exe" (so "rwdquor.exe" starts the stage's
//   RwdQuor). Never the host's PATH, never a shell. It must be a program the host can run (ELF or a
//   script with "#!"), else ERROR_BAD_EXE_FORMAT.
// - The child's argv is the command line split by split_command_line (argv[0] its first field); with
//   lpApplicationName and no command line, argv is that name alone.
// - The child runs on the same site and machine ($RWD_SITE, $RWD_MACHINE), with lpEnvironment (a
//   block of NAME=value texts, each ended by NUL, the block by another) or this process's environment,
//   in lpCurrentDirectory (resolved through the path layer) or this process's current directory.
// - STARTUPINFO: with STARTF_USESHOWWINDOW, wShowWindow reaches the child's GetStartupInfo (and so
//   the class library's nCmdShow) through $RWD_SHOW_WINDOW; the other fields are ignored.
// - Flags accepted: CREATE_NEW_CONSOLE, CREATE_NO_WINDOW, DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP,
//   the priority classes (no effect: there is no console and no scheduler class). CREATE_SUSPENDED is
//   refused with ERROR_NOT_SUPPORTED, any other flag (debugging ...) with ERROR_INVALID_PARAMETER.
//   bInheritHandles TRUE is accepted and inherits nothing (handles belong to one process here); the
//   child gets this process's standard input, output and error.
// - The child's GetCommandLine is the command line as given here (the whole text, program part
//   included when there was one; lpApplicationName quoted when no command line was given), carried
//   in $RWD_COMMAND_LINE, which is set for every child. The child takes the variable only when it
//   splits into its own argv (a value inherited from a grandparent by another way of starting is
//   not its own); otherwise its command line is its argv joined by blanks, each field through
//   quote_argument.
// - hProcess is signalled when the child ends; GetExitCodeProcess gives STILL_ACTIVE until then,
//   then its exit status (a signal n gives 0xC0000000 | n). hThread is a handle to the same object
//   (waitable like the process, closes on its own); dwThreadId is the process id. Both must be closed.
// - The process is reaped by this process; a child still running when its handles close keeps
//   running and is reaped when it ends.
// - The own process: TerminateProcess(GetCurrentProcess(), code) ends it at once with that status,
//   running nothing more; ExitProcess(code) flushes the C library's streams first. Neither runs the
//   static destructors: the other threads are still running here, where the platform stops them first.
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
#ifndef CREATE_SUSPENDED
#define CREATE_SUSPENDED 0x00000004u
#endif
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

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOGPFAULTERRORBOX 0x0002
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004
#define SEM_NOOPENFILEERRORBOX 0x8000

extern "C" {
BOOL CreateProcess(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                   LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                   LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFO lpStartupInfo,
                   LPPROCESS_INFORMATION lpProcessInformation);
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// The calling process's own handle (GetCurrentProcess()) ends this process; see above.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
[[noreturn]] void ExitProcess(UINT uExitCode);
// cb and every field filled; dwFlags STARTF_USESHOWWINDOW with wShowWindow when the parent gave one.
void GetStartupInfo(LPSTARTUPINFO lpStartupInfo);
DWORD GetProcessId(HANDLE hProcess);
// The calling process's command line (see above); the text lives as long as the process.
LPSTR GetCommandLine();
// The pseudo-handle of the calling process (RWD_CURRENT_PROCESS_PSEUDO_HANDLE); closing it does nothing.
HANDLE GetCurrentProcess();
// Records the process's error mode and returns the previous one (0 at start). Nothing else: the
// loader never shows a file-error or critical-error box, whatever the mode.
UINT SetErrorMode(UINT uMode);
}

namespace rwd::base {

// Splits a command line as the platform's C runtime does: fields separated by blanks and tabs; a
// double quote starts or ends a quoted run (blanks inside it belong to the field); 2n backslashes
// before a quote give n backslashes and the quote acts, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal; "" inside a quoted run gives a literal quote. The first field (the
// program) takes quotes only as delimiters and backslashes literally.
std::vector<std::string> split_command_line(std::string_view line);
// The same rules for a line of arguments only (every field an argument: what follows the program,
// as the class library's m_lpCmdLine holds it). Unbalanced quotes end the last field at the end.
std::vector<std::string> split_arguments(std::string_view line);

// Quotes one argument so that split_command_line gives it back unchanged (nothing added when it
// needs no quotes).
std::string quote_argument(std::string_view arg);

// The host path of the program `name` as CreateProcess finds it (the search above), or nothing with
// the thread's last error set (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_EXE_FORMAT).
std::optional<std::string> find_program(std::string_view name);

}  // namespace rwd::base
