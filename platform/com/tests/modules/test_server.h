// The interface and class of the test server module, shared by the module and the tests.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"

// {6F1C2A40-3B7E-4C52-9A31-52D0E7A1C001}
inline constexpr CLSID CLSID_RwdTestCounter{0x6F1C2A40, 0x3B7E, 0x4C52, {0x9A, 0x31, 0x52, 0xD0, 0xE7, 0xA1, 0xC0, 0x01}};
// {6F1C2A40-3B7E-4C52-9A31-52D0E7A1C002}
inline constexpr IID IID_IRwdTestCounter{0x6F1C2A40, 0x3B7E, 0x4C52, {0x9A, 0x31, 0x52, 0xD0, 0xE7, 0xA1, 0xC0, 0x02}};

// A plain custom interface, called through its vtable.
struct IRwdTestCounter : IUnknown {
    // Adds n to the object's total and gives the new total.
    virtual HRESULT Add(LONG n, LONG* total) = 0;
    // The class's name, a new BSTR for the caller.
    virtual HRESULT get_Name(BSTR* name) = 0;
    // The module's lock count as the module sees it.
    virtual HRESULT get_ModuleLocks(LONG* locks) = 0;
};

#include "com/dispatch.h"

// {6F1C2A40-3B7E-4C52-9A31-52D0E7A1C003}
inline constexpr CLSID CLSID_RwdTestDual{0x6F1C2A40, 0x3B7E, 0x4C52, {0x9A, 0x31, 0x52, 0xD0, 0xE7, 0xA1, 0xC0, 0x03}};
// {6F1C2A40-3B7E-4C52-9A31-52D0E7A1C004}
inline constexpr IID IID_IRwdTestDual{0x6F1C2A40, 0x3B7E, 0x4C52, {0x9A, 0x31, 0x52, 0xD0, 0xE7, 0xA1, 0xC0, 0x04}};
// The events it fires (a dispinterface): {6F1C2A40-3B7E-4C52-9A31-52D0E7A1C005}
inline constexpr IID DIID_DRwdTestDualEvents{0x6F1C2A40, 0x3B7E, 0x4C52, {0x9A, 0x31, 0x52, 0xD0, 0xE7, 0xA1, 0xC0, 0x05}};

// Dispatch ids of the dual interface (its table) and of its event.
inline constexpr DISPID kDispTotal = 1;   // property get Total
inline constexpr DISPID kDispAdd = 2;     // method Add(n) -> the new total
inline constexpr DISPID kDispFail = 3;    // method Fail(code)
inline constexpr DISPID kDispRing = 4;    // method Ring(text): fires Rung(text, total)
inline constexpr DISPID kEventRung = 1;

// The error Fail(code) returns, with error information set: description "refused with code <code>",
// source "RwdTest.Dual".
inline constexpr HRESULT rwd_test_fail_hresult(LONG code) {
    return static_cast<HRESULT>(0x80040200u + static_cast<uint32_t>(code & 0xFFFF));
}

// A dual interface: the same members through the vtable and through Invoke.
struct IRwdTestDual : IDispatch {
    virtual HRESULT get_Total(LONG* total) = 0;
    virtual HRESULT Add(LONG n, LONG* total) = 0;
    virtual HRESULT Fail(LONG code) = 0;
    virtual HRESULT Ring(BSTR text) = 0;
};
