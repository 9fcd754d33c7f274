// Placeholder definitions of ColGroups: the owners' operations, until the object itself is built.
#include "automation/col_groups.h"

IMPLEMENT_DYNCREATE(ColGroups, CDmiCollection)

ColGroups::ColGroups() = default;
BOOL ColGroups::FillFromNode() { return FALSE; }
void ColGroups::Reload() {}
void ColGroups::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT ColGroups::GetClassID(CLSID*) { return E_NOTIMPL; }
