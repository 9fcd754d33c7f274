// The platform's Windows Sockets start-up and host-name lookups, answering for the machines of the
// site the process runs on. Nothing here asks real DNS or touches the network.
//
// The names collide with the C library's (gethostname, hostent, in_addr ...), so they live in
// namespace win32 and have C++ linkage; system code calls them qualified (win32::gethostbyname).
// This header defines no macro that the C library's headers also define with another meaning:
// AF_INET and INADDR_NONE are defined only when the C library has not (with the same values), and
// there is no h_addr or s_addr macro: write h_addr_list[0], and in_addr has a member s_addr.
//
// Decisions (see notes/modules.md):
// - Every lookup needs a WSAStartup first (WSANOTINITIALISED otherwise); WSAStartup accepts versions
//   1.1 to 2.2 and counts its calls; WSACleanup undoes one.
// - gethostbyname: a site machine's name (case-insensitive; not one whose name_lookup is off) gives
//   that machine's address with the
//   name as the site spells it; NULL or "" gives the current machine; a dotted address inside the
//   loopback network 127.0.0.0/8 gives itself (h_name is the text); anything else fails with
//   WSAHOST_NOT_FOUND. gethostbyaddr answers for the site machines' addresses only.
// - Results live in storage of the calling thread, valid until that thread's next lookup.
// - inet_addr accepts the four-part dotted decimal form only ("a.b.c.d", each part 0-255).
// - WSAGetLastError/WSASetLastError are the thread's last error, as on the platform.
#pragma once

#include <cstdint>

#include "base/types.h"

#ifndef AF_INET
#define AF_INET 2
#endif
#ifndef INADDR_NONE
#define INADDR_NONE 0xFFFFFFFFu
#endif

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128
#define SOCKET_ERROR (-1)

#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEALREADY 10037L
#define WSAEAFNOSUPPORT 10047L
#define WSAENOBUFS 10055L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

namespace win32 {

using u_char = uint8_t;
using u_short = uint16_t;
using u_long = uint32_t;  // 32-bit, as on the platform

// An IPv4 address in network byte order. s_addr and S_un.S_addr are the same four bytes.
struct in_addr {
    union {
        u_long s_addr;
        union {
            struct {
                u_char s_b1, s_b2, s_b3, s_b4;
            } S_un_b;
            struct {
                u_short s_w1, s_w2;
            } S_un_w;
            u_long S_addr;
        } S_un;
    };
};
static_assert(sizeof(in_addr) == 4);

// Fields in the platform's order. h_addr_list[0] is the first address (there is no h_addr macro).
struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

// The fields in the platform's documented (32-bit) order.
struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

// 0, or WSAVERNOTSUPPORTED (below 1.1) / WSAEFAULT (NULL record). A request above 2.2 gets 2.2.
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
// 0, or SOCKET_ERROR with WSANOTINITIALISED when there is no start-up left to undo.
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int iError);

// The current machine's name as the site spells it. SOCKET_ERROR with WSAEFAULT when namelen is too
// small for the name and its terminator, WSASYSNOTREADY when the process has no usable site.
int gethostname(char* name, int namelen);
hostent* gethostbyname(const char* name);
// addr: len bytes of an address of the given type (AF_INET, 4 bytes, network order).
hostent* gethostbyaddr(const char* addr, int len, int type);

u_long inet_addr(const char* cp);
// The dotted text of the address, in storage of the calling thread.
char* inet_ntoa(in_addr in);

}  // namespace win32

namespace rwd::base {
// True while a WSAStartup has not been undone (for the asynchronous lookups of the window system).
bool sockets_started();

namespace testing {
// The next WSAStartup of this process answers `error` (a WSA code, e.g. WSASYSNOTREADY) and starts
// nothing; the one after it works again. 0 takes a pending failure back. In-process only (for the
// "no usable WinSock DLL" cases of the modules that start sockets when they load).
void fail_next_wsastartup(int error);
}  // namespace testing
}  // namespace rwd::base
