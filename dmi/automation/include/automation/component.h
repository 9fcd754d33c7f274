// DMIComponent (class Component): one DMI component of a managed node. Attached to an engine
// component node (id, name, description, path; groups and languages from the engine; read-only), or
// a detached record. Record CMP1: tag 0x434D5031 (file bytes "1PMC"), groups present, id,
// ExactMatch (32-bit each), Name, Pragma, Description, Path (texts), then the groups collection's
// part only when groups present is non-zero.
//
// Decisions:
// - Read with the mask 2 attaches only to a component node (kind 5); a path that names a node of
//   another kind gives FALSE and leaves the object detached.
// - A failed first fill of Groups or Languages (the engine raised while listing) drops the collection
//   it was filling, so the next get makes and fills a new one; the failure reaches the caller
//   unconverted (E_UNEXPECTED on the dual interface), and a partial list is never served as the
//   whole.
// - Groups putref takes only a DMIGroups collection of this module (or none); any other object is
//   refused with E_INVALIDARG and changes nothing.
// - A record with groups present whose collection was dropped (a putref of none) stores a count of
//   0, so the record stays readable.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_component.h"
#include "automation/dual_frame.h"
#include "engine/dmi_component.h"
#include "engine/dmi_ref.h"

class ColGroups;
class ColLanguages;

class Component : public CCmdTarget {
    DECLARE_DYNCREATE(Component)
    DECLARE_OLECREATE(Component)
public:
    Component();
    ~Component() override;

    // ---- Operations of the owners (the management node, DMIComponents, the control) ----

    // Copies id, name, description and path ("Unknown Path" when it cannot be built) and keeps the
    // node with a new reference (releasing a node kept before); ExactMatch becomes FALSE. TRUE.
    BOOL Attach(CDmiComponentNode* pNode);

    BOOL IsBound() const { return m_node ? TRUE : FALSE; }
    CDmiComponentNode* GetNode() const { return m_node.get(); }
    LONG GetIdValue() const { return m_nId; }
    CString GetNameText() const { return m_strName; }
    // The groups collection if it was made (borrowed), else NULL.
    ColGroups* GetGroupsIfMade() const { return m_pGroups; }
    BOOL GroupsPresent() const { return m_bGroupsPresent; }

    // The record CMP1.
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
    // A new reference to the groups collection (made, bound and filled on first use).
    LPDISPATCH GetGroups();
    void SetGroups(LPDISPATCH pGroups);
    BOOL GetExactMatch() { return m_bExactMatch; }
    void SetExactMatch(BOOL exactMatch);
    // A new reference to the languages collection (made, bound and filled on first use).
    LPDISPATCH GetLanguages();
    BOOL Read(const VARIANT& varReadParm, const VARIANT& varReadMask);
    BOOL Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask);

    BEGIN_INTERFACE_PART(DualComponent, IDualComponent)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(put__id)(LONG id) override;
        STDMETHOD(get__id)(LONG* pId) override;
        STDMETHOD(put_id)(LONG id) override;
        STDMETHOD(get_id)(LONG* pId) override;
        STDMETHOD(put_Name)(BSTR name) override;
        STDMETHOD(get_Name)(BSTR* pName) override;
        STDMETHOD(put_Pragma)(BSTR pragma) override;
        STDMETHOD(get_Pragma)(BSTR* pPragma) override;
        STDMETHOD(put_Description)(BSTR description) override;
        STDMETHOD(get_Description)(BSTR* pDescription) override;
        STDMETHOD(get_Path)(BSTR* pPath) override;
        STDMETHOD(get_Groups)(IDualColGroups** ppGroups) override;
        STDMETHOD(putref_Groups)(IDualColGroups* pGroups) override;
        STDMETHOD(get_ExactMatch)(VARIANT_BOOL* pExactMatch) override;
        STDMETHOD(put_ExactMatch)(VARIANT_BOOL exactMatch) override;
        STDMETHOD(get_Languages)(IDualColLanguages** ppLanguages) override;
        STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) override;
        STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) override;
    END_INTERFACE_PART(DualComponent)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

protected:
    // Raises E_ACCESSDENIED while a node is kept.
    void CheckDetached() const;
    // Read with the mask 2: attaches to a component node, FALSE for any other kind.
    BOOL AttachToNode(CDmiNode* pNode);

    LONG m_nId;
    BOOL m_bExactMatch;
    BOOL m_bGroupsPresent;
    CString m_strName;
    CString m_strPragma;
    CString m_strDescription;
    CString m_strPath;
    ColGroups* m_pGroups;
    ColLanguages* m_pLanguages;
    Ref<CDmiComponentNode> m_node;
};
