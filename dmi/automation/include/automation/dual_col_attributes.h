// IDualColAttributes, the dual interface of DMIAttributes, and the id of its dispinterface
// IColAttributes.
//
// Slots after IDispatch: Add 7, Remove 8, RemoveAll 9, Count 10, Item 11, _NewEnum 12, _Item 13.
// DISPIDs: Count 1, Add 2, RemoveAll 3, Remove 4, Item 5, _Item 0 (default), _NewEnum -4.
#pragma once

#include "automation/dual_attribute.h"

inline constexpr IID IID_IDualColAttributes{0xE2239A00, 0xCE60, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IColAttributes{0x1A10B900, 0xCDD7, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

struct IDualColAttributes : IDispatch {
    STDMETHOD(Add)(IDualAttribute* lpDispAttrib, LONG* pCount) = 0;
    STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) = 0;
    STDMETHOD(RemoveAll)() = 0;
    STDMETHOD(get_Count)(LONG* pCount) = 0;
    STDMETHOD(get_Item)(VARIANT varAttrib, IDualAttribute** ppAttribute) = 0;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) = 0;
    STDMETHOD(get__Item)(VARIANT varAttrib, IDualAttribute** newValue) = 0;
};
