// Placeholder definitions of MgmtNode: the owners' operations, until the object itself is built.
#include "automation/mgmtnode.h"

IMPLEMENT_DYNCREATE(MgmtNode, CCmdTarget)

MgmtNode::MgmtNode()
    : m_nConnected(0), m_nEventsEnabled(0), m_nNotificationsEnabled(0), m_pComponents(nullptr),
      m_pEventFilter(nullptr), m_pMachine(nullptr) {
    EnableAutomation();
    AfxOleLockApp();
}
MgmtNode::~MgmtNode() {
    if (m_pMachine) m_pMachine->Release();
    AfxOleUnlockApp();
}
BOOL MgmtNode::Connect(const CString&) { return FALSE; }
BOOL MgmtNode::Disconnect() { return TRUE; }
void MgmtNode::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT MgmtNode::GetClassID(CLSID*) { return E_NOTIMPL; }
