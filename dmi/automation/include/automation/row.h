// DMIRow (class Row): one row of a DMI group. Attached to an engine row node (its values as
// DMIAttribute objects, its key list), or a detached record that can be filled, stored, loaded and
// added to a table through DMIRows. Record ROW1: tag 0x524F5731 (file bytes "1WOR"), the attributes
// present flag, the key list present flag, the id (32-bit little-endian each), the path, then the
// attributes collection's part when present and the key list's part when present.
//
// Decisions:
// - Read with the mask 2 attaches only to a row node; a path that names another kind of node (a
//   group, a component, an attribute) answers FALSE.
// - The id of a row attached by Read is 1 only when the lower-cased path text begins with "scalar",
//   else -1 (a full path therefore gives -1).
// - Attributes and KeyList make the collections that are missing (the other one, made by a putref
//   or an earlier get, is kept); an attached row fills them from the values its row read brought,
//   without a call to the service provider.
// - A putref of Attributes or KeyList on a detached row takes only a DMIAttributes collection of
//   this engine (anything else, NULL included, is E_INVALIDARG) and marks that collection present,
//   so that a collection the row holds is always part of its record.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_col_attributes.h"
#include "automation/dual_frame.h"
#include "automation/dual_row.h"
#include "engine/dmi_component.h"
#include "engine/dmi_ref.h"
#include "engine/dmi_value.h"

class Attributes;

class Row : public CCmdTarget {
    DECLARE_DYNCREATE(Row)
    DECLARE_OLECREATE(Row)
public:
    Row();
    ~Row() override;

    // ---- Operations of the owners (the row collection, the control's event delivery) ----

    // Keeps nId, the node and the key list (may be NULL) with new references; Path = the node's path.
    // FALSE (and nothing changed) without a node.
    BOOL Attach(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId);
    // The same for a row of an indication (its values are handed out undeferred).
    BOOL AttachEventRow(CDmiRowNode* pNode, CDmiValueArray* pKeyList, LONG nId);

    BOOL IsBound() const { return m_node ? TRUE : FALSE; }
    CDmiRowNode* GetNode() const { return m_node.get(); }
    LONG GetIdValue() const { return m_nId; }
    // The row's two collections, made (and, attached, filled) on first use; borrowed, NULL when they
    // cannot be made.
    Attributes* GetAttributeCollection();
    Attributes* GetKeyListCollection();
    // The attributes collection as it stands (borrowed; NULL when none was made or given).
    Attributes* PeekAttributeCollection() const { return m_pAttributes; }

    // The record ROW1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    // New references (NULL when the collections cannot be made).
    LPDISPATCH GetAttributes();
    void SetAttributes(LPDISPATCH pAttributes);
    LONG GetId() { return m_nId; }
    void SetId(LONG nId);
    CString GetPath() { return m_strPath; }
    void SetPath(LPCSTR lpszPath);
    LPDISPATCH GetKeyList();
    void SetKeyList(LPDISPATCH pKeyList);
    BOOL Read(const VARIANT& varReadParm, const VARIANT& varReadMask);
    BOOL Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask);

    BEGIN_INTERFACE_PART(DualRow, IDualRow)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Attributes)(IDualColAttributes** ppAttributes) override;
        STDMETHOD(putref_Attributes)(IDualColAttributes* pAttributes) override;
        STDMETHOD(get_id)(LONG* pId) override;
        STDMETHOD(put_id)(LONG id) override;
        STDMETHOD(get_Path)(BSTR* pPath) override;
        STDMETHOD(put_Path)(BSTR path) override;
        STDMETHOD(get_KeyList)(IDualColAttributes** ppKeyList) override;
        STDMETHOD(putref_KeyList)(IDualColAttributes* pKeyList) override;
        STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) override;
        STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) override;
    END_INTERFACE_PART(DualRow)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

protected:
    LONG m_nId;
    CString m_strPath;
    BOOL m_bAttributesPresent;
    BOOL m_bKeyListPresent;
    BOOL m_bEventRow;
    Attributes* m_pAttributes;
    Attributes* m_pKeyList;
    Ref<CDmiValueArray> m_keys;
    Ref<CDmiRowNode> m_node;

private:
    // Raises E_ACCESSDENIED while attached.
    void CheckDetached() const;
    // Makes the missing collections (filled from the row node when attached); FALSE when they
    // cannot be made.
    BOOL MakeCollections();
    // Replaces one of the two collections with a client's (putref).
    void PutCollection(LPDISPATCH pCollection, Attributes*& slot, BOOL& present);
    // Read with the mask 2: attaches to the row node the path names.
    BOOL AttachByPath(const CString& path);
};
