// DMIMgmtNodes (class ColMgmtNodes): a plain list of DMIMgmtNode objects (the control's lists of
// nodes with events or notifications enabled). Keys are paths: the node whose Path equals the key
// (exactly). Item is assignable (by reference): the element found leaves, the new one is appended at
// the end. Never written to a record.
#pragma once

#include "automation/collection.h"
#include "automation/dual_collections.h"

class MgmtNode;

class ColMgmtNodes : public CDmiCollection {
    DECLARE_DYNCREATE(ColMgmtNodes)
    DECLARE_OLECREATE(ColMgmtNodes)
public:
    ColMgmtNodes();

    // ---- Operations of the owners (the control) ----

    // The index of the node with that path, -1 when none.
    LONG FindByPath(const CString& path) const;
    // The index of that very node object (its path compared as well), -1 when none.
    LONG FindNode(MgmtNode* pNode) const;
    // The node with that path (borrowed), or NULL.
    MgmtNode* NodeByPath(const CString& path) const;
    // The first node with that path leaves the list and is released; FALSE when there is none.
    BOOL RemoveByPath(const CString& path);

    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    LONG GetCount() { return CDmiCollection::GetCount(); }
    // A DMIMgmtNode is appended with a reference; anything else (NULL included) is not added.
    LONG Add(LPDISPATCH pNode);
    LONG Remove(LPCSTR path);
    void RemoveAll() { ReleaseAll(); }
    LPDISPATCH GetItem(LPCSTR path);
    // The new value must be a DMIMgmtNode (else E_INVALIDARG); the element found leaves, the new one
    // is appended at the end.
    void SetItem(LPCSTR path, LPDISPATCH pNew);
    LPUNKNOWN GetNewEnum() { return NewEnum(); }

    BEGIN_INTERFACE_PART(DualColMgmtNodes, IDualColMgmtNodes)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_Count)(LONG* pCount) override;
        STDMETHOD(get__NewEnum)(IUnknown** ppEnum) override;
        STDMETHOD(Add)(IDualMgmtNode* pdNode, LONG* pCount) override;
        STDMETHOD(Remove)(BSTR bsPath, LONG* pCount) override;
        STDMETHOD(RemoveAll)() override;
        STDMETHOD(get__Item)(BSTR bsPath, IDualMgmtNode** ppdMNode) override;
        STDMETHOD(putref__Item)(BSTR bsPath, IDualMgmtNode* pdMNode) override;
        STDMETHOD(get_Item)(BSTR bsPath, IDualMgmtNode** ppdMNode) override;
        STDMETHOD(putref_Item)(BSTR bsPath, IDualMgmtNode* pdMNode) override;
    END_INTERFACE_PART(DualColMgmtNodes)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

private:
    // The index of the node the path names; E_INVALIDARG raised when none.
    LONG FindIndex(const CString& path) const;
};
