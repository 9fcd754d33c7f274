// Placeholder definitions of ColRows: the owners' operations, until the object itself is built.
#include "automation/col_rows.h"

IMPLEMENT_DYNCREATE(ColRows, CDmiCollection)

ColRows::ColRows() = default;
void ColRows::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT ColRows::GetClassID(CLSID*) { return E_NOTIMPL; }
