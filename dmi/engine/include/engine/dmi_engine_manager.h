// CDmiEngineManager: the process-wide engine manager. It owns the engine lock (re-entrant for its
// owning thread; it stays usable until the process ends, also after the manager is gone), the
// registry base path under HKEY_LOCAL_MACHINE and the root of the node tree.
//
// The root node is made by the node tree's maker (DmiNewRootNode); a test may install another with
// SetRootFactory before the first GetDmiRoot (a null maker makes GetDmiRoot answer null).
#pragma once

#include "afx/cmdtarget.h"
#include "afx/sync.h"
#include "engine/dmi_objects.h"

#define DMI_ENGINE_REGISTRY_BASE "SOFTWARE\\Orvik\\Pyx Toolkit\\PyxDmiEngine\\1.0"

class CDmiEngineManager : public CCmdTarget {
public:
    using RootFactory = CDmiObject* (*)();

    CDmiEngineManager();
    ~CDmiEngineManager() override;

    void EnterLock();
    void LeaveLock();
    // The engine lock itself, for a CSingleLock scope.
    CCriticalSection& GetLock() { return *m_pLock; }

    // The root with a new reference for the caller; the first call makes it (and keeps that
    // reference). Null while no root maker is installed.
    CDmiObject* GetDmiRoot();
    // The manager's reference to the root is dropped and the slot cleared (the tree discards itself).
    void ReleaseRoot();
    static void SetRootFactory(RootFactory factory);

    LPCSTR GetRegistryBase() const { return m_lpszRegistryBase; }
    // Set once the manager has been destroyed (module unload).
    static BOOL IsEngineShutdown();

private:
    CDmiObject* m_pRoot;
    LPCSTR m_lpszRegistryBase;
    CCriticalSection* m_pLock;
};

// The single manager of the process.
CDmiEngineManager& DmiEngineManager();
// The engine lock (it outlives the manager: releases during unload still take it). Every scope of it
// is written `CSingleLock lock(&DmiEngineLock(), TRUE);`.
CCriticalSection& DmiEngineLock();
