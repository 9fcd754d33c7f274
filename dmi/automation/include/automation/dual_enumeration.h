// IDualEnumeration, the dual interface of DMIEnumeration, and the id of its dispinterface
// IEnumeration.
//
// Slots after IDispatch: _EnumString 7/8, EnumString 9/10, EnumValue 11/12 (get before put).
// DISPIDs: _EnumString 0 (the default value, the same property as EnumString), EnumString 1,
// EnumValue 2.
#pragma once

#include "com/dispatch.h"
#include "com/guid.h"

inline constexpr IID IID_IDualEnumeration{0x9EACD1E0, 0x3703, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IEnumeration{0xF1DC8AE2, 0x36FE, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

struct IDualEnumeration : IDispatch {
    STDMETHOD(get__EnumString)(BSTR* pText) = 0;
    STDMETHOD(put__EnumString)(BSTR text) = 0;
    STDMETHOD(get_EnumString)(BSTR* pText) = 0;
    STDMETHOD(put_EnumString)(BSTR text) = 0;
    STDMETHOD(get_EnumValue)(LONG* pValue) = 0;
    STDMETHOD(put_EnumValue)(LONG value) = 0;
};
