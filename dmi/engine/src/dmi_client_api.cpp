/*
 * Binds the DMI client library at run time and gives the engine typed calls into it.
 * RevalidateTree walks the upper tree levels and then creates the one binding, which DmiClientApi
 * hands out and which is null until that has succeeded. The DmiApi_ wrappers go through the
 * binding's entry table, so callers need a non-null pointer first. Memory has two origins: the
 * DmiApi_New functions allocate with no descriptor, while replies from DMI calls belong to the
 * client descriptor held in the binding, and each free call must say which applies.
 */
#include "engine/dmi_client_api.h"

#include <atomic>
#include <mutex>
#include <string>

#include "afx/exception.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_node.h"

namespace {

std::atomic<CDmiClientApi*> g_binding{nullptr};
std::atomic<bool> g_treePrepared{false};
std::atomic<bool> g_prune{true};
// The node tree's walk of the upper levels unless a test installs another.
std::atomic<DmiTreeWalk> g_treeWalk{&DmiWalkUpperLevels};

std::mutex g_nameMutex;
std::string g_libraryName = DMI_CLIENT_LIBRARY_NAME;

std::string LibraryName() {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    return g_libraryName;
}

// The class library's library loader serialises loads within the process.
std::mutex g_loadMutex;

[[noreturn]] void ThrowMemory() { throw new CMemoryException(); }

// Calls an allocator with no descriptor and a status; a failure raises the memory exception.
template <class R, class F, class... A>
R* Allocate(F entry, A... args) {
    // Preset to zero, so an entry that leaves the status untouched counts as successful.
    DmiErrorStatus status = 0;
    R* result = nullptr;
    try {
        result = entry(args..., nullptr, &status);
    } catch (...) {
        ThrowMemory();
    }
    // Only the status is judged here: a null result with status 0 reaches the caller, which has to
    // test for it.
    if (status != 0) ThrowMemory();
    return result;
}

}  // namespace

CDmiClientApi::CDmiClientApi(LPCSTR lpszLibrary) : m_hModule(nullptr), m_memDsc(nullptr), m_api{} {
    {
        std::lock_guard<std::mutex> lock(g_loadMutex);
        m_hModule = LoadLibrary(lpszLibrary);
    }
    if (!m_hModule) DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    bool complete = true;
// A missing entry only clears the flag, so the test after the list covers the whole table at once.
#define RWD_DMI_BIND(name)                                                                  \
    m_api.name = reinterpret_cast<decltype(m_api.name)>(reinterpret_cast<void*>(GetProcAddress(m_hModule, #name))); \
    if (!m_api.name) complete = false;
    WDMC_ENGINE_ENTRY_POINTS(RWD_DMI_BIND)
#undef RWD_DMI_BIND
    if (!complete) {
        // A library without all of its entry points cannot be used safely: refuse it.
        FreeLibrary(m_hModule);
        DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    }
    DmiErrorStatus status = 0;  // not examined
    try {
        m_memDsc = m_api.DmiGetClientMemDsc(&status);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the module has to be released
        // by hand here.
        FreeLibrary(m_hModule);
        DmiThrowException(DMI_ENGINE_CLIENT_NOT_INSTALLED);
    }
}

CDmiClientApi* DmiClientApi() { return g_binding.load(); }

// Prepares the tree once; later calls return at the flag until InvalidateTree clears it. The
// engine lock is held throughout, so a second caller waits and then finds the work done.
int RevalidateTree() {
    CSingleLock lock(&DmiEngineLock(), TRUE);
    if (g_treePrepared) return 1;
    // Pruning is off during the walk, and the old setting comes back on both the normal and the
    // exception path.
    const bool prune = g_prune.exchange(false);
    try {
        if (DmiTreeWalk walk = g_treeWalk.load()) walk();
        // An existing binding is kept, so a renewed walk does not load the library again. If
        // loading throws, the flag stays false and the next call repeats the walk as well.
        if (!g_binding.load()) g_binding = new CDmiClientApi(LibraryName().c_str());
    } catch (...) {
        g_prune = prune;
        throw;
    }
    g_prune = prune;
    g_treePrepared = true;
    return 1;
}

// Drops only the prepared flag; the client binding stays usable.
int InvalidateTree() {
    g_treePrepared = false;
    return 1;
}

BOOL DmiIsTreePrepared() { return g_treePrepared.load(); }
void DmiSetTreeWalk(DmiTreeWalk walk) { g_treeWalk = walk; }
BOOL DmiGetPruneSwitch() { return g_prune.load(); }
void DmiSetPruneSwitch(BOOL on) { g_prune = on != FALSE; }

// Takes effect only while no binding exists, since the name is read just before loading. Null
// restores the default name.
void DmiSetClientLibraryName(LPCSTR lpszLibrary) {
    std::lock_guard<std::mutex> lock(g_nameMutex);
    g_libraryName = lpszLibrary ? lpszLibrary : DMI_CLIENT_LIBRARY_NAME;
}

// Installs the table, then starts listening. Being noexcept, it turns any C++ exception into a
// status.
DmiErrorStatus DmiApi_InstallIndicationCallbacks(CDmiClientApi* api, const DmiIndicationCallbackTable* newTable,
                                                 DmiIndicationCallbackTable* previous) noexcept {
    try {
        DmiErrorStatus status = api->m_api.DmiSetIndicationCallbacks(newTable, previous);
        if (status != 0) return status;
        status = api->m_api.DmiIndicationListen();
        // A listener that is already running serves the new table too, so this counts as success.
        if (status == 0 || status == DMIERR_ALREADY_LISTENING) return 0;
        // Listening failed: the table saved by the first call goes back, and the caller gets the
        // listen status.
        api->m_api.DmiSetIndicationCallbacks(previous, nullptr);
        return status;
    } catch (...) {
        return 0x30000u;
    }
}

DmiAttributeIds* DmiApi_NewAttributeIds(CDmiClientApi* api, DmiUnsigned count) {
    return Allocate<DmiAttributeIds>(api->m_api.DmiNewAttributeIds, count);
}
DmiAttributeValues* DmiApi_NewAttributeValues(CDmiClientApi* api, DmiUnsigned count) {
    return Allocate<DmiAttributeValues>(api->m_api.DmiNewAttributeValues, count);
}
DmiOctetString* DmiApi_NewOctetString(CDmiClientApi* api, DmiUnsigned size, const void* bytes) {
    return Allocate<DmiOctetString>(api->m_api.DmiNewOctetString, size, bytes);
}
DmiTimestamp* DmiApi_NewTimestamp(CDmiClientApi* api) { return Allocate<DmiTimestamp>(api->m_api.DmiNewTimestamp); }
DmiMultiRowData* DmiApi_NewMultiRowData(CDmiClientApi* api, DmiUnsigned count) {
    return Allocate<DmiMultiRowData>(api->m_api.DmiNewMultiRowData, count);
}
DmiRowData* DmiApi_NewRowData(CDmiClientApi* api) { return Allocate<DmiRowData>(api->m_api.DmiNewRowData); }
DmiString* DmiApi_NewString(CDmiClientApi* api, const char* text) {
    return Allocate<DmiString>(api->m_api.DmiNewString, text);
}
DmiMultiRowRequest* DmiApi_NewMultiRowRequest(CDmiClientApi* api, DmiUnsigned count) {
    return Allocate<DmiMultiRowRequest>(api->m_api.DmiNewMultiRowRequest, count);
}
DmiFileDataList* DmiApi_NewFileDataList(CDmiClientApi* api, DmiUnsigned count) {
    return Allocate<DmiFileDataList>(api->m_api.DmiNewFileDataList, count);
}

// Pass TRUE for memory a DMI call returned and FALSE for memory from the DmiApi_New functions,
// which were given a null descriptor.
#define RWD_DMI_FREE_WRAPPER(name, type)                                        \
    void DmiApi_##name(CDmiClientApi* api, type* p, BOOL bFromDmi) {            \
        api->m_api.Dmi##name(p, bFromDmi ? api->m_memDsc : nullptr);            \
    }
RWD_DMI_FREE_WRAPPER(FreeComponentList, DmiComponentList)
RWD_DMI_FREE_WRAPPER(FreeGroupList, DmiGroupList)
RWD_DMI_FREE_WRAPPER(FreeAttributeList, DmiAttributeList)
RWD_DMI_FREE_WRAPPER(FreeRowData, DmiRowData)
RWD_DMI_FREE_WRAPPER(FreeMultiRowData, DmiMultiRowData)
RWD_DMI_FREE_WRAPPER(FreeAttributeValues, DmiAttributeValues)
RWD_DMI_FREE_WRAPPER(FreeDataUnion, DmiDataUnion)
RWD_DMI_FREE_WRAPPER(FreeMultiRowRequest, DmiMultiRowRequest)
RWD_DMI_FREE_WRAPPER(FreeString, DmiString)
RWD_DMI_FREE_WRAPPER(FreeStringList, DmiStringList)
RWD_DMI_FREE_WRAPPER(FreeFileTypeList, DmiFileTypeList)
RWD_DMI_FREE_WRAPPER(FreeFileDataList, DmiFileDataList)
#undef RWD_DMI_FREE_WRAPPER
