// What the engine control's tests share (in-process and through the module): a counting event sink
// advised on _DDualintEvents, a message pump that runs until a condition holds, and the dispatch
// helpers to read a property of an event object by name.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "automation/dual_control.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "com/connpoint.h"
#include "com/variant.h"
#include "ui/ui.h"

namespace control_test {

// Dispatches this thread's messages until done() holds or the limit passes; whether it held.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// A property of an automation object read through IDispatch by name.
inline _variant_t PropertyOf(IDispatch* object, const char16_t* name) {
    _variant_t result;
    if (!object) return result;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(name))};
    if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
    return result;
}
inline std::string TextOf(IDispatch* object, const char16_t* name) {
    _variant_t v = PropertyOf(object, name);
    return v.vt == VT_BSTR ? rwd::com::bstr_to_utf8(v.bstrVal) : std::string();
}
inline IDispatchPtr ObjectOf(IDispatch* object, const char16_t* name) {
    _variant_t v = PropertyOf(object, name);
    return v.vt == VT_DISPATCH ? IDispatchPtr(v.pdispVal) : IDispatchPtr();
}
inline LONG NumberOf(IDispatch* object, const char16_t* name) {
    _variant_t v = PropertyOf(object, name);
    return v.vt == VT_I4 ? v.lVal : -1;
}

// The control's event sink: records each call (DISPID, thread, the object argument) and runs an
// optional hook inside Invoke.
class Sink : public IDispatch {
public:
    struct Fired {
        DISPID dispid;
        std::thread::id thread;
        IDispatchPtr object;
    };

    virtual ~Sink() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            IsEqualIID(riid, DIID__DDualintEvents)) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                        UINT*) override {
        IDispatchPtr object;
        if (params && params->cArgs == 1 && params->rgvarg[0].vt == VT_DISPATCH) object = params->rgvarg[0].pdispVal;
        if (!record) {
            if (hook) hook(dispid, object);
            return S_OK;
        }
        fired.push_back({dispid, std::this_thread::get_id(), object});
        if (hook) hook(dispid, object);
        return S_OK;
    }

    size_t Count(DISPID dispid) const {
        size_t n = 0;
        for (const Fired& f : fired) n += f.dispid == dispid ? 1 : 0;
        return n;
    }

    std::vector<Fired> fired;
    std::function<void(DISPID, IDispatch*)> hook;
    bool record = true;  // false: only the hook runs (nothing kept)

private:
    std::atomic<ULONG> refs_{1};
};

// Advises a new sink on the control's event point; the sink (with the caller's reference) or NULL.
inline Sink* Advise(IUnknown* control, DWORD* cookie = nullptr) {
    IConnectionPointContainerPtr container;
    if (FAILED(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
        return nullptr;
    IConnectionPointPtr point;
    if (FAILED(container->FindConnectionPoint(DIID__DDualintEvents, &point))) return nullptr;
    auto* sink = new Sink();
    DWORD c = 0;
    if (FAILED(point->Advise(sink, &c))) {
        sink->Release();
        return nullptr;
    }
    if (cookie) *cookie = c;
    return sink;
}

}  // namespace control_test
