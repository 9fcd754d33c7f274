// The container's tree view (its items and their handling come with the node model).
#include "app.h"

IMPLEMENT_DYNCREATE(CQuorTreeView, CTreeView)

BOOL CQuorTreeView::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style |= TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
    return CTreeView::PreCreateWindow(cs);
}
