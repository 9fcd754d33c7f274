// Placeholder definitions of Row: the owners' operations, until the object itself is built.
#include "automation/row.h"

IMPLEMENT_DYNCREATE(Row, CCmdTarget)

#include "automation/col_attributes.h"
Row::Row()
    : m_nId(0), m_bAttributesPresent(FALSE), m_bKeyListPresent(FALSE), m_bEventRow(FALSE), m_pAttributes(nullptr),
      m_pKeyList(nullptr), m_pKeys(nullptr), m_pNode(nullptr) {
    EnableAutomation();
    AfxOleLockApp();
}
Row::~Row() {
    if (m_pNode) m_pNode->Release();
    if (m_pKeys) m_pKeys->Release();
    AfxOleUnlockApp();
}
BOOL Row::Attach(CDmiRowNode*, CDmiValueArray*, LONG) { return FALSE; }
BOOL Row::AttachEventRow(CDmiRowNode*, CDmiValueArray*, LONG) { return FALSE; }
Attributes* Row::GetAttributeCollection() { return nullptr; }
Attributes* Row::GetKeyListCollection() { return nullptr; }
void Row::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT Row::GetClassID(CLSID*) { return E_NOTIMPL; }
