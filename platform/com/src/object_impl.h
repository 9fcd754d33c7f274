// Reference counting for the runtime's own small objects (error records, enumerators, type
// information): the count starts at 1 for the creator and the object deletes itself at 0.
#pragma once

#include "com/unknown.h"

#include <atomic>

namespace rwd::com::impl {

template <class Derived>
class RefCount {
public:
    ULONG add_ref() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG release() {
        ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// QueryInterface for an object with one interface I (and IUnknown).
template <class I>
HRESULT query_one(I* self, REFIID riid, REFIID own, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own)) {
        *ppv = self;
        self->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

}  // namespace rwd::com::impl
