// The RPC runtime's UUID generator: UuidCreate with its status codes.
#pragma once

#include <cstdint>

#include "base/types.h"

using RPC_STATUS = LONG;

inline constexpr RPC_STATUS RPC_S_OK = 0;
// The UUID is unique to this computer only (a warning: the UUID is usable).
inline constexpr RPC_STATUS RPC_S_UUID_LOCAL_ONLY = 1824;
// No network address was available to make a UUID (a failure: no UUID was made).
inline constexpr RPC_STATUS RPC_S_UUID_NO_ADDRESS = 1739;

// The DCE UUID, laid out as the platform's GUID (the first three fields in the host's byte order).
struct UUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(UUID) == 16);

extern "C" {
// A random DCE UUID (version 4, DCE variant) from the kernel's random source. RPC_S_OK; a null
// pointer gives ERROR_INVALID_PARAMETER (87) and writes nothing.
RPC_STATUS UuidCreate(UUID* uuid);
}

namespace rwd::base {

// Test seam: the next `count` calls of UuidCreate answer `status` (RPC_S_UUID_NO_ADDRESS: nothing is
// written; RPC_S_UUID_LOCAL_ONLY: a UUID is written, as the platform does for that warning). A count of
// 0 clears it. Process-wide and thread-safe.
void uuid_create_answer_next(RPC_STATUS status, int count);

}  // namespace rwd::base
