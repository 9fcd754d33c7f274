// DMIEnumeration (class Enumeration): one item of an attribute's enumeration, its text and its
// value. Bound once set from an engine item (SetFromItem): its puts are refused then. Record ENM1:
// tag 0x454E4D31 (file bytes "1MNE"), the text, the value (32-bit little-endian).
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_enumeration.h"
#include "automation/dual_frame.h"
#include "engine/dmi_component.h"
#include "engine/dmi_ref.h"

class Enumeration : public CCmdTarget {
    DECLARE_DYNCREATE(Enumeration)
    DECLARE_OLECREATE(Enumeration)
public:
    Enumeration();
    ~Enumeration() override;

    // Copies the item's text and value and keeps a reference to it (the object is bound from then
    // on). TRUE.
    BOOL SetFromItem(CDmiEnumItem* pItem);
    BOOL IsBound() const { return m_item ? TRUE : FALSE; }

    // The record ENM1 (loading is allowed bound or not; a wrong tag raises code 4 with string 102).
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // Handlers (the dispatch map's and the dual interface's).
    CString GetEnumString() { return m_strText; }
    void SetEnumString(LPCSTR text);
    LONG GetEnumValue() { return m_nValue; }
    void SetEnumValue(LONG value);

    BEGIN_INTERFACE_PART(DualEnumeration, IDualEnumeration)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get__EnumString)(BSTR* pText) override;
        STDMETHOD(put__EnumString)(BSTR text) override;
        STDMETHOD(get_EnumString)(BSTR* pText) override;
        STDMETHOD(put_EnumString)(BSTR text) override;
        STDMETHOD(get_EnumValue)(LONG* pValue) override;
        STDMETHOD(put_EnumValue)(LONG value) override;
    END_INTERFACE_PART(DualEnumeration)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    void CheckUnbound() const;

    CString m_strText;
    LONG m_nValue;
    Ref<CDmiEnumItem> m_item;
};
