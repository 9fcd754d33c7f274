// IDualRow and IDualColRows, the dual interfaces of DMIRow and DMIRows, the ids of their
// dispinterfaces IRow and IColRows, and the dispatch ids each pair shares.
//
// IDualRow slots after IDispatch (7 = first member): Attributes get 7 / putref 8, id get 9 / put 10,
// Path get 11 / put 12, KeyList get 13 / putref 14, Read 15, Write 16.
// IDualColRows slots: Add 7, Remove 8, RemoveAll 9, GetFirstRow 10, GetNextRow 11, Count get 12,
// Item get 13, _Item get 14, _NewEnum get 15.
//
// Decisions: Read and Write answer VARIANT_TRUE / VARIANT_FALSE and S_OK for both; their optional
// mask, and GetFirstRow's optional key list, are VARIANTs (VT_ERROR / DISP_E_PARAMNOTFOUND, or
// VT_EMPTY, when there is none). The object gets (Attributes, KeyList, GetFirstRow, GetNextRow, Item)
// give NULL and E_FAIL when there is no object: the end of a walk arrives so.
#pragma once

#include "com/dispatch.h"
#include "com/guid.h"

struct IDualColAttributes;

inline constexpr IID IID_IDualRow{0x87DFD221, 0xE3D7, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IRow{0x3AB30761, 0xE3B9, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID IID_IDualColRows{0x87DFD220, 0xE3D7, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IColRows{0x7BF7A480, 0xE3D5, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

// Dispatch ids of IRow / IDualRow (the dispatch map's positions; no default member).
struct DispidRow {
    static constexpr DISPID Attributes = 1;
    static constexpr DISPID id = 2;
    static constexpr DISPID Path = 3;
    static constexpr DISPID KeyList = 4;
    static constexpr DISPID Read = 5;
    static constexpr DISPID Write = 6;
};

// Dispatch ids of IColRows / IDualColRows.
struct DispidColRows {
    static constexpr DISPID Count = 1;
    static constexpr DISPID Add = 2;
    static constexpr DISPID Remove = 3;
    static constexpr DISPID RemoveAll = 4;
    static constexpr DISPID GetFirstRow = 5;
    static constexpr DISPID GetNextRow = 6;
    static constexpr DISPID Item = 7;
    static constexpr DISPID _Item = DISPID_VALUE;
    static constexpr DISPID _NewEnum = DISPID_NEWENUM;
};

struct IDualRow : IDispatch {
    STDMETHOD(get_Attributes)(IDualColAttributes** ppAttributes) = 0;
    STDMETHOD(putref_Attributes)(IDualColAttributes* pAttributes) = 0;
    STDMETHOD(get_id)(LONG* pId) = 0;
    STDMETHOD(put_id)(LONG id) = 0;
    STDMETHOD(get_Path)(BSTR* pPath) = 0;
    STDMETHOD(put_Path)(BSTR path) = 0;
    STDMETHOD(get_KeyList)(IDualColAttributes** ppKeyList) = 0;
    STDMETHOD(putref_KeyList)(IDualColAttributes* pKeyList) = 0;
    STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) = 0;
};

struct IDualColRows : IDispatch {
    // Add and Remove answer the collection's new count.
    STDMETHOD(Add)(IDualRow* lpDualRow, LONG* pCount) = 0;
    STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) = 0;
    STDMETHOD(RemoveAll)() = 0;
    STDMETHOD(GetFirstRow)(VARIANT varKeyList, IDualRow** ppRow) = 0;
    STDMETHOD(GetNextRow)(IDualRow** ppRow) = 0;
    STDMETHOD(get_Count)(LONG* pCount) = 0;
    STDMETHOD(get_Item)(VARIANT varRow, IDualRow** ppRow) = 0;
    STDMETHOD(get__Item)(VARIANT varRow, IDualRow** ppRow) = 0;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) = 0;
};
