// The dual interfaces of the collections DMIComponents, DMIGroups, DMILanguages and DMIMgmtNodes,
// the ids of their dispinterfaces (IColComponents, IColGroups, IColLanguages, IColMgmtNodes), and
// the dispatch ids each pair shares. (DMIAttributes and DMIEnumerations: dual_col_attributes.h and
// dual_col_enumerations.h; DMIRows: dual_row.h.)
//
// Slots after IDispatch (7 = first member):
//   IDualColComponents: Count get 7, Add 8, Remove 9, RemoveAll 10, Item get 11, _NewEnum get 12,
//                       _Item get 13.
//   IDualColGroups:     Add 7, Remove 8, RemoveAll 9, Count get 10, Item get 11, _Item get 12,
//                       _NewEnum get 13.
//   IDualColLanguages:  Count get 7, _NewEnum get 8, Add 9, Remove 10, RemoveAll 11, Item get 12,
//                       Item putref 13.
//   IDualColMgmtNodes:  Count get 7, _NewEnum get 8, Add 9, Remove 10, RemoveAll 11, _Item get 12,
//                       _Item putref 13, Item get 14, Item putref 15.
// The dispatch ids differ per collection (Add is 4 on DMIComponents and DMIGroups, 2 on the others).
//
// Add and Remove answer the collection's new count. Item and _Item hand out the element's own dual
// interface; a dual Add or Item assignment takes the element's dual interface and asks it for
// IDispatch. DMILanguages' elements are texts: its Item get gives a new BSTR, its assignment takes
// the new text by reference (BSTR*), which stays the caller's.
#pragma once

#include "automation/dual_component.h"
#include "automation/dual_group.h"
#include "automation/dual_mgmtnode.h"
#include "com/dispatch.h"
#include "com/guid.h"

inline constexpr IID IID_IDualColComponents{0xB9C1FDE3, 0xE152, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IColComponents{0x445360E2, 0xDF26, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID IID_IDualColGroups{0xB9C1FDE1, 0xE152, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IColGroups{0xDA6FAB62, 0xDF21, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID IID_IDualColLanguages{0x13AE3E40, 0x7B54, 0x11D0, {0x88, 0x45, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IColLanguages{0xA24E5B80, 0x7AC3, 0x11D0, {0x88, 0x45, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID IID_IDualColMgmtNodes{0x2C7E6961, 0x3714, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IColMgmtNodes{0xF1DC8AE0, 0x36FE, 0x11D0, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

struct DispidColComponents {
    static constexpr DISPID Count = 1;
    static constexpr DISPID Remove = 2;
    static constexpr DISPID RemoveAll = 3;
    static constexpr DISPID Add = 4;
    static constexpr DISPID Item = 5;
    static constexpr DISPID _Item = DISPID_VALUE;
    static constexpr DISPID _NewEnum = DISPID_NEWENUM;
};

struct DispidColGroups {
    static constexpr DISPID Count = 1;
    static constexpr DISPID Remove = 2;
    static constexpr DISPID RemoveAll = 3;
    static constexpr DISPID Add = 4;
    static constexpr DISPID Item = 5;
    static constexpr DISPID _Item = DISPID_VALUE;
    static constexpr DISPID _NewEnum = DISPID_NEWENUM;
};

struct DispidColLanguages {
    static constexpr DISPID Count = 1;
    static constexpr DISPID Add = 2;
    static constexpr DISPID Remove = 3;
    static constexpr DISPID RemoveAll = 4;
    static constexpr DISPID Item = 5;
    static constexpr DISPID _Item = DISPID_VALUE;  // dispatch map only: no slot of its own
    static constexpr DISPID _NewEnum = DISPID_NEWENUM;
};

struct DispidColMgmtNodes {
    static constexpr DISPID Count = 1;
    static constexpr DISPID Add = 2;
    static constexpr DISPID RemoveAll = 3;
    static constexpr DISPID Remove = 4;
    static constexpr DISPID Item = 5;
    static constexpr DISPID _Item = DISPID_VALUE;
    static constexpr DISPID _NewEnum = DISPID_NEWENUM;
};

struct IDualColComponents : IDispatch {
    STDMETHOD(get_Count)(LONG* pCount) = 0;
    // A component MIF to install on the provider (a bound collection) or an element to append.
    STDMETHOD(Add)(VARIANT AddItem, LONG* pCount) = 0;
    STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) = 0;
    STDMETHOD(RemoveAll)() = 0;
    STDMETHOD(get_Item)(VARIANT varComp, IDualComponent** ppComponent) = 0;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) = 0;
    STDMETHOD(get__Item)(VARIANT varComp, IDualComponent** ppComponent) = 0;
};

struct IDualColGroups : IDispatch {
    // A group MIF to install on the provider (a bound collection) or an element to append.
    STDMETHOD(Add)(VARIANT varGroup, LONG* pCount) = 0;
    STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) = 0;
    STDMETHOD(RemoveAll)() = 0;
    STDMETHOD(get_Count)(LONG* pCount) = 0;
    STDMETHOD(get_Item)(VARIANT varGroup, IDualGroup** ppGroup) = 0;
    STDMETHOD(get__Item)(VARIANT varGroup, IDualGroup** ppGroup) = 0;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) = 0;
};

struct IDualColLanguages : IDispatch {
    STDMETHOD(get_Count)(LONG* pCount) = 0;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) = 0;
    // A language MIF to install on the provider (a bound collection) or a text to append.
    STDMETHOD(Add)(BSTR bstrLanguage, LONG* pCount) = 0;
    STDMETHOD(Remove)(VARIANT varLang, LONG* pCount) = 0;
    STDMETHOD(RemoveAll)() = 0;
    STDMETHOD(get_Item)(VARIANT varLang, BSTR* pbstrLang) = 0;
    STDMETHOD(putref_Item)(VARIANT varLang, BSTR* pbstrNewLang) = 0;
};

struct IDualColMgmtNodes : IDispatch {
    STDMETHOD(get_Count)(LONG* pCount) = 0;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) = 0;
    STDMETHOD(Add)(IDualMgmtNode* pdNode, LONG* pCount) = 0;
    STDMETHOD(Remove)(BSTR bsPath, LONG* pCount) = 0;
    STDMETHOD(RemoveAll)() = 0;
    STDMETHOD(get__Item)(BSTR bsPath, IDualMgmtNode** ppdMNode) = 0;
    STDMETHOD(putref__Item)(BSTR bsPath, IDualMgmtNode* pdMNode) = 0;
    STDMETHOD(get_Item)(BSTR bsPath, IDualMgmtNode** ppdMNode) = 0;
    STDMETHOD(putref_Item)(BSTR bsPath, IDualMgmtNode* pdMNode) = 0;
};
