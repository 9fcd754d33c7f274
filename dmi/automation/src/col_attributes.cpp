// Placeholder definitions of Attributes: the owners' operations, until the object itself is built.
#include "automation/col_attributes.h"

IMPLEMENT_DYNCREATE(Attributes, CDmiCollection)

Attributes::Attributes() = default;
LONG Attributes::FindIndex(const VARIANT&) { ThrowNoMatch(); }
CAttribute* Attributes::FindById(LONG) const { return nullptr; }
void Attributes::Serialize(CArchive&) { AfxThrowOleException(E_NOTIMPL); }
HRESULT Attributes::GetClassID(CLSID*) { return E_NOTIMPL; }
