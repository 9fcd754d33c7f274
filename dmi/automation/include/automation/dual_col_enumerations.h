// IDualColEnumerations, the dual interface of DMIEnumerations, and the id of its dispinterface
// IColEnumerations.
//
// Slots after IDispatch: Count 7, Item get 8, Item putref 9, _Item get 10, _Item putref 11,
// _NewEnum 12, Add 13, Remove 14, RemoveAll 15.
// DISPIDs: Count 1, Add 2, RemoveAll 3, Remove 4, Item 5 (assignable), _Item 0 (default),
// _NewEnum -4.
#pragma once

#include "automation/dual_enumeration.h"

inline constexpr IID IID_IDualColEnumerations{0x2C7E6960, 0x3714, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IColEnumerations{0xF1DC8AE4, 0x36FE, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

struct IDualColEnumerations : IDispatch {
    STDMETHOD(get_Count)(LONG* pCount) = 0;
    STDMETHOD(get_Item)(VARIANT EnumValOrString, IDualEnumeration** ppdEnum) = 0;
    STDMETHOD(putref_Item)(VARIANT EnumValOrString, IDualEnumeration* pdEnum) = 0;
    STDMETHOD(get__Item)(VARIANT EnumValOrString, IDualEnumeration** ppdEnum) = 0;
    STDMETHOD(putref__Item)(VARIANT EnumValOrString, IDualEnumeration* pdEnum) = 0;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) = 0;
    STDMETHOD(Add)(IDualEnumeration* lpDispEnum, LONG* pCount) = 0;
    STDMETHOD(Remove)(VARIANT EnumValOrString, LONG* pCount) = 0;
    STDMETHOD(RemoveAll)() = 0;
};
