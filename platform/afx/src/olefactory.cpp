// Class factories, their registration of server classes and type libraries, and the class object
// entry point of an in-process server.
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "afx/olesrv.h"
#include "base/module.h"
#include "base/text.h"
#include "com/guid.h"
#include "com/registration.h"
#include "com/typelib.h"
#include "module_internal.h"
#include "olesrv_internal.h"
#include "registry/registry.h"

namespace {

// Keeps the class factories of each module in a linked list, and uses that list to register server
// classes and to answer requests for class objects. A factory links itself into its module state
// when it is made and unlinks itself when it is destroyed; one mutex guards the lists of all
// modules. AfxDllGetClassObject looks up a CLSID in the current module's list and asks the factory
// for its embedded IClassFactory part, whose CreateInstance calls back into OnCreateObject. The
// registration calls take the module's path from the current state, so the right state must be
// current before they run.
std::mutex& factories_lock() {
    // Made on first use, so that factories which are static objects can lock it while other static
    // objects are still being made, in whatever order that happens.
    static std::mutex m;
    return m;
}

// The IClassFactory part of a factory: laid out as COleObjectFactory::XClassFactory.
class ClassFactoryPart final : public IClassFactory {
public:
    explicit ClassFactoryPart(COleObjectFactory* f) : f_(f) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Both interfaces are served by this one object, so the same pointer answers either
        // request.
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // The part has no count of its own: a reference to it is a reference to the factory around it.
    ULONG AddRef() override { return f_->InternalAddRef(); }
    ULONG Release() override { return f_->InternalRelease(); }

    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregate asks for the non-delegating IUnknown only.
        if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        // The object must be made with the factory's own module state current, not the caller's;
        // the macro puts the old state back on every way out of the scope.
        AFX_MANAGE_STATE(f_->m_pModuleState);
        CCmdTarget* obj = nullptr;
        // C++ exceptions must not cross a COM call, so these become an HRESULT. Whatever kind of
        // CException is thrown, the caller sees E_OUTOFMEMORY.
        try {
            obj = f_->OnCreateObject();
        } catch (CException* e) {
            // Class library exceptions are thrown by pointer, and the one who catches them has to
            // free them.
            e->Delete();
            return E_OUTOFMEMORY;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // OnCreateObject also gives null without throwing, for instance when the factory has no
        // runtime class; that is reported the same way.
        if (!obj) return E_OUTOFMEMORY;
        if (pUnkOuter) {
            if (!obj->m_xInnerUnknown) {
                obj->InternalRelease();  // the class does not let itself be aggregated
                return CLASS_E_NOAGGREGATION;
            }
            obj->m_pOuterUnknown = pUnkOuter;  // not counted: the aggregate holds the object
        }
        // The query must come before the release. The new object has a count of 1; a successful
        // query makes it 2 and the release leaves the caller's 1. When the query fails, the
        // release gives up the last reference and the failure code is returned.
        HRESULT hr = static_cast<HRESULT>(obj->InternalQueryInterface(&riid, ppv));
        obj->InternalRelease();  // the reference of its making; the caller's is the one asked for
        return hr;
    }

    HRESULT LockServer(BOOL fLock) override {
        // The lock functions count in the current module state, so the factory's own must be
        // current for the lock to hold the right module.
        AFX_MANAGE_STATE(f_->m_pModuleState);
        if (fLock) AfxOleLockApp();
        else AfxOleUnlockApp();
        return S_OK;
    }

private:
    COleObjectFactory* f_;
};

// The part is built inside the bytes of m_xClassFactory; a larger one would overwrite the members
// behind it.
static_assert(sizeof(ClassFactoryPart) == sizeof(COleObjectFactory::XClassFactory), "the class factory part's layout");

std::string guid_text(REFCLSID clsid) { return rwd::com::guid_to_string(clsid); }

bool set_text(HKEY root, const std::string& path, const char* name, const std::string& value) {
    HKEY key = nullptr;
    // Opens the key when it is there and makes it, with missing parents, when it is not.
    if (RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // The size of a REG_SZ value counts the closing zero: "Apartment" has 9 characters and is
    // stored as 10 bytes.
    LONG rc = RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace

std::string rwd::afx::module_path(HINSTANCE h) {
    char path[1024] = {};
    DWORD n = GetModuleFileName(h, path, sizeof path);
    // 0 means failure, and a result equal to the buffer's size means that the path was cut short.
    // Both give an empty string, so no caller works with half a path.
    if (n == 0 || n >= sizeof path) return {};
    return std::string(path, n);
}

using rwd::afx::module_path;

// ---- COleObjectFactory ----

constinit CRuntimeClass COleObjectFactory::classCOleObjectFactory = {
    "COleObjectFactory", static_cast<int>(sizeof(COleObjectFactory)), 0xFFFF, nullptr, RUNTIME_CLASS(CCmdTarget)};
CRuntimeClass* COleObjectFactory::GetThisClass() { return RUNTIME_CLASS(COleObjectFactory); }
CRuntimeClass* COleObjectFactory::GetRuntimeClass() const { return RUNTIME_CLASS(COleObjectFactory); }

COleObjectFactory::COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance,
                                     LPCSTR lpszProgID)
    : m_clsid(clsid),
      m_pRuntimeClass(pRuntimeClass),
      m_bMultiInstance(bMultiInstance),
      m_lpszProgID(lpszProgID),
      m_lpszThreadingModel("Apartment"),
      m_pNextFactory(nullptr),
      m_xClassFactory{nullptr, nullptr} {
    // Replaces the two null pointers of the initializer with a real IClassFactory object that
    // points back to this factory.
    new (&m_xClassFactory) ClassFactoryPart(this);
    // A static object of a library belongs to the library's state, whatever is current while the
    // library's static objects are made.
    if (AFX_MODULE_STATE* own = rwd::afx::library_state_holding(this)) m_pModuleState = own;
    // The module state must be settled before this point, since the destructor looks for the
    // factory in the list of the same m_pModuleState.
    std::lock_guard<std::mutex> g(factories_lock());
    // New factories go to the front, so if two have the same CLSID, a lookup finds the one made
    // last.
    m_pNextFactory = m_pModuleState->m_pFactoryFirst;
    m_pModuleState->m_pFactoryFirst = this;
}

COleObjectFactory::~COleObjectFactory() {
    std::lock_guard<std::mutex> g(factories_lock());
    // Walks the links rather than the factories, so that taking out the first entry and a later
    // one is the same assignment.
    for (COleObjectFactory** p = &m_pModuleState->m_pFactoryFirst; *p; p = &(*p)->m_pNextFactory) {
        if (*p == this) {
            *p = m_pNextFactory;
            break;
        }
    }
}

// Gives an object whose first reference belongs to the caller, or null when there is no runtime
// class, when the class cannot make an object, or when the object is not a CCmdTarget.
CCmdTarget* COleObjectFactory::OnCreateObject() {
    if (!m_pRuntimeClass) return nullptr;
    CObject* o = m_pRuntimeClass->CreateObject();
    if (!o) return nullptr;
    // The cast below is unchecked, so the kind is tested first; an object of another kind is
    // deleted here because nobody else knows of it.
    if (!o->IsKindOf(RUNTIME_CLASS(CCmdTarget))) {
        delete o;
        return nullptr;
    }
    return static_cast<CCmdTarget*>(o);
}

HRESULT COleObjectFactory::GetClassObject(REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    // The storage is declared as another type than the object built in it, so std::launder is
    // needed to reach that object. A successful query adds a reference that the caller must
    // release.
    return std::launder(reinterpret_cast<ClassFactoryPart*>(&m_xClassFactory))->QueryInterface(riid, ppv);
}

BOOL COleObjectFactory::UpdateRegistry(BOOL bRegister) {
    // AfxOleRegisterServerClass reads the module's path and its DLL flag from the current state,
    // which therefore has to be this factory's.
    AFX_MANAGE_STATE(m_pModuleState);
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    // Without a ProgID the name is empty, which AfxOleRegisterServerClass refuses, so registering
    // such a factory returns FALSE.
    LPCSTR name = m_lpszProgID ? m_lpszProgID : "";
    if (!AfxOleRegisterServerClass(m_clsid, name, name, name, OAT_DISPATCH_OBJECT)) return FALSE;
    if (m_lpszThreadingModel && m_pModuleState->m_bDLL) {
        return set_text(HKEY_CLASSES_ROOT, "CLSID\\" + guid_text(m_clsid) + "\\InprocServer32", "ThreadingModel",
                        m_lpszThreadingModel)
                   ? TRUE
                   : FALSE;
    }
    return TRUE;
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
    // The list is copied under the lock and worked through after it is released. The mutex is not
    // recursive, so making or destroying a factory during the registry work would otherwise
    // deadlock.
    std::vector<COleObjectFactory*> all;
    {
        std::lock_guard<std::mutex> g(factories_lock());
        for (COleObjectFactory* f = AfxGetModuleState()->m_pFactoryFirst; f; f = f->m_pNextFactory) all.push_back(f);
    }
    BOOL ok = TRUE;
    // A failure is remembered but does not stop the rest from being registered or unregistered.
    for (COleObjectFactory* f : all)
        if (!f->UpdateRegistry(bRegister)) ok = FALSE;
    return ok;
}

// ---- Registration ----

BOOL AfxOleRegisterServerClass(REFCLSID clsid, LPCSTR lpszClassName, LPCSTR, LPCSTR lpszLongTypeName,
                               OLE_APPTYPE) {
    if (!lpszClassName || !*lpszClassName) return FALSE;
    AFX_MODULE_STATE* state = AfxGetModuleState();
    if (!state->m_bDLL) return FALSE;  // servers are in-process only
    rwd::com::ClassRegistration c;
    c.clsid = clsid;
    c.type_name = lpszLongTypeName ? lpszLongTypeName : lpszClassName;
    c.prog_id = lpszClassName;
    c.module_path = module_path(state->m_hCurrentInstanceHandle);
    if (c.module_path.empty()) return FALSE;
    return SUCCEEDED(rwd::com::register_class(c)) ? TRUE : FALSE;
}

BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID) {
    return SUCCEEDED(rwd::com::unregister_class(clsid, pszProgID ? pszProgID : "")) ? TRUE : FALSE;
}

BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName, LPCSTR pszHelpDir) {
    std::string path = module_path(hInstance);
    if (path.empty()) return FALSE;
    std::string load = path;
    // With a module path ending in "srv.dll" and a pszFileName of "\2", the text to load ends in
    // "srv.dll\2".
    if (pszFileName && *pszFileName) load += pszFileName;  // "\N": the module's resource N
    ITypeLib* lib = nullptr;
    std::u16string wload = rwd::utf8_to_utf16(load);
    if (FAILED(LoadTypeLib(reinterpret_cast<LPCOLESTR>(wload.c_str()), &lib)) || !lib) return FALSE;
    TLIBATTR* attr = nullptr;
    // Only a library with the expected GUID is registered; for another one hr keeps E_FAIL and the
    // call returns FALSE.
    bool same = SUCCEEDED(lib->GetLibAttr(&attr)) && attr && attr->guid == tlid;
    // The attributes belong to the library and must be given back before its last release.
    if (attr) lib->ReleaseTLibAttr(attr);
    HRESULT hr = E_FAIL;
    if (same) {
        std::u16string wpath = rwd::utf8_to_utf16(load);
        std::u16string whelp = pszHelpDir ? rwd::utf8_to_utf16(pszHelpDir) : std::u16string();
        hr = RegisterTypeLib(lib, reinterpret_cast<LPCOLESTR>(wpath.c_str()),
                             pszHelpDir ? reinterpret_cast<LPCOLESTR>(whelp.c_str()) : nullptr);
    }
    lib->Release();
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor, WORD wVerMinor, LCID lcid) {
    // A major version of 0 asks for every registered version to be removed, and wVerMinor is then
    // not looked at.
    if (wVerMajor != 0) {
        return SUCCEEDED(UnRegisterTypeLib(tlid, wVerMajor, wVerMinor, lcid, SYS_WIN32)) ? TRUE : FALSE;
    }
    // Every registered version ("M.m" in hexadecimal under TypeLib\{LIBID}).
    std::string base = "TypeLib\\" + guid_text(tlid);
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    // All names are collected before anything is removed, because deleting subkeys during an
    // enumeration by index would make it skip entries.
    std::vector<std::string> versions;
    char name[256];
    for (DWORD i = 0; RegEnumKey(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) versions.emplace_back(name);
    RegCloseKey(key);
    bool any = false, ok = true;
    for (const std::string& v : versions) {
        size_t dot = v.find('.');
        if (dot == std::string::npos) continue;
        // The key name is hexadecimal: "1.a" gives major 1 and minor 10.
        unsigned long major = std::strtoul(v.substr(0, dot).c_str(), nullptr, 16);
        unsigned long minor = std::strtoul(v.substr(dot + 1).c_str(), nullptr, 16);
        any = true;
        if (FAILED(UnRegisterTypeLib(tlid, static_cast<WORD>(major), static_cast<WORD>(minor), lcid, SYS_WIN32)))
            ok = false;
    }
    // Finding no version at all counts as failure, as does a failure on one of them, though the
    // others are still tried.
    return any && ok ? TRUE : FALSE;
}

// ---- The class object entry point ----

HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    COleObjectFactory* found = nullptr;
    {
        std::lock_guard<std::mutex> g(factories_lock());
        // Only the current module's factories are searched, so the caller must have made the
        // library's own state current.
        for (COleObjectFactory* f = AfxGetModuleState()->m_pFactoryFirst; f; f = f->m_pNextFactory) {
            if (f->m_clsid == rclsid) {
                found = f;
                break;
            }
        }
    }
    // An unknown class gets this code, while a known class that lacks the asked interface gets
    // E_NOINTERFACE from the factory part.
    if (!found) return CLASS_E_CLASSNOTAVAILABLE;
    return found->GetClassObject(riid, ppv);
}
