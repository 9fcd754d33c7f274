// Network connections and shares of the simulated network: drive letters connected to shares of other
// machines, the shares machines define in their registry, and the drive-type queries.
//
// Decisions where the platform leaves things open:
// - Connections belong to the process (its logon session). CONNECT_UPDATE_PROFILE also remembers one
//   in the current user's HKCU\Network\<letter> (RemotePath, ProviderName, ConnectionType 1); a
//   remembered connection comes back in a later process of that user when its share can be reached,
//   and one whose share is gone gives ERROR_CONNECTION_UNAVAIL (1201) from WNetGetConnection (with
//   its remote name when it fits).
// - Every machine of the site accepts the current user: user names and passwords are accepted and
//   never stored or logged.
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
// - Enumeration: RESOURCE_CONNECTED and RESOURCE_REMEMBERED of disks; RESOURCE_GLOBALNET (browsing) is
//   ERROR_NOT_SUPPORTED. WNetEnumResource hands out as many records as fit (strings after the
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
