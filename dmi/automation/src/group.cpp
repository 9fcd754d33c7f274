// Placeholder definitions of Group: the owners' operations, until the object itself is built.
#include "automation/group.h"

IMPLEMENT_DYNCREATE(Group, CCmdTarget)

Group::Group()
    : m_nId(0), m_bIsTable(FALSE), m_bRowsPresent(FALSE), m_bAttributesPresent(FALSE), m_bKeysPresent(FALSE),
      m_pRows(nullptr), m_pAttributes(nullptr), m_pKeys(nullptr), m_pNode(nullptr) {
    EnableAutomation();
    AfxOleLockApp();
}
Group::~Group() {
    if (m_pNode) m_pNode->Release();
    AfxOleUnlockApp();
}
BOOL Group::Attach(CDmiGroupNode*) { return FALSE; }
void Group::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT Group::GetClassID(CLSID*) { return E_NOTIMPL; }
