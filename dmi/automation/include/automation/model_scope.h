// Small helpers of the object model's sources (the engine reference holder comes with dmi_ref.h).
#pragma once

#include "afx/afx.h"
#include "afx/ole.h"
#include "com/comutil.h"
#include "com/dispatch.h"
#include "engine/dmi_ref.h"

// A text handed out as a new BSTR: S_OK, or E_OUTOFMEMORY when none could be made.
inline HRESULT DmiGiveText(const CString& text, BSTR* pOut) {
    *pOut = text.AllocSysString();
    return *pOut ? S_OK : E_OUTOFMEMORY;
}

// The IDispatch of an interface pointer (a reference of its own, for an IDispatchPtr that takes it
// over: `IDispatchPtr d(DmiDispatchOf(p), false)`), or NULL for none or NULL.
inline LPDISPATCH DmiDispatchOf(IUnknown* p) {
    LPDISPATCH d = nullptr;
    if (p && FAILED(p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) d = nullptr;
    return d;
}

// Lets go of a reference to an object of the model kept as its class (a collection member):
// through its IDispatch, so that the last one destroys it (NULL: nothing).
inline void DmiReleaseTarget(CCmdTarget* p) {
    if (p) IDispatchPtr drop(p->GetIDispatch(FALSE), false);
}

// The IDispatch of an interface pointer into out (NULL for NULL); the QueryInterface failure is
// the answer, for the dual puts that pass it on.
inline HRESULT DmiDispatchInto(IUnknown* p, IDispatchPtr& out) {
    out = nullptr;
    if (!p) return S_OK;
    return p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out));
}

// A copy of a VARIANT with a by-reference value taken as its value (VariantCopyInd; its failure
// raised as the class library does).
inline COleVariant DmiValueOf(const VARIANT& src) {
    COleVariant v;
    AfxCheckError(VariantCopyInd(&v, const_cast<VARIANT*>(&src)));
    return v;
}
