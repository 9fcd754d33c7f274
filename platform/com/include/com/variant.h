// VARIANT: the automation value. Layout: vt (16 bits), three reserved words, then an 8-byte union
// (16 bytes in all; the record form of the platform's 64-bit layout is not supported, so there is no
// second pointer). The VT_* values are the platform's.
#pragma once

#include "com/bstr.h"
#include "com/hresult.h"
#include "com/unknown.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using DATE = double;  // days since 1899-12-30, the fraction is the time of day
using LCID = uint32_t;
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

union CY {
    struct {
        uint32_t Lo;
        int32_t Hi;
    } s;
    int64_t int64;  // value * 10000
};

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct IDispatch;
struct SAFEARRAY;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        int64_t* pllVal;
        FLOAT* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        char* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        uint64_t* pullVal;
        INT* pintVal;
        UINT* puintVal;
    };
};
static_assert(sizeof(VARIANT) == 16);
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;
using VARIANTARG = VARIANT;

// Flags of VariantChangeType(Ex).
#define VARIANT_NOVALUEPROP 0x01
#define VARIANT_ALPHABOOL 0x02
#define VARIANT_NOUSEROVERRIDE 0x04  // accepted; there are no user settings
#define VARIANT_LOCALBOOL 0x10       // accepted; the texts are the C locale's

void VariantInit(VARIANT* v);
// Frees what the value owns (BSTR, interface reference, array) and leaves VT_EMPTY. A VT_BYREF value
// owns nothing. DISP_E_BADVARTYPE for an unknown type (the value is left as it was).
HRESULT VariantClear(VARIANT* v);
// Deep copy: strings duplicated, interfaces gain a reference, arrays copied. dst is cleared first.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// As VariantCopy, with a VT_BYREF source replaced by what it points at.
HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src);
// Changes src to type vt into dst (dst may be src: the change happens in place). Conversions run in the
// C locale: integers and reals to and from decimal text (reals to integers round half to even),
// VT_BOOL as -1/0 (text "True"/"False", any case, is read too; VARIANT_ALPHABOOL writes it), VT_DATE
// to and from the text "YYYY-MM-DD[ HH:MM:SS]" (years 100 to 9999; see variant.cpp), VT_ARRAY|VT_UI1
// to VT_BSTR as the raw bytes, VT_BYREF sources dereferenced, VT_EMPTY to 0 or "", any value to
// VT_NULL or VT_EMPTY. VT_DISPATCH to another type: the object's default member (Invoke DISPID_VALUE,
// DISPATCH_PROPERTYGET) changed on, unless VARIANT_NOVALUEPROP (then DISP_E_TYPEMISMATCH); an object
// without one gives DISP_E_TYPEMISMATCH, another failure of the call its HRESULT. VT_UNKNOWN and
// VT_DISPATCH to each other: QueryInterface (DISP_E_TYPEMISMATCH when refused; NULL stays NULL).
// Errors: DISP_E_TYPEMISMATCH (does not parse, VT_NULL source, no such conversion), DISP_E_OVERFLOW
// (out of range), DISP_E_BADVARTYPE. On failure dst is unchanged. lcid is not used.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANT* dst, const VARIANT* src, LCID lcid, USHORT flags, VARTYPE vt);
