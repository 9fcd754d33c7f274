// DMIAttributes (class Attributes): the attributes of a group (Attributes, Keys) or of a row
// (Attributes, KeyList). Bound to the group node by its owner, and then read-only; a plain container
// when a client makes it. Keys: a string finds the attribute of that name, an object the attribute
// with the given attribute's id, anything else (changed to a 32-bit integer) the attribute with that
// id; Null gives no object to Item.
//
// Decisions: a bound collection refuses Add, Remove and RemoveAll with E_ACCESSDENIED before it looks
// at the key (a null object to Add is E_INVALIDARG first); an object that is no DMIAttribute is not
// added; a Null key to Remove is E_INVALIDARG. A record's element count is checked against the
// bytes left (42 bytes at least per ATR1).
#pragma once

#include "automation/collection.h"
#include "automation/dual_col_attributes.h"

class CAttribute;

class Attributes : public CDmiCollection {
    DECLARE_DYNCREATE(Attributes)
    DECLARE_OLECREATE(Attributes)
public:
    Attributes();

    // The index of the element the key names; E_INVALIDARG raised when none (and for an object
    // key that is no DMIAttribute), the conversion's error for a key that cannot be an integer.
    LONG FindIndex(const VARIANT& key);
    // The attribute with that id (borrowed), or NULL.
    CAttribute* FindById(LONG id) const;

    // A count, then one ATR1 record per element; loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // Handlers.
    LONG GetCount() { return CDmiCollection::GetCount(); }
    // With a new reference; NULL for a Null key.
    LPDISPATCH GetItem(const VARIANT& key);
    LPUNKNOWN GetNewEnum() { return NewEnum(); }
    LONG Add(LPDISPATCH pElement);
    LONG Remove(const VARIANT& key);
    void RemoveAll();

    BEGIN_INTERFACE_PART(DualColAttributes, IDualColAttributes)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(Add)(IDualAttribute* lpDispAttrib, LONG* pCount) override;
        STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) override;
        STDMETHOD(RemoveAll)() override;
        STDMETHOD(get_Count)(LONG* pCount) override;
        STDMETHOD(get_Item)(VARIANT varAttrib, IDualAttribute** ppAttribute) override;
        STDMETHOD(get__NewEnum)(IUnknown** ppEnum) override;
        STDMETHOD(get__Item)(VARIANT varAttrib, IDualAttribute** newValue) override;
    END_INTERFACE_PART(DualColAttributes)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};
