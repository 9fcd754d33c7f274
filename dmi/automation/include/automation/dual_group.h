// IDualGroup, the dual interface of DMIGroup, the id of its dispinterface IGroup, and the dispatch ids
// the two share.
//
// Slots after IDispatch (7 = first member): id put 7 / get 8, Name put 9 / get 10, Pragma put 11 /
// get 12, Description put 13 / get 14, Path get 15 / put 16, Rows get 17 / putref 18, Attributes
// get 19 / putref 20, ClassString put 21 / get 22, IsTable put 23 / get 24, Keys get 25 / putref 26,
// Read 27, Write 28 (the interface's published order, puts first in some pairs, gets in others).
//
// Decisions: IsTable travels as VARIANT_BOOL (VARIANT_TRUE for any stored non-zero value). Read and
// Write answer VARIANT_TRUE / VARIANT_FALSE and S_OK for both; their optional mask is a VARIANT
// (VT_ERROR / DISP_E_PARAMNOTFOUND, or VT_EMPTY, when there is none).
#pragma once

#include "com/dispatch.h"
#include "com/guid.h"

struct IDualColRows;
struct IDualColAttributes;

inline constexpr IID IID_IDualGroup{0xB9C1FDE0, 0xE152, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IGroup{0xDA6FAB60, 0xDF21, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

// Dispatch ids (the dispatch map's positions; no default member).
struct DispidGroup {
    static constexpr DISPID id = 1;
    static constexpr DISPID Name = 2;
    static constexpr DISPID Pragma = 3;
    static constexpr DISPID Description = 4;
    static constexpr DISPID Path = 5;
    static constexpr DISPID Rows = 6;
    static constexpr DISPID Attributes = 7;
    static constexpr DISPID ClassString = 8;
    static constexpr DISPID IsTable = 9;
    static constexpr DISPID Keys = 10;
    static constexpr DISPID Read = 11;
    static constexpr DISPID Write = 12;
};

struct IDualGroup : IDispatch {
    STDMETHOD(put_id)(LONG id) = 0;
    STDMETHOD(get_id)(LONG* pId) = 0;
    STDMETHOD(put_Name)(BSTR name) = 0;
    STDMETHOD(get_Name)(BSTR* pName) = 0;
    STDMETHOD(put_Pragma)(BSTR pragma) = 0;
    STDMETHOD(get_Pragma)(BSTR* pPragma) = 0;
    STDMETHOD(put_Description)(BSTR description) = 0;
    STDMETHOD(get_Description)(BSTR* pDescription) = 0;
    STDMETHOD(get_Path)(BSTR* pPath) = 0;
    STDMETHOD(put_Path)(BSTR path) = 0;
    // The three collection gets: no collection gives NULL and E_FAIL.
    STDMETHOD(get_Rows)(IDualColRows** ppRows) = 0;
    STDMETHOD(putref_Rows)(IDualColRows* pRows) = 0;
    STDMETHOD(get_Attributes)(IDualColAttributes** ppAttributes) = 0;
    STDMETHOD(putref_Attributes)(IDualColAttributes* pAttributes) = 0;
    STDMETHOD(put_ClassString)(BSTR classString) = 0;
    STDMETHOD(get_ClassString)(BSTR* pClassString) = 0;
    STDMETHOD(put_IsTable)(VARIANT_BOOL isTable) = 0;
    STDMETHOD(get_IsTable)(VARIANT_BOOL* pIsTable) = 0;
    STDMETHOD(get_Keys)(IDualColAttributes** ppKeys) = 0;
    STDMETHOD(putref_Keys)(IDualColAttributes* pKeys) = 0;
    STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) = 0;
};
