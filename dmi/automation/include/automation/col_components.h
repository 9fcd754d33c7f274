// DMIComponents (class ColComponents): the components of a machine. Bound to the machine node by
// the management node when it connects, it fills itself on first use; Add of a MIF path, Remove and
// RemoveAll of a bound collection install and delete components on the provider and reload it. A
// plain list when a client (or a class query) makes it.
//
// Keys: Null fails its change to an integer (DISP_E_TYPEMISMATCH); a string finds the first
// component whose name equals it ignoring case, then the first element with that component's id; an
// object (VT_DISPATCH, or VT_UNKNOWN that gives one) finds the element with the given component's
// id (an object that is no DMIComponent: E_INVALIDARG); anything else is changed to a 32-bit
// integer, the component id. No match: E_INVALIDARG.
//
// Decisions:
// - A first fill that fails reports the provider's status with string 103 once; it is not tried
//   again, and what it appended stays (a listing fails as a whole, so that is nothing): the
//   collection reads the provider again only when it reloads (an Add of a MIF, a deletion) or when
//   the node connects again and makes a new collection. A later call never pretends the fill
//   worked by failing silently: the failure was reported on the call that ran it.
// - A key that names no element of a collection that was listed lists the machine's components
//   once more and appends those it lacks (a component installed since; the elements held stay),
//   then looks again: a client that keeps its node finds what was installed after it first looked.
// - Names are compared after Unicode simple upper-casing (the system's rule for names compared
//   without case).
// - Add of a MIF path refuses every failure with E_ACCESSDENIED (the file's, the provider's); the
//   reload after a successful install reports its own failure (string 103).
#pragma once

#include "automation/collection.h"
#include "automation/dual_collections.h"

class Component;
class CDmiNodeArray;

class ColComponents : public CDmiCollection {
    DECLARE_DYNCREATE(ColComponents)
    DECLARE_OLECREATE(ColComponents)
public:
    ColComponents();
    ~ColComponents() override;

    // Drops every element and the kept list; bound: the machine node lists its components again and
    // the collection fills from it (an engine failure raises the DMI status with string 103).
    void Reload();
    // Appends one attached DMIComponent per component node of the list, in order (other nodes
    // skipped); an engine failure propagates after what was appended.
    void AppendComponentsOf(CDmiNodeArray* pList);

    // The lazy fill of a bound collection, once (see the decisions above).
    void FillIfNeeded() override;
    BOOL IsFilled() const { return !m_bNotFilled; }

    // The index of the element the key names; E_INVALIDARG raised when none, the conversion's error.
    LONG FindIndex(const VARIANT& key);

    // A count, then one CMP1 record per element (a never-filled collection: count 0); loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    LONG GetCount();
    LONG Add(const VARIANT& item);
    LONG Remove(const VARIANT& key);
    void RemoveAll();
    LPDISPATCH GetItem(const VARIANT& key);
    LPUNKNOWN GetNewEnum();

    BEGIN_INTERFACE_PART(DualColComponents, IDualColComponents)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Count)(LONG* pCount) override;
        STDMETHOD(Add)(VARIANT AddItem, LONG* pCount) override;
        STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) override;
        STDMETHOD(RemoveAll)() override;
        STDMETHOD(get_Item)(VARIANT varComp, IDualComponent** ppComponent) override;
        STDMETHOD(get__NewEnum)(IUnknown** ppEnum) override;
        STDMETHOD(get__Item)(VARIANT varComp, IDualComponent** ppComponent) override;
    END_INTERFACE_PART(DualColComponents)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    // Walks the owner's children into the collection (steps of the fill); an engine failure raises
    // its status with string 103.
    void FillFromOwner(BOOL bRefresh);
    void ReleaseList();
    // The first index whose component has that id (-1 when none).
    LONG FindById(LONG id) const;
    // The index the key names, -1 when none (the conversion's error raised).
    LONG Locate(const VARIANT& key);
    // A listed, bound collection: the machine lists its components again and the ones the
    // collection lacks are appended (the elements held stay); whether any came. Engine failures
    // answer FALSE.
    BOOL AppendNewComponents();

    // The machine's component list as last walked (one reference), or NULL.
    Ref<CDmiNodeArray> m_list;
    BOOL m_bNotFilled;
    BOOL m_bListed;  // a fill or reload succeeded
};
