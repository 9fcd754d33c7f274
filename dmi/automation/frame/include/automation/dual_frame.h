// The automation frame shared by every automation object: the API mutex, the shape of a dual
// interface method, the mapping of class-library exceptions to HRESULTs with error information, and
// the dispatch-map entries that take the API mutex on the late-bound path as well.
//
// A dual method (a nested interface part of a CCmdTarget, afx/olesrv.h):
//
//   STDMETHODIMP CRow::XDualRow::get_id(long* pId) {
//       METHOD_PROLOGUE(CRow, DualRow)
//       if (!pId) return E_POINTER;
//       return DmiDualCall(pThis, IID_IDualRow, [&] { *pId = pThis->GetId(); });
//   }
//
// DmiDualCall makes the object's module state current, waits for the API mutex with the pumping
// wait (infinite, painting), runs the handler, maps what it throws, and lets the mutex go. The
// handler returns void (S_OK) or an HRESULT.
//
// Decisions:
// - The wait did not acquire the mutex (a WM_QUIT arrived: 129): the handler is not run, the mutex
//   is not released, and the call fails with RPC_E_CALL_CANCELED (0x80010002) with error
//   information; a failed wait (WAIT_FAILED) gives E_UNEXPECTED the same way.
// - An abandoned mutex (its owner thread ended holding it) is owned by the waiter: the call runs.
// - Calls through IDispatch::Invoke take the API mutex too: the dispatch-map entries below
//   (DMI_DISP_FUNCTION ...) wrap each handler in the same wait. Objects of this frame use them in
//   place of the class library's DISP_ entries.
// - The API mutex is recursive for its owner, so a handler that calls another object's dual method
//   on its own thread goes on at once.
#pragma once

#include <new>
#include <type_traits>

#include "afx/exception.h"
#include "afx/module_state.h"
#include "afx/olesrv.h"
#include "automation/msg_wait.h"
#include "afx/string.h"
#include "com/comutil.h"
#include "com/errorinfo.h"
#include "com/hresult.h"

// The call was cancelled (the platform's documented value).
#ifndef RPC_E_CALL_CANCELED
#define RPC_E_CALL_CANCELED static_cast<HRESULT>(0x80010002u)
#endif

// The process-wide API mutex of the module that links this frame: unnamed, not initially owned,
// made when the module is loaded and closed when it is unloaded.
extern HANDLE g_hDmiApiMutex;

// Holds the API mutex for its scope, taken with MsgWaitForObject(g_hDmiApiMutex, INFINITE, TRUE).
// Acquired() tells whether the wait got it (also when the previous owner abandoned it); the
// destructor releases it only then.
class DmiApiLock {
public:
    DmiApiLock();
    ~DmiApiLock();
    DmiApiLock(const DmiApiLock&) = delete;
    DmiApiLock& operator=(const DmiApiLock&) = delete;

    BOOL Acquired() const { return m_bAcquired; }
    DWORD WaitResult() const { return m_dwWait; }

private:
    DWORD m_dwWait;
    BOOL m_bAcquired;
};

// The failure of a call whose wait did not get the mutex (see the decisions above), with error
// information naming iid.
HRESULT DmiApiLockFailure(REFIID iid, DWORD dwWaitResult);

// Maps a class-library exception to the HRESULT of a dual method and sets the thread's error
// information:
// - COleDispatchException: 0x80040200 + its 16-bit code; GUID iid; its description, help context,
//   help file and source;
// - CMemoryException: E_OUTOFMEMORY, GUID null, the class library's text for a failed allocation;
// - any other (a CDmiException of the engine that a handler did not convert included): E_UNEXPECTED,
//   GUID null, the class library's text for an internal failure.
// A missing source is the application's name; a missing help file with a help context is the
// application's help file. When the error information cannot be made, that failure is returned.
// The exception is not deleted.
HRESULT ExceptionToDualHResult(REFIID iid, const CException* pException);

// The HRESULT 0x80040200 + (code & 0xFFFF) a DMI status or engine code reaches a dual caller as.
constexpr HRESULT DmiCodeToHResult(DWORD dwCode) {
    return static_cast<HRESULT>(0x80040200u + (dwCode & 0xFFFFu));
}

// Raises the dispatch exception a handler reports a DMI or engine code with: the code's low 16 bits
// and string nDescriptionID of the current module as description, no help context.
[[noreturn]] void DmiThrowDispatchException(DWORD dwCode, UINT nDescriptionID);

namespace rwd::dmi::automation {
// What a handler let out that is not a class-library exception.
HRESULT map_foreign_exception(REFIID iid, bool out_of_memory);
}  // namespace rwd::dmi::automation

// Runs handler as a dual method of pThis (see the top of this header). Never throws.
template <class F>
HRESULT DmiDualCall(CCmdTarget* pThis, REFIID iid, F&& handler) noexcept {
    AFX_MANAGE_STATE(pThis->m_pModuleState);
    DmiApiLock lock;
    if (!lock.Acquired()) return DmiApiLockFailure(iid, lock.WaitResult());
    try {
        if constexpr (std::is_void_v<decltype(handler())>) {
            handler();
            return S_OK;
        } else {
            return static_cast<HRESULT>(handler());
        }
    } catch (COleException* e) {
        HRESULT hr = e->m_sc;
        e->Delete();
        return hr;
    } catch (CException* e) {
        HRESULT hr = ExceptionToDualHResult(iid, e);
        e->Delete();
        return hr;
    } catch (const std::bad_alloc&) {
        return rwd::dmi::automation::map_foreign_exception(iid, true);
    } catch (...) {
        return rwd::dmi::automation::map_foreign_exception(iid, false);
    }
}

// An object result of a handler (its IDispatch, with the reference the handler gave) handed out as
// interface iid: QueryInterface, then the handler's reference is released. A NULL object gives
// E_FAIL (bNullIsFailure) or S_OK with NULL.
HRESULT DmiDualReturnObject(LPDISPATCH pDispatch, REFIID iid, void** ppv, BOOL bNullIsFailure = TRUE);

// The text of a BSTR argument (NULL: the empty text).
inline CString DmiTextOf(BSTR b) { return b ? CString(b) : CString(); }

// ---- Forwarding dual methods ----
//
// Each form defines one method of the interface part `part` of theClass (in place of a body of its
// own): it takes the object, checks the out pointer (E_POINTER), and runs the handler under
// DmiDualCall with iid for the error information.
//
//   DMI_DUAL_TEXT_GET(C, part, iid, Name, Getter)    get_Name(BSTR*):     CString Getter(), a new BSTR
//   DMI_DUAL_TEXT_PUT(C, part, iid, Name, Setter)    put_Name(BSTR):      Setter(CString) (NULL: "")
//   DMI_DUAL_LONG_GET(C, part, iid, Name, Getter)    get_Name(LONG*):     LONG Getter()
//   DMI_DUAL_LONG_PUT(C, part, iid, Name, Setter)    put_Name(LONG):      Setter(LONG)
//   DMI_DUAL_BOOL_GET(C, part, iid, Name, Getter)    get_Name(VARIANT_BOOL*): BOOL Getter() as TRUE/FALSE
//   DMI_DUAL_OBJECT_GET(C, part, iid, Name, Getter, I, resultIid)
//                                                    get_Name(I**):       LPDISPATCH Getter() (a new
//                                                    reference, NULL an error) handed out as I
//   DMI_DUAL_OBJECT_PUTREF(C, part, iid, Name, Setter, I)
//                                                    putref_Name(I*):     Setter(LPDISPATCH) with the
//                                                    argument's IDispatch (its QueryInterface failure
//                                                    is the answer, before the call)
//   DMI_DUAL_METHOD(C, part, iid, Name, (params), pOut, expression)
//                                                    Name(params): *pOut = expression, the
//                                                    parameters named as in params
//   DMI_DUAL_CALL(C, part, iid, Name, (params), statement)
//                                                    Name(params): the statement, no result
//   DMI_DUAL_OBJECT_METHOD(C, part, iid, Name, (params), ppOut, expression, resultIid, bNullIsFailure)
//                                                    Name(params): the object of expression (a new
//                                                    reference) handed out as resultIid
//                                                    (DmiDualReturnObject)
//   DMI_DUAL_NEW_ENUM(C, part, iid, Getter)          get__NewEnum(IUnknown**): LPUNKNOWN Getter()
#define DMI_DUAL_TEXT_GET(theClass, part, iid, Name, Getter)                                         \
    STDMETHODIMP theClass::X##part::get_##Name(BSTR* pOut) {                                         \
        METHOD_PROLOGUE(theClass, part)                                                              \
        if (!pOut) return E_POINTER;                                                                 \
        return DmiDualCall(pThis, iid, [&] {                                                         \
            *pOut = pThis->Getter().AllocSysString();                                                \
            return *pOut ? S_OK : E_OUTOFMEMORY;                                                     \
        });                                                                                          \
    }
#define DMI_DUAL_TEXT_PUT(theClass, part, iid, Name, Setter)                                         \
    STDMETHODIMP theClass::X##part::put_##Name(BSTR text) {                                          \
        METHOD_PROLOGUE(theClass, part)                                                              \
        return DmiDualCall(pThis, iid, [&] { pThis->Setter(DmiTextOf(text)); });                     \
    }
#define DMI_DUAL_LONG_GET(theClass, part, iid, Name, Getter)                                         \
    STDMETHODIMP theClass::X##part::get_##Name(LONG* pOut) {                                         \
        METHOD_PROLOGUE(theClass, part)                                                              \
        if (!pOut) return E_POINTER;                                                                 \
        return DmiDualCall(pThis, iid, [&] { *pOut = pThis->Getter(); });                            \
    }
#define DMI_DUAL_LONG_PUT(theClass, part, iid, Name, Setter)                                         \
    STDMETHODIMP theClass::X##part::put_##Name(LONG value) {                                         \
        METHOD_PROLOGUE(theClass, part)                                                              \
        return DmiDualCall(pThis, iid, [&] { pThis->Setter(value); });                               \
    }
#define DMI_DUAL_BOOL_GET(theClass, part, iid, Name, Getter)                                         \
    STDMETHODIMP theClass::X##part::get_##Name(VARIANT_BOOL* pOut) {                                 \
        METHOD_PROLOGUE(theClass, part)                                                              \
        if (!pOut) return E_POINTER;                                                                 \
        return DmiDualCall(pThis, iid, [&] { *pOut = pThis->Getter() ? VARIANT_TRUE : VARIANT_FALSE; }); \
    }
#define DMI_DUAL_OBJECT_GET(theClass, part, iid, Name, Getter, I, resultIid)                         \
    STDMETHODIMP theClass::X##part::get_##Name(I** ppOut) {                                          \
        METHOD_PROLOGUE(theClass, part)                                                              \
        if (!ppOut) return E_POINTER;                                                                \
        *ppOut = nullptr;                                                                            \
        return DmiDualCall(pThis, iid, [&] {                                                         \
            return DmiDualReturnObject(pThis->Getter(), resultIid, reinterpret_cast<void**>(ppOut)); \
        });                                                                                          \
    }
#define DMI_DUAL_OBJECT_PUTREF(theClass, part, iid, Name, Setter, I)                                 \
    STDMETHODIMP theClass::X##part::putref_##Name(I* pIn) {                                          \
        METHOD_PROLOGUE(theClass, part)                                                              \
        IDispatchPtr dispatch;                                                                       \
        if (pIn) {                                                                                   \
            HRESULT hr = pIn->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));    \
            if (FAILED(hr)) return hr;                                                               \
        }                                                                                            \
        return DmiDualCall(pThis, iid, [&] { pThis->Setter(dispatch.GetInterfacePtr()); });         \
    }
#define DMI_DUAL_PARAMS(...) __VA_ARGS__
#define DMI_DUAL_METHOD(theClass, part, iid, Name, params, pOut, expression)                         \
    STDMETHODIMP theClass::X##part::Name(DMI_DUAL_PARAMS params) {                                   \
        METHOD_PROLOGUE(theClass, part)                                                              \
        if (!pOut) return E_POINTER;                                                                 \
        return DmiDualCall(pThis, iid, [&] { *pOut = expression; });                                 \
    }
#define DMI_DUAL_CALL(theClass, part, iid, Name, params, statement)                                  \
    STDMETHODIMP theClass::X##part::Name(DMI_DUAL_PARAMS params) {                                   \
        METHOD_PROLOGUE(theClass, part)                                                              \
        return DmiDualCall(pThis, iid, [&] { statement; });                                          \
    }
#define DMI_DUAL_OBJECT_METHOD(theClass, part, iid, Name, params, ppOut, expression, resultIid, bNullIsFailure) \
    STDMETHODIMP theClass::X##part::Name(DMI_DUAL_PARAMS params) {                                   \
        METHOD_PROLOGUE(theClass, part)                                                              \
        if (!ppOut) return E_POINTER;                                                                \
        *ppOut = nullptr;                                                                            \
        return DmiDualCall(pThis, iid, [&] {                                                         \
            return DmiDualReturnObject(expression, resultIid, reinterpret_cast<void**>(ppOut), bNullIsFailure); \
        });                                                                                          \
    }
#define DMI_DUAL_NEW_ENUM(theClass, part, iid, Getter)                                               \
    STDMETHODIMP theClass::X##part::get__NewEnum(IUnknown** ppEnum) {                                \
        METHOD_PROLOGUE(theClass, part)                                                              \
        if (!ppEnum) return E_POINTER;                                                               \
        *ppEnum = nullptr;                                                                           \
        return DmiDualCall(pThis, iid, [&] { *ppEnum = pThis->Getter(); });                          \
    }

// The answer of ISupportErrorInfo::InterfaceSupportsErrorInfo for an object whose dual interface is
// own: S_OK for it, S_FALSE for every other interface.
inline HRESULT DmiSupportsErrorInfo(REFIID riid, REFIID own) { return IsEqualIID(riid, own) ? S_OK : S_FALSE; }

// The ISupportErrorInfo part of an automation object: in the class
//   DMI_DECLARE_SUPPORT_ERROR_INFO()
// in the interface map INTERFACE_PART(theClass, IID_ISupportErrorInfo, SupportErrorInfo), and in
// the source DMI_IMPLEMENT_SUPPORT_ERROR_INFO(theClass, IID_IDualX).
#define DMI_DECLARE_SUPPORT_ERROR_INFO()                                           \
    BEGIN_INTERFACE_PART(SupportErrorInfo, ISupportErrorInfo)                      \
        STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;               \
    END_INTERFACE_PART(SupportErrorInfo)

#define DMI_IMPLEMENT_SUPPORT_ERROR_INFO(theClass, ownIid)                                   \
    IMPLEMENT_INTERFACE_PART_IUNKNOWN(theClass, SupportErrorInfo)                            \
    STDMETHODIMP theClass::XSupportErrorInfo::InterfaceSupportsErrorInfo(REFIID riid) {      \
        METHOD_PROLOGUE(theClass, SupportErrorInfo)                                          \
        return DmiSupportsErrorInfo(riid, ownIid);                                           \
    }

// ---- The late-bound path under the API mutex ----

namespace rwd::dmi::automation {

using DispHandler = HRESULT (*)(CCmdTarget*, rwd::com::DispCall&);

// A dispatch-map handler run under the API mutex (the exceptions it throws pass on to the
// runtime's Invoke, which reports them in the EXCEPINFO).
template <DispHandler F>
HRESULT locked_dispatch(CCmdTarget* t, rwd::com::DispCall& c) {
    DmiApiLock lock;
    if (!lock.Acquired()) return DmiApiLockFailure(GUID_NULL, lock.WaitResult());
    return F(t, c);
}

// A property's put under the mutex, or none for a read-only property (SetNotSupported).
template <DispHandler F>
struct locked_handler {
    static constexpr DispHandler fn = &locked_dispatch<F>;
};
template <>
struct locked_handler<nullptr> {
    static constexpr DispHandler fn = nullptr;
};
template <DispHandler F>
inline constexpr DispHandler locked_or_null = locked_handler<F>::fn;

}  // namespace rwd::dmi::automation

// The class library's DISP_ entries (afx/olesrv.h) with the API mutex around each handler.
#define DMI_DISP_FUNCTION(theClass, szExternalName, pfnMember, vtRetVal, vtsParams)                      \
    {szExternalName, DISPID_UNKNOWN, vtsParams, static_cast<VARTYPE>(vtRetVal), afxDispFunction,         \
     &::rwd::dmi::automation::locked_dispatch<&::rwd::afx::disp_invoke<ThisClass, &theClass::pfnMember>>, \
     nullptr},
#define DMI_DISP_FUNCTION_ID(theClass, szExternalName, dispid, pfnMember, vtRetVal, vtsParams)           \
    {szExternalName, static_cast<LONG>(dispid), vtsParams, static_cast<VARTYPE>(vtRetVal),               \
     afxDispFunction,                                                                                    \
     &::rwd::dmi::automation::locked_dispatch<&::rwd::afx::disp_invoke<ThisClass, &theClass::pfnMember>>, \
     nullptr},
#define DMI_DISP_PROPERTY_EX(theClass, szExternalName, pfnGet, pfnSet, vtPropType)                       \
    {szExternalName, DISPID_UNKNOWN, VTS_NONE, static_cast<VARTYPE>(vtPropType), afxDispProperty,        \
     &::rwd::dmi::automation::locked_dispatch<&::rwd::afx::disp_invoke<ThisClass, &theClass::pfnGet>>,    \
     ::rwd::dmi::automation::locked_or_null<RWD_AFX_DISP_SET(theClass, pfnSet)>},
#define DMI_DISP_PROPERTY_EX_ID(theClass, szExternalName, dispid, pfnGet, pfnSet, vtPropType)            \
    {szExternalName, static_cast<LONG>(dispid), VTS_NONE, static_cast<VARTYPE>(vtPropType),              \
     afxDispProperty,                                                                                    \
     &::rwd::dmi::automation::locked_dispatch<&::rwd::afx::disp_invoke<ThisClass, &theClass::pfnGet>>,    \
     ::rwd::dmi::automation::locked_or_null<RWD_AFX_DISP_SET(theClass, pfnSet)>},
#define DMI_DISP_PROPERTY_PARAM(theClass, szExternalName, pfnGet, pfnSet, vtPropType, vtsParams)         \
    {szExternalName, DISPID_UNKNOWN, vtsParams, static_cast<VARTYPE>(vtPropType), afxDispProperty,       \
     &::rwd::dmi::automation::locked_dispatch<&::rwd::afx::disp_invoke<ThisClass, &theClass::pfnGet>>,    \
     ::rwd::dmi::automation::locked_or_null<RWD_AFX_DISP_SET(theClass, pfnSet)>},
