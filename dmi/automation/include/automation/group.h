// DMIGroup (class Group): one DMI group of a component. Attached to an engine group node (its id,
// class string, name, description, table flag and path; its rows, attributes and keys from the
// engine), or a detached record. Record GRP1.
//
// Record GRP1: tag 0x31505247 (file bytes "GRP1"); rows present, attributes present, keys present,
// id, IsTable (32-bit each); ClassString, Name, Pragma, Description, Path (texts); then, for each
// present flag, the collection's part in the order attributes, rows, keys (a collection present but
// never made is written as count 0).
//
// Decisions:
// - Attach reads every field before it changes any: a path that cannot be built leaves the object
//   as it was (detached), and the engine's exception goes on to the caller.
// - Read with the mask 2 attaches only to a group node (kind 6); a path naming a component, a row or
//   a value answers FALSE and leaves the object detached.
// - A failure to list the group's attribute definitions (Attributes, Keys) is reported as the DMI
//   status (0x80040200 + status on the dual interface, with the engine's text for the status); the
//   collection is not kept, so the next get lists again instead of handing out an empty collection
//   as if the group had no attributes.
// - The putrefs take only collections of the object model's own class (DMIRows for Rows,
//   DMIAttributes for Attributes and Keys; NULL drops the collection); anything else is
//   E_INVALIDARG. The pointer a put is given stays the caller's: a refused put releases nothing.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_frame.h"
#include "automation/dual_group.h"
#include "engine/dmi_component.h"
#include "engine/dmi_ref.h"

class ColRows;
class Attributes;

class Group : public CCmdTarget {
    DECLARE_DYNCREATE(Group)
    DECLARE_OLECREATE(Group)
public:
    Group();
    ~Group() override;

    // ---- Operations of the owners (the component's group fill, DMIGroups, the control) ----

    // Copies id, table flag, class string, name, description and path from the node and keeps it
    // with a new reference. A failure to build the path propagates (the object stays unchanged).
    BOOL Attach(CDmiGroupNode* pNode);

    BOOL IsBound() const { return m_node ? TRUE : FALSE; }
    CDmiGroupNode* GetNode() const { return m_node.get(); }
    LONG GetIdValue() const { return m_nId; }
    CString GetNameText() const { return m_strName; }
    CString GetClassStringText() const { return m_strClassString; }

    // The record GRP1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    LONG GetId() { return m_nId; }
    void SetId(LONG id);
    CString GetName() { return m_strName; }
    void SetName(LPCSTR name);
    CString GetPragma() { return m_strPragma; }
    void SetPragma(LPCSTR pragma);
    CString GetDescription() { return m_strDescription; }
    void SetDescription(LPCSTR description);
    CString GetPath() { return m_strPath; }
    void SetPath(LPCSTR path);
    CString GetClassString() { return m_strClassString; }
    void SetClassString(LPCSTR classString);
    // -1 for any non-zero value, else 0.
    BOOL GetIsTable() { return m_bIsTable ? -1 : 0; }
    void SetIsTable(BOOL isTable);
    // The collections, each with a new reference (made on first use).
    LPDISPATCH GetRows();
    void SetRows(LPDISPATCH pRows);
    LPDISPATCH GetAttributes();
    void SetAttributes(LPDISPATCH pAttributes);
    LPDISPATCH GetKeys();
    void SetKeys(LPDISPATCH pKeys);
    BOOL Read(const VARIANT& varReadParm, const VARIANT& varReadMask);
    BOOL Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask);

    BEGIN_INTERFACE_PART(DualGroup, IDualGroup)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(put_id)(LONG id) override;
        STDMETHOD(get_id)(LONG* pId) override;
        STDMETHOD(put_Name)(BSTR name) override;
        STDMETHOD(get_Name)(BSTR* pName) override;
        STDMETHOD(put_Pragma)(BSTR pragma) override;
        STDMETHOD(get_Pragma)(BSTR* pPragma) override;
        STDMETHOD(put_Description)(BSTR description) override;
        STDMETHOD(get_Description)(BSTR* pDescription) override;
        STDMETHOD(get_Path)(BSTR* pPath) override;
        STDMETHOD(put_Path)(BSTR path) override;
        STDMETHOD(get_Rows)(IDualColRows** ppRows) override;
        STDMETHOD(putref_Rows)(IDualColRows* pRows) override;
        STDMETHOD(get_Attributes)(IDualColAttributes** ppAttributes) override;
        STDMETHOD(putref_Attributes)(IDualColAttributes* pAttributes) override;
        STDMETHOD(put_ClassString)(BSTR classString) override;
        STDMETHOD(get_ClassString)(BSTR* pClassString) override;
        STDMETHOD(put_IsTable)(VARIANT_BOOL isTable) override;
        STDMETHOD(get_IsTable)(VARIANT_BOOL* pIsTable) override;
        STDMETHOD(get_Keys)(IDualColAttributes** ppKeys) override;
        STDMETHOD(putref_Keys)(IDualColAttributes* pKeys) override;
        STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) override;
        STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) override;
    END_INTERFACE_PART(DualGroup)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

protected:
    LONG m_nId;
    BOOL m_bIsTable;
    BOOL m_bRowsPresent;
    BOOL m_bAttributesPresent;
    BOOL m_bKeysPresent;
    CString m_strClassString;
    CString m_strName;
    CString m_strPragma;
    CString m_strDescription;
    CString m_strPath;
    ColRows* m_pRows;
    Attributes* m_pAttributes;
    Attributes* m_pKeys;
    Ref<CDmiGroupNode> m_node;

private:
    // Raises E_ACCESSDENIED while a node is kept.
    void CheckUnbound() const;
    // The attached path of Read with the mask 2: only a group node is taken.
    BOOL AttachResolved(CDmiNode* pNode);
    // Fills a new bound collection with one DMIAttribute per definition of the list (taking over
    // the list's reference; NULL is an empty list).
    static void FillAttributes(Attributes* pCollection, CDmiValueArray* pList);
};
