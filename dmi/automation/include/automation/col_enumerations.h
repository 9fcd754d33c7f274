// DMIEnumerations (class ColEnumerations): a plain container of DMIEnumeration objects (never bound),
// the Enumerations of an attribute. Keys: a string finds the element whose EnumString equals it;
// anything else is changed to a 32-bit integer (Null: DISP_E_TYPEMISMATCH) and finds the element
// whose EnumValue equals it. Item is assignable (by reference): the element found leaves, the new
// one is appended at the end.
#pragma once

#include "automation/collection.h"
#include "automation/dual_col_enumerations.h"

class ColEnumerations : public CDmiCollection {
    DECLARE_DYNCREATE(ColEnumerations)
    DECLARE_OLECREATE(ColEnumerations)
public:
    ColEnumerations();

    // The index of the element the key names; E_INVALIDARG when none, the conversion's error.
    LONG FindIndex(const VARIANT& key);
    // A count, then one ENM1 record per element; loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // Handlers.
    LONG GetCount() { return CDmiCollection::GetCount(); }
    LPDISPATCH GetItem(const VARIANT& key);
    void SetItem(const VARIANT& key, LPDISPATCH pNew);
    LPUNKNOWN GetNewEnum() { return NewEnum(); }
    LONG Add(LPDISPATCH pElement);
    LONG Remove(const VARIANT& key);
    void RemoveAll() { ReleaseAll(); }

    BEGIN_INTERFACE_PART(DualColEnumerations, IDualColEnumerations)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Count)(LONG* pCount) override;
        STDMETHOD(get_Item)(VARIANT EnumValOrString, IDualEnumeration** ppdEnum) override;
        STDMETHOD(putref_Item)(VARIANT EnumValOrString, IDualEnumeration* pdEnum) override;
        STDMETHOD(get__Item)(VARIANT EnumValOrString, IDualEnumeration** ppdEnum) override;
        STDMETHOD(putref__Item)(VARIANT EnumValOrString, IDualEnumeration* pdEnum) override;
        STDMETHOD(get__NewEnum)(IUnknown** ppEnum) override;
        STDMETHOD(Add)(IDualEnumeration* lpDispEnum, LONG* pCount) override;
        STDMETHOD(Remove)(VARIANT EnumValOrString, LONG* pCount) override;
        STDMETHOD(RemoveAll)() override;
    END_INTERFACE_PART(DualColEnumerations)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};
