// The ids of the test controls module (AfxTestCtl), shared with the tests.
#pragma once

#include <string>

#include "com/bstr.h"
#include "com/dispatch.h"
#include "com/variant.h"

inline constexpr GUID LIBID_AfxTestCtlLib{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xA0}};
inline constexpr IID DIID_DAfxTestCtl{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xA1}};
inline constexpr IID DIID_DAfxTestCtlEvents{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xA2}};
// Site first (0x20191), site last (0), invisible with its own window (0x20491), no IKdxControl.
inline constexpr CLSID CLSID_AfxTestCtlFirst{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB1}};
inline constexpr CLSID CLSID_AfxTestCtlLast{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB2}};
inline constexpr CLSID CLSID_AfxTestCtlPump{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB3}};
inline constexpr CLSID CLSID_AfxTestCtlPlain{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB4}};

#define AFXTESTCTL_FIRST_PROGID "AfxTestCtl.First.1"
#define AFXTESTCTL_LAST_PROGID "AfxTestCtl.Last.1"
#define AFXTESTCTL_PUMP_PROGID "AfxTestCtl.Pump.1"
#define AFXTESTCTL_PLAIN_PROGID "AfxTestCtl.Plain.1"

// Dispatch ids of the controls' dispatch map, and their events.
enum : DISPID {
    DISPID_TESTCTL_CAPTION = 1,
    DISPID_TESTCTL_NUMBER = 2,
    DISPID_TESTCTL_JOURNAL = 3,   // read-only: the calls the control received, one per line
    DISPID_TESTCTL_FIREN = 4,     // FireN(n): fires Ping(i, "ping i") for i = 1..n, then Done()
    DISPID_TESTCTL_PUMPED = 5,    // read-only: how many posted pump messages its own window got
    DISPID_TESTCTL_PRETRANSLATED = 6,  // read-only: key-down messages its PreTranslateMessage saw
    DISPID_TESTEVT_PING = 1,
    DISPID_TESTEVT_DONE = 2,
};

// The natural size the site-first control asks for from its OnCreate, and its minimum.
inline constexpr int kTestCtlNaturalWidth = 240, kTestCtlNaturalHeight = 120;
inline constexpr int kTestCtlMinWidth = 120, kTestCtlMinHeight = 60;
// The message the pump variant's own window counts.
inline constexpr UINT kTestCtlPumpMessage = 0x0401;
// The ids of the site-first control's children.
inline constexpr int kTestCtlButtonA = 101, kTestCtlButtonB = 102, kTestCtlEdit = 103;

// The controls' property page ("General"): the caption in edit 201.
inline constexpr CLSID CLSID_AfxTestCtlPage{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xC1}};
inline constexpr int kTestPageCaptionEdit = 201;

// A method of a control's dispatch that takes one number (FireN), called late-bound as a script
// would: its HRESULT (E_NOINTERFACE when the object has no IDispatch).
inline HRESULT testctl_call(IUnknown* obj, DISPID id, LONG n) {
    IDispatch* d = nullptr;
    if (!obj || FAILED(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return E_NOINTERFACE;
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_I4;
    arg.lVal = n;
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    const HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr);
    d->Release();
    return hr;
}

// A property of a control's dispatch as text ("<failed>" when the get fails).
inline std::string testctl_text(IUnknown* obj, DISPID id) {
    IDispatch* d = nullptr;
    if (!obj || FAILED(obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d) return "<failed>";
    VARIANT v, text;
    VariantInit(&v);
    VariantInit(&text);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    HRESULT hr = d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
    d->Release();
    if (SUCCEEDED(hr)) hr = VariantChangeType(&text, &v, 0, VT_BSTR);
    std::string s = SUCCEEDED(hr) ? rwd::com::bstr_to_utf8(text.bstrVal) : "<failed>";
    VariantClear(&v);
    VariantClear(&text);
    return s;
}
