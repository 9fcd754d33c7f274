// The host console's alert library (QALUI): the request record of its alert configuration call and
// its three entry points, as the system calls them (the alert actions page loads "QALUI.DLL" and calls
// QALUIManageAlerts; the console container calls QALUIInitializeConsole and QALUIDestroyConsole).
#pragma once

#include <cstddef>
#include <cstdint>

// Decision (the record on 64 bits): three pointers to UTF-8, NUL-terminated texts (the server, the
// originator, the event's name), 32 zero bytes, then the 32-byte address block at offset 56; size 88.
// The block keeps its own inner layout: 16-bit 32 (the block's length) at offset 2; an IPv4 address's
// four bytes at 8 to 11; an IPX/SPX network number at 8 to 11 and node at 12 to 17; the address type
// at 31 (0 TCPIP, 1 IPX/SPX).
struct QalRequest {
    const char* server;
    const char* originator;
    const char* event;
    uint8_t reserved[32];
    uint8_t address[32];
};
static_assert(offsetof(QalRequest, server) == 0);
static_assert(offsetof(QalRequest, originator) == 8);
static_assert(offsetof(QalRequest, event) == 16);
static_assert(offsetof(QalRequest, reserved) == 24);
static_assert(offsetof(QalRequest, address) == 56);
static_assert(sizeof(QalRequest) == 88);

inline constexpr size_t kQalBlockLengthOffset = 2;
inline constexpr uint16_t kQalBlockLength = 32;
inline constexpr size_t kQalAddressOffset = 8;
inline constexpr size_t kQalTypeOffset = 31;
inline constexpr uint8_t kQalTypeTcpip = 0;
inline constexpr uint8_t kQalTypeIpx = 1;

extern "C" {
using QalManageAlertsFn = void (*)(QalRequest*);
using QalInitializeConsoleFn = int (*)();
using QalDestroyConsoleFn = void (*)();
}
