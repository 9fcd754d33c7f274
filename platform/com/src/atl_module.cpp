// The module object of the server template layer: its object map, lock count and registration.
#include "com/atl.h"

#include "base/text.h"
#include "com/typelib.h"

namespace {

// The module's TYPELIB resource 1, registered under the module's file (RegisterTypeLib) or
// unregistered by its LIBID and version (UnRegisterTypeLib; not registered counts as done).
HRESULT module_type_library(HMODULE module, bool do_register) {
    // The loaded library is one reference held here, and each path below releases it.
    ITypeLib* lib = nullptr;
    HRESULT hr = rwd::com::load_type_lib_from_module(module, 1, &lib);
    if (FAILED(hr)) return hr;
    if (do_register) {
        char path[4096];
        DWORD n = GetModuleFileName(module, path, sizeof path);
        // 0 means the call failed; a length that fills the buffer means the path was cut short,
        // and a cut path must not be registered.
        if (n == 0 || n >= sizeof path) {
            lib->Release();
            return E_UNEXPECTED;
        }
        std::u16string wide = rwd::utf8_to_utf16(std::string_view(path, n));
        hr = RegisterTypeLib(lib, wide.c_str(), nullptr);
    } else {
        TLIBATTR* attr = nullptr;
        hr = lib->GetLibAttr(&attr);
        if (SUCCEEDED(hr)) {
            hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
            if (hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;
            // The attributes belong to the library, so they go back before the library itself is
            // released.
            lib->ReleaseTLibAttr(attr);
        }
    }
    lib->Release();
    return hr;
}

// Atomic, so the registrar can be replaced while another thread is reading it.
std::atomic<rwd::com::TypeLibraryRegistrar> g_typelib_registrar{module_type_library};

}  // namespace

namespace rwd::com {
// Passing null restores module_type_library, so the stored pointer is never null and callers use
// it unchecked.
void set_type_library_registrar(TypeLibraryRegistrar registrar) {
    g_typelib_registrar = registrar ? registrar : module_type_library;
}
TypeLibraryRegistrar type_library_registrar() { return g_typelib_registrar; }
}  // namespace rwd::com

// Stores the map pointer without copying, so the array must outlive the module's use of it. The
// array ends at the entry whose pclsid is null.
HRESULT CComModule::Init(_ATL_OBJMAP_ENTRY* p, HINSTANCE h, const GUID* plibid) {
    m_pObjMap = p;
    m_hInst = m_hInstResource = h;
    m_plibid = plibid;
    return S_OK;
}

void CComModule::Term() {
    // Factories are collected under the lock and released after it, so code run by a final Release
    // does not execute with the map locked.
    std::vector<IUnknown*> factories;
    {
        std::lock_guard lock(m_csObjMap);
        for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
            if (e->pCF) factories.push_back(e->pCF);
            e->pCF = nullptr;
        }
    }
    for (IUnknown* f : factories) f->Release();
}

// Class factories are created on the first request and cached in the map entry. The entry keeps
// its own reference until Term, and the caller gets a separate one through QueryInterface.
HRESULT CComModule::GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown* factory = nullptr;
    {
        std::lock_guard lock(m_csObjMap);
        _ATL_OBJMAP_ENTRY* e = m_pObjMap;
        while (e && e->pclsid && !IsEqualCLSID(*e->pclsid, rclsid)) ++e;
        // Reached with a null map, or when the search stopped at the terminating entry.
        if (!e || !e->pclsid) return CLASS_E_CLASSNOTAVAILABLE;
        if (!e->pCF) {
            HRESULT hr = e->pfnGetClassObject(e->pfnCreateInstance, IID_IUnknown, reinterpret_cast<void**>(&e->pCF));
            if (FAILED(hr)) {
                // Clears whatever the failed call left, so the next request tries again and Term
                // finds nothing to release.
                e->pCF = nullptr;
                return hr;
            }
        }
        factory = e->pCF;
        // Asked while the map is held, so Term cannot release the factory in between.
        return factory->QueryInterface(riid, ppv);
    }
}

// A null pCLSID selects every entry. The first failure ends the loop, and entries already
// registered stay so.
HRESULT CComModule::RegisterServer(BOOL bRegTypeLib, const CLSID* pCLSID) {
    if (bRegTypeLib) {
        auto registrar = rwd::com::type_library_registrar();
        HRESULT hr = registrar(m_hInst, true);
        if (FAILED(hr)) return hr;
    }
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
        if (pCLSID && !IsEqualCLSID(*pCLSID, *e->pclsid)) continue;
        HRESULT hr = e->pfnUpdateRegistry(TRUE);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Takes the same order as RegisterServer: type library first, then the matching entries, stopping
// at the first failure.
HRESULT CComModule::UnregisterServer(BOOL bUnRegTypeLib, const CLSID* pCLSID) {
    if (bUnRegTypeLib) {
        auto registrar = rwd::com::type_library_registrar();
        HRESULT hr = registrar(m_hInst, false);
        if (FAILED(hr)) return hr;
    }
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
        if (pCLSID && !IsEqualCLSID(*pCLSID, *e->pclsid)) continue;
        HRESULT hr = e->pfnUpdateRegistry(FALSE);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Turns the replacement entries, ended by a null szKey, into markers for the script; null data
// becomes empty text.
HRESULT CComModule::UpdateRegistryFromResource(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries) {
    std::vector<rwd::com::RegistrarMarker> markers;
    for (const _ATL_REGMAP_ENTRY* e = pMapEntries; e && e->szKey; ++e)
        markers.push_back({e->szKey, e->szData ? e->szData : ""});
    return rwd::com::run_registrar_resource(m_hInstResource, nResID, bRegister != FALSE, std::move(markers));
}

LONG CComModule::Lock() { return __atomic_add_fetch(&m_nLockCnt, 1, __ATOMIC_SEQ_CST); }

LONG CComModule::Unlock() {
    // Never below zero: an unbalanced unlock is refused.
    LONG cur = __atomic_load_n(&m_nLockCnt, __ATOMIC_SEQ_CST);
    // A failed exchange reloads cur, so each retry tests the newest count. With a count of 1 the
    // result is 0; a further call finds 0, skips the loop and returns 0.
    while (cur > 0 && !__atomic_compare_exchange_n(&m_nLockCnt, &cur, cur - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
    return cur > 0 ? cur - 1 : 0;
}

LONG CComModule::GetLockCount() const { return __atomic_load_n(&m_nLockCnt, __ATOMIC_SEQ_CST); }
