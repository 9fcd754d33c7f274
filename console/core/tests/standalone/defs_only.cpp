// The shared header stands alone: this file is compiled with no include folder but the core's
// public one, as another console module would include it.
#include "kdxcore/kdxcore_defs.h"

static_assert(KDX_ATTR_UPPER_CRITICAL_THRESHOLD == 15);
static_assert(KDX_ATTRIBUTE_COUNT == 180);
static_assert(WM_KDX_CONNECTION_LOST == 1138);
static_assert(static_cast<uint32_t>(E_KDX_CONNECTION_LOST) == 0x800000FFu);
static_assert(static_cast<uint32_t>(E_KDX_NOT_HANDLED) == 0x80004007u);
static_assert(KdxStatusUnknown == 6);
