#include "engine/dmi_engine_manager.h"

#include <atomic>

#include "engine/dmi_node.h"

namespace {
std::atomic<bool> g_shutdown{false};
// The node tree's root maker unless a test installs another.
std::atomic<CDmiEngineManager::RootFactory> g_rootFactory{&DmiNewRootNode};

// The engine lock outlives the manager: node releases that come during unload still take it.
CCriticalSection* EngineLock() {
    static CCriticalSection* lock = new CCriticalSection;
    return lock;
}
}  // namespace

CDmiEngineManager::CDmiEngineManager()
    : m_pRoot(nullptr), m_lpszRegistryBase(DMI_ENGINE_REGISTRY_BASE), m_pLock(EngineLock()) {}

CDmiEngineManager::~CDmiEngineManager() {
    ReleaseRoot();
    g_shutdown = true;
}

void CDmiEngineManager::EnterLock() { m_pLock->Lock(); }
void CDmiEngineManager::LeaveLock() { m_pLock->Unlock(); }

CDmiObject* CDmiEngineManager::GetDmiRoot() {
    // Its callers hold the automation layer's API lock; the engine lock guards the slot as well.
    EnterLock();
    if (!m_pRoot) {
        RootFactory factory = g_rootFactory.load();
        if (!factory) {
            LeaveLock();
            return nullptr;
        }
        try {
            m_pRoot = factory();
        } catch (...) {
            LeaveLock();
            throw;
        }
    }
    CDmiObject* root = m_pRoot;
    if (root) root->AddRef();
    LeaveLock();
    return root;
}

void CDmiEngineManager::ReleaseRoot() {
    EnterLock();
    CDmiObject* root = m_pRoot;
    m_pRoot = nullptr;
    LeaveLock();
    if (root) root->Release();
}

void CDmiEngineManager::SetRootFactory(RootFactory factory) { g_rootFactory = factory; }
BOOL CDmiEngineManager::IsEngineShutdown() { return g_shutdown.load(); }

CDmiEngineManager& DmiEngineManager() {
    static CDmiEngineManager manager;
    return manager;
}
