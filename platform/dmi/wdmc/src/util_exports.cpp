// The utility library's allocators, free functions and client descriptor as WDMC's own exports.
//
// Programs find WDMC's functions with GetProcAddress, which hands out only what the module itself
// defines; so WDMC defines each of these names and forwards the call to the utility library, whose
// registry of blocks then accounts for everything. The utility library's function is looked up in
// that library itself (not by its bare name, which may stand for these very functions).
#include <dlfcn.h>

#include <new>

#include "dmi/wdmc.h"

namespace {

void* utility_library() {
    static void* handle = [] {
        // Already loaded: WDMC depends on it.
        void* h = dlopen("librwd_dmi.so", RTLD_NOW | RTLD_NOLOAD);
        if (!h) {
            Dl_info info{};
            // A function only the utility library defines tells where it lies.
            if (dladdr(reinterpret_cast<void*>(&rwd::dmi::mem_stats), &info) && info.dli_fname)
                h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        }
        return h;
    }();
    return handle;
}

template <class F>
F utility(const char* name) {
    void* h = utility_library();
    return h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
}

void set(DmiErrorStatus* status, DmiErrorStatus value) {
    if (status) *status = value;
}

}  // namespace

// An allocator: the utility library's, with its status; no exception leaves.
#define WDMC_FORWARD_NEW(type, name, params, args)                             \
    extern "C" type* name params {                                             \
        static const auto real = utility<decltype(&name)>(#name);              \
        if (!real) {                                                           \
            set(status, DMIERR_MEM_INIT_FAILURE);                              \
            return nullptr;                                                    \
        }                                                                      \
        try {                                                                  \
            return real args;                                                  \
        } catch (...) {                                                        \
            set(status, DMIERR_OUT_OF_MEMORY);                                 \
            return nullptr;                                                    \
        }                                                                      \
    }

#define WDMC_FORWARD_FREE(name, type)                                          \
    extern "C" void name(type* object, DmiMemDsc memDsc) {                     \
        static const auto real = utility<decltype(&name)>(#name);              \
        if (!real) return;                                                     \
        try {                                                                  \
            real(object, memDsc);                                              \
        } catch (...) {                                                        \
        }                                                                      \
    }

WDMC_FORWARD_NEW(DmiAttributeIds, DmiNewAttributeIds, (DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status),
                 (count, memDsc, status))
WDMC_FORWARD_NEW(DmiAttributeValues, DmiNewAttributeValues, (DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status),
                 (count, memDsc, status))
WDMC_FORWARD_NEW(DmiOctetString, DmiNewOctetString,
                 (DmiUnsigned size, const void* bytes, DmiMemDsc memDsc, DmiErrorStatus* status),
                 (size, bytes, memDsc, status))
WDMC_FORWARD_NEW(DmiTimestamp, DmiNewTimestamp, (DmiMemDsc memDsc, DmiErrorStatus* status), (memDsc, status))
WDMC_FORWARD_NEW(DmiMultiRowData, DmiNewMultiRowData, (DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status),
                 (count, memDsc, status))
WDMC_FORWARD_NEW(DmiRowData, DmiNewRowData, (DmiMemDsc memDsc, DmiErrorStatus* status), (memDsc, status))
WDMC_FORWARD_NEW(DmiString, DmiNewString, (const char* text, DmiMemDsc memDsc, DmiErrorStatus* status),
                 (text, memDsc, status))
WDMC_FORWARD_NEW(DmiMultiRowRequest, DmiNewMultiRowRequest, (DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status),
                 (count, memDsc, status))
WDMC_FORWARD_NEW(DmiFileDataList, DmiNewFileDataList, (DmiUnsigned count, DmiMemDsc memDsc, DmiErrorStatus* status),
                 (count, memDsc, status))
WDMC_FORWARD_NEW(DmiNodeAddress, DmiNewNodeAddress,
                 (const char* address, const char* rpc, const char* transport, DmiMemDsc memDsc,
                  DmiErrorStatus* status),
                 (address, rpc, transport, memDsc, status))

WDMC_FORWARD_FREE(DmiFreeComponentList, DmiComponentList)
WDMC_FORWARD_FREE(DmiFreeGroupList, DmiGroupList)
WDMC_FORWARD_FREE(DmiFreeAttributeList, DmiAttributeList)
WDMC_FORWARD_FREE(DmiFreeRowData, DmiRowData)
WDMC_FORWARD_FREE(DmiFreeMultiRowData, DmiMultiRowData)
WDMC_FORWARD_FREE(DmiFreeAttributeValues, DmiAttributeValues)
WDMC_FORWARD_FREE(DmiFreeDataUnion, DmiDataUnion)
WDMC_FORWARD_FREE(DmiFreeMultiRowRequest, DmiMultiRowRequest)
WDMC_FORWARD_FREE(DmiFreeString, DmiString)
WDMC_FORWARD_FREE(DmiFreeStringList, DmiStringList)
WDMC_FORWARD_FREE(DmiFreeFileTypeList, DmiFileTypeList)
WDMC_FORWARD_FREE(DmiFreeFileDataList, DmiFileDataList)
WDMC_FORWARD_FREE(DmiFreeNodeAddress, DmiNodeAddress)

extern "C" DmiMemDsc DmiGetClientMemDsc(DmiErrorStatus* status) {
    static const auto real = utility<decltype(&DmiGetClientMemDsc)>("DmiGetClientMemDsc");
    if (!real) {
        set(status, DMIERR_MEM_INIT_FAILURE);
        return nullptr;
    }
    return real(status);
}
