// DMIMgmtNode (class MgmtNode): the object through which a client reaches one DMI service
// provider: Connect to a machine by its DmiPath, the provider's version, description and language,
// the machine's components, components by class string, and the event filter. Record MGT1.
//
// Record MGT1: tag 0x4D475431 (file bytes "1TGM"), the connected flag and the events-enabled flag
// (32-bit each), the texts RPC type, transport, network address, path, description, version and
// language, then the Components collection's part (a count and one CMP1 record per element).
//
// Decisions:
// - Re-Connect of an attached node first undoes on the old machine what this node did there (its
//   subscriptions and filter rows), then lets the machine go; a Connect that fails clears the
//   connected flag (the node is detached then); Disconnect of a node without a machine clears it too,
//   so a node loaded from a record of a connected node is writable again after Disconnect.
// - Subscriptions are counted per node and kind (events, notifications): Disconnect unsubscribes the
//   machine exactly as many times as this node subscribed it, and deletes exactly the filter rows it
//   added (nothing when it made none), so another client's subscription on the same machine stays.
//   The enabled flags stay as they are (the control clears them when it disables).
// - EventFilter get makes a DMIEventFilter with its defaults on first request and gives the same one
//   again; putref keeps the given filter and releases the previous one; Disconnect releases it.
// - Read with the mask 2 and a file load are refused (code 4, string 101) while the node is attached
//   or its connected flag is set.
// - A node without a components collection is written with the count 0.
#pragma once

#include <vector>

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_collections.h"
#include "automation/dual_frame.h"
#include "automation/dual_mgmtnode.h"
#include "com/comutil.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_ref.h"

class ColComponents;

// The kinds of indication the control subscribes a node's machine for.
#define DMI_INDICATION_EVENTS 0
#define DMI_INDICATION_NOTIFICATIONS 1

class MgmtNode : public CCmdTarget {
    DECLARE_DYNCREATE(MgmtNode)
    DECLARE_OLECREATE(MgmtNode)
public:
    MgmtNode();
    ~MgmtNode() override;

    // ---- Operations of the owners (DMIMgmtNodes, the control) ----

    BOOL Connect(const CString& path);
    BOOL Disconnect();
    BOOL IsAttached() const { return m_machine ? TRUE : FALSE; }
    // The attached machine node (borrowed), or NULL.
    CDmiMachineNode* GetMachine() const { return m_machine.get(); }
    CString GetPathText() const { return m_strPath; }
    // The components collection if one was made (borrowed), else NULL.
    ColComponents* GetComponentsIfMade() const { return m_pComponents; }
    // The event filter object (borrowed), or NULL.
    LPDISPATCH GetEventFilterObject() const { return m_eventFilter; }

    // The control's accounting of what it does on the node's machine for one kind
    // (DMI_INDICATION_EVENTS or DMI_INDICATION_NOTIFICATIONS):
    // Subscribes the attached machine and counts the subscription for this node and kind when the
    // machine took it (its count rose). FALSE when the node is detached or the machine did not.
    BOOL SubscribeMachine(int kind, const CString& expiration, const CString& warning, LONG failureThreshold);
    // Adds the filter row on the attached machine and remembers it for this node and kind. FALSE when
    // the node is detached or the machine does not hold the row afterwards (the provider refused it).
    BOOL AddMachineFilter(int kind, DWORD componentId, const CString& classFilter, LONG severityMask);
    // Undoes on the attached machine what this node did for that kind: unsubscribes as many times as
    // it subscribed, then deletes the filter rows it added. The enabled flag stays.
    void UndoMachineSubscriptions(int kind);
    LONG GetSubscriptionCount(int kind) const;
    BOOL IsIndicationEnabled(int kind) const;
    void SetIndicationEnabled(int kind, BOOL bEnabled);

    // The record MGT1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

    // ---- Handlers (the dispatch map's and the dual interface's) ----

    CString GetRPC() { return m_strRpc; }
    void SetRPC(LPCSTR text);
    CString GetTransport() { return m_strTransport; }
    void SetTransport(LPCSTR text);
    CString GetNetWorkAddress() { return m_strNetworkAddress; }
    void SetNetWorkAddress(LPCSTR text);
    CString GetPath() { return m_strPath; }
    // With a reference; made (empty) when there is none.
    LPDISPATCH GetComponents();
    // Refused with E_ACCESSDENIED while the connected flag is set; an object that is no DMIComponents
    // is E_INVALIDARG; NULL lets the collection go.
    void SetComponents(LPDISPATCH pComponents);
    LPDISPATCH GetEventFilter();
    void SetEventFilter(LPDISPATCH pFilter);
    CString GetDescription() { return m_strDescription; }
    CString GetVersion() { return m_strVersion; }
    BOOL GetIsConnected();
    CString GetLanguage() { return m_strLanguage; }
    void SetLanguage(LPCSTR text);
    // A new DMIComponents with the machine's components of that class (one reference), or NULL.
    LPDISPATCH GetComponentByClassString(LPCSTR classString);
    BOOL ConnectPath(LPCSTR path) { return Connect(path ? CString(path) : CString()); }
    BOOL Read(const VARIANT& varReadParm, const VARIANT& varReadMask);
    BOOL Write(const VARIANT& varWriteParm, const VARIANT& varWriteMask);

    BEGIN_INTERFACE_PART(DualMgmtNode, IDualMgmtNode)
        STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override;
        STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
        STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
        STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                          VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
        STDMETHOD(get_RPC)(BSTR* pRpc) override;
        STDMETHOD(put_RPC)(BSTR rpc) override;
        STDMETHOD(get_Transport)(BSTR* pTransport) override;
        STDMETHOD(put_Transport)(BSTR transport) override;
        STDMETHOD(get_NetWorkAddress)(BSTR* pAddress) override;
        STDMETHOD(put_NetWorkAddress)(BSTR address) override;
        STDMETHOD(get_Path)(BSTR* pPath) override;
        STDMETHOD(get__Path)(BSTR* pPath) override;
        STDMETHOD(get_Components)(IDualColComponents** ppComponents) override;
        STDMETHOD(putref_Components)(IDualColComponents* pComponents) override;
        STDMETHOD(get_EventFilter)(IDualEventFilter** ppFilter) override;
        STDMETHOD(putref_EventFilter)(IDualEventFilter* pFilter) override;
        STDMETHOD(get_Description)(BSTR* pDescription) override;
        STDMETHOD(get_Version)(BSTR* pVersion) override;
        STDMETHOD(get_IsConnected)(VARIANT_BOOL* pConnected) override;
        STDMETHOD(get_Language)(BSTR* pLanguage) override;
        STDMETHOD(put_Language)(BSTR language) override;
        STDMETHOD(Disconnect)(VARIANT_BOOL* pResult) override;
        STDMETHOD(Read)(VARIANT varReadParm, VARIANT varReadMask, VARIANT_BOOL* pResult) override;
        STDMETHOD(Write)(VARIANT varWriteParm, VARIANT varWriteMask, VARIANT_BOOL* pResult) override;
        STDMETHOD(Connect)(BSTR* pbstrPath, VARIANT_BOOL* pResult) override;
        STDMETHOD(GetComponentByClassString)(BSTR* pbstrClassString, IDualColComponents** ppComponents) override;
    END_INTERFACE_PART(DualMgmtNode)

    DMI_DECLARE_SUPPORT_ERROR_INFO()
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()

protected:
    CString m_strRpc;
    CString m_strTransport;
    CString m_strNetworkAddress;
    CString m_strPath;
    CString m_strDescription;
    CString m_strVersion;
    CString m_strLanguage;
    LONG m_nConnected;
    LONG m_nEventsEnabled;
    LONG m_nNotificationsEnabled;
    ColComponents* m_pComponents;
    IDispatchPtr m_eventFilter;
    Ref<CDmiMachineNode> m_machine;

private:
    // A filter row this node added on its machine.
    struct FilterRow {
        DWORD componentId;
        CString classFilter;
    };
    // What this node did on its machine, per kind.
    struct Subscriptions {
        LONG count = 0;
        std::vector<FilterRow> filters;
    };

    void CheckNotConnected() const;
    // The machine and the components collection let go (nothing undone on the provider).
    void ReleaseMachineAndComponents();
    static BOOL ValidKind(int kind) { return kind == DMI_INDICATION_EVENTS || kind == DMI_INDICATION_NOTIFICATIONS; }

    Subscriptions m_subscriptions[2];
};
