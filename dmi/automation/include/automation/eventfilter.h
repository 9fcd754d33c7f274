// DMIEventFilter (class EventFilter): the subscription filter that a management node keeps, or that a
// client makes: the expiration and warning dates, the retry count, and the component, class-string and
// severity filters of a DMI indication subscription. Its puts store what they are given, unchecked.
// It locks the module while it lives. No record (the class is not persisted).
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_events.h"
#include "automation/dual_frame.h"

class EventFilter : public CCmdTarget {
    DECLARE_DYNCREATE(EventFilter)
    DECLARE_OLECREATE(EventFilter)
public:
    EventFilter();
    ~EventFilter() override;

    virtual HRESULT GetClassID(CLSID* pClsid);

    // Handlers (the dispatch map's and the dual interface's).
    CString GetExpirationDate() { return m_strExpirationDate; }
    void SetExpirationDate(LPCSTR text) { m_strExpirationDate = text; }
    CString GetExpirationWarningDate() { return m_strExpirationWarningDate; }
    void SetExpirationWarningDate(LPCSTR text) { m_strExpirationWarningDate = text; }
    LONG GetFailOnRetryNum() { return m_nFailOnRetryNum; }
    void SetFailOnRetryNum(LONG value) { m_nFailOnRetryNum = value; }
    LONG GetComponentID() { return m_nComponentID; }
    void SetComponentID(LONG value) { m_nComponentID = value; }
    CString GetClassStringFilter() { return m_strClassStringFilter; }
    void SetClassStringFilter(LPCSTR text) { m_strClassStringFilter = text; }
    LONG GetSeverityMask() { return m_nSeverityMask; }
    void SetSeverityMask(LONG value) { m_nSeverityMask = value; }

    BEGIN_INTERFACE_PART(DualEventFilter, IDualEventFilter)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_ExpirationDate)(BSTR* pDate) override;
        STDMETHOD(put_ExpirationDate)(BSTR date) override;
        STDMETHOD(get_ExpirationWarningDate)(BSTR* pDate) override;
        STDMETHOD(put_ExpirationWarningDate)(BSTR date) override;
        STDMETHOD(get_FailOnRetryNum)(LONG* pRetries) override;
        STDMETHOD(put_FailOnRetryNum)(LONG retries) override;
        STDMETHOD(get_ComponentID)(LONG* pComponentId) override;
        STDMETHOD(put_ComponentID)(LONG componentId) override;
        STDMETHOD(get_ClassStringFilter)(BSTR* pFilter) override;
        STDMETHOD(put_ClassStringFilter)(BSTR filter) override;
        STDMETHOD(get_SeverityMask)(LONG* pMask) override;
        STDMETHOD(put_SeverityMask)(LONG mask) override;
    END_INTERFACE_PART(DualEventFilter)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    CString m_strExpirationDate;
    CString m_strExpirationWarningDate;
    CString m_strClassStringFilter;
    LONG m_nFailOnRetryNum;
    LONG m_nSeverityMask;
    LONG m_nComponentID;
};
