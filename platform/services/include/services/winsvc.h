// The service control manager of each Windows NT machine, client side and service side, and what
// the system needs of shutdown requests and process-token privileges.
//
// The manager of a machine is its daemon rwdscm (platform/services/daemon). OpenSCManager(NULL)
// reaches the local one over run/rwdscm.sock; OpenSCManager("NT2") or ("\\\\NT2") the named machine's
// over TCP at that machine's address and the site's DMI port + 1. A machine that is not Windows NT,
// an unknown machine or one whose manager is not running gives RPC_S_SERVER_UNAVAILABLE (1722); a
// local call on a Windows 9x machine ERROR_CALL_NOT_IMPLEMENTED (120).
//
// The service database is the machine's registry, HKLM\SYSTEM\CurrentControlSet\Services\<name>
// (Type, Start, ErrorControl, ImagePath, DisplayName, Group, DependOnService, DependOnGroup,
// ObjectName); run-time state lives in the daemon.
//
// Decisions where the platform leaves things open:
// - SC_HANDLE is an entry of this library's own table (a pointer-sized number, never reused in the
//   process); access masks are recorded, not enforced. Every call sets the thread's last error.
// - Lpservice names compare without case and keep the spelling they were created with; a name with
//   '\' or '/' or longer than 256 bytes is ERROR_INVALID_NAME.
// - Service accounts other than LocalSystem are recorded and ignored; passwords are never stored.
// - QueryServiceConfig and EnumDependentServices lay their strings out after the records in the
//   caller's buffer; a short buffer gives ERROR_INSUFFICIENT_BUFFER (122) for QueryServiceConfig and
//   ERROR_MORE_DATA (234) for EnumDependentServices, as on the platform, with the size needed.
// - An own-process service (type 0x10, also with 0x100) is a process the daemon starts; a kernel or
//   file-system driver (1, 2) is recorded: its start checks that the image file exists and then it
//   runs until stopped, at once.
#pragma once

#include "base/errors.h"
#include "base/types.h"

using SC_HANDLE = struct rwd_sc_handle*;
using SERVICE_STATUS_HANDLE = uintptr_t;

#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu

#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu
#ifndef DELETE
#define DELETE 0x00010000u
#endif

#define SERVICE_KERNEL_DRIVER 0x00000001u
#define SERVICE_FILE_SYSTEM_DRIVER 0x00000002u
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_WIN32 0x00000030u
#define SERVICE_DRIVER 0x0000000Bu
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u

#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u

#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u

#define SERVICE_NO_CHANGE 0xFFFFFFFFu

#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u

#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u

#define SERVICE_ACTIVE 0x00000001u
#define SERVICE_INACTIVE 0x00000002u
#define SERVICE_STATE_ALL 0x00000003u

#ifndef ERROR_DEPENDENT_SERVICES_RUNNING
#define ERROR_DEPENDENT_SERVICES_RUNNING 1051L
#endif
#ifndef ERROR_INVALID_SERVICE_CONTROL
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#endif
#ifndef ERROR_SERVICE_NEVER_STARTED
#define ERROR_SERVICE_NEVER_STARTED 1077L
#endif
#ifndef ERROR_DUPLICATE_SERVICE_NAME
#define ERROR_DUPLICATE_SERVICE_NAME 1078L
#endif

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct QUERY_SERVICE_CONFIG {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPSTR lpBinaryPathName;
    LPSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPSTR lpDependencies;  // NUL-separated, ended by a second NUL; groups start with '+'
    LPSTR lpServiceStartName;
    LPSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIG = QUERY_SERVICE_CONFIG*;

struct ENUM_SERVICE_STATUS {
    LPSTR lpServiceName;
    LPSTR lpDisplayName;
    SERVICE_STATUS ServiceStatus;
};
using LPENUM_SERVICE_STATUS = ENUM_SERVICE_STATUS*;

using LPSERVICE_MAIN_FUNCTION = void (*)(DWORD dwNumServicesArgs, LPSTR* lpServiceArgVectors);
using LPHANDLER_FUNCTION = void (*)(DWORD dwControl);

struct SERVICE_TABLE_ENTRY {
    LPSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTION lpServiceProc;
};
using LPSERVICE_TABLE_ENTRY = SERVICE_TABLE_ENTRY*;

extern "C" {
SC_HANDLE OpenSCManager(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
SC_HANDLE CreateService(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                        DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                        LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                        LPCSTR lpServiceStartName, LPCSTR lpPassword);
SC_HANDLE OpenService(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
BOOL StartService(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors);
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceConfig(SC_HANDLE hService, LPQUERY_SERVICE_CONFIG lpServiceConfig, DWORD cbBufSize,
                        LPDWORD pcbBytesNeeded);
BOOL ChangeServiceConfig(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                         LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies,
                         LPCSTR lpServiceStartName, LPCSTR lpPassword, LPCSTR lpDisplayName);
BOOL EnumDependentServices(SC_HANDLE hService, DWORD dwServiceState, LPENUM_SERVICE_STATUS lpServices,
                           DWORD cbBufSize, LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned);
BOOL DeleteService(SC_HANDLE hService);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// Service side. A program not started by a manager gets ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
// ServiceMain runs on a thread of its own with argv[0] = the service name and the start arguments
// after it; the handler runs on the dispatcher's thread. The dispatcher returns when the service has
// reported SERVICE_STOPPED.
BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* lpServiceStartTable);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(LPCSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);
}
