// IDualComponent, the dual interface of DMIComponent, the id of its dispinterface IComponent, and the
// dispatch ids the two share.
//
// Slots after IDispatch (7 = first member): _id put 7 / get 8, id put 9 / get 10, Name put 11 /
// get 12, Pragma put 13 / get 14, Description put 15 / get 16, Path get 17, Groups get 18 /
// putref 19, ExactMatch get 20 / put 21, Languages get 22, Read 23, Write 24. (The puts come first
// in the first five pairs, the gets first in the others: that is the interface's published order.)
//
// _id is the dual interface's and the type library's only: the same handlers as id, at dispatch id 0
// in the type library; the object's dispatch map has no member 0, so a late-bound call with id 0
// finds nothing.
//
// Decisions: ExactMatch travels as VARIANT_BOOL (the low 16 bits of the stored flag; a put widens it
// with its sign). Read and Write answer VARIANT_TRUE / VARIANT_FALSE and S_OK for both; their optional
// mask is a VARIANT (VT_ERROR / DISP_E_PARAMNOTFOUND, or VT_EMPTY, when there is none).
#pragma once

#include "com/dispatch.h"
#include "com/guid.h"

struct IDualColGroups;
struct IDualColLanguages;

inline constexpr IID IID_IDualComponent{0xB9C1FDE2, 0xE152, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IComponent{0x445360E0, 0xDF26, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

// Dispatch ids (the dispatch map's positions; no default member).
struct DispidComponent {
    static constexpr DISPID id = 1;
    static constexpr DISPID Name = 2;
    static constexpr DISPID Pragma = 3;
    static constexpr DISPID Description = 4;
    static constexpr DISPID Path = 5;
    static constexpr DISPID Groups = 6;
    static constexpr DISPID ExactMatch = 7;
    static constexpr DISPID Languages = 8;
    static constexpr DISPID Read = 9;
    static constexpr DISPID Write = 10;
    static constexpr DISPID _id = DISPID_VALUE;  // type library only
};

struct IDualComponent : IDispatch {
    STDMETHOD(put__id)(LONG id) = 0;
    STDMETHOD(get__id)(LONG* pId) = 0;
    STDMETHOD(put_id)(LONG id) = 0;
    STDMETHOD(get_id)(LONG* pId) = 0;
    STDMETHOD(put_Name)(BSTR name) = 0;
    STDMETHOD(get_Name)(BSTR* pName) = 0;
    STDMETHOD(put_Pragma)(BSTR pragma) = 0;
    STDMETHOD(get_Pragma)(BSTR* pPragma) = 0;
    STDMETHOD(put_Description)(BSTR description) = 0;
    STDMETHOD(get_Description)(BSTR* pDescription) = 0;
    STDMETHOD(get_Path)(BSTR* pPath) = 0;
    // No collection: NULL and E_FAIL.
    STDMETHOD(get_Groups)(IDualColGroups** ppGroups) = 0;
    STDMETHOD(putref_Groups)(IDualColGroups* pGroups) = 0;
    STDMETHOD(get_ExactMatch)(VARIANT_BOOL* pExactMatch) = 0;
    STDMETHOD(put_ExactMatch)(VARIANT_BOOL exactMatch) = 0;
    // No collection: NULL and E_FAIL.
    STDMETHOD(get_Languages)(IDualColLanguages** ppLanguages) = 0;
    STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) = 0;
};
