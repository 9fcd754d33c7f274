// Ref<T>: the one holder of a counted engine object (a CDmiObject: nodes, arrays, values,
// indications, queues) in the engine and the object model.
//
// It never takes a raw pointer implicitly: Adopt(p) takes over a reference the caller already owns
// (what the engine's "returns with a reference" calls give), Share(p) adds one of its own (for a
// borrowed pointer). A copy adds a reference, a move hands it on; release() gives the reference to
// the caller, reset() drops it.
//
// ReleaseOwned(p) drops a reference held in a raw pointer (null: nothing), for the few owners that
// cannot be a Ref: a list's own slots and a member that also takes a marker value.
#pragma once

#include <utility>

template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { reset(); }

    // Takes over the reference the caller owns (null stays null).
    static Ref Adopt(T* p) {
        Ref r;
        r.m_p = p;
        return r;
    }
    // Takes a reference of its own to a borrowed object (null stays null).
    static Ref Share(T* p) {
        if (p) p->AddRef();
        return Adopt(p);
    }

    Ref(const Ref& other) : m_p(other.m_p) {
        if (m_p) m_p->AddRef();
    }
    Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    Ref& operator=(const Ref& other) {
        if (this != &other) *this = Share(other.m_p);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            T* old = m_p;
            m_p = other.m_p;
            other.m_p = nullptr;
            if (old) old->Release();
        }
        return *this;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Gives the reference to the caller; the holder is empty afterwards.
    T* release() { return std::exchange(m_p, nullptr); }
    // Drops the reference held (the object may go).
    void reset() {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }

private:
    T* m_p = nullptr;
};

template <class T>
void ReleaseOwned(T* p) {
    if (p) p->Release();
}
