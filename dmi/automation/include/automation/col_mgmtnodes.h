// DMIMgmtNodes (class ColMgmtNodes): a plain list of DMIMgmtNode objects (the control's lists of
// nodes with events or notifications enabled). Keys are paths: the node whose Path equals the key.
// Item is assignable (by reference): the element found leaves, the new one is appended at the end.
#pragma once

#include "automation/collection.h"
#include "automation/dual_collections.h"

class MgmtNode;

class ColMgmtNodes : public CDmiCollection {
    DECLARE_DYNCREATE(ColMgmtNodes)
public:
    ColMgmtNodes();

    // The index of the node with that path, -1 when none.
    LONG FindByPath(const CString& path) const;
    // The index of that very node object (its path compared as well), -1 when none.
    LONG FindNode(MgmtNode* pNode) const;

    virtual HRESULT GetClassID(CLSID* pClsid);
};
