// IDualAttribute, the dual interface of DMIAttribute, and the id of its dispinterface IAttribute.
//
// Slots after IDispatch (7 = first): Path 7/8, Access 9/10, Description 11/12, Name 13/14,
// Pragma 15/16, Type 17/18, id 19/20, MaxSize 21/22, Enumerations 23 get / 24 putref, Storage 25/26,
// Value 27/28, IsEnumeration 29/30, IsKey 31/32, Read 33, Write 34 (get before put in each pair).
// DISPIDs (IAttribute and the dual's IDispatch alike): Path 1, Access 2, Description 3, Name 4,
// Pragma 5, Type 6, id 7, MaxSize 8, Enumerations 9, Storage 10, Value 11, IsKey 12,
// IsEnumeration 13, Read 14, Write 15.
//
// Decisions: IsKey and IsEnumeration travel as VARIANT_BOOL holding the stored flag (0 or 1, not
// VARIANT_TRUE); a put stores 1 for any non-zero value. Read and Write answer VARIANT_TRUE/FALSE and
// S_OK for both. The optional mask is a VARIANT the caller passes as VT_ERROR/DISP_E_PARAMNOTFOUND
// when it has none.
#pragma once

#include "com/dispatch.h"
#include "com/guid.h"

struct IDualColEnumerations;

inline constexpr IID IID_IDualAttribute{0x61DB0E60, 0xCAAE, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};
inline constexpr IID DIID_IAttribute{0xF45FB448, 0xC9DA, 0x11CF, {0x88, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x21, 0xBF}};

struct IDualAttribute : IDispatch {
    STDMETHOD(get_Path)(BSTR* pPath) = 0;
    STDMETHOD(put_Path)(BSTR path) = 0;
    STDMETHOD(get_Access)(LONG* pAccess) = 0;
    STDMETHOD(put_Access)(LONG access) = 0;
    STDMETHOD(get_Description)(BSTR* pDescription) = 0;
    STDMETHOD(put_Description)(BSTR description) = 0;
    STDMETHOD(get_Name)(BSTR* pName) = 0;
    STDMETHOD(put_Name)(BSTR name) = 0;
    STDMETHOD(get_Pragma)(BSTR* pPragma) = 0;
    STDMETHOD(put_Pragma)(BSTR pragma) = 0;
    STDMETHOD(get_Type)(LONG* pType) = 0;
    STDMETHOD(put_Type)(LONG type) = 0;
    STDMETHOD(get_id)(LONG* pId) = 0;
    STDMETHOD(put_id)(LONG id) = 0;
    STDMETHOD(get_MaxSize)(LONG* pMaxSize) = 0;
    STDMETHOD(put_MaxSize)(LONG maxSize) = 0;
    STDMETHOD(get_Enumerations)(IDualColEnumerations** ppEnumerations) = 0;
    STDMETHOD(putref_Enumerations)(IDualColEnumerations* pEnumerations) = 0;
    STDMETHOD(get_Storage)(LONG* pStorage) = 0;
    STDMETHOD(put_Storage)(LONG storage) = 0;
    // The caller's *pValue is read on entry: VT_I4 0xFFFFA asks for the cached value without a read.
    STDMETHOD(get_Value)(VARIANT* pValue) = 0;
    STDMETHOD(put_Value)(VARIANT value) = 0;
    STDMETHOD(get_IsEnumeration)(VARIANT_BOOL* pIsEnumeration) = 0;
    STDMETHOD(put_IsEnumeration)(VARIANT_BOOL isEnumeration) = 0;
    STDMETHOD(get_IsKey)(VARIANT_BOOL* pIsKey) = 0;
    STDMETHOD(put_IsKey)(VARIANT_BOOL isKey) = 0;
    STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) = 0;
    STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) = 0;
};

// The value a caller presets in get_Value's result to get the cached value (VT_I4).
#define DMI_CACHED_VALUE_MARKER 0xFFFFAL
