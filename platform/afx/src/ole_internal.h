// What the OLE value classes share and do not publish.
#pragma once

#include "com/safearray.h"
#include "com/variant.h"

namespace rwd::afx {

// Equal types and equal values (the rule of COleVariant::operator==, afx/ole.h).
bool variants_equal(const VARIANT& a, const VARIANT& b);
// Same element type, bounds and elements (the same array, or both NULL, too).
bool arrays_equal(SAFEARRAY* a, SAFEARRAY* b);

// Frees what v owns even when the runtime refuses (a locked array: its locks are let go first);
// v is VT_EMPTY afterwards. For destructors, which cannot report.
void force_clear(VARIANT* v);

}  // namespace rwd::afx
