// Network connections and shares of the simulated network: drive letters connected to shares of other
// machines, the shares machines define in their registry, and the drive-type queries.
//
// Decisions where the platform leaves things open:
// - Connections belong to the process (its logon session). CONNECT_UPDATE_PROFILE also remembers one
//   in the current user's HKCU\Network\<letter> (RemotePath, ProviderName, ConnectionType 1); a
//   remembered connection comes back in a later process of that user when its share can be reached,
//   and one whose share is gone gives ERROR_CONNECTION_UNAVAIL (1201) from WNetGetConnection (with
//   its remote name when it fits).
// - Logon (machine setting `logon`): an "open" machine (the default) accepts every user as an
//   administrator, with or without a name and password. On an "accounts" machine the machine's
//   accounts decide: without a user name the process's session with the machine is used, else
//   ERROR_LOGON_FAILURE (1326); an unknown user 1326, a wrong or empty password
//   ERROR_INVALID_PASSWORD (86), another user than the open session's
//   ERROR_SESSION_CREDENTIAL_CONFLICT (1219). A success opens the process's session (account,
//   administrator or not), which ends with the process's last connection to that machine. A session
//   of a non-administrator gets ERROR_ACCESS_DENIED (5) from <L>$, ADMIN$ and UnixWare's root.
//   Passwords and user names are never stored or logged. These checks model the platform's rules
//   for programs and tests in one process; they are no boundary against code on the host.
// - A deviceless connection (no local name) may name a bare server ("\\UX1"): it only logs on; to
//   a share it also checks the share is reached. Deviceless connections are cancelled by remote name.
// - Reach: a machine with `reachable = no` gives ERROR_BAD_NETPATH (53) to every connection (a
//   NetWare server ERROR_EXTENDED_ERROR (1208), its text from WNetGetLastError: "The NetWare server
//   NAME does not answer." from "NetWare Services"); a process machine that is itself unreachable,
//   or alone in its site, gets ERROR_NO_NETWORK (1222) for every other machine and for browsing.
// - WNetAddConnection2: an unknown machine ERROR_BAD_NETPATH (53), an unknown share
//   ERROR_BAD_NET_NAME (67), a letter that is a local drive, connected or remembered
//   ERROR_ALREADY_ASSIGNED (85). WNetGetConnection of a local drive or an unmapped letter:
//   ERROR_NOT_CONNECTED (2250).
// - Shares: the built-in ones are the path layer's (<L>$, ADMIN$, NetWare volumes, UnixWare "root");
//   this library adds those of HKLM\SYSTEM\CurrentControlSet\Services\LanmanServer\Shares on Windows
//   machines (a REG_MULTI_SZ value per share; its entry "Path=<folder>" gives the folder, in any
//   order). Loading the library installs its provider into the path layer.
// - Providers: "Microsoft Windows Network" for Windows and UnixWare machines, "NetWare Services" for
//   NetWare machines.
// - Enumeration: RESOURCE_CONNECTED and RESOURCE_REMEMBERED of disks. RESOURCE_GLOBALNET browses the
//   site: the networks ("Microsoft Windows Network"; "NetWare Services" when the site has a NetWare
//   machine, display type 6), the workgroups (1) of the Windows and UnixWare machines, their servers
//   (2, "\\NAME", sorted, with the machine's comment), a Windows server's registry shares not ending
//   in '$' and UnixWare's root (3, usage 1); the NDS trees (10), their containers "TREE\CONTEXT" (11),
//   their NetWare servers (2) and volumes (3, usage 5: connectable, no local device). A machine that
//   is down is still listed; enumerating it is 53, a share ERROR_NOT_CONTAINER (1207). WNetEnumResource hands out as many records as fit (strings after the
//   records); none fitting is ERROR_MORE_DATA with the size of the next one in *lpBufferSize.
// - The WNet calls return their Win32 code and also set the thread's last error.
#pragma once

#include <string>

#include "base/types.h"

#define RESOURCE_CONNECTED 0x00000001u
#define RESOURCE_GLOBALNET 0x00000002u
#define RESOURCE_REMEMBERED 0x00000003u
#define RESOURCETYPE_ANY 0x00000000u
#define RESOURCETYPE_DISK 0x00000001u
#define RESOURCETYPE_PRINT 0x00000002u
#define RESOURCEUSAGE_CONNECTABLE 0x00000001u
#define RESOURCEUSAGE_CONTAINER 0x00000002u
#define RESOURCEUSAGE_NOLOCALDEVICE 0x00000004u
#define RESOURCEDISPLAYTYPE_DOMAIN 0x00000001u
#define RESOURCEDISPLAYTYPE_SERVER 0x00000002u
#define RESOURCEDISPLAYTYPE_NETWORK 0x00000006u
#define RESOURCEDISPLAYTYPE_TREE 0x0000000Au
#define RESOURCEDISPLAYTYPE_NDSCONTAINER 0x0000000Bu
#define RESOURCEDISPLAYTYPE_GENERIC 0x00000000u
#define RESOURCEDISPLAYTYPE_SHARE 0x00000003u
#define CONNECT_UPDATE_PROFILE 0x00000001u
#define UNIVERSAL_NAME_INFO_LEVEL 0x00000001u
#define REMOTE_NAME_INFO_LEVEL 0x00000002u

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#ifndef ERROR_ALREADY_ASSIGNED
#define ERROR_ALREADY_ASSIGNED 85L
#endif
#ifndef ERROR_NOT_CONNECTED
#define ERROR_NOT_CONNECTED 2250L
#endif
#ifndef ERROR_BAD_DEV_TYPE
#define ERROR_BAD_DEV_TYPE 66L
#endif
#ifndef ERROR_BAD_DEVICE
#define ERROR_BAD_DEVICE 1200L
#endif

struct NETRESOURCE {
    DWORD dwScope;
    DWORD dwType;
    DWORD dwDisplayType;
    DWORD dwUsage;
    LPSTR lpLocalName;
    LPSTR lpRemoteName;
    LPSTR lpComment;
    LPSTR lpProvider;
};
using LPNETRESOURCE = NETRESOURCE*;

struct UNIVERSAL_NAME_INFO {
    LPSTR lpUniversalName;
};
struct REMOTE_NAME_INFO {
    LPSTR lpUniversalName;
    LPSTR lpConnectionName;
    LPSTR lpRemainingPath;
};

extern "C" {
DWORD WNetAddConnection2(LPNETRESOURCE lpNetResource, LPCSTR lpPassword, LPCSTR lpUserName, DWORD dwFlags);
DWORD WNetCancelConnection2(LPCSTR lpName, DWORD dwFlags, BOOL fForce);
DWORD WNetGetConnection(LPCSTR lpLocalName, LPSTR lpRemoteName, LPDWORD lpnLength);
DWORD WNetGetUniversalName(LPCSTR lpLocalPath, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpBufferSize);
DWORD WNetOpenEnum(DWORD dwScope, DWORD dwType, DWORD dwUsage, LPNETRESOURCE lpNetResource, LPHANDLE lphEnum);
DWORD WNetEnumResource(HANDLE hEnum, LPDWORD lpcCount, LPVOID lpBuffer, LPDWORD lpBufferSize);
DWORD WNetCloseEnum(HANDLE hEnum);
// The provider's own error after a call answered ERROR_EXTENDED_ERROR: its code, text and name
// (each truncated to its buffer).
DWORD WNetGetLastError(LPDWORD lpError, LPSTR lpErrorBuf, DWORD nErrorBufSize, LPSTR lpNameBuf, DWORD nNameBufSize);
UINT GetDriveType(LPCSTR lpRootPathName);
DWORD GetLogicalDrives();
}

namespace rwd::network {

// Makes sure the provider is installed (loading the library does it too).
void install_provider();

// Defines (or replaces) share `name` of a Windows machine in its registry: folder is the machine's
// own path ("D:\Payload"). For tests, the demo and operators. Returns the registry's code.
LONG add_share(const std::string& machine, const std::string& name, const std::string& folder);

}  // namespace rwd::network
