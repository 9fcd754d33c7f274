// Placeholder definitions of CAttribute: the owners' operations, until the object itself is built.
#include "automation/attribute.h"

IMPLEMENT_DYNCREATE(CAttribute, CCmdTarget)

#include "automation/col_enumerations.h"
CAttribute::CAttribute()
    : m_nId(0), m_nAccess(0), m_nType(0), m_nMaxSize(0), m_nStorage(0), m_nLive(1), m_nIsEnumeration(0),
      m_nIsKey(0), m_nEnumerationsLoaded(0), m_pEnumerations(nullptr), m_pValue(nullptr), m_pOwner(nullptr) {
    VariantInit(&m_value);
    EnableAutomation();
    AfxOleLockApp();
}
CAttribute::~CAttribute() {
    if (m_pEnumerations) m_pEnumerations->Release();
    if (m_pValue) m_pValue->Release();
    if (m_pOwner) m_pOwner->Release();
    VariantClear(&m_value);
    AfxOleUnlockApp();
}
BOOL CAttribute::Attach(CDmiAttributeValue*, CDmiObject*, LONG) { return FALSE; }
BOOL CAttribute::AttachUnlessDeferred(CDmiAttributeValue*, CDmiObject*, LONG) { return FALSE; }
void CAttribute::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT CAttribute::GetClassID(CLSID*) { return E_NOTIMPL; }
