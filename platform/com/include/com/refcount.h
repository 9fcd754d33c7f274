// Reference counting for objects written by hand (event sinks, small helpers) rather than on the
// template layer of com/atl.h.
#pragma once

#include "base/types.h"

#include <atomic>

namespace rwd::com {

// A thread-safe count that starts where the object says (1 for the creation reference, 0 for an
// object whose first QueryInterface gives the first reference) and never goes below zero: a release
// at zero does nothing, so the object is deleted exactly once.
//
//   ULONG Release() override { bool last = false; ULONG n = refs_.release(&last); if (last) delete this; return n; }
class RefCount {
public:
    explicit RefCount(ULONG initial = 1) : n_(initial) {}
    ULONG add() { return n_.fetch_add(1) + 1; }
    // The count after the release; *last is set when this release took it from one to zero.
    ULONG release(bool* last) {
        ULONG cur = n_.load();
        while (cur > 0 && !n_.compare_exchange_weak(cur, cur - 1)) {
        }
        if (last) *last = cur == 1;
        return cur > 0 ? cur - 1 : 0;
    }
    ULONG value() const { return n_.load(); }

private:
    std::atomic<ULONG> n_;
};

// Releases *p when it is set and clears it first, so a Release that reaches back finds it cleared.
template <class T>
void release_and_clear(T*& p) {
    if (T* q = p) {
        p = nullptr;
        q->Release();
    }
}

}  // namespace rwd::com
