// The engine's end-to-end fixture: the providers' two-machine site of provider_site.h (CONSOLE over
// the local socket as "local", SERVER over TCP at RemotePath(), real dmispd processes, the MIF
// fixtures installed, the provider test switches) with the engine in this process.
//
// Each gtest case runs in its own process, so the engine's process-wide state (binding, tree, the
// indication callbacks) is fresh for every case. The fixture's destructor shuts the engine down
// first (the manager lets its root go, which unsubscribes and unregisters the machines while their
// providers still run), then the providers' part stops the providers.
#pragma once

#include "engine/dmi_client_api.h"
#include "engine/dmi_engine_manager.h"
#include "provider_site.h"

namespace engine_test {

// Releases one reference of an engine object at the end of a scope (or when replaced).
template <class T>
class Held {
public:
    explicit Held(T* p = nullptr) : m_p(p) {}
    ~Held() { reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    void reset(T* p = nullptr) {
        if (m_p) m_p->Release();
        m_p = p;
    }

private:
    T* m_p;
};

class EngineSite : public ProviderSite {
protected:
    EngineSite() {
        DmiSetClientLibraryName(nullptr);  // the stage's WDMC.so
    }

    ~EngineSite() override { ShutdownEngine(); }

    // ---- The engine ----------------------------------------------------------------------------------

    // The engine's shutdown: the manager lets its root go, so that a tree nobody else holds drops its
    // machines (which unsubscribe and unregister) while the providers still run.
    static void ShutdownEngine() { DmiEngineManager().ReleaseRoot(); }
};

}  // namespace engine_test
