// CDmiClientApi: the engine's binding of the DMI client library. The engine does not link the
// library: the first preparation of the tree loads it by name ("WDMC.dll", which the module loader
// finds as WDMC.so) and binds its 48 entry points by name into DmiClientEntryPoints. The binding then
// stays for the life of the process.
//
// Every DMI call of the engine goes through one wrapper here:
// - status wrappers return the entry point's status; any exception leaving the call becomes 0x30000;
// - allocator wrappers pass no memory descriptor and raise the class library's memory exception (a
//   new CMemoryException, thrown by pointer) when the status is not 0 or the call throws;
// - free wrappers pass the client memory descriptor when the caller says the object came from a DMI
//   call, else no descriptor.
//
// Decisions:
// - A library that lacks any of the 48 names is refused at binding with CDmiException 0x30005 (it is
//   unloaded again), so no wrapper ever calls a null entry point.
// - The library name can be changed for tests (DmiSetClientLibraryName), e.g. to a path in a folder;
//   the default is "WDMC.dll".
#pragma once

#include "base/module.h"
#include "base/types.h"
#include "dmi/wdmc.h"

#define DMI_CLIENT_LIBRARY_NAME "WDMC.dll"

// The 48 entry points, in binding order; each field carries its function's name.
struct DmiClientEntryPoints {
#define RWD_DMI_ENTRY_FIELD(name) decltype(&::name) name;
    WDMC_ENGINE_ENTRY_POINTS(RWD_DMI_ENTRY_FIELD)
#undef RWD_DMI_ENTRY_FIELD
};

class CDmiClientApi {
public:
    // Loads and binds the library; CDmiException 0x30005 when it cannot be loaded or lacks a name.
    explicit CDmiClientApi(LPCSTR lpszLibrary = DMI_CLIENT_LIBRARY_NAME);
    CDmiClientApi(const CDmiClientApi&) = delete;
    CDmiClientApi& operator=(const CDmiClientApi&) = delete;

    HMODULE m_hModule;
    DmiMemDsc m_memDsc;  // from DmiGetClientMemDsc, called once here
    DmiClientEntryPoints m_api;
};

// The process's binding: null until the first successful RevalidateTree.
CDmiClientApi* DmiClientApi();

// Prepares the tree and creates the binding (returns 1). Under the engine lock: when the tree is
// already prepared it does nothing; else it walks the tree's upper levels with pruning off (the
// node tree's DmiWalkUpperLevels unless a test installs another walk with DmiSetTreeWalk) and
// creates the binding if there is none. A failure to bind lets its CDmiException (0x30005) through
// and leaves the tree unprepared, so the next call walks and tries again.
int RevalidateTree();
// Clears the tree-prepared flag (returns 1); the binding stays.
int InvalidateTree();
BOOL DmiIsTreePrepared();

// The walk of the tree's upper levels (root, RPC, transport and machine nodes); the node tree's by
// default; a null walk walks nothing. It is called under the engine lock with pruning off; it deals
// with the exceptions of single nodes itself.
using DmiTreeWalk = void (*)();
void DmiSetTreeWalk(DmiTreeWalk walk);
// The node tree's prune switch (on by default); RevalidateTree turns it off for its walk.
BOOL DmiGetPruneSwitch();
void DmiSetPruneSwitch(BOOL on);

// The name the binding loads (tests only; the default is DMI_CLIENT_LIBRARY_NAME).
void DmiSetClientLibraryName(LPCSTR lpszLibrary);

// ---- Status wrappers ----------------------------------------------------------------------------------------

namespace rwd_dmi_engine_detail {
template <class F>
struct StatusCall;
template <class... A>
struct StatusCall<DmiErrorStatus (*)(A...)> {
    template <DmiErrorStatus (*DmiClientEntryPoints::*Entry)(A...)>
    static DmiErrorStatus Call(CDmiClientApi* api, A... args) noexcept {
        try {
            return (api->m_api.*Entry)(args...);
        } catch (...) {
            return 0x30000u;
        }
    }
};
}  // namespace rwd_dmi_engine_detail

// DmiApi_X(binding, arguments of X...) for each status entry point X.
#define RWD_DMI_STATUS_WRAPPER(name)                                                                 \
    inline constexpr auto DmiApi_##name =                                                            \
        &rwd_dmi_engine_detail::StatusCall<decltype(&::Dmi##name)>::Call<&DmiClientEntryPoints::Dmi##name>;
RWD_DMI_STATUS_WRAPPER(ListComponents)
RWD_DMI_STATUS_WRAPPER(ListComponentsByClass)
RWD_DMI_STATUS_WRAPPER(ListGroups)
RWD_DMI_STATUS_WRAPPER(ListAttributes)
RWD_DMI_STATUS_WRAPPER(ListLanguages)
RWD_DMI_STATUS_WRAPPER(GetAttribute)
RWD_DMI_STATUS_WRAPPER(GetMultiple)
RWD_DMI_STATUS_WRAPPER(SetDefaultNode)
RWD_DMI_STATUS_WRAPPER(SetMultiple)
RWD_DMI_STATUS_WRAPPER(Register)
RWD_DMI_STATUS_WRAPPER(Unregister)
RWD_DMI_STATUS_WRAPPER(GetVersion)
RWD_DMI_STATUS_WRAPPER(SetConfig)
RWD_DMI_STATUS_WRAPPER(AddComponent)
RWD_DMI_STATUS_WRAPPER(AddGroup)
RWD_DMI_STATUS_WRAPPER(AddLanguage)
RWD_DMI_STATUS_WRAPPER(DeleteComponent)
RWD_DMI_STATUS_WRAPPER(DeleteGroup)
RWD_DMI_STATUS_WRAPPER(DeleteLanguage)
RWD_DMI_STATUS_WRAPPER(AddRow)
RWD_DMI_STATUS_WRAPPER(DeleteRow)
RWD_DMI_STATUS_WRAPPER(GetSubscriptionAddress)
#undef RWD_DMI_STATUS_WRAPPER

// Installs the callback table and starts listening. 0x809 from DmiIndicationListen (already
// listening) counts as success (0); another failure of the listen puts `previous` back in force and is
// returned. A failure to install is returned at once. An exception in any call: 0x30000.
DmiErrorStatus DmiApi_InstallIndicationCallbacks(CDmiClientApi* api, const DmiIndicationCallbackTable* newTable,
                                                 DmiIndicationCallbackTable* previous) noexcept;

// ---- Allocator wrappers (no descriptor; CMemoryException* on failure) -------------------------------------

DmiAttributeIds* DmiApi_NewAttributeIds(CDmiClientApi* api, DmiUnsigned count);
DmiAttributeValues* DmiApi_NewAttributeValues(CDmiClientApi* api, DmiUnsigned count);
DmiOctetString* DmiApi_NewOctetString(CDmiClientApi* api, DmiUnsigned size, const void* bytes);
DmiTimestamp* DmiApi_NewTimestamp(CDmiClientApi* api);
DmiMultiRowData* DmiApi_NewMultiRowData(CDmiClientApi* api, DmiUnsigned count);
DmiRowData* DmiApi_NewRowData(CDmiClientApi* api);
DmiString* DmiApi_NewString(CDmiClientApi* api, const char* text);
DmiMultiRowRequest* DmiApi_NewMultiRowRequest(CDmiClientApi* api, DmiUnsigned count);
DmiFileDataList* DmiApi_NewFileDataList(CDmiClientApi* api, DmiUnsigned count);

// ---- Free wrappers: bFromDmi passes the client descriptor (objects a DMI call returned) ---------------------

void DmiApi_FreeComponentList(CDmiClientApi* api, DmiComponentList* p, BOOL bFromDmi);
void DmiApi_FreeGroupList(CDmiClientApi* api, DmiGroupList* p, BOOL bFromDmi);
void DmiApi_FreeAttributeList(CDmiClientApi* api, DmiAttributeList* p, BOOL bFromDmi);
void DmiApi_FreeRowData(CDmiClientApi* api, DmiRowData* p, BOOL bFromDmi);
void DmiApi_FreeMultiRowData(CDmiClientApi* api, DmiMultiRowData* p, BOOL bFromDmi);
void DmiApi_FreeAttributeValues(CDmiClientApi* api, DmiAttributeValues* p, BOOL bFromDmi);
void DmiApi_FreeDataUnion(CDmiClientApi* api, DmiDataUnion* p, BOOL bFromDmi);
void DmiApi_FreeMultiRowRequest(CDmiClientApi* api, DmiMultiRowRequest* p, BOOL bFromDmi);
void DmiApi_FreeString(CDmiClientApi* api, DmiString* p, BOOL bFromDmi);
void DmiApi_FreeStringList(CDmiClientApi* api, DmiStringList* p, BOOL bFromDmi);
void DmiApi_FreeFileTypeList(CDmiClientApi* api, DmiFileTypeList* p, BOOL bFromDmi);
void DmiApi_FreeFileDataList(CDmiClientApi* api, DmiFileDataList* p, BOOL bFromDmi);
