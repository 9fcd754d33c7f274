// IEnumVARIANT, the enumerator of automation collections (what a DISPID_NEWENUM member hands out), and
// the helper that makes one over a snapshot of items.
#pragma once

#include "com/unknown.h"
#include "com/variant.h"

#include <span>

inline constexpr IID IID_IEnumVARIANT{0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IEnumVARIANT : IUnknown {
    // Copies up to celt items into rgVar (slots the caller treats as uninitialised, and clears
    // afterwards). S_OK when celt items came, S_FALSE when fewer (the end was reached); *pCeltFetched
    // gets the count. pCeltFetched may be NULL only when celt is 1 (else E_POINTER).
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    // Moves on celt items: S_OK, or S_FALSE when fewer were left (the position is then the end).
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    // A new enumerator over the same snapshot at the same position.
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;
};
using LPENUMVARIANT = IEnumVARIANT*;

namespace rwd::com {

// An enumerator (reference count 1) over copies of items taken now (VariantCopy: strings duplicated,
// objects gain a reference); later changes to the collection do not show. owner, when given, is held
// (one reference) until the enumerator and all its clones are gone: the collection stays alive while
// it is being enumerated. E_POINTER for a NULL out-pointer; a copy's failure is returned.
HRESULT make_enum_variant(std::span<const VARIANT> items, IUnknown* owner, IEnumVARIANT** out);

}  // namespace rwd::com
