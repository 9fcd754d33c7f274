// The control template: what makes an instrumentation control of a class derived from CKdxOleControl.
// A control's source (see console/controls/memorydevice) is its constructor, its destructor and
// AddInitPages:
//
//   class CKdxMemoryDeviceCtrl : public CKdxOleControl {
//       KDX_DECLARE_CONTROL(CKdxMemoryDeviceCtrl)
//   public:
//       CKdxMemoryDeviceCtrl();                 // sheet and constructor pages
//       ~CKdxMemoryDeviceCtrl() override;       // pages, then the sheet
//       HRESULT AddInitPages(BSTR bstrDmiPath); // the pages Init adds (first Init only)
//   };
//   KDX_IMPLEMENT_CONTROL(CKdxMemoryDeviceCtrl)
//
// The generated kdx_control_ids.h (kdx_add_control) gives the program identifiers and ids.
#pragma once

#include <functional>

#include "afx/afx.h"
#include "afx/olectl.h"
#include "com/errorinfo.h"
#include "kdx/kdx_control.h"
#include "kdxfw/kdx_ole_control.h"

// The misc status every control registers and answers: SETCLIENTSITEFIRST | ACTIVATEWHENVISIBLE |
// INSIDEOUT | CANTLINKINSIDE | RECOMPOSEONRESIZE.
#define KDX_CONTROL_MISC_STATUS 0x20191

// Calls macro m with the arguments expanded first (names and ids that are macros themselves).
#define KDX_APPLY(m, args) m args

namespace kdxctl {

// IKdxControl::Init around the control's own part: RPC_E_WRONG_THREAD from a thread other than the
// control's (nothing touched); the base Init (path split, first page); E_FAIL with error information
// without a core object; the control's pages (addPages, with one BSTR of the DMI path freed after the
// last call) on the first Init only; E_KDX_CONNECTION_LOST when one of its calls found the server lost;
// class-library and other exceptions as their mapped HRESULTs. S_OK otherwise.
HRESULT run_init(CKdxOleControl* control, BSTR bstrPath, LONG lEMCContext, bool* pagesMade,
                 const std::function<HRESULT(BSTR)>& addPages);
// IKdxControl::Refresh: the same thread check and exception mapping; S_OK.
HRESULT run_refresh(CKdxOleControl* control, LONG lRefreshDelay);
// Asks IsFRUItem (or another yes/no question of the core) for the item: true only for S_OK with TRUE.
// A failure is written to the service log (method, path, HRESULT) and leaves the page out; a lost
// connection is also reported through *lost.
bool ask_item(CKdxOleControl* control, BSTR bstrDmiPath, const char* method,
              HRESULT (IKdxCore::*question)(BSTR, VARIANT_BOOL*), bool* lost);
// The control factory's registration: the control class (type name 1, bitmap 1, apartment threading,
// KDX_CONTROL_MISC_STATUS, the type library 1.0), then the threading model again through
// CKdxUtil::ChangeThreadingModel; unregistering removes the class and program id entries.
BOOL register_control(REFCLSID clsid, LPCSTR progid, BOOL bRegister, REFGUID libid);
// The property page factory's: name string 2.
BOOL register_page(REFCLSID clsid, BOOL bRegister);

}  // namespace kdxctl

#define KDX_DECLARE_CONTROL(theClass)                                                                  \
    DECLARE_DYNCREATE(theClass)                                                                        \
    DECLARE_OLECREATE_EX(theClass)                                                                     \
    DECLARE_OLETYPELIB(theClass)                                                                       \
    DECLARE_OLECTLTYPE(theClass)                                                                       \
    DECLARE_PROPPAGEIDS(theClass)                                                                      \
public:                                                                                                \
    BEGIN_INTERFACE_PART(KdxControl, IKdxControl)                                                      \
        STDMETHOD(GetTypeInfoCount)(UINT * pctinfo) override;                                          \
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo * *ppTInfo) override;                 \
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR * rgszNames, UINT cNames, LCID lcid,            \
                                 DISPID * rgDispId) override;                                          \
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,                    \
                          DISPPARAMS * pDispParams, VARIANT * pVarResult, EXCEPINFO * pExcepInfo,      \
                          UINT * puArgErr) override;                                                   \
        STDMETHOD(Init)(BSTR bstrPath, LONG lEMCContext) override;                                     \
        STDMETHOD(Refresh)(LONG lRefreshDelay) override;                                               \
    END_INTERFACE_PART(KdxControl)                                                                     \
    BEGIN_INTERFACE_PART(SupportErrorInfo, ISupportErrorInfo)                                          \
        STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override;                                   \
    END_INTERFACE_PART(SupportErrorInfo)                                                               \
    DECLARE_INTERFACE_MAP()                                                                            \
    DECLARE_MESSAGE_MAP()                                                                              \
    DECLARE_DISPATCH_MAP()                                                                             \
    DECLARE_EVENT_MAP()                                                                                \
    bool m_bPagesAdded = false; /* the pages of Init are made by the first Init only */               \
                                                                                                       \
private:

#define KDX_IMPLEMENT_CONTROL(theClass)                                                                \
    IMPLEMENT_DYNCREATE(theClass, CKdxOleControl)                                                      \
    KDX_APPLY(IMPLEMENT_OLECREATE_EX, (theClass, KDX_CONTROL_PROGID, KDX_CONTROL_CLSID_NUMBERS))       \
    IMPLEMENT_OLETYPELIB(theClass, LIBID_KdxControlLib, 1, 0)                                          \
    IMPLEMENT_OLECTLTYPE(theClass, 1, KDX_CONTROL_MISC_STATUS)                                         \
    BEGIN_PROPPAGEIDS(theClass, 1)                                                                     \
    PROPPAGEID(CLSID_KdxControlPage)                                                                   \
    END_PROPPAGEIDS(theClass)                                                                          \
    BEGIN_MESSAGE_MAP(theClass, CKdxOleControl)                                                        \
    END_MESSAGE_MAP()                                                                                  \
    BEGIN_DISPATCH_MAP(theClass, CKdxOleControl)                                                       \
    END_DISPATCH_MAP()                                                                                 \
    BEGIN_EVENT_MAP(theClass, CKdxOleControl)                                                          \
    END_EVENT_MAP()                                                                                    \
    BEGIN_INTERFACE_MAP(theClass, CKdxOleControl)                                                      \
    INTERFACE_PART(theClass, IID_IKdxControl, KdxControl)                                              \
    INTERFACE_PART(theClass, IID_ISupportErrorInfo, SupportErrorInfo)                                  \
    END_INTERFACE_MAP()                                                                                \
    IMPLEMENT_INTERFACE_PART_IUNKNOWN(theClass, KdxControl)                                            \
    DELEGATE_DUAL_INTERFACE(theClass, KdxControl)                                                      \
    IMPLEMENT_INTERFACE_PART_IUNKNOWN(theClass, SupportErrorInfo)                                      \
    STDMETHODIMP theClass::XKdxControl::Init(BSTR bstrPath, LONG lEMCContext) {                        \
        METHOD_PROLOGUE_EX(theClass, KdxControl)                                                       \
        return kdxctl::run_init(pThis, bstrPath, lEMCContext, &pThis->m_bPagesAdded,                   \
                                [pThis](BSTR dmi) { return pThis->AddInitPages(dmi); });               \
    }                                                                                                  \
    STDMETHODIMP theClass::XKdxControl::Refresh(LONG lRefreshDelay) {                                  \
        METHOD_PROLOGUE_EX(theClass, KdxControl)                                                       \
        return kdxctl::run_refresh(pThis, lRefreshDelay);                                              \
    }                                                                                                  \
    STDMETHODIMP theClass::XSupportErrorInfo::InterfaceSupportsErrorInfo(REFIID riid) {                \
        return riid == IID_IKdxControl ? S_OK : S_FALSE;                                               \
    }                                                                                                  \
    BOOL theClass::theClass##Factory::UpdateRegistry(BOOL bRegister) {                                 \
        return kdxctl::register_control(m_clsid, m_lpszProgID, bRegister, LIBID_KdxControlLib);        \
    }
