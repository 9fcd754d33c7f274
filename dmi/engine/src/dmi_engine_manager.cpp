#include "engine/dmi_engine_manager.h"

#include <atomic>
#include <utility>

#include "engine/dmi_node.h"
#include "engine/dmi_ref.h"

namespace {
std::atomic<bool> g_shutdown{false};
// The node tree's root maker unless a test installs another.
std::atomic<CDmiEngineManager::RootFactory> g_rootFactory{&DmiNewRootNode};

}  // namespace

// The engine lock outlives the manager: node releases that come during unload still take it.
CCriticalSection& DmiEngineLock() {
    static CCriticalSection* lock = new CCriticalSection;
    return *lock;
}

CDmiEngineManager::CDmiEngineManager()
    : m_pRoot(nullptr), m_lpszRegistryBase(DMI_ENGINE_REGISTRY_BASE), m_pLock(&DmiEngineLock()) {}

CDmiEngineManager::~CDmiEngineManager() {
    ReleaseRoot();
    g_shutdown = true;
}

void CDmiEngineManager::EnterLock() { m_pLock->Lock(); }
void CDmiEngineManager::LeaveLock() { m_pLock->Unlock(); }

CDmiObject* CDmiEngineManager::GetDmiRoot() {
    // Its callers hold the automation layer's API lock; the engine lock guards the slot as well.
    CSingleLock lock(m_pLock, TRUE);
    if (!m_pRoot) {
        RootFactory factory = g_rootFactory.load();
        if (!factory) return nullptr;
        m_pRoot = factory();
    }
    return Ref<CDmiObject>::Share(m_pRoot).release();
}

void CDmiEngineManager::ReleaseRoot() {
    CSingleLock lock(m_pLock, TRUE);
    Ref<CDmiObject> root = Ref<CDmiObject>::Adopt(std::exchange(m_pRoot, nullptr));
    lock.Unlock();
}

void CDmiEngineManager::SetRootFactory(RootFactory factory) { g_rootFactory = factory; }
BOOL CDmiEngineManager::IsEngineShutdown() { return g_shutdown.load(); }

CDmiEngineManager& DmiEngineManager() {
    static CDmiEngineManager manager;
    return manager;
}
