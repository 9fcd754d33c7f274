// The container's list view: the selected node's children with their status images, sorted by the
// frame's order; a click on an item drills down to its node in the tree.
#include "app.h"
#include "quor_ids.h"
#include "ui/controls/listview.h"
#include "views.h"

// Shows nodes as list rows, each row's lParam being a CQuorNode whose reference is given back when
// the row is deleted. The text is fetched from the node on demand, so a changed display name shows
// at the next repaint. Each node also keeps its row number in m_nListIndex, which has to be
// renewed after every sort and becomes -1 on removal. A click only moves the tree's selection.
// When the frame supplies a background picture, the view paints that instead of the rows.
IMPLEMENT_DYNCREATE(CQuorListView, CListView)

BEGIN_MESSAGE_MAP(CQuorListView, CListView)
    ON_WM_CREATE()
    ON_WM_CONTEXTMENU()
    ON_WM_PAINT()
    ON_WM_ERASEBKGND()
    ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
    ON_NOTIFY_REFLECT(LVN_GETDISPINFO, OnGetDispInfo)
    ON_NOTIFY_REFLECT(LVN_DELETEITEM, OnDeleteItem)
END_MESSAGE_MAP()

void QuorCopyText(const CString& text, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    int n = text.GetLength();
    if (n > size - 1) {
        // One byte is kept for the terminator, then the cut backs up so that it never splits a
        // UTF-8 character. "aé" is 61 C3 A9; with size 3, n starts at 2, where A9 is a
        // continuation byte, so n drops to 1 and only "a" is copied.
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(buffer, static_cast<LPCSTR>(text), static_cast<size_t>(n));
    buffer[n] = '\0';
}

BOOL CQuorListView::PreCreateWindow(CREATESTRUCT& cs) {
    // The view owns its image lists (the control only shows them).
    cs.style |= LVS_SHAREIMAGELISTS;
    return CListView::PreCreateWindow(cs);
}

int CQuorListView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CListView::OnCreate(lpcs) == -1) return -1;
    // Magenta is the mask colour: pixels of it are drawn transparent.
    m_imagesLarge.Create(IDB_LARGE_IMAGES, 32, 0, RGB(255, 0, 255));
    m_imagesSmall.Create(IDB_SMALL_IMAGES, 16, 0, RGB(255, 0, 255));
    SendMessage(LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(m_imagesLarge.GetSafeHandle()));
    SendMessage(LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(m_imagesSmall.GetSafeHandle()));
    CString name;
    name.LoadString(IDS_COL_NAME);
    CRect client;
    GetClientRect(&client);
    LVCOLUMN col{};
    col.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    col.fmt = LVCFMT_LEFT;
    // The client area can still be empty during creation; the width asked for in the create
    // structure then stands in.
    col.cx = client.Width() > 0 ? client.Width() : lpcs->cx;
    col.pszText = const_cast<LPSTR>(static_cast<LPCSTR>(name));
    SendMessage(LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col));
    return 0;
}

DWORD CQuorListView::StyleBits(int style) {
    switch (style) {
    case 0: return LVS_ICON;
    case 1: return LVS_REPORT;
    case 2: return LVS_SMALLICON;
    default: return LVS_LIST;
    }
}

// The view type is a field of several bits, not separate flags, and LVS_ICON is 0. So the whole
// field is compared and replaced under LVS_TYPEMASK, leaving the other style bits alone.
void CQuorListView::SetListStyle(int style) {
    const DWORD bits = StyleBits(style);
    const DWORD now = static_cast<DWORD>(::GetWindowLongPtr(m_hWnd, GWL_STYLE));
    if ((now & LVS_TYPEMASK) == bits) return;
    ::SetWindowLongPtr(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>((now & ~static_cast<DWORD>(LVS_TYPEMASK)) | bits));
}

// Writes each row's present position into its node. Rows that cannot be read or carry no node are
// passed over.
void QuorReindexList(HWND list) {
    const int n = static_cast<int>(::SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
        LVITEM item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        if (::SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) && item.lParam)
            reinterpret_cast<CQuorNode*>(item.lParam)->m_nListIndex = i;
    }
}

void CQuorListView::ReindexNodes() { QuorReindexList(m_hWnd); }

// The control hands the comparison two rows' lParam values, here nodes, plus the 1 or 0 given as
// the order. Sorting moves rows without telling the nodes, so their indexes are stale until
// ReindexNodes has run.
void CQuorListView::Sort(bool byStatus) {
    SendMessage(LVM_SORTITEMS, byStatus ? 1 : 0, reinterpret_cast<LPARAM>(&QuorCompareItems));
    ReindexNodes();
}

void CQuorListView::OnContextMenu(CWnd*, CPoint point) {
    if (point.x == -1 && point.y == -1) {  // from the keyboard: at the list's corner
        point = CPoint(4, 4);
        ClientToScreen(&point);
    }
    if (CFrameWnd* frame = GetParentFrame()) frame->ActivateFrame();
    // The resource loads as a menu bar, which cannot be tracked itself; its first submenu is the
    // popup, and destroying the bar destroys that too.
    HMENU menu = ::LoadMenu(AfxFindResourceHandle(MAKEINTRESOURCE(IDR_LIST_CONTEXT), RT_MENU), MAKEINTRESOURCE(IDR_LIST_CONTEXT));
    if (!menu) return;
    // The main window owns the popup: its command-UI pass sets the radio marks, it takes the choice.
    CWnd* main = AfxGetMainWnd();
    ::TrackPopupMenu(::GetSubMenu(menu, 0), TPM_RIGHTBUTTON, point.x, point.y, 0, main ? main->m_hWnd : m_hWnd, nullptr);
    ::DestroyMenu(menu);
}

// Null means there is no picture, or the parent is not the main frame; the list then paints
// itself.
HBITMAP CQuorListView::Background(SIZE* size) const {
    auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    return frame ? frame->BackgroundToShow(size) : nullptr;
}

BOOL CQuorListView::OnEraseBkgnd(CDC* pDC) {
    // TRUE reports the erasing as done; OnPaint fills the whole client area itself, so erasing
    // here too would only flicker.
    if (Background(nullptr)) return TRUE;  // the picture is all that is painted
    return static_cast<BOOL>(Default());
    (void)pDC;
}

void CQuorListView::OnPaint() {
    SIZE size{};
    HBITMAP picture = Background(&size);
    if (!picture) {
        // Has to come before any BeginPaint: the control's own painting calls it, and would find
        // the update region already emptied.
        Default();
        return;
    }
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(m_hWnd, &ps);
    CRect client;
    GetClientRect(&client);
    ::FillRect(dc, &client, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    // Centred; each coordinate rounded toward zero, never negative.
    int left = (client.Width() - size.cx) / 2, top = (client.Height() - size.cy) / 2;
    // A picture 400 wide in a client 301 wide gives -99 / 2 = -49, which becomes 0: it shows from
    // its left edge and is cut off at the right.
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    HDC mem = ::CreateCompatibleDC(dc);
    // The bitmap that was selected before is put back ahead of DeleteDC, so the picture is no
    // longer held by the DC. The picture itself is not deleted here.
    HGDIOBJ old = ::SelectObject(mem, picture);
    ::BitBlt(dc, left, top, size.cx, size.cy, mem, 0, 0, SRCCOPY);
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    ::EndPaint(m_hWnd, &ps);
}

void CQuorListView::OnClick(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* act = reinterpret_cast<NMITEMACTIVATE*>(pNMHDR);
    LVHITTESTINFO hit{};
    hit.pt = act->ptAction;
    // The row is found from the click's client coordinates, and the node then from the row's
    // lParam.
    const int index = static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (index < 0 || !(hit.flags & LVHT_ONITEM)) return;  // empty space
    LVITEM item{};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    if (!SendMessage(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) || !item.lParam) return;
    auto* node = reinterpret_cast<CQuorNode*>(item.lParam);
    auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    HWND tree = frame ? frame->TreeWindow() : nullptr;
    // A node without a tree item has nowhere to drill down to, so the click does nothing.
    if (!tree || !node->m_hTreeItem) return;
    // The selection replaces this pane: nothing of the view is touched after the call.
    ::SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node->m_hTreeItem));
}

void CQuorListView::OnGetDispInfo(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* info = reinterpret_cast<NMLVDISPINFO*>(pNMHDR);
    // Only text is supplied; requests for other parts of the item are left unanswered.
    if (!(info->item.mask & LVIF_TEXT) || !info->item.lParam) return;
    auto* node = reinterpret_cast<CQuorNode*>(info->item.lParam);
    const QuorText name = node->m_displayName;
    // Copies into the control's own buffer, cut to cchTextMax; a node without a display name gives
    // an empty text.
    QuorCopyText(name ? *name : CString(), info->item.pszText, info->item.cchTextMax);
}

void CQuorListView::OnDeleteItem(NMHDR* pNMHDR, LRESULT* pResult) {
    *pResult = 0;
    auto* nm = reinterpret_cast<NMLISTVIEW*>(pNMHDR);
    if (!nm->lParam) return;
    auto* node = reinterpret_cast<CQuorNode*>(nm->lParam);
    // Marks the node as no longer in the list. This must precede Release, which may free the node
    // if the row held the last reference.
    node->m_nListIndex = -1;
    node->Release();
}
