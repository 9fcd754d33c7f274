// DMIMgmtNode (class MgmtNode): the object through which a client reaches one DMI service
// provider: Connect to a machine by its DmiPath, the provider's version, description and language,
// the machine's components, components by class string, and the event filter. Record MGT1.
#pragma once

#include "afx/afx.h"
#include "afx/olesrv.h"
#include "automation/dual_frame.h"
#include "automation/dual_mgmtnode.h"
#include "engine/dmi_machine.h"

class ColComponents;

class MgmtNode : public CCmdTarget {
    DECLARE_DYNCREATE(MgmtNode)
public:
    MgmtNode();
    ~MgmtNode() override;

    // ---- Operations of the owners (DMIMgmtNodes, the control) ----

    BOOL Connect(const CString& path);
    BOOL Disconnect();
    BOOL IsAttached() const { return m_pMachine != nullptr; }
    // The attached machine node (borrowed), or NULL.
    CDmiMachineNode* GetMachine() const { return m_pMachine; }
    CString GetPathText() const { return m_strPath; }

    // The record MGT1.
    void Serialize(CArchive& ar) override;
    virtual HRESULT GetClassID(CLSID* pClsid);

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
    LPDISPATCH m_pEventFilter;
    CDmiMachineNode* m_pMachine;
};
