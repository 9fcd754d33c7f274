// The container's tree view: the node tree of the server shown, which the update thread and the jobs
// build by posting 1137 (WM_TREE_NODE_MARK) and 1136 (WM_TREE_NODE_UPDATE) with counted nodes, and
// the health branch that mirrors every node whose status is abnormal.
#pragma once

#include <vector>

#include "afx/view.h"
#include "quor_node.h"

// The status pictures of the tree (bitmap 139: nine 16-pixel images, magenta transparent): 0 and 1
// a node's own (closed, open), 2 to 8 the statuses 0 to 6.
#define IDB_QUOR_STATUS 139

class CQuorTreeView : public CTreeView {
    DECLARE_DYNCREATE(CQuorTreeView)
public:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

    // The process's health node (one reference), or NULL.
    static CQuorNode* HealthNode();
    // Recomputes the aggregate status of the item's subtree (the lowest status wins; 3 is normal).
    LONG AggregateStatus(HTREEITEM item);
    // The refresh walk (when the server's events are not available): every status-source leaf,
    // depth first, to the update thread to have its status read again, then the walk's end; nothing
    // while a walk is still open (its end-of-batch update closes it). Returns whether it started.
    bool StartRefreshWalk(CWinThread* updateThread);
    // A walk was started and its end-of-batch update has not come yet.
    bool RefreshWalkOpen() const { return m_bRefreshWalk; }
    // Deletes, depth first from `first` and its siblings, every leaf item whose node was defined to
    // have children and got none (defined, no job running on it, neither a folder, nor shown at once,
    // nor expanded on demand); an item with children is never deleted here.
    void PurgeEmptyLeaves(HTREEITEM first);
    // Sorts the children of the item (NULL: the first root item) and, before them, the children of
    // each of them, all the way down: by name (numbered names in number order) or by status first.
    void SortChildrenByName(HTREEITEM item);
    void SortChildrenByStatus(HTREEITEM item);

    int m_nBatchesEnded = 0;  // end-of-batch updates handled (diagnostics, tests)

protected:
    int OnCreate(LPCREATESTRUCT lpcs);
    void OnDestroy();
    LRESULT OnNodeMark(WPARAM wParam, LPARAM lParam);
    LRESULT OnNodeUpdate(WPARAM wParam, LPARAM lParam);
    void OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult);
    void OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult);
    DECLARE_MESSAGE_MAP()

private:
    void EndOfBatch(DWORD tick);
    void CollectStale(HTREEITEM first, DWORD tick, std::vector<HTREEITEM>& stale) const;
    void HealthEvent(CQuorNode* candidate);
    void SourceChanged(CQuorNode* node);
    HTREEITEM HealthItem();
    HTREEITEM Find(HTREEITEM first, const CString& key, bool statusKind) const;
    void Link(CQuorNode* entry, CQuorNode* source);
    void PostProgress(WPARAM steps, LPARAM resort);
    // The right pane's list window while the right pane is the list view (its items show statuses too).
    HWND ListWindow() const;
    LONG AggregateStatus(HTREEITEM item, HWND list);
    void PostSourceLeaves(HTREEITEM first, CWinThread* updateThread);
    void SortChildren(HTREEITEM item, bool byStatus);

    HIMAGELIST m_hImages = nullptr;
    bool m_bRefreshWalk = false;
};
