// DMIRows (class ColRows): the rows of one group. Bound to the group node by the group object
// (AttachNode), it fills itself from the provider on first use, walks the group's rows with
// GetFirstRow / GetNextRow, fetches a row by its key values, and adds and deletes table rows on the
// provider. A plain list when a client makes it.
//
// Keys of Item and Remove: an object (a DMIAttributes collection of key attributes with values)
// finds the first row whose key list matches it (same number of attributes; for each of the row's
// keys an attribute of the same id whose value has the same text); anything else is changed to a
// 32-bit integer (Null: the conversion's failure) and finds the first row with that id.
//
// Decisions:
// - Objects of the wrong kind are refused with E_INVALIDARG and never cast: a NULL or foreign
//   object to Add, and a foreign "key list" to Item, Remove and GetFirstRow (a NULL key list gives
//   GetFirstRow no row).
// - A failure of the provider is reported, and the collection left as the provider has it: Add
//   answers E_INVALIDARG when the row's attributes do not fit the table (nothing reaches the
//   provider) and 0x80040200 + status when the provider refuses the row (nothing appended);
//   Remove answers 0x80040200 + status and removes nothing; RemoveAll releases the rows the
//   provider deleted, keeps those whose deletion failed and then reports the first failure. The
//   description is the engine's text for the status. GetFirstRow without a key list answers no
//   row only at the provider's end of the table ("Row not found"); another failed first read is
//   reported the same way (0x80040200 + status), so an unreadable table is not an empty one.
// - GetFirstRow with a key list builds the engine's key list from the attributes' cached values; an
//   octet-string value held as text of hex pairs (the form a row's own key attributes hold, and
//   that row keys are written in) gives those bytes, so that a row's key list finds its row.
// - A row added to a table keeps the attributes collection the client gave it; it is attached to
//   the provider's new row, with the collection's count + 1 as its id.
#pragma once

#include "automation/collection.h"
#include "automation/dual_row.h"
#include "engine/dmi_component.h"
#include "engine/dmi_rows.h"

class Attributes;
class Row;

class ColRows : public CDmiCollection {
    DECLARE_DYNCREATE(ColRows)
    DECLARE_OLECREATE(ColRows)
public:
    ColRows();
    ~ColRows() override;

    // The group the collection is bound to (borrowed), or NULL for a plain list.
    CDmiGroupNode* GetGroup() const;

    // The lazy fill (once, for a bound collection): one row per row of the group, ids 1, 2, ...
    void FillIfNeeded() override;

    // A count, then one ROW1 record per element (stored without filling); loading appends.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    LONG GetCount();
    LONG Add(LPDISPATCH pRow);
    LONG Remove(const VARIANT& key);
    void RemoveAll();
    // New references, or NULL.
    LPDISPATCH GetFirstRow(const VARIANT& varKeyList);
    LPDISPATCH GetNextRow();
    LPDISPATCH GetItem(const VARIANT& key);
    LPUNKNOWN GetNewEnum();

    BEGIN_INTERFACE_PART(DualColRows, IDualColRows)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(Add)(IDualRow* lpDualRow, LONG* pCount) override;
        STDMETHOD(Remove)(VARIANT RemoveItem, LONG* pCount) override;
        STDMETHOD(RemoveAll)() override;
        STDMETHOD(GetFirstRow)(VARIANT varKeyList, IDualRow** ppRow) override;
        STDMETHOD(GetNextRow)(IDualRow** ppRow) override;
        STDMETHOD(get_Count)(LONG* pCount) override;
        STDMETHOD(get_Item)(VARIANT varRow, IDualRow** ppRow) override;
        STDMETHOD(get__Item)(VARIANT varRow, IDualRow** ppRow) override;
        STDMETHOD(get__NewEnum)(IUnknown** ppEnum) override;
    END_INTERFACE_PART(DualColRows)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    // E_ACCESSDENIED for a collection bound to a scalar group.
    void CheckChangeable() const;
    // A new cursor over the group's rows (one reference).
    CDmiRowCursor* NewCursor() const;
    // A new row attached to the engine row (the creation reference), NULL for no engine row.
    static Row* NewRow(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId);
    // The index of the element the key names; E_INVALIDARG when none.
    LONG FindIndex(const VARIANT& key);
    // The first element whose key list matches (-1: none).
    LONG FindByKeyList(Attributes* pKeys);
    // The provider's side of Add and of Remove (raising the dispatch error of a provider failure).
    void AddToProvider(Row* pRow);
    void DeleteFromProvider(Row* pRow);
    // GetFirstRow with a key list on a bound collection.
    LPDISPATCH ReadRowByKeys(Attributes* pKeys);

    BOOL m_bNeedsFill;
    LONG m_nCursorIndex;
    LONG m_nRowCounter;
    Ref<CDmiRowCursor> m_walk;
};
