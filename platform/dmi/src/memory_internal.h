// The block registry shared by the allocators, the free functions and the codec.
#pragma once

#include <cstddef>

#include "dmi/util.h"

namespace rwd::dmi::detail {

bool known_descriptor(DmiMemDsc dsc);
DmiMemDsc client_descriptor();

// A zero-filled block of `size` bytes under dsc, registered as `kind` (a static text). Null with
// *status set when it cannot be had.
void* allocate(const char* kind, size_t size, DmiMemDsc dsc, DmiErrorStatus* status);
// True for a live block. For anything else counts a double or foreign free and returns false:
// the caller then must not read the block.
bool is_live(const void* p);
// Frees one block (checked: a block that is not live is counted and left alone; a block under
// another descriptor is counted and freed).
void release(const void* p, DmiMemDsc dsc);

}  // namespace rwd::dmi::detail
