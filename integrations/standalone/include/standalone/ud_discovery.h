// The discovery function a tool of the stand-alone console exports (under the name its registry
// value DiscoveryFunction gives), for tool writers.
//
// The console calls it on probe threads, concurrently for different addresses: it must be safe for
// that. `address` is a dotted decimal IP address (type UD_ADDRESS_IP) or "0x" followed by 8
// hexadecimal network digits and 12 node digits (UD_ADDRESS_IPX). `serverArgs` is a buffer of
// UD_SERVER_ARGS_SIZE bytes, emptied by the caller; the function may write one zero-terminated line
// into it (the tool's switches for that server, "$ServerArgs" at launch). The result: 0 when the tool
// does not apply to the address, else the server's operating-system type (UD_OS_*).
#pragma once

#define UD_SERVER_ARGS_SIZE 1024

#define UD_ADDRESS_IP 0
#define UD_ADDRESS_IPX 1

#define UD_OS_NONE 0
#define UD_OS_OTHER 1
#define UD_OS_WIN32 2
#define UD_OS_NETWARE 3
#define UD_OS_UNIXWARE 4

extern "C" {
typedef int (*UdDiscoveryFunction)(const char* address, int addressType, char* serverArgs);
}
