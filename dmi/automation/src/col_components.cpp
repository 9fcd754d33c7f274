// Placeholder definitions of ColComponents: the owners' operations, until the object itself is built.
#include "automation/col_components.h"

IMPLEMENT_DYNCREATE(ColComponents, CDmiCollection)

ColComponents::ColComponents() = default;
void ColComponents::Reload() {}
void ColComponents::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT ColComponents::GetClassID(CLSID*) { return E_NOTIMPL; }
