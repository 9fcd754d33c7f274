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
