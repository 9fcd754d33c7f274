// Shutdown requests and the process token's privileges.
//
// A shutdown or restart is recorded, not carried out: InitiateSystemShutdown (on the machine named,
// through that machine's manager; the local machine's request is written by the caller itself when
// its manager is not running) and ExitWindowsEx append one line to the machine's log/shutdown.log and
// leave the request pending in run/shutdown.pending (shown by rwdsite show). `rwdsite reboot NAME`
// carries a restart out (services/restart.h).
//
// Decisions where the platform leaves things open:
// - Each process's token holds SeShutdownPrivilege and SeRemoteShutdownPrivilege, disabled.
//   AdjustTokenPrivileges enables or disables them; another privilege leaves the call successful with
//   ERROR_NOT_ALL_ASSIGNED (1300) as its last error. InitiateSystemShutdown of the local machine needs
//   SeShutdownPrivilege enabled, of another machine SeRemoteShutdownPrivilege; ExitWindowsEx on
//   Windows NT needs SeShutdownPrivilege (not for a log-off); else ERROR_PRIVILEGE_NOT_HELD (1314).
// - The token handle is a kernel object of base/handle_table.h, closed with CloseHandle.
// - InitiateSystemShutdown on a Windows 9x machine gives ERROR_CALL_NOT_IMPLEMENTED; a remote machine
//   that is not Windows NT, or whose manager is not running, RPC_S_SERVER_UNAVAILABLE.
#pragma once

#include "base/types.h"

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_QUERY 0x0008u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_ALL_ACCESS 0x000F01FFu
#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"
#define SE_REMOTE_SHUTDOWN_NAME "SeRemoteShutdownPrivilege"

#define EWX_LOGOFF 0x00000000u
#define EWX_SHUTDOWN 0x00000001u
#define EWX_REBOOT 0x00000002u
#define EWX_FORCE 0x00000004u
#define EWX_POWEROFF 0x00000008u

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

extern "C" {
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL LookupPrivilegeValue(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength);
BOOL InitiateSystemShutdown(LPSTR lpMachineName, LPSTR lpMessage, DWORD dwTimeout, BOOL bForceAppsClosed,
                            BOOL bRebootAfterShutdown);
BOOL ExitWindowsEx(UINT uFlags, DWORD dwReserved);
}
