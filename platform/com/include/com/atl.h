// The template layer for in-process servers: a module object with its object map, object roots with
// single- or multi-threaded reference counts, interface maps for QueryInterface, co-classes with their
// class factories and aggregation rules, and the four exports of a server.
//
// A server module writes:
//
//   class CWidget : public CComObjectRootEx<CComSingleThreadModel>,
//                   public CComCoClass<CWidget, &CLSID_Widget>,
//                   public IWidget {
//   public:
//       DECLARE_REGISTRY_RESOURCEID(102)      // its registration script resource
//       BEGIN_COM_MAP(CWidget)
//           COM_INTERFACE_ENTRY(IWidget)      // needs IID_IWidget
//       END_COM_MAP()
//       STDMETHOD(Frob)(LONG n) override;
//   };
//   CComModule _Module;
//   BEGIN_OBJECT_MAP(ObjectMap)
//       OBJECT_ENTRY(CLSID_Widget, CWidget)
//   END_OBJECT_MAP()
//   RWD_ATL_SERVER_EXPORTS(_Module, ObjectMap)   // DllMain, DllGetClassObject, DllCanUnloadNow,
//                                                // DllRegisterServer, DllUnregisterServer
//
// Decisions:
// - Aggregation is refused unless the class says DECLARE_AGGREGATABLE (or DECLARE_ONLY_AGGREGATABLE):
//   CComCoClass declares DECLARE_NOT_AGGREGATABLE, and its factory answers CLASS_E_NOAGGREGATION for
//   an outer unknown. A factory also refuses an outer unknown that asks for anything but IUnknown.
// - Every object made by a creator (CComObject, CComAggObject) locks its module from construction to
//   destruction; class factories are cached by the module and lock it only while someone else holds
//   them, so DllCanUnloadNow answers S_OK exactly when no object, no held factory and no LockServer
//   lock remains.
// - A Release at a count of zero does nothing and returns 0 (never a second delete). CComObject's
//   CreateInstance returns the object with a count of 0; the creators QueryInterface it.
// - Each module has its own module object: the pointer the templates use (_pAtlModule) is a hidden
//   variable of the module that includes this header, set by its CComModule's constructor.
// - Interface maps name interfaces by their IID constants: COM_INTERFACE_ENTRY(IFoo) uses IID_IFoo.
//   Entries cast through the class, so no offsets are computed.
// - Dispatch: a dual interface's IDispatch part is answered by COM_INTERFACE_ENTRY2(IDispatch, IFoo)
//   together with a dispatch implementation over the class's type-library description, which is a
//   separate header of this layer (the dispatch facility); this header needs nothing from it.
//   RegisterServer(TRUE) registers the module's type library (its TYPELIB resource 1, through
//   RegisterTypeLib under the module's file) before the classes; UnregisterServer(TRUE) removes it
//   (UnRegisterTypeLib) first. rwd::com::set_type_library_registrar replaces that step (NULL: back
//   to the built-in one).
#pragma once

#include "base/module.h"
#include "com/activation.h"
#include "com/registrar.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

// ---- Thread models ----

class CComSingleThreadModel {
public:
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(++*p); }
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(--*p); }
    using ThreadModelNoCS = CComSingleThreadModel;
};

class CComMultiThreadModel {
public:
    static ULONG Increment(LONG* p) { return static_cast<ULONG>(__atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST)); }
    static ULONG Decrement(LONG* p) { return static_cast<ULONG>(__atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST)); }
    using ThreadModelNoCS = CComMultiThreadModel;
};

using CComObjectThreadModel = CComSingleThreadModel;
using CComGlobalsThreadModel = CComMultiThreadModel;

// ---- Interface maps ----

// One interface a class answers: its IID and how to reach it from the class's own pointer. The map
// ends with an entry whose piid is NULL.
struct _ATL_INTMAP_ENTRY {
    const IID* piid;
    void* (*cast)(void* pThis);
};

// The module's object map: per class, its CLSID, the registry updater, the creator of its class
// factory, the creator of its objects, the cached factory, and the class's description.
using _ATL_CREATORFUNC = HRESULT (*)(void* pv, REFIID riid, void** ppv);
struct _ATL_OBJMAP_ENTRY {
    const CLSID* pclsid;
    HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
    HRESULT (*pfnGetClassObject)(_ATL_CREATORFUNC pfnCreateInstance, REFIID riid, void** ppv);
    _ATL_CREATORFUNC pfnCreateInstance;
    IUnknown* pCF;
};

// Replaceable markers of a registration script beyond %MODULE%.
struct _ATL_REGMAP_ENTRY {
    const char* szKey;
    const char* szData;
};

namespace rwd::com {
// The type-library step of RegisterServer(TRUE) / UnregisterServer(TRUE): by default the module's
// TYPELIB resource 1 registered with RegisterTypeLib (unregistered with UnRegisterTypeLib; one not
// registered counts as done); a failure is returned and the classes are left alone.
using TypeLibraryRegistrar = HRESULT (*)(HMODULE module, bool do_register);
void set_type_library_registrar(TypeLibraryRegistrar registrar);
TypeLibraryRegistrar type_library_registrar();
}  // namespace rwd::com

// ---- The module ----

class CComModule {
public:
    CComModule();
    ~CComModule() = default;
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    // Keeps the map and the module handle (the server's own, from its DllMain). plibid names the
    // module's type library (kept for the dispatch facility).
    HRESULT Init(_ATL_OBJMAP_ENTRY* p, HINSTANCE h, const GUID* plibid = nullptr);
    // Releases the cached class factories.
    void Term();

    // The class factory of rclsid (made at the first request, then kept), asked for riid.
    // CLASS_E_CLASSNOTAVAILABLE for a class outside the map; E_POINTER.
    HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
    // Runs every class's UpdateRegistry (or only pCLSID's), in map order; stops at the first failure.
    // bRegTypeLib also registers the module's type library first (see the seam above).
    HRESULT RegisterServer(BOOL bRegTypeLib = FALSE, const CLSID* pCLSID = nullptr);
    HRESULT UnregisterServer(BOOL bUnRegTypeLib = FALSE, const CLSID* pCLSID = nullptr);
    // The registration script resource nResID with %MODULE% and the markers of pMapEntries.
    HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries = nullptr);

    LONG Lock();
    LONG Unlock();
    LONG GetLockCount() const;
    // S_OK when nothing holds the module (DllCanUnloadNow's answer), else S_FALSE.
    HRESULT CanUnloadNow() const { return GetLockCount() == 0 ? S_OK : S_FALSE; }

    HINSTANCE GetModuleInstance() const { return m_hInst; }
    HINSTANCE GetResourceInstance() const { return m_hInstResource; }
    const GUID* GetTypeLibId() const { return m_plibid; }

    HINSTANCE m_hInst = nullptr;
    HINSTANCE m_hInstResource = nullptr;
    _ATL_OBJMAP_ENTRY* m_pObjMap = nullptr;

private:
    const GUID* m_plibid = nullptr;
    LONG m_nLockCnt = 0;
    std::mutex m_csObjMap;
};

// The module object of the module that includes this header.
inline __attribute__((visibility("hidden"))) CComModule* _pAtlModule = nullptr;

inline CComModule::CComModule() { _pAtlModule = this; }

namespace rwd::com::atl_detail {
inline void module_lock() {
    if (_pAtlModule) _pAtlModule->Lock();
}
inline void module_unlock() {
    if (_pAtlModule) _pAtlModule->Unlock();
}
}  // namespace rwd::com::atl_detail

// ---- Object roots ----

class CComObjectRootBase {
public:
    CComObjectRootBase() = default;
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    // Called by the creators around FinalConstruct so that a FinalConstruct that hands out and drops
    // references to itself does not destroy the object.
    void InternalFinalConstructAddRef() {}
    void InternalFinalConstructRelease() {}
    void SetVoid(void*) {}

    // Answers from the map: riid found → that interface with a reference added; IID_IUnknown → the
    // first entry (the object's identity). E_NOINTERFACE (*ppv NULL) otherwise; E_POINTER.
    static HRESULT InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!pEntries || !pEntries->piid) return E_NOINTERFACE;
        if (IsEqualIID(iid, IID_IUnknown)) {
            auto* unk = static_cast<IUnknown*>(pEntries->cast(pThis));
            unk->AddRef();
            *ppv = unk;
            return S_OK;
        }
        for (const _ATL_INTMAP_ENTRY* e = pEntries; e->piid; ++e) {
            if (IsEqualIID(*e->piid, iid)) {
                auto* unk = static_cast<IUnknown*>(e->cast(pThis));
                unk->AddRef();
                *ppv = unk;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

    // The aggregation part: an object made inside an outer object forwards its IUnknown to it.
    ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
    ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
    HRESULT OuterQueryInterface(REFIID iid, void** ppv) { return m_pOuterUnknown->QueryInterface(iid, ppv); }

    LONG m_dwRef = 0;
    IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
public:
    using _ThreadModel = ThreadModel;
    ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
    // At zero: stays zero (a release past zero is refused, never a second delete).
    ULONG InternalRelease() {
        if (__atomic_load_n(&m_dwRef, __ATOMIC_SEQ_CST) <= 0) return 0;
        return ThreadModel::Decrement(&m_dwRef);
    }
    void InternalFinalConstructAddRef() { InternalAddRef(); }
    void InternalFinalConstructRelease() { InternalRelease(); }
};

using CComObjectRoot = CComObjectRootEx<CComObjectThreadModel>;

#define BEGIN_COM_MAP(x)                                                                     \
public:                                                                                      \
    using _ComMapClass = x;                                                                  \
    HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                          \
        return this->InternalQueryInterface(this, _GetEntries(), iid, ppvObject);            \
    }                                                                                        \
    IUnknown* GetUnknown() { return static_cast<IUnknown*>(_GetEntries()->cast(this)); }     \
    static const _ATL_INTMAP_ENTRY* _GetEntries() {                                          \
        static const _ATL_INTMAP_ENTRY _entries[] = {
// The interface x of the class, with the IID constant IID_x.
#define COM_INTERFACE_ENTRY(x) \
    {&IID_##x, [](void* p) -> void* { return static_cast<x*>(static_cast<_ComMapClass*>(p)); }},
#define COM_INTERFACE_ENTRY_IID(iid, x) \
    {&iid, [](void* p) -> void* { return static_cast<x*>(static_cast<_ComMapClass*>(p)); }},
// The interface x reached through x2 (for an interface the class inherits more than once, such as the
// IDispatch of a dual interface).
#define COM_INTERFACE_ENTRY2(x, x2) \
    {&IID_##x, [](void* p) -> void* { return static_cast<x*>(static_cast<x2*>(static_cast<_ComMapClass*>(p))); }},
#define COM_INTERFACE_ENTRY2_IID(iid, x, x2) \
    {&iid, [](void* p) -> void* { return static_cast<x*>(static_cast<x2*>(static_cast<_ComMapClass*>(p))); }},
#define END_COM_MAP() \
    {nullptr, nullptr}};  \
    return _entries;      \
    }

// ---- Objects ----

// The object as clients hold it: its own reference count, deleted at the last Release.
template <class Base>
class CComObject : public Base {
public:
    using _BaseClass = Base;
    explicit CComObject(void* = nullptr) { rwd::com::atl_detail::module_lock(); }
    virtual ~CComObject() {
        this->m_dwRef = -(INT32_MAX / 2);
        this->FinalRelease();
        rwd::com::atl_detail::module_unlock();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        if (this->m_dwRef <= 0) return 0;
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override { return this->_InternalQueryInterface(iid, ppvObject); }

    // A new object with a count of 0 after its FinalConstruct (deleted again when that fails).
    static HRESULT CreateInstance(CComObject<Base>** pp) {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        auto* p = new (std::nothrow) CComObject<Base>();
        if (!p) return E_OUTOFMEMORY;
        p->SetVoid(nullptr);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *pp = p;
        return S_OK;
    }
};

// An object kept by its module (class factories): the module's own reference does not lock the
// module, every further one does.
template <class Base>
class CComObjectCached : public Base {
public:
    using _BaseClass = Base;
    explicit CComObjectCached(void* = nullptr) {}
    virtual ~CComObjectCached() {
        this->m_dwRef = -(INT32_MAX / 2);
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override {
        ULONG l = this->InternalAddRef();
        if (l == 2) rwd::com::atl_detail::module_lock();
        return l;
    }
    STDMETHOD_(ULONG, Release)() override {
        if (this->m_dwRef <= 0) return 0;
        ULONG l = this->InternalRelease();
        if (l == 0)
            delete this;
        else if (l == 1)
            rwd::com::atl_detail::module_unlock();
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override { return this->_InternalQueryInterface(iid, ppvObject); }
};

// An object that does not lock the module.
template <class Base>
class CComObjectNoLock : public Base {
public:
    using _BaseClass = Base;
    explicit CComObjectNoLock(void* = nullptr) {}
    virtual ~CComObjectNoLock() {
        this->m_dwRef = -(INT32_MAX / 2);
        this->FinalRelease();
    }
    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        if (this->m_dwRef <= 0) return 0;
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override { return this->_InternalQueryInterface(iid, ppvObject); }
};

// The class's interfaces inside an aggregate: their IUnknown methods go to the outer object.
template <class Base>
class CComContainedObject : public Base {
public:
    using _BaseClass = Base;
    explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
    STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
    STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override { return this->OuterQueryInterface(iid, ppvObject); }
    IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// An aggregated object: the outer object holds this inner unknown; the contained class answers the
// interfaces and forwards its IUnknown to the outer object.
template <class contained>
class CComAggObject : public IUnknown,
                      public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
public:
    using _BaseClass = contained;
    explicit CComAggObject(void* pv) : m_contained(pv) { rwd::com::atl_detail::module_lock(); }
    virtual ~CComAggObject() {
        this->m_dwRef = -(INT32_MAX / 2);
        m_contained.FinalRelease();
        rwd::com::atl_detail::module_unlock();
    }
    HRESULT FinalConstruct() { return m_contained.FinalConstruct(); }
    void InternalFinalConstructAddRef() { this->InternalAddRef(); }
    void InternalFinalConstructRelease() { this->InternalRelease(); }
    void SetVoid(void*) {}

    STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
    STDMETHOD_(ULONG, Release)() override {
        if (this->m_dwRef <= 0) return 0;
        ULONG l = this->InternalRelease();
        if (l == 0) delete this;
        return l;
    }
    STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
        if (!ppvObject) return E_POINTER;
        *ppvObject = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *ppvObject = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_contained._InternalQueryInterface(iid, ppvObject);
    }

    CComContainedObject<contained> m_contained;
};

// ---- Creators ----

template <class T>
class CComCreator {
public:
    // pv is the outer unknown (NULL for a plain object).
    static HRESULT CreateInstance(void* pv, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        T* p = new (std::nothrow) T(pv);
        if (!p) return E_OUTOFMEMORY;
        p->SetVoid(pv);
        p->InternalFinalConstructAddRef();
        HRESULT hr = p->FinalConstruct();
        p->InternalFinalConstructRelease();
        if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
        if (FAILED(hr)) delete p;
        return hr;
    }
};

template <HRESULT hr>
class CComFailCreator {
public:
    static HRESULT CreateInstance(void*, REFIID, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return hr;
    }
};

// T1 for a plain object, T2 for an aggregated one.
template <class T1, class T2>
class CComCreator2 {
public:
    static HRESULT CreateInstance(void* pv, REFIID riid, void** ppv) {
        return pv ? T2::CreateInstance(pv, riid, ppv) : T1::CreateInstance(nullptr, riid, ppv);
    }
};

#define DECLARE_NOT_AGGREGATABLE(x) \
public:                             \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>>;
#define DECLARE_AGGREGATABLE(x) \
public:                         \
    using _CreatorClass = CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>;
#define DECLARE_ONLY_AGGREGATABLE(x) \
public:                              \
    using _CreatorClass = CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>>;

// ---- Class factories ----

class CComClassFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(CComClassFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override {
        if (!ppvObj) return E_POINTER;
        *ppvObj = nullptr;
        if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        if (!m_pfnCreateInstance) return E_UNEXPECTED;
        return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
    }
    STDMETHOD(LockServer)(BOOL fLock) override {
        if (fLock)
            rwd::com::atl_detail::module_lock();
        else
            rwd::com::atl_detail::module_unlock();
        return S_OK;
    }
    void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC>(pv); }

    _ATL_CREATORFUNC m_pfnCreateInstance = nullptr;
};

// A class object that makes one instance, at the first request, and hands it to every creation after
// (aggregation refused). The instance does not lock the module while only the factory holds it.
template <class T>
class CComClassFactorySingleton : public CComClassFactory {
public:
    ~CComClassFactorySingleton() {
        if (m_pInstance) m_pInstance->Release();
    }
    STDMETHOD(CreateInstance)(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) override {
        if (!ppvObj) return E_POINTER;
        *ppvObj = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        {
            std::lock_guard lock(m_mutex);
            if (!m_pInstance) {
                auto* p = new (std::nothrow) CComObjectCached<T>();
                if (!p) return E_OUTOFMEMORY;
                p->InternalFinalConstructAddRef();
                HRESULT hr = p->FinalConstruct();
                p->InternalFinalConstructRelease();
                if (FAILED(hr)) {
                    delete p;
                    return hr;
                }
                p->InternalAddRef();  // the factory's own reference, which locks nothing
                m_pInstance = p;
            }
        }
        return m_pInstance->QueryInterface(riid, ppvObj);
    }

private:
    std::mutex m_mutex;
    CComObjectCached<T>* m_pInstance = nullptr;
};

#define DECLARE_CLASSFACTORY_EX(cf) \
public:                             \
    using _ClassFactoryCreatorClass = CComCreator<CComObjectCached<cf>>;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)
#define DECLARE_CLASSFACTORY_SINGLETON(obj) DECLARE_CLASSFACTORY_EX(CComClassFactorySingleton<obj>)

// ---- Co-classes ----

template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
public:
    DECLARE_CLASSFACTORY()
    DECLARE_NOT_AGGREGATABLE(T)
    static const CLSID& GetObjectCLSID() { return *pclsid; }
    // A class without a registration script registers nothing.
    static HRESULT UpdateRegistry(BOOL) { return S_OK; }
};

// The class's registration script is the module's "REGISTRY" resource x.
#define DECLARE_REGISTRY_RESOURCEID(x)                                          \
    static HRESULT UpdateRegistry(BOOL bRegister) {                             \
        return _pAtlModule ? _pAtlModule->UpdateRegistryFromResource(x, bRegister) : E_UNEXPECTED; \
    }
#define DECLARE_NO_REGISTRY() \
    static HRESULT UpdateRegistry(BOOL) { return S_OK; }

// ---- Object maps ----

#define BEGIN_OBJECT_MAP(x) static _ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, cls)                                                                        \
    {&clsid, cls::UpdateRegistry,                                                                       \
     [](_ATL_CREATORFUNC create, REFIID riid, void** ppv) -> HRESULT {                                  \
         return cls::_ClassFactoryCreatorClass::CreateInstance(reinterpret_cast<void*>(create), riid, ppv); \
     },                                                                                                 \
     cls::_CreatorClass::CreateInstance, nullptr},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr}};

// A class factory made by CComCreator<CComObjectCached<cf>> gets the object creator through SetVoid:
// the creator passes its pv (the creator function) there, and CComClassFactory keeps it.

// ---- The exports of a server ----

// Defines DllMain (Init at process attach, Term at detach), DllGetClassObject, DllCanUnloadNow,
// DllRegisterServer and DllUnregisterServer for the module object `module` and its map `map`.
// The type library is registered with the classes when the module says so with
// RWD_ATL_SERVER_EXPORTS_TYPELIB (then Init also gets plibid).
#define RWD_ATL_SERVER_EXPORTS_IMPL(module, map, plibid, with_typelib)                                   \
    extern "C" BOOL DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {                               \
        if (dwReason == DLL_PROCESS_ATTACH) return SUCCEEDED(module.Init(map, hInstance, plibid));       \
        if (dwReason == DLL_PROCESS_DETACH) module.Term();                                               \
        return TRUE;                                                                                     \
    }                                                                                                    \
    extern "C" HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {                    \
        return module.GetClassObject(rclsid, riid, ppv);                                                 \
    }                                                                                                    \
    extern "C" HRESULT DllCanUnloadNow() { return module.CanUnloadNow(); }                               \
    extern "C" HRESULT DllRegisterServer() { return module.RegisterServer(with_typelib); }               \
    extern "C" HRESULT DllUnregisterServer() { return module.UnregisterServer(with_typelib); }
#define RWD_ATL_SERVER_EXPORTS(module, map) RWD_ATL_SERVER_EXPORTS_IMPL(module, map, nullptr, FALSE)
#define RWD_ATL_SERVER_EXPORTS_TYPELIB(module, map, plibid) RWD_ATL_SERVER_EXPORTS_IMPL(module, map, plibid, TRUE)
