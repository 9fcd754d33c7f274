// The container's tree view: insertion of marked nodes, the health branch (health events, status
// changes of status sources, the end of a batch and the aggregate status), the items' texts and the
// references their items hold.
#include "tree_view.h"

#include <algorithm>

#include "app.h"
#include "quor_ids.h"
#include "ui/controls/imagelist.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "update_thread.h"

IMPLEMENT_DYNCREATE(CQuorTreeView, CTreeView)

BEGIN_MESSAGE_MAP(CQuorTreeView, CTreeView)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_TREE_NODE_MARK, OnNodeMark)
    ON_MESSAGE(WM_TREE_NODE_UPDATE, OnNodeUpdate)
    ON_NOTIFY_REFLECT(TVN_DELETEITEM, OnDeleteItem)
    ON_NOTIFY_REFLECT(TVN_GETDISPINFO, OnGetDispInfo)
END_MESSAGE_MAP()

namespace {

// The health node of the process (at most one, one reference).
CQuorNode* g_healthNode = nullptr;

bool IsHealthKind(DWORD flags) { return (flags & 0x8009) == 0x8008; }
bool IsHealthEntry(DWORD flags) { return (flags & 0x8009) == 0x8000; }
bool IsStatusSource(DWORD flags) { return (flags & 0x8009) == 0x0001; }

// How bad a status is when what the health component says of a source meets what its own row says:
// non-recoverable, critical and non-critical first, then monitor, information and unknown, then OK
// and no status at all.
int Severity(LONG s) {
    if (s >= 0 && s <= 2) return s;
    return (s == 3 || s == QUOR_STATUS_UNKNOWN) ? 4 : 3;
}

// The worse of two statuses; the first on a tie.
LONG Worse(LONG first, LONG second) { return Severity(second) < Severity(first) ? second : first; }

// A status that has an entry below the health node.
bool EntryDue(LONG s) { return s != 3 && s != QUOR_STATUS_UNKNOWN; }

// What a status source's own row said at the last walk; unknown for any other node.
LONG RowStatus(const CQuorNode* node) {
    return node && IsStatusSource(node->m_dwFlags.load()) ? node->m_nRowStatus.load() : QUOR_STATUS_UNKNOWN;
}

}  // namespace

CQuorNode* CQuorTreeView::HealthNode() { return g_healthNode; }

BOOL CQuorTreeView::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style |= TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
    return CTreeView::PreCreateWindow(cs);
}

int CQuorTreeView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CTreeView::OnCreate(lpcs) == -1) return -1;
    m_hImages = ImageList_LoadImage(AfxGetResourceHandle(), MAKEINTRESOURCE(IDB_QUOR_STATUS), 16, 0, RGB(255, 0, 255),
                                    IMAGE_BITMAP, 0);
    if (m_hImages) ::SendMessage(m_hWnd, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(m_hImages));
    return 0;
}

void CQuorTreeView::OnDestroy() {
    // Marks and updates still queued for this window carry counted nodes (a job or the update thread
    // posted them before the frame closed): the window's end drops them, so their references go here.
    MSG msg;
    while (::PeekMessage(&msg, m_hWnd, WM_TREE_NODE_MARK, WM_TREE_NODE_MARK, PM_REMOVE)) {
        if (auto* parent = reinterpret_cast<CQuorNode*>(msg.wParam)) parent->Release();
        if (auto* node = reinterpret_cast<CQuorNode*>(msg.lParam)) node->Release();
    }
    while (::PeekMessage(&msg, m_hWnd, WM_TREE_NODE_UPDATE, WM_TREE_NODE_UPDATE, PM_REMOVE)) {
        if (msg.wParam != static_cast<WPARAM>(-1))
            if (auto* node = reinterpret_cast<CQuorNode*>(msg.lParam)) node->Release();
    }
    CTreeView::OnDestroy();
    if (g_healthNode) g_healthNode->Release();
    g_healthNode = nullptr;
    if (m_hImages) ImageList_Destroy(m_hImages);
    m_hImages = nullptr;
}

void CQuorTreeView::PostProgress(WPARAM steps, LPARAM resort) {
    if (CFrameWnd* frame = GetParentFrame()) frame->PostMessage(WM_FRAME_PROGRESS, steps, resort);
}

HWND CQuorTreeView::ListWindow() const {
    auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    CQuorListView* list = frame ? frame->GetListView() : nullptr;
    return list ? list->m_hWnd : nullptr;
}

// ---- insertion (1137) -----------------------------------------------------------------------------

LRESULT CQuorTreeView::OnNodeMark(WPARAM wParam, LPARAM lParam) {
    auto* parent = reinterpret_cast<CQuorNode*>(wParam);
    auto* node = reinterpret_cast<CQuorNode*>(lParam);
    const HWND tree = m_hWnd;
    const HTREEITEM parentItem = parent ? parent->m_hTreeItem : GetTreeCtrl().GetRootItem();
    if (node && parentItem) {
        CQuorNode* p = NodeOfTreeItem(tree, parentItem);
        if (p && (p->m_dwFlags.load() & NODE_FOLDER) && (p->m_dwFlags.load() & NODE_EAGER)) {
            // Such a folder collects its instances as pairs.
            p->AddPair(*node->GetFirst(0), *node->GetSecond(0));
        } else if (CQuorNode::InsertIntoTree(node, tree, parentItem, p)) {
            if (IsHealthKind(node->m_dwFlags.load())) {
                node->AddRef();
                if (g_healthNode) g_healthNode->Release();
                g_healthNode = node;
                node->m_dwFlags = (node->m_dwFlags.load() & ~static_cast<DWORD>(NODE_STATUS_SOURCE)) | 0x8008;
            }
            // A child of the item whose children the list shows joins the list at its end.
            if (parentItem == GetTreeCtrl().GetSelectedItem())
                if (const HWND list = ListWindow())
                    CQuorNode::InsertIntoList(node, list, static_cast<int>(::SendMessage(list, LVM_GETITEMCOUNT, 0, 0)));
            PostProgress(1, 0);
        }
    }
    if (parent) parent->Release();
    if (node) node->Release();
    return 0;
}

// ---- status updates (1136) ------------------------------------------------------------------------

HTREEITEM CQuorTreeView::HealthItem() {
    if (!g_healthNode) return nullptr;
    if (!g_healthNode->m_hTreeItem) CQuorNode::InsertIntoTree(g_healthNode, m_hWnd, GetTreeCtrl().GetRootItem());
    return g_healthNode->m_hTreeItem;
}

LRESULT CQuorTreeView::OnNodeUpdate(WPARAM wParam, LPARAM lParam) {
    auto* node = reinterpret_cast<CQuorNode*>(lParam);
    const bool carriesNode = wParam != static_cast<WPARAM>(-1);
    if (!g_healthNode || !HealthItem()) {
        if (carriesNode && node) node->Release();
        // Without a health branch the end of a batch still closes the refresh walk it answers;
        // else no later walk would start.
        if (!carriesNode) {
            m_bRefreshWalk = false;
            ++m_nBatchesEnded;
        }
        return 0;
    }
    if (!carriesNode) EndOfBatch(static_cast<DWORD>(lParam));
    else if (wParam == 0) HealthEvent(node);
    else SourceChanged(node);
    return 0;
}

void CQuorTreeView::Link(CQuorNode* entry, CQuorNode* source) {
    entry->m_pLinked = source;
    source->m_pLinked = entry;
}

HTREEITEM CQuorTreeView::Find(HTREEITEM first, const CString& key, bool statusKind) const {
    const HWND tree = m_hWnd;
    for (HTREEITEM item = first; item; item = GetTreeCtrl().GetNextSiblingItem(item)) {
        CQuorNode* n = NodeOfTreeItem(tree, item);
        if (!n) continue;
        if (((n->m_dwFlags.load() & 0x8008) != 0) != statusKind) continue;  // the other kind's subtree
        if (n->GetFirst(0)->CompareNoCase(key) == 0) return item;
        if (HTREEITEM found = Find(GetTreeCtrl().GetChildItem(item), key, statusKind)) return found;
    }
    return nullptr;
}

// A health detail row of the server's health component: the entry that mirrors it below the health
// node, and its source's status. A status source shows the worse of what the component says and what
// its own row said at the last walk; an entry the component no longer calls abnormal stays while the
// row does (it is the walk's from then on).
void CQuorTreeView::HealthEvent(CQuorNode* candidate) {
    if (!candidate) return;
    const HWND tree = m_hWnd;
    const HTREEITEM health = HealthItem();
    const CString key = *candidate->GetFirst(0);
    const LONG status = candidate->m_nStatus.load();
    const bool abnormal = status != 3;
    const HTREEITEM entryItem = Find(GetTreeCtrl().GetChildItem(health), key, true);
    CQuorNode* entry = NodeOfTreeItem(tree, entryItem);
    if (entry) {
        CQuorNode* source = entry->m_pLinked;
        const LONG shown = Worse(status, RowStatus(source));
        if (!EntryDue(shown)) {
            // Recovered: the entry goes and its source is normal again.
            if (source) source->SetStatus(tree, 3, ListWindow());
            GetTreeCtrl().DeleteItem(entryItem);
        } else {
            entry->m_dwBatchTick = abnormal ? candidate->m_dwBatchTick : 0;
            entry->m_nHealthStatus = abnormal ? status : QUOR_STATUS_UNKNOWN;
            entry->SetStatus(tree, shown, ListWindow());
            if (source) source->SetStatus(tree, shown, ListWindow());
        }
        candidate->Release();
        return;
    }
    CQuorNode* regular = NodeOfTreeItem(tree, Find(GetTreeCtrl().GetRootItem(), key, false));
    const LONG shown = Worse(status, RowStatus(regular));
    if (regular) regular->SetStatus(tree, shown, ListWindow());
    if (!EntryDue(shown)) {
        // Nothing abnormal to mirror.
        candidate->Release();
        return;
    }
    if (!abnormal) candidate->m_dwBatchTick = 0;
    candidate->m_nHealthStatus = abnormal ? status : QUOR_STATUS_UNKNOWN;
    candidate->m_nStatus = shown;
    if (regular) candidate->m_displayName = regular->m_displayName;
    if (CQuorNode::InsertIntoTree(candidate, tree, health) && regular) Link(candidate, regular);
    candidate->Release();
}

// A status source whose row the walk read differently: its entry below the health node, made, kept
// or dropped, and the worse of the row's and the health component's word shown on both.
void CQuorTreeView::SourceChanged(CQuorNode* node) {
    if (!node) return;
    const HWND tree = m_hWnd;
    if (node->m_hTreeItem && IsStatusSource(node->m_dwFlags.load())) {
        CQuorNode* linked = node->m_pLinked;
        const LONG s = Worse(node->m_nRowStatus.load(), linked ? linked->m_nHealthStatus : QUOR_STATUS_UNKNOWN);
        if (!EntryDue(s)) {
            if (linked && linked->m_hTreeItem) GetTreeCtrl().DeleteItem(linked->m_hTreeItem);
            AggregateStatus(g_healthNode->m_hTreeItem);
        } else {
            CQuorNode* entry = linked;
            if (!entry) {
                entry = new CQuorNode(*node, *node->m_displayName);
                entry->m_dwFlags = (entry->m_dwFlags.load() | NODE_STATUS_NODE) & ~static_cast<DWORD>(NODE_STATUS_SOURCE | NODE_HEALTH);
                entry->m_dwBatchTick = 0;  // the walk's, of no health batch
                if (CQuorNode::InsertIntoTree(entry, tree, g_healthNode->m_hTreeItem)) Link(entry, node);
                entry->Release();
                entry = node->m_pLinked;
            }
            if (entry) entry->SetStatus(tree, s, ListWindow());
            if (s < g_healthNode->m_nStatus.load()) g_healthNode->SetStatus(tree, s, ListWindow());
        }
        node->SetStatus(tree, s, ListWindow());
    }
    node->Release();
}

void CQuorTreeView::CollectStale(HTREEITEM first, DWORD tick, std::vector<HTREEITEM>& stale) const {
    for (HTREEITEM item = first; item; item = GetTreeCtrl().GetNextSiblingItem(item)) {
        if (HTREEITEM child = GetTreeCtrl().GetChildItem(item)) {
            CollectStale(child, tick, stale);
            continue;
        }
        CQuorNode* n = NodeOfTreeItem(m_hWnd, item);
        // An entry the refresh walk made for a status source (no batch tick) goes when the walk
        // reads the source normal again: a batch of the health component, which does not know the
        // sensor, leaves it.
        if (n && n->m_dwBatchTick == 0 && n->m_pLinked && IsStatusSource(n->m_pLinked->m_dwFlags.load())) continue;
        if (n && n->m_dwBatchTick != tick && !(n->m_dwFlags.load() & NODE_SHOW)) stale.push_back(item);
    }
}

void CQuorTreeView::EndOfBatch(DWORD tick) {
    const HWND tree = m_hWnd;
    const HTREEITEM health = g_healthNode->m_hTreeItem;
    if (tick) {
        // Stale entries: leaves below the health node from another batch, unless kept on purpose.
        std::vector<HTREEITEM> stale;
        CollectStale(GetTreeCtrl().GetChildItem(health), tick, stale);
        for (HTREEITEM item : stale) {
            CQuorNode* entry = NodeOfTreeItem(tree, item);
            CQuorNode* source = entry ? entry->m_pLinked : nullptr;
            if (entry && EntryDue(RowStatus(source))) {
                // The component no longer names it, its own row still calls it abnormal: the walk's.
                entry->m_dwBatchTick = 0;
                entry->m_nHealthStatus = QUOR_STATUS_UNKNOWN;
                entry->SetStatus(tree, source->m_nRowStatus.load(), ListWindow());
                source->SetStatus(tree, source->m_nRowStatus.load(), ListWindow());
                continue;
            }
            if (source) source->SetStatus(tree, 3, ListWindow());
            if (entry && GetTreeCtrl().GetSelectedItem() == item) {
                entry->SetStatus(tree, 3, ListWindow());
                if (source && source->m_hTreeItem) {
                    GetTreeCtrl().SelectItem(source->m_hTreeItem);
                    GetTreeCtrl().EnsureVisible(source->m_hTreeItem);
                }
            }
            GetTreeCtrl().DeleteItem(item);
        }
    }
    AggregateStatus(health);
    m_bRefreshWalk = false;
    ++m_nBatchesEnded;
    PostProgress(0, 1);
}

// The list window is looked up once for the whole subtree (nothing here changes the right pane);
// the handlers above look it up at each call, since a deletion or selection there can replace the pane.
LONG CQuorTreeView::AggregateStatus(HTREEITEM item) { return AggregateStatus(item, ListWindow()); }

LONG CQuorTreeView::AggregateStatus(HTREEITEM item, HWND list) {
    const HWND tree = m_hWnd;
    CQuorNode* n = NodeOfTreeItem(tree, item);
    if (!item || !n) return 3;
    const DWORD flags = n->m_dwFlags.load();
    LONG result = ((flags & NODE_DEFINED) || !IsHealthEntry(flags)) ? 3 : n->m_nStatus.load();
    for (HTREEITEM c = GetTreeCtrl().GetChildItem(item); c; c = GetTreeCtrl().GetNextSiblingItem(c))
        result = std::min(result, AggregateStatus(c, list));
    n->SetStatus(tree, result, list);
    return result;
}

bool CQuorTreeView::StartRefreshWalk(CWinThread* updateThread) {
    if (m_bRefreshWalk || !updateThread || !m_hWnd) return false;
    m_bRefreshWalk = true;
    PostSourceLeaves(GetTreeCtrl().GetRootItem(), updateThread);
    // The walk's end: the update thread answers it with the end-of-batch update that clears the flag.
    if (!updateThread->PostThreadMessage(WM_UPDATE_REFRESH_NODE, static_cast<WPARAM>(-1), 0)) m_bRefreshWalk = false;
    return true;
}

void CQuorTreeView::PurgeEmptyLeaves(HTREEITEM first) {
    for (HTREEITEM item = first; item;) {
        const HTREEITEM next = GetTreeCtrl().GetNextSiblingItem(item);
        if (HTREEITEM child = GetTreeCtrl().GetChildItem(item)) {
            PurgeEmptyLeaves(child);
        } else if (CQuorNode* n = NodeOfTreeItem(m_hWnd, item)) {
            const DWORD flags = n->m_dwFlags.load();
            // A folder expanded on demand (0x20) has had no chance to get its children yet: kept.
            if ((flags & NODE_DEFINED) && !(flags & (NODE_JOB_ACTIVE | NODE_FOLDER | NODE_SHOW | NODE_CONTROL_FOLDER)))
                GetTreeCtrl().DeleteItem(item);
        }
        item = next;
    }
}

void CQuorTreeView::SortChildrenByName(HTREEITEM item) { SortChildren(item ? item : GetTreeCtrl().GetRootItem(), false); }

void CQuorTreeView::SortChildrenByStatus(HTREEITEM item) { SortChildren(item ? item : GetTreeCtrl().GetRootItem(), true); }

void CQuorTreeView::SortChildren(HTREEITEM item, bool byStatus) {
    if (!item) return;
    for (HTREEITEM c = GetTreeCtrl().GetChildItem(item); c; c = GetTreeCtrl().GetNextSiblingItem(c)) SortChildren(c, byStatus);
    TVSORTCB sort{item, &QuorCompareItems, byStatus ? 1 : 0};
    ::SendMessage(m_hWnd, TVM_SORTCHILDRENCB, 0, reinterpret_cast<LPARAM>(&sort));
}

void CQuorTreeView::PostSourceLeaves(HTREEITEM first, CWinThread* updateThread) {
    for (HTREEITEM item = first; item; item = GetTreeCtrl().GetNextSiblingItem(item)) {
        if (HTREEITEM child = GetTreeCtrl().GetChildItem(item)) {
            PostSourceLeaves(child, updateThread);
            continue;
        }
        CQuorNode* n = NodeOfTreeItem(m_hWnd, item);
        if (!n || !IsStatusSource(n->m_dwFlags.load())) continue;
        n->AddRef();  // the message's reference
        if (!updateThread->PostThreadMessage(WM_UPDATE_REFRESH_NODE, reinterpret_cast<WPARAM>(item), reinterpret_cast<LPARAM>(n)))
            n->Release();
    }
}

// ---- the items -------------------------------------------------------------------------------------

void CQuorTreeView::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* nm = reinterpret_cast<NMTREEVIEW*>(pNMHDR);
    if (auto* node = reinterpret_cast<CQuorNode*>(nm->itemOld.lParam)) {
        if (node->m_pLinked) node->m_pLinked->m_pLinked = nullptr;
        node->m_pLinked = nullptr;
        node->m_hTreeItem = nullptr;
        node->Release();  // the item's reference
    }
    *pResult = 0;
}

void CQuorTreeView::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult) {
    auto* info = reinterpret_cast<NMTVDISPINFO*>(pNMHDR);
    auto* node = reinterpret_cast<CQuorNode*>(info->item.lParam);
    if ((info->item.mask & TVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
        const QuorText name = node ? node->m_displayName : MakeQuorText(CString());
        const size_t n = std::min(static_cast<size_t>(name->GetLength()), static_cast<size_t>(info->item.cchTextMax - 1));
        memcpy(info->item.pszText, static_cast<LPCSTR>(*name), n);
        info->item.pszText[n] = '\0';
    }
    *pResult = 0;
}
