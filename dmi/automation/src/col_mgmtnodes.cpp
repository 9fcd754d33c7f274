// Placeholder definitions of ColMgmtNodes: the owners' operations, until the collection is built.
#include "automation/col_mgmtnodes.h"

IMPLEMENT_DYNCREATE(ColMgmtNodes, CDmiCollection)

ColMgmtNodes::ColMgmtNodes() = default;
LONG ColMgmtNodes::FindByPath(const CString&) const { return -1; }
LONG ColMgmtNodes::FindNode(MgmtNode*) const { return -1; }
HRESULT ColMgmtNodes::GetClassID(CLSID*) { return E_NOTIMPL; }
