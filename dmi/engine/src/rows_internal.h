// Small helpers shared by the component, group, row, cursor and batch code and by the group-level
// access functions: the engine lock for a scope, a reference held for a scope, the binding, and the
// 8-bit reading of a DMI string.
#pragma once

#include "afx/string.h"
#include "dmi/types.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"

namespace rwd_dmi_rows {

// Holds the (re-entrant) engine lock for a scope.
class EngineLock {
public:
    EngineLock() { DmiEngineManager().EnterLock(); }
    ~EngineLock() { DmiEngineManager().LeaveLock(); }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
};

// Releases one reference of an engine object at the end of a scope (nothing for null).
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

// The process's binding; 0x30005 while there is none (the tree was never prepared).
inline CDmiClientApi* Api() {
    CDmiClientApi* api = DmiClientApi();
    if (!api) DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    return api;
}

// A DMI string taken as 8-bit text: at most its size in bytes, ending at the first zero byte.
inline CString Text8(const DmiString* s) {
    if (!s || !s->body || s->size == 0) return CString();
    DmiUnsigned n = 0;
    while (n < s->size && s->body[n] != '\0') ++n;
    return CString(s->body, static_cast<int>(n));
}

}  // namespace rwd_dmi_rows
