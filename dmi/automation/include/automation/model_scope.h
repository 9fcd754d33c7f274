// Scope holders of the object model's sources.
#pragma once

#include "afx/afx.h"
#include "com/dispatch.h"

// One reference of an engine object, released at the end of scope unless handed on.
template <class T>
class EngineRef {
public:
    explicit EngineRef(T* p = nullptr) : m_p(p) {}
    ~EngineRef() { reset(); }
    EngineRef(const EngineRef&) = delete;
    EngineRef& operator=(const EngineRef&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset(T* p = nullptr) {
        if (m_p) m_p->Release();
        m_p = p;
    }
    // Gives the reference to the caller.
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p;
};

// A text handed out as a new BSTR: S_OK, or E_OUTOFMEMORY when none could be made.
inline HRESULT DmiGiveText(const CString& text, BSTR* pOut) {
    *pOut = text.AllocSysString();
    return *pOut ? S_OK : E_OUTOFMEMORY;
}

// The IDispatch of an interface pointer (a reference of its own), or NULL for none or NULL.
inline LPDISPATCH DmiDispatchOf(IUnknown* p) {
    LPDISPATCH d = nullptr;
    if (p && FAILED(p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) d = nullptr;
    return d;
}

// The IDispatch of a dual argument, released at the end of the call.
struct DmiDispatchArg {
    explicit DmiDispatchArg(IUnknown* p) : d(DmiDispatchOf(p)) {}
    ~DmiDispatchArg() {
        if (d) d->Release();
    }
    DmiDispatchArg(const DmiDispatchArg&) = delete;
    DmiDispatchArg& operator=(const DmiDispatchArg&) = delete;
    LPDISPATCH d;
};
