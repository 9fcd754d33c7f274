// The creatable class KdxCore: one DMI link per object (its management node, its row cache), the
// common entry check of every method and the methods answered by the adapters. IDispatch is served
// from the module's type library by the platform's dispatch table.
#pragma once

#include "com/atl.h"
#include "core_dispatch.h"
#include "dmi_link.h"
#include "kdxcore/kdxcore.h"


class CKdxCore : public CComObjectRootEx<CComSingleThreadModel>,
                 public CComCoClass<CKdxCore, &CLSID_KdxCore>,
                 public rwd::com::IDispatchImpl<IKdxCore, KdxCoreDispatch> {
public:
    CKdxCore();
    ~CKdxCore();

    DECLARE_REGISTRY_RESOURCEID(102)
    BEGIN_COM_MAP(CKdxCore)
    COM_INTERFACE_ENTRY(IKdxCore)
    COM_INTERFACE_ENTRY2(IDispatch, IKdxCore)
    END_COM_MAP()

    HRESULT GetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT* pbstrValue) override;
    HRESULT SetAttributes(BSTR bstrPath, VARIANT pKey, VARIANT pbstrValue) override;
    HRESULT IsGroupInstrumented(BSTR bstrPath, BSTR bstrClassName, VARIANT_BOOL* pbRetVal) override;
    HRESULT EnumerateInstance(BSTR bstrPath, BSTR bstrClassName, VARIANT* vsaRowPath, VARIANT* vsaDispName) override;
    HRESULT BuildXHWBServerList(BSTR bstrPath, VARIANT* vsaCompId, VARIANT* vsaVisible, VARIANT* vsaServerName) override;
    HRESULT IsFRUItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) override;
    HRESULT GetDMILanguage(BSTR bstrPath, BSTR* pbstrLang) override;
    HRESULT GetHVNPaths(BSTR bstrPath, LONG lValue, LONG lSeverity, LONG lEvent, LONG lEventSub,
                        VARIANT* pbstrHVNPath) override;
    HRESULT IsHVNItem(BSTR bstrPath, VARIANT_BOOL* pbRetVal) override;
    HRESULT EnumerateComponent(BSTR bstrPath, LONG lCompStrId, VARIANT* vsaRowPath, BSTR* pbstrDispName) override;
    HRESULT GetRowAttributes(BSTR bstrPath, BSTR bstrClassName, BSTR bstrPrevRowPath, VARIANT pKey,
                             VARIANT* pbstrValue, BSTR* pbstrCurrRowPath) override;
    HRESULT EnumerateGroups(BSTR bstrPath, VARIANT* vsaClassName, VARIANT* vsaDispName, VARIANT* vsaGroupPath) override;

private:
    HRESULT EnsureConnected(BSTR bstrPath);
    bool OnOwnThread() const;

    CKdxDmiLink m_link;
    DWORD m_thread;
};
