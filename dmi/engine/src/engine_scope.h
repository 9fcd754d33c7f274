// Scope holders shared by the engine's sources: the engine lock for a scope, and one reference of
// an engine object released at the end of a scope unless it was handed on.
#pragma once

#include "engine/dmi_engine_manager.h"

namespace rwd_dmi_engine_detail {

class EngineLock {
public:
    EngineLock() { DmiEngineManager().EnterLock(); }
    ~EngineLock() { DmiEngineManager().LeaveLock(); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
};

template <class T>
class Held {
public:
    explicit Held(T* p = nullptr) : m_p(p) {}
    ~Held() {
        if (m_p) m_p->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Gives the reference to the caller.
    T* detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p;
};

}  // namespace rwd_dmi_engine_detail
