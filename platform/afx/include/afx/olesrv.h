// The OLE-server layer of the class library: dispatch maps (answered by the COM runtime's dispatch
// facility, com/disptable.h), interface maps with nested interface parts, class factories that
// register their classes, the in-process server entry points and the application lock.
//
// A dispatch map (in the class: DECLARE_DISPATCH_MAP(); in its source file):
//
//   BEGIN_DISPATCH_MAP(CMyObject, CCmdTarget)
//       DISP_PROPERTY_EX(CMyObject, "Name", GetName, SetName, VT_BSTR)
//       DISP_FUNCTION(CMyObject, "Add", Add, VT_I4, VTS_I4 VTS_I4)
//       DISP_PROPERTY_PARAM(CMyObject, "Item", GetItem, SetNotSupported, VT_VARIANT, VTS_VARIANT)
//       DISP_DEFVALUE(CMyObject, "Name")
//   END_DISPATCH_MAP()
//
// Decisions:
// - The dispatch id of a member is its position in the map counted from 1, the base class's map
//   first (DISP_FUNCTION_ID / DISP_PROPERTY_EX_ID give one explicitly). DISP_DEFVALUE takes no
//   position: it makes the named member (its get, put and method) answer DISPID_VALUE too, under the
//   name "_" + the member's name; it names a member listed before it (else the map does not build).
// - Handlers are plain member functions; their C++ signature is read by a template, so a handler
//   that does not fit its declared types does not compile, and no member-function pointer is
//   converted. Parameter types: the VARTYPEs of the VTS_ list (the runtime converts each argument to
//   it); a handler takes it as long/short/BOOL/bool/BYTE/double/float (DATE), LPCSTR or CString (a
//   BSTR argument, in UTF-8), BSTR, LPDISPATCH, LPUNKNOWN or const VARIANT&/VARIANT*. Results: any
//   of those, CString (given as a new BSTR), BSTR and LPDISPATCH (the caller's), VARIANT, or void
//   (VT_EMPTY). VTS_VARIANT_OPT is an optional VARIANT parameter (missing: VT_ERROR with
//   DISP_E_PARAMNOTFOUND); by-reference parameters are not supported.
// - A property's put (pfnSet) answers DISPATCH_PROPERTYPUT and DISPATCH_PROPERTYPUTREF alike.
// - The map's table is built at its first use and kept for the module's life; a map that cannot
//   work (see com/disptable.h) answers E_UNEXPECTED to every call.
// - A class-library exception out of a handler reaches the client of Invoke as DISP_E_EXCEPTION
//   with the EXCEPINFO of COleDispatchException::Process (a COleException: its status code and
//   text), and as the thread's error information (GUID null).
//
// An interface map with nested parts:
//
//   class CMyObject : public CCmdTarget { ...
//       BEGIN_INTERFACE_PART(Dual, IMyDual)
//           STDMETHOD(GetTypeInfoCount)(UINT*) override; ...    // IUnknown's three are declared
//       END_INTERFACE_PART(Dual)
//       DECLARE_INTERFACE_MAP()
//   };
//   BEGIN_INTERFACE_MAP(CMyObject, CCmdTarget)
//       INTERFACE_PART(CMyObject, IID_IMyDual, Dual)
//       INTERFACE_PART(CMyObject, DIID_IMyObject, Dispatch)     // the dispatch map's IDispatch part
//   END_INTERFACE_MAP()
//   IMPLEMENT_INTERFACE_PART_IUNKNOWN(CMyObject, Dual)          // or write the three yourself
//   DELEGATE_DUAL_INTERFACE(CMyObject, Dual)                    // IDispatch of the dual: the map
//   STDMETHODIMP CMyObject::XDual::get_Name(BSTR* p) { METHOD_PROLOGUE(CMyObject, Dual) ... pThis ... }
//
// - A part finds its object through a link set when the object hands the part out
//   (InternalQueryInterface), so a part is only used through a pointer got from QueryInterface.
// - InternalQueryInterface looks in the class's interface map, then in its base classes' maps, then
//   answers IID_IDispatch with the IDispatch part (when automation is enabled) and IID_IUnknown with
//   the non-delegating IUnknown when aggregation is enabled, else the IDispatch part, else the first
//   part of the maps. Every part's references are the object's; the last InternalRelease calls
//   OnFinalRelease (which deletes the object).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>

#include "afx/cmdtarget.h"
#include "afx/module_state.h"
#include "afx/string.h"
#include "com/activation.h"
#include "com/disptable.h"

class COleObjectFactory;

// ---- Dispatch maps ----

struct AFX_DISPMAP_ENTRY {
    LPCSTR lpszName;    // NULL ends the map
    LONG lDispID;       // DISPID_UNKNOWN: the position in the map
    LPCSTR lpszParams;  // VTS_ codes
    VARTYPE vt;         // the result (a function) or the property's type
    UINT nKind;         // afxDispFunction, afxDispProperty, afxDispDefValue
    HRESULT (*pfnGet)(CCmdTarget*, rwd::com::DispCall&);  // the function, or the property's get
    HRESULT (*pfnSet)(CCmdTarget*, rwd::com::DispCall&);  // the property's put (NULL: read-only)
};

enum : UINT { afxDispFunction = 1, afxDispProperty = 2, afxDispDefValue = 3 };

namespace rwd::afx {
// The table a map builds at its first use (kept by the map's static object).
struct DispTableSlot {
    std::once_flag once;
    std::unique_ptr<rwd::com::DispatchTable> table;  // NULL when the map could not be built
};
}  // namespace rwd::afx

struct AFX_DISPMAP {
    const AFX_DISPMAP* (*pfnGetBaseMap)();  // NULL for CCmdTarget's own (empty) map
    const AFX_DISPMAP_ENTRY* lpEntries;
    const char16_t* lpszClassName;
    rwd::afx::DispTableSlot* pSlot;
};

// Parameter codes: the VARTYPE of each parameter as one byte (the high bit marks an optional one).
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R4 "\x04"
#define VTS_R8 "\x05"
#define VTS_CY "\x06"
#define VTS_DATE "\x07"
#define VTS_BSTR "\x08"
#define VTS_DISPATCH "\x09"
#define VTS_SCODE "\x0A"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UNKNOWN "\x0D"
#define VTS_I1 "\x10"
#define VTS_UI1 "\x11"
#define VTS_UI2 "\x12"
#define VTS_UI4 "\x13"
#define VTS_VARIANT_OPT "\x8C"

namespace rwd::afx {

template <class F>
struct member_fn;
template <class C, class R, class... A>
struct member_fn<R (C::*)(A...)> {
    using ret = R;
    using args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};
template <class C, class R, class... A>
struct member_fn<R (C::*)(A...) const> : member_fn<R (C::*)(A...)> {};

// A handler argument from the converted VARIANT.
LONGLONG variant_integer(const VARIANT& v);
double variant_real(const VARIANT& v);

template <class P>
struct DispArg {
    using U = std::remove_cv_t<std::remove_reference_t<P>>;
    VARIANT* v;
    CString text;  // for LPCSTR and CString
    explicit DispArg(VARIANT& var) : v(&var) {
        if constexpr (std::is_same_v<U, LPCSTR> || std::is_same_v<U, CString>) {
            if (v->vt == VT_BSTR) text = CString(v->bstrVal);
        }
    }
    P get() {
        if constexpr (std::is_same_v<U, VARIANT>) return *v;
        else if constexpr (std::is_same_v<U, VARIANT*> || std::is_same_v<U, const VARIANT*>) return v;
        else if constexpr (std::is_same_v<U, LPCSTR>) return static_cast<LPCSTR>(text);
        else if constexpr (std::is_same_v<U, CString>) return text;
        else if constexpr (std::is_same_v<U, BSTR>) return v->bstrVal;
        else if constexpr (std::is_same_v<U, LPDISPATCH>) return v->pdispVal;
        else if constexpr (std::is_same_v<U, LPUNKNOWN>) return v->punkVal;
        else if constexpr (std::is_same_v<U, bool>) return variant_integer(*v) != 0;
        else if constexpr (std::is_floating_point_v<U>) return static_cast<U>(variant_real(*v));
        else if constexpr (std::is_integral_v<U>) {
            // A VT_BOOL taken as a 16-bit value stays VARIANT_TRUE/FALSE; as a wider one it is 1 or 0.
            if (v->vt == VT_BOOL && sizeof(U) != 2) return static_cast<U>(v->boolVal != 0);
            return static_cast<U>(variant_integer(*v));
        } else {
            static_assert(sizeof(U) == 0, "a dispatch-map handler parameter of a type the map cannot pass");
        }
    }
};

// Places a handler's result in the call's result as the declared VARTYPE (or frees it when the
// caller wants none). Throws CMemoryException when a BSTR cannot be had.
void deliver_integer(rwd::com::DispCall& c, LONGLONG value);
void deliver_real(rwd::com::DispCall& c, double value);
void deliver_variant(rwd::com::DispCall& c, VARIANT& value);  // takes value over
void deliver_text(rwd::com::DispCall& c, const CString& value);

template <class R>
void deliver(rwd::com::DispCall& c, R&& r) {
    using U = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_same_v<U, VARIANT>) {
        VARIANT v = r;
        deliver_variant(c, v);
    } else if constexpr (std::is_same_v<U, CString>) {
        deliver_text(c, r);
    } else if constexpr (std::is_same_v<U, BSTR> || std::is_same_v<U, LPDISPATCH> || std::is_same_v<U, LPUNKNOWN>) {
        VARIANT v;
        VariantInit(&v);
        if constexpr (std::is_same_v<U, BSTR>) {
            v.vt = VT_BSTR;
            v.bstrVal = r;
        } else if constexpr (std::is_same_v<U, LPDISPATCH>) {
            v.vt = VT_DISPATCH;
            v.pdispVal = r;
        } else {
            v.vt = VT_UNKNOWN;
            v.punkVal = r;
        }
        deliver_variant(c, v);
    } else if constexpr (std::is_floating_point_v<U>) {
        deliver_real(c, static_cast<double>(r));
    } else if constexpr (std::is_integral_v<U>) {
        deliver_integer(c, static_cast<LONGLONG>(r));
    } else {
        static_assert(sizeof(U) == 0, "a dispatch-map handler result of a type the map cannot pass");
    }
}

template <class C, auto pm, size_t... I>
HRESULT disp_call_at(CCmdTarget* t, rwd::com::DispCall& c, size_t first, std::index_sequence<I...>) {
    using F = member_fn<decltype(pm)>;
    using Args = typename F::args;
    std::tuple<DispArg<std::tuple_element_t<I, Args>>...> args{DispArg<std::tuple_element_t<I, Args>>(c.args[first + I])...};
    C* self = static_cast<C*>(t);
    if constexpr (std::is_void_v<typename F::ret>) {
        (self->*pm)(std::get<I>(args).get()...);
    } else {
        deliver(c, (self->*pm)(std::get<I>(args).get()...));
    }
    return S_OK;
}

// A function or a get: every declared parameter is a C++ parameter.
template <class C, auto pm>
HRESULT disp_invoke(CCmdTarget* t, rwd::com::DispCall& c) {
    using F = member_fn<decltype(pm)>;
    if (c.count != F::arity) return E_UNEXPECTED;
    return disp_call_at<C, pm>(t, c, 0, std::make_index_sequence<F::arity>{});
}

// A member variable as a property: get, and put followed by the notification (pfnNotify may be NULL).
template <class C, auto pmember>
HRESULT disp_member_get(CCmdTarget* t, rwd::com::DispCall& c) {
    deliver(c, static_cast<C*>(t)->*pmember);
    return S_OK;
}
template <class C, class T>
struct member_of;
template <class C, class T>
struct member_of<C, T C::*> {
    using type = T;
};
template <class C, auto pmember, auto pnotify>
HRESULT disp_member_set(CCmdTarget* t, rwd::com::DispCall& c) {
    using T = typename member_of<C, decltype(pmember)>::type;
    if (c.count != 1) return E_UNEXPECTED;
    DispArg<T> a(c.args[0]);
    static_cast<C*>(t)->*pmember = a.get();
    if constexpr (pnotify != nullptr) (static_cast<C*>(t)->*pnotify)();
    return S_OK;
}

// The table of a map (built at its first use; NULL when it cannot be built).
const rwd::com::DispatchTable* dispatch_table(const AFX_DISPMAP* map);

// Puts the translation of class-library exceptions into the runtime's Invoke (done when the class
// library is loaded; AfxOleInit and AfxOleInitModule do it again).
void install_dispatch_exception_translator();

}  // namespace rwd::afx

#define DECLARE_DISPATCH_MAP()                                   \
protected:                                                       \
    static const AFX_DISPMAP* GetThisDispatchMap();              \
    const AFX_DISPMAP* GetDispatchMap() const override;          \
                                                                 \
private:

#define BEGIN_DISPATCH_MAP(theClass, baseClass)                                         \
    const AFX_DISPMAP* theClass::GetDispatchMap() const { return GetThisDispatchMap(); } \
    const AFX_DISPMAP* theClass::GetThisDispatchMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                    \
        using TheBaseClass [[maybe_unused]] = baseClass;                                \
        static const char16_t* const _className = u"" #theClass;                        \
        static const AFX_DISPMAP_ENTRY _dispatchEntries[] = {

#define END_DISPATCH_MAP()                                                                                  \
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr}                                                           \
    }                                                                                                       \
    ;                                                                                                       \
    static ::rwd::afx::DispTableSlot _dispatchSlot;                                                         \
    static const AFX_DISPMAP dispatchMap = {&TheBaseClass::GetThisDispatchMap, &_dispatchEntries[0], _className, \
                                            &_dispatchSlot};                                                \
    return &dispatchMap;                                                                                    \
    }

// Handler: R pfnMember(params...) of the VTS_ list vtsParams; vtRetVal VT_EMPTY for none.
#define DISP_FUNCTION(theClass, szExternalName, pfnMember, vtRetVal, vtsParams)                          \
    {szExternalName, DISPID_UNKNOWN, vtsParams, static_cast<VARTYPE>(vtRetVal), afxDispFunction,         \
     &::rwd::afx::disp_invoke<ThisClass, &theClass::pfnMember>, nullptr},
#define DISP_FUNCTION_ID(theClass, szExternalName, dispid, pfnMember, vtRetVal, vtsParams)               \
    {szExternalName, static_cast<LONG>(dispid), vtsParams, static_cast<VARTYPE>(vtRetVal), afxDispFunction, \
     &::rwd::afx::disp_invoke<ThisClass, &theClass::pfnMember>, nullptr},

// Get: T pfnGet(); put: void pfnSet(T). SetNotSupported as pfnSet makes the property read-only.
#define RWD_AFX_DISP_SET(theClass, pfnSet) ::rwd::afx::disp_setter<ThisClass, &theClass::pfnSet>::fn
#define DISP_PROPERTY_EX(theClass, szExternalName, pfnGet, pfnSet, vtPropType)                          \
    {szExternalName, DISPID_UNKNOWN, VTS_NONE, static_cast<VARTYPE>(vtPropType), afxDispProperty,       \
     &::rwd::afx::disp_invoke<ThisClass, &theClass::pfnGet>, RWD_AFX_DISP_SET(theClass, pfnSet)},
#define DISP_PROPERTY_EX_ID(theClass, szExternalName, dispid, pfnGet, pfnSet, vtPropType)               \
    {szExternalName, static_cast<LONG>(dispid), VTS_NONE, static_cast<VARTYPE>(vtPropType), afxDispProperty, \
     &::rwd::afx::disp_invoke<ThisClass, &theClass::pfnGet>, RWD_AFX_DISP_SET(theClass, pfnSet)},
// A parameterised property: T pfnGet(params...), void pfnSet(params..., T).
#define DISP_PROPERTY_PARAM(theClass, szExternalName, pfnGet, pfnSet, vtPropType, vtsParams)            \
    {szExternalName, DISPID_UNKNOWN, vtsParams, static_cast<VARTYPE>(vtPropType), afxDispProperty,      \
     &::rwd::afx::disp_invoke<ThisClass, &theClass::pfnGet>, RWD_AFX_DISP_SET(theClass, pfnSet)},
// A member variable as a property; a put calls void pfnAfterSet() afterwards.
#define DISP_PROPERTY(theClass, szExternalName, memberName, vtPropType)                                 \
    {szExternalName, DISPID_UNKNOWN, VTS_NONE, static_cast<VARTYPE>(vtPropType), afxDispProperty,       \
     &::rwd::afx::disp_member_get<ThisClass, &theClass::memberName>,                                    \
     &::rwd::afx::disp_member_set<ThisClass, &theClass::memberName, nullptr>},
#define DISP_PROPERTY_NOTIFY(theClass, szExternalName, memberName, pfnAfterSet, vtPropType)             \
    {szExternalName, DISPID_UNKNOWN, VTS_NONE, static_cast<VARTYPE>(vtPropType), afxDispProperty,       \
     &::rwd::afx::disp_member_get<ThisClass, &theClass::memberName>,                                    \
     &::rwd::afx::disp_member_set<ThisClass, &theClass::memberName, &theClass::pfnAfterSet>},
// The named member (listed before) also answers DISPID_VALUE.
#define DISP_DEFVALUE(theClass, szExternalName) \
    {szExternalName, DISPID_VALUE, VTS_NONE, 0, afxDispDefValue, nullptr, nullptr},

namespace rwd::afx {
// The put of a property: its last declared argument is the value. SetNotSupported: read-only.
template <class C, auto pm>
struct disp_setter {
    static HRESULT call(CCmdTarget* t, rwd::com::DispCall& c) {
        using F = member_fn<decltype(pm)>;
        if (c.count != F::arity) return E_UNEXPECTED;
        return disp_call_at<C, pm>(t, c, 0, std::make_index_sequence<F::arity>{});
    }
    static constexpr HRESULT (*fn)(CCmdTarget*, rwd::com::DispCall&) =
        std::is_same_v<decltype(pm), void (CCmdTarget::*)()> ? nullptr : &call;
};
}  // namespace rwd::afx

// ---- Interface maps ----

struct AFX_INTERFACEMAP_ENTRY {
    const IID* piid;                      // NULL ends the map
    IUnknown* (*pfnPart)(CCmdTarget*);    // the part, linked to its object; NULL when not available
};

struct AFX_INTERFACEMAP {
    const AFX_INTERFACEMAP* (*pfnGetBaseMap)();  // NULL for CCmdTarget's own (empty) map
    const AFX_INTERFACEMAP_ENTRY* pEntry;
};

namespace rwd::afx {

// What every nested interface part carries besides its interface: the object it belongs to.
class InterfacePartLink {
public:
    CCmdTarget* outer_target() const { return outer_.load(std::memory_order_acquire); }
    void link_outer(CCmdTarget* t) { outer_.store(t, std::memory_order_release); }

private:
    std::atomic<CCmdTarget*> outer_{nullptr};
};

template <class Part>
IUnknown* interface_part(CCmdTarget* t, Part& part) {
    if constexpr (std::is_same_v<Part, CCmdTarget::XDispatch>) {
        return part.m_vtbl ? reinterpret_cast<IUnknown*>(&part) : nullptr;
    } else {
        part.link_outer(t);
        return static_cast<IUnknown*>(&part);
    }
}

}  // namespace rwd::afx

#define BEGIN_INTERFACE_PART(localClass, baseClass)                          \
    class X##localClass : public baseClass, public ::rwd::afx::InterfacePartLink { \
    public:                                                                  \
        STDMETHOD(QueryInterface)(REFIID iid, void** ppvObj) override;       \
        STDMETHOD_(ULONG, AddRef)() override;                                \
        STDMETHOD_(ULONG, Release)() override;

#define END_INTERFACE_PART(localClass) \
    }                                  \
    m_x##localClass;                   \
    friend class X##localClass;

// Inside a part's method: pThis is the object, and the object's module state is current.
#define METHOD_PROLOGUE(theClass, localClass)                                 \
    theClass* pThis = static_cast<theClass*>(this->outer_target());           \
    AFX_MANAGE_STATE(pThis->m_pModuleState);                                  \
    (void)pThis;
#define METHOD_PROLOGUE_EX(theClass, localClass) METHOD_PROLOGUE(theClass, localClass)
#define METHOD_PROLOGUE_(theClass, localClass)                                \
    theClass* pThis = static_cast<theClass*>(this->outer_target());           \
    (void)pThis;

#define DECLARE_INTERFACE_MAP()                                   \
protected:                                                        \
    static const AFX_INTERFACEMAP* GetThisInterfaceMap();         \
    const AFX_INTERFACEMAP* GetInterfaceMap() const override;     \
                                                                  \
private:

#define BEGIN_INTERFACE_MAP(theClass, theBase)                                                  \
    const AFX_INTERFACEMAP* theClass::GetInterfaceMap() const { return GetThisInterfaceMap(); } \
    const AFX_INTERFACEMAP* theClass::GetThisInterfaceMap() {                                   \
        using ThisClass [[maybe_unused]] = theClass;                                            \
        using TheBaseClass [[maybe_unused]] = theBase;                                          \
        static const AFX_INTERFACEMAP_ENTRY _interfaceEntries[] = {

#define INTERFACE_PART(theClass, iid, localClass)                                                    \
    {&(iid), [](CCmdTarget* _t) -> IUnknown* {                                                        \
         return ::rwd::afx::interface_part(_t, static_cast<ThisClass*>(_t)->m_x##localClass);         \
     }},

#define END_INTERFACE_MAP()                                                              \
    {nullptr, nullptr}                                                                   \
    }                                                                                    \
    ;                                                                                    \
    static const AFX_INTERFACEMAP interfaceMap = {&TheBaseClass::GetThisInterfaceMap,    \
                                                  &_interfaceEntries[0]};                \
    return &interfaceMap;                                                                \
    }

// A part's IUnknown: the object's aggregation-aware external operations.
#define IMPLEMENT_INTERFACE_PART_IUNKNOWN(theClass, localClass)                              \
    STDMETHODIMP theClass::X##localClass::QueryInterface(REFIID iid, void** ppvObj) {        \
        METHOD_PROLOGUE(theClass, localClass)                                                \
        return static_cast<HRESULT>(pThis->ExternalQueryInterface(&iid, ppvObj));            \
    }                                                                                        \
    STDMETHODIMP_(ULONG) theClass::X##localClass::AddRef() {                                 \
        METHOD_PROLOGUE(theClass, localClass)                                                \
        return pThis->ExternalAddRef();                                                      \
    }                                                                                        \
    STDMETHODIMP_(ULONG) theClass::X##localClass::Release() {                                \
        METHOD_PROLOGUE(theClass, localClass)                                                \
        return pThis->ExternalRelease();                                                     \
    }

// A dual interface part's IDispatch methods: the object's dispatch map (its IDispatch part).
// The part declares the four (BEGIN_INTERFACE_PART does not).
#define DELEGATE_DUAL_INTERFACE(theClass, localClass)                                                   \
    STDMETHODIMP theClass::X##localClass::GetTypeInfoCount(UINT* pctinfo) {                             \
        METHOD_PROLOGUE(theClass, localClass)                                                           \
        return pThis->GetIDispatch(FALSE)->GetTypeInfoCount(pctinfo);                                   \
    }                                                                                                   \
    STDMETHODIMP theClass::X##localClass::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {    \
        METHOD_PROLOGUE(theClass, localClass)                                                           \
        return pThis->GetIDispatch(FALSE)->GetTypeInfo(iTInfo, lcid, ppTInfo);                          \
    }                                                                                                   \
    STDMETHODIMP theClass::X##localClass::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,  \
                                                        LCID lcid, DISPID* rgDispId) {                  \
        METHOD_PROLOGUE(theClass, localClass)                                                           \
        return pThis->GetIDispatch(FALSE)->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);      \
    }                                                                                                   \
    STDMETHODIMP theClass::X##localClass::Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,           \
                                                 WORD wFlags, DISPPARAMS* pDispParams,                  \
                                                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo,            \
                                                 UINT* puArgErr) {                                      \
        METHOD_PROLOGUE(theClass, localClass)                                                           \
        return pThis->GetIDispatch(FALSE)->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams,        \
                                                  pVarResult, pExcepInfo, puArgErr);                    \
    }

// ---- Class factories ----

// One per creatable class (a static object of the class's module, made by IMPLEMENT_OLECREATE).
// It joins the factory list of the module it lives in (a library's own state, else the program's)
// and hands out its IClassFactory part (GetClassObject); the objects it makes are made in that
// module's state.
class COleObjectFactory : public CCmdTarget {
    DECLARE_DYNAMIC(COleObjectFactory)
public:
    // lpszProgID may be NULL (no program id is registered). bMultiInstance is kept for the class
    // library's interface; in-process servers make one object per request either way.
    COleObjectFactory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, LPCSTR lpszProgID);
    ~COleObjectFactory() override;

    REFCLSID GetClassID() const { return m_clsid; }

    // Register: the class as a server class (AfxOleRegisterServerClass with the program id as class
    // name and type names) and, when m_lpszThreadingModel is set, "ThreadingModel" under its
    // InprocServer32 key. Unregister: AfxOleUnregisterClass. FALSE when a write fails.
    virtual BOOL UpdateRegistry(BOOL bRegister);
    // Every factory of the current module state; FALSE when one of them failed (all are asked).
    static BOOL UpdateRegistryAll(BOOL bRegister = TRUE);

    // Makes the object (the run-time class's CreateObject); NULL when it cannot.
    virtual CCmdTarget* OnCreateObject();

    // The factory's IClassFactory part asked for riid (E_NOINTERFACE, E_POINTER).
    HRESULT GetClassObject(REFIID riid, LPVOID* ppv);

    // Factories are static objects: the last reference going deletes nothing.
    void OnFinalRelease() override {}

    CLSID m_clsid;
    CRuntimeClass* m_pRuntimeClass;
    BOOL m_bMultiInstance;
    LPCSTR m_lpszProgID;
    LPCSTR m_lpszThreadingModel;  // "Apartment" unless the class says otherwise; NULL writes none
    COleObjectFactory* m_pNextFactory;

    // The IClassFactory part: its vtable pointer and its factory.
    struct XClassFactory {
        void* m_vtbl;
        COleObjectFactory* m_pOuter;
    } m_xClassFactory;
};

#define DECLARE_OLECREATE(theClass)        \
public:                                    \
    static COleObjectFactory factory;      \
    static const GUID guid;                \
                                           \
private:

// IMPLEMENT_OLECREATE(class, "ProgID", l, w1, w2, b1, ..., b8): the class id in its parts.
#define IMPLEMENT_OLECREATE(theClass, external_name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)       \
    const GUID theClass::guid = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                         \
    COleObjectFactory theClass::factory(theClass::guid, RUNTIME_CLASS(theClass), FALSE, external_name);

// A factory of a class of its own (DECLARE_OLECREATE_EX, or BEGIN_OLEFACTORY ... END_OLEFACTORY
// with members of the factory class between them):
//   class CMyObject ... { DECLARE_OLECREATE_EX(CMyObject) };
//   IMPLEMENT_OLECREATE_EX(CMyObject, "Pyx.MyObject", l, w1, ...)
//   BOOL CMyObject::CMyObjectFactory::UpdateRegistry(BOOL bRegister) { ... }
// The class also gets GetClassID(LPCLSID) answering its guid (for a control it is the override of
// COleControl's pure GetClassID; for any other class a plain member).
#define BEGIN_OLEFACTORY(theClass)                                                           \
public:                                                                                      \
    class theClass##Factory : public COleObjectFactory {                                     \
    public:                                                                                  \
        theClass##Factory(REFCLSID clsid, CRuntimeClass* pRuntimeClass, BOOL bMultiInstance, \
                          LPCSTR lpszProgID)                                                 \
            : COleObjectFactory(clsid, pRuntimeClass, bMultiInstance, lpszProgID) {}         \
        BOOL UpdateRegistry(BOOL bRegister) override;

#define END_OLEFACTORY(theClass)         \
    };                                   \
    static theClass##Factory factory;    \
    static const GUID guid;              \
    [[maybe_unused]] HRESULT GetClassID(CLSID* pClsid); \
                                         \
private:

#define DECLARE_OLECREATE_EX(theClass) \
    BEGIN_OLEFACTORY(theClass)         \
    END_OLEFACTORY(theClass)

#define IMPLEMENT_OLECREATE_EX(theClass, external_name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    const GUID theClass::guid = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};                      \
    theClass::theClass##Factory theClass::factory(theClass::guid, RUNTIME_CLASS(theClass), FALSE, external_name); \
    HRESULT theClass::GetClassID(CLSID* pClsid) {                                                   \
        if (!pClsid) return E_POINTER;                                                              \
        *pClsid = guid;                                                                             \
        return S_OK;                                                                                \
    }

// ---- Registration ----

enum OLE_APPTYPE { OAT_INPLACE_SERVER = 0, OAT_SERVER = 1, OAT_CONTAINER = 2, OAT_DISPATCH_OBJECT = 3,
                   OAT_DOC_OBJECT_SERVER = 4, OAT_DOC_OBJECT_CONTAINER = 5 };

// Registers the class of an in-process server (the current module state must be a library's) in
// the current machine's HKEY_CLASSES_ROOT through the runtime's registration helper
// (com/registration.h): "CLSID\{clsid}" = the long type name, with "ProgID" = the class name and
// "InprocServer32" = the library's path; "<ClassName>" = the long type name with "CLSID" = {clsid}.
// The short type name is not written (no insertable-object keys). FALSE when a write fails.
BOOL AfxOleRegisterServerClass(REFCLSID clsid, LPCSTR lpszClassName, LPCSTR lpszShortTypeName,
                               LPCSTR lpszLongTypeName, OLE_APPTYPE nAppType = OAT_SERVER);
// Removes "CLSID\{clsid}" with everything under it, and "<ProgID>" when its CLSID names this class
// (a program id taken over by another class stays). TRUE also when nothing was there.
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID);

// Registers the type library in module hInstance's resources ("TYPELIB" resource 1, or the one
// pszFileName names as "\N"), which must be the library tlid. FALSE when it cannot be loaded, is
// another library, or the registration fails.
BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName = nullptr,
                           LPCSTR pszHelpDir = nullptr);
// Unregisters every registered version of library tlid (wVerMajor not 0: that version only).
// FALSE when none was registered or a removal failed.
BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor = 0, WORD wVerMinor = 0, LCID lcid = 0);

// ---- In-process server entry points and the application lock ----

// The class object of the current module state's factory for rclsid (CLASS_E_CLASSNOTAVAILABLE
// when it has none). Exported DllGetClassObject switches to the library's state and calls this.
HRESULT AfxDllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
// S_OK when the current module state has no live object and no lock; else S_FALSE.
HRESULT AfxDllCanUnloadNow();

// The application lock of the current module state: every live object and every LockServer(TRUE)
// holds one. An unlock without a lock is ignored.
void AfxOleLockApp();
void AfxOleUnlockApp();
BOOL AfxOleCanExitApp();

// Starts OLE on the calling thread (OleInitialize) and installs the translation of the class
// library's exceptions for Invoke; FALSE when the thread's apartment cannot be had. AfxOleTerm
// undoes one AfxOleInit. AfxOleInitModule, for a library, only installs the translation.
BOOL AfxOleInit();
void AfxOleInitModule();
void AfxOleTerm(BOOL bJustRevoke = FALSE);
