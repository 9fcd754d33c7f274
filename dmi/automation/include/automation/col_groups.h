// DMIGroups (class ColGroups): the groups of a component. Bound to the component node by the
// component object, which fills it (FillFromNode); Add, Remove and RemoveAll of a bound collection
// add and delete groups on the provider and reload it. A plain list when a client makes it.
//
// Keys: a text holding a bar ("DMTF|ComponentID|001") finds the group with that class string, any
// other text the group with that name (exact comparisons); an object finds the group with the given
// group's id (an object that is no DMIGroup: E_INVALIDARG); anything else, changed to a 32-bit
// integer, the group with that id. Null: Item gives no object, Remove fails with the conversion's
// DISP_E_TYPEMISMATCH. The first match wins; none is E_INVALIDARG.
//
// Decisions:
// - The provider is asked to delete a group only for an element bound to a group node of this
//   collection's own component; a group of another component that a client added only leaves the
//   collection (the deletion names the group by its id within this component, so it would delete
//   a different group).
// - Engine failures of the fill, the reload, and of Add, Remove and RemoveAll's reloads are
//   reported as their DMI status (0x80040200 + status on the dual interface, the engine's text for
//   it). A refused installation or deletion is E_ACCESSDENIED, as documented.
// - A fill that fails keeps nothing it appended and leaves the fill due: the next Count, Item,
//   Remove, RemoveAll or _NewEnum tries it again (and reports its failure again), so a partial list
//   is never served as the component's groups.
#pragma once

#include "automation/collection.h"
#include "automation/dual_collections.h"

class Group;
class CDmiComponentNode;

class ColGroups : public CDmiCollection {
    DECLARE_DYNCREATE(ColGroups)
    DECLARE_OLECREATE(ColGroups)
public:
    ColGroups();

    // Appends one attached DMIGroup per group node of the bound component (listed from the provider
    // when the engine does not hold them); an engine failure propagates (as the engine's
    // CDmiException), with nothing of this fill kept. TRUE.
    BOOL FillFromNode();
    // Drops every element; bound: the component node lists its groups again, then FillFromNode.
    void Reload();

    // The index of the element the key names; E_INVALIDARG raised when none, the conversion's error
    // for a key that cannot be an integer. bNullIsNone: a Null key gives -1.
    LONG FindIndex(const VARIANT& key, BOOL bNullIsNone = FALSE);

    // A count, then one GRP1 record per element; loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // A retry of a fill that failed (see the decisions above).
    void FillIfNeeded() override;

    // ---- Handlers ----
    LONG GetCount();
    LPDISPATCH GetItem(const VARIANT& key);
    LPUNKNOWN GetNewEnum();
    LONG Add(const VARIANT& item);
    LONG Remove(const VARIANT& key);
    void RemoveAll();

    BEGIN_INTERFACE_PART(DualColGroups, IDualColGroups)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(Add)(VARIANT varGroup, LONG* pCount) override;
        STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) override;
        STDMETHOD(RemoveAll)() override;
        STDMETHOD(get_Count)(LONG* pCount) override;
        STDMETHOD(get_Item)(VARIANT varGroup, IDualGroup** ppGroup) override;
        STDMETHOD(get__Item)(VARIANT varGroup, IDualGroup** ppGroup) override;
        STDMETHOD(get__NewEnum)(IUnknown** ppEnum) override;
    END_INTERFACE_PART(DualColGroups)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

protected:
    HRESULT FailureOfNullNode() const override { return E_FAIL; }

private:
    // The bound component node (borrowed), or NULL.
    CDmiComponentNode* ComponentNode() const;
    // The group node of an element when it belongs to this collection's component (borrowed).
    CDmiNode* OwnGroupNode(Group* pGroup) const;
    // Reload with its engine failure reported as the DMI status.
    void ReloadReporting();

    BOOL m_bFillDue;
};
