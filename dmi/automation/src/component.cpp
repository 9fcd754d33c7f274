// Placeholder definitions of Component: the owners' operations, until the object itself is built.
#include "automation/component.h"

IMPLEMENT_DYNCREATE(Component, CCmdTarget)

Component::Component()
    : m_nId(-1), m_bExactMatch(FALSE), m_bGroupsPresent(FALSE), m_pGroups(nullptr), m_pLanguages(nullptr),
      m_pNode(nullptr) {
    EnableAutomation();
    AfxOleLockApp();
}
Component::~Component() {
    if (m_pNode) m_pNode->Release();
    AfxOleUnlockApp();
}
BOOL Component::Attach(CDmiComponentNode*) { return FALSE; }
void Component::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT Component::GetClassID(CLSID*) { return E_NOTIMPL; }
