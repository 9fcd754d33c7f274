// The main frame's panes and furniture: the splitter with the tree and the right pane, the bars, the
// right pane for a tree selection, the list styles and orders, the background picture, Refresh and
// Options.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "app.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "console_settings.h"
#include "dialogs.h"
#include "quor_ids.h"
#include "server_access.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"

// Builds the main window around a one-row splitter, with the tree on the left and one exchangeable
// view on the right, and keeps the right side in step with the tree. A selection change reaches
// the splitter's OnNotify, which calls ShowSelection; that swaps the pane through ReplaceRightPane
// for a control view or a list of the item's children. The list style is kept in the frame,
// because a new list view must be given it again. The timer and the Refresh command share
// RefreshTick, which does nothing until the tree is complete.
BOOL CQuorSplitter::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    const BOOL handled = CSplitterWnd::OnNotify(wParam, lParam, pResult);
    // The sender is compared with the id of pane (0, 0), so a selection change from another window
    // keeps the base class's answer.
    if (hdr && hdr->code == TVN_SELCHANGED && hdr->idFrom == static_cast<UINT_PTR>(IdFromRowCol(0, 0))) {
        auto* nm = reinterpret_cast<NMTREEVIEW*>(hdr);
        if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame())) frame->ShowSelection(nm->itemNew.hItem, nm->itemOld.hItem);
        if (pResult) *pResult = 0;
        return TRUE;
    }
    return handled;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (CWinApp* app = AfxGetApp()) {
        const CString placement = app->GetProfileString("General", "MainWindow");
        int top = 0, left = 0, bottom = 0, right = 0;
        // The text is top, left, bottom, right: "100 50 700 850" gives x 50, y 100, width 800 and
        // height 600. Missing, incomplete or inverted text leaves the default placement.
        if (!placement.IsEmpty() && sscanf(placement, "%d %d %d %d", &top, &left, &bottom, &right) == 4 && right > left &&
            bottom > top) {
            cs.x = left;
            cs.y = top;
            cs.cx = right - left;
            cs.cy = bottom - top;
        }
    }
    return CFrameWnd::PreCreateWindow(cs);
}

void CMainFrame::SavePlacement() {
    CWinApp* app = AfxGetApp();
    if (!app || !m_hWnd) return;
    CRect r;
    GetWindowRect(&r);
    CString text;
    // The order must stay the one PreCreateWindow scans.
    text.Format("%d %d %d %d", r.top, r.left, r.bottom, r.right);
    app->WriteProfileString("General", "MainWindow", text);
}

// The frame owns the library handle and the background bitmap; BackgroundToShow just lends the
// bitmap out.
CMainFrame::~CMainFrame() {
    if (m_hAlertLibrary) ::FreeLibrary(m_hAlertLibrary);
    if (m_hBackground) ::DeleteObject(m_hBackground);
}

BOOL CMainFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    if (!m_wndSplitter.CreateStatic(this, 1, 2)) return FALSE;
    // The columns are fixed: TreeWindow looks for the tree in column 0 and GetRightPane for the
    // view in column 1.
    if (!m_wndSplitter.CreateView(0, 0, RUNTIME_CLASS(CQuorTreeView), CSize(190, 100), pContext) ||
        !m_wndSplitter.CreateView(0, 1, RUNTIME_CLASS(CQuorListView), CSize(190, 100), pContext))
        return FALSE;
    if (auto* list = GetListView()) list->SetListStyle(m_nListStyle);
    return TRUE;
}

BOOL CMainFrame::CreateBars() {
    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME))
        return FALSE;
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 4)) return FALSE;
    if (!m_wndLcdBar.Create(this, IDD_LCD_BAR, CBRS_BOTTOM, IDW_LCD_BAR)) return FALSE;
    // As high as the status bar, the frame's width once docked; not visible until a build starts.
    const int statusHeight = m_wndStatusBar.CalcFixedLayout(FALSE, TRUE).cy;
    if (!m_wndProgressBar.Create(this, CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP | CBRS_SIZE_FIXED, CRect(0, 0, 0, statusHeight),
                                 IDW_PROGRESS_BAR))
        return FALSE;
    m_wndProgressBar.m_wndProgress.SetStep(1);
    // Laid out next to the status bar (bars lay out in their window order): in its place, below the
    // LCD bar.
    ::SetWindowPos(m_wndProgressBar.m_hWnd, m_wndStatusBar.m_hWnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The frame must allow docking on a side before a bar can be docked there, so these calls come
    // ahead of DockControlBar.
    EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
    m_wndToolBar.EnableDocking(CBRS_ALIGN_TOP);
    m_wndLcdBar.EnableDocking(CBRS_ALIGN_BOTTOM);
    m_wndProgressBar.EnableDocking(CBRS_ALIGN_BOTTOM);
    DockControlBar(&m_wndToolBar, AFX_IDW_DOCKBAR_TOP);
    DockControlBar(&m_wndLcdBar, AFX_IDW_DOCKBAR_BOTTOM);
    DockControlBar(&m_wndProgressBar, AFX_IDW_DOCKBAR_BOTTOM);
    return TRUE;
}

// Null until the splitter's window exists, and callers test for it.
HWND CMainFrame::TreeWindow() const {
    CWnd* tree = m_wndSplitter.m_hWnd ? m_wndSplitter.GetPane(0, 0) : nullptr;
    return tree ? tree->m_hWnd : nullptr;
}

CWnd* CMainFrame::GetRightPane() const { return m_wndSplitter.m_hWnd ? m_wndSplitter.GetPane(0, 1) : nullptr; }
// The cast tells what the right pane holds now: this and GetControlView give null for another kind
// of view or an empty pane.
CQuorListView* CMainFrame::GetListView() const { return dynamic_cast<CQuorListView*>(GetRightPane()); }
CQuorControlView* CMainFrame::GetControlView() const { return dynamic_cast<CQuorControlView*>(GetRightPane()); }

// Deletes the right view and creates one of the given class in its place, with the same size; a
// null class just empties the pane. The result is TRUE even when the creation fails, so a caller
// must ask GetListView or GetControlView what is there. Pointers to the former view are dead after
// the call.
BOOL CMainFrame::ReplaceRightPane(CRuntimeClass* pViewClass, const CLSID* pClsid) {
    CWnd* old = GetRightPane();
    CDocument* doc = GetActiveDocument();
    CRect rect(0, 0, 190, 100);
    // Noted before the old view goes, since the new one takes over the activation on this ground.
    const bool wasActive = old && (GetActiveView() == old || GetActiveView() == nullptr);
    if (old) {
        old->GetWindowRect(&rect);
        m_wndSplitter.ScreenToClient(&rect);
        // The view's own document is preferred, because GetActiveDocument finds one through the
        // active view and there may be none.
        if (auto* view = dynamic_cast<CView*>(old); view && view->GetDocument()) doc = view->GetDocument();
        const BOOL autoDelete = doc ? doc->m_bAutoDelete : FALSE;
        // A document with this flag set deletes itself when its last view goes; it must outlive
        // the moment between the two views. The former setting is put back afterwards.
        if (doc) doc->m_bAutoDelete = FALSE;
        // The frame must not keep a pointer to the view that is about to be deleted.
        if (GetActiveView() == old) SetActiveView(nullptr);
        m_wndSplitter.DeleteView(0, 1);
        if (doc) doc->m_bAutoDelete = autoDelete;
    }
    if (!pViewClass) return TRUE;
    CQuorCreateContext context;
    context.m_pNewViewClass = pViewClass;
    context.m_pCurrentDoc = doc;
    context.m_pCurrentFrame = this;
    // The class id is lent for the length of CreateView: the control view copies it in its
    // OnCreate. For a list it is null.
    context.m_pClsid = pClsid;
    if (!m_wndSplitter.CreateView(0, 1, pViewClass, CSize(rect.Width(), rect.Height()), &context)) return TRUE;
    CWnd* pane = GetRightPane();
    // The new view is also activated when no view is active, so that the frame has a current
    // document again.
    if (auto* view = dynamic_cast<CView*>(pane); view && (wasActive || !GetActiveView())) SetActiveView(view);
    m_wndSplitter.RecalcLayout();
    if (pane) pane->Invalidate();
    return TRUE;
}

// Gives "name@path", so a server named "srv" and the path "a|b" make "srv@a|b". The node must not
// be null; without an application object the name is empty.
CString CMainFrame::ControlInitPath(const CQuorNode* node) const {
    CRwdQuorApp* app = QuorApp();
    // Loaded once, so that the tests below judge one and the same value.
    const DWORD flags = node->m_dwFlags.load();
    CString path;
    // A folder has the current server's path, unless it is NODE_EAGER; an eager node uses its text
    // 1, other nodes their text 0.
    if ((flags & (NODE_FOLDER | NODE_CONTROL_FOLDER)) && !(flags & NODE_EAGER)) {
        path = app ? app->m_strCurrentServerPath : CString();
    } else {
        const QuorText t = node->GetFirst((flags & NODE_EAGER) ? 1 : 0);
        path = t ? *t : CString();
    }
    return (app ? app->m_fields.name : CString()) + "@" + path;
}

// Chooses the right pane for the selected item: empty without an item, a control for a node with a
// program id, else a list of the item's children. A defined node goes to the list even if it has a
// program id. OnRefresh calls this too, with the same item as new and old.
void CMainFrame::ShowSelection(HTREEITEM newItem, HTREEITEM oldItem) {
    HWND tree = TreeWindow();
    if (!newItem || !tree) {
        ReplaceRightPane(nullptr);
        return;
    }
    CQuorNode* node = NodeOfTreeItem(tree, newItem);
    if (node && node->m_pLinked && node->m_pLinked->m_hTreeItem) {
        CQuorNode* linked = node->m_pLinked;
        // An entry that just became normal handed the selection back to its source: nothing.
        if (linked->m_hTreeItem == oldItem && (linked->m_dwFlags.load() & 0x8008) && linked->m_nStatus.load() == 3) return;
        // A health entry shows its source.
        if ((node->m_dwFlags.load() & 0x8008) && !(linked->m_dwFlags.load() & 0x8008)) node = linked;
    }
    // From here node may be the linked source while newItem is still the selected entry: the
    // control follows node, the list follows newItem.
    const DWORD flags = node ? node->m_dwFlags.load() : 0;
    const QuorText progId = node ? node->GetSecond(0) : QuorText();
    const bool defined = (flags & NODE_DEFINED) && !(flags & NODE_FOLDER);
    if (node && defined && node->m_hTreeItem &&
        !::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(node->m_hTreeItem)) && m_pUpdateThread) {
        // A defined node not expanded yet is asked for first; its list fills as its children come.
        node->AddRef();  // the message's reference
        // A failed post has no receiver to give the reference back, so it is released here.
        if (!m_pUpdateThread->PostThreadMessage(WM_UPDATE_EXPAND_NODE, 1, reinterpret_cast<LPARAM>(node))) node->Release();
    }
    if (node && !defined && progId && !progId->IsEmpty()) {
        // The click is drawn before the control's calls, which a server that does not answer holds
        // up for the call's time-out; the wait cursor shows while they are out.
        ::UpdateWindow(tree);
        CWaitCursor wait;
        CLSID clsid{};
        BSTR id = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(*progId));
        const HRESULT hr = CLSIDFromProgID(id, &clsid);
        SysFreeString(id);
        // The pane has not been touched yet, so an unknown program id leaves the former view
        // standing.
        if (FAILED(hr)) {
            CString text;
            AfxFormatString1(text, IDS_CONTROL_FAILED, *progId);
            AfxMessageBox(text, MB_OK | MB_ICONERROR);
            return;
        }
        ReplaceRightPane(RUNTIME_CLASS(CQuorControlView), &clsid);
        CQuorControlView* view = GetControlView();
        // Without a view there is no InitControl to ask, so the reason comes from the last control
        // creation.
        HRESULT result = view ? S_OK : rwd::afx::last_create_control_result();
        if (view) {
            BSTR path = rwd::com::bstr_from_utf8(static_cast<LPCSTR>(ControlInitPath(node)));
            // The view is created hidden and InitControl shows it on success; after a failure the
            // pane stays without a visible control.
            result = view->InitControl(path, EmcContext);
            SysFreeString(path);
        }
        // Tested ahead of the general failure, so that a lost server does not also bring up the
        // box about a failed control.
        if (result == E_KDX_CONNECTION_LOST) {
            // The lost-connection path: one box, the frame closes once back in the main loop.
            CloseAfterLoss();
            return;
        }
        if (FAILED(result)) {
            TRACE("container: control %s failed: 0x%08X\n", static_cast<LPCSTR>(*progId), static_cast<unsigned>(result));
            CString text;
            AfxFormatString1(text, IDS_CONTROL_FAILED, *progId);
            AfxMessageBox(text, MB_OK | MB_ICONERROR);
        }
        // The tree pane is passed as the sender, which UpdateAllViews leaves out; the document's
        // other views are told.
        if (CDocument* doc = GetActiveDocument()) doc->UpdateAllViews(dynamic_cast<CView*>(m_wndSplitter.GetPane(0, 0)), 0, nullptr);
        return;
    }
    // The list case: the children of the new item, in tree order.
    ReplaceRightPane(RUNTIME_CLASS(CQuorListView));
    CQuorListView* list = GetListView();
    if (!list) return;
    // The view is new and knows nothing of the style chosen earlier.
    list->SetListStyle(m_nListStyle);
    int at = 0;
    for (auto child = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(newItem)));
         child; child = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(child)))) {
        // The position advances on a successful insertion alone: if the second of three children
        // has no node, the others get places 0 and 1, without a gap.
        if (CQuorNode* c = NodeOfTreeItem(tree, child); c && CQuorNode::InsertIntoList(c, list->m_hWnd, at) >= 0) ++at;
    }
    if (CDocument* doc = GetActiveDocument()) doc->UpdateAllViews(dynamic_cast<CView*>(m_wndSplitter.GetPane(0, 0)), 0, nullptr);
}

// Swaps the status bar and the progress bar, which share one place at the bottom. One is hidden
// before the other is shown, and the layout is computed once at the end.
void CMainFrame::ShowProgress(BOOL show) {
    if (show) {
        m_wndProgressBar.m_wndProgress.SetPos(1);
        ShowControlBar(&m_wndStatusBar, FALSE, FALSE);
        ShowControlBar(&m_wndProgressBar, TRUE, FALSE);
    } else {
        ShowControlBar(&m_wndProgressBar, FALSE, FALSE);
        ShowControlBar(&m_wndStatusBar, TRUE, FALSE);
    }
    RecalcLayout();
}

void CMainFrame::SortViews() {
    if (CQuorTreeView* tree = GetTreeView()) {
        if (m_bSortByName) tree->SortChildrenByName(nullptr);
        else tree->SortChildrenByStatus(nullptr);
    }
    // The list's argument is the reverse of the flag: true asks for the order by status.
    if (CQuorListView* list = GetListView()) list->Sort(!m_bSortByName);
}

// Gives the picture while the tree is still being built and the root, or nothing, is selected;
// otherwise null, with size left as it was. The bitmap stays the frame's, so the caller must not
// delete it.
HBITMAP CMainFrame::BackgroundToShow(SIZE* size) const {
    if (m_bTreeDone || !m_hBackground) return nullptr;
    HWND tree = TreeWindow();
    if (tree) {
        const auto selected = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        const auto root = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        if (selected && selected != root) return nullptr;
    }
    if (size) *size = m_sizeBackground;
    return m_hBackground;
}

namespace {

// The program's folder (up to its last "\" or "/").
CString ProgramFolder() {
    char path[1024] = {};
    ::GetModuleFileName(nullptr, path, sizeof path - 1);
    CString p(path);
    const int cut = std::max(p.ReverseFind('\\'), p.ReverseFind('/'));
    // The separator is kept, so a file name can be appended directly: "C:\x\y.exe" gives "C:\x\".
    return cut >= 0 ? p.Left(cut + 1) : CString();
}

bool Readable(const CString& file) {
    // Existence is not enough: the file must open for reading, which also fails while another
    // process has it open for writing.
    HANDLE h = ::CreateFile(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

}  // namespace

// Tries the sources from the most specific to the most general and loads the first usable file; if
// none is usable there is no picture and the size is 0 by 0. It may be called again, since the
// former bitmap is freed first.
void CMainFrame::LoadBackground() {
    if (m_hBackground) ::DeleteObject(m_hBackground);
    m_hBackground = nullptr;
    m_sizeBackground = CSize(0, 0);
    CRwdQuorApp* app = QuorApp();
    const CString folder = ProgramFolder();
    const CString server = app ? app->m_strCurrentServerPath : CString();
    auto* core = static_cast<IKdxCore*>(static_cast<void*>(m_pCore));
    CString file;
    auto candidate = [&](const CString& name) {
        // Once a file is found later candidates change nothing; a name that is refused or
        // unreadable lets the next source have its turn.
        if (!file.IsEmpty() || !QuorBareFileName(name) || !Readable(folder + name)) return;
        file = folder + name;
    };
    if (const CString group = QuorReadPathsValue("DisplayCustomization"); !group.IsEmpty() && core) {
        CString name;
        if (SUCCEEDED(QuorGetAttribute(core, server + "|" + group, 139, name))) candidate(name);
    }
    // With a file already found the server is not asked again.
    if (const CString group = QuorReadPathsValue("Container"); file.IsEmpty() && !group.IsEmpty() && core) {
        CString value;
        // The text names another value under Paths, whose data is the file.
        if (SUCCEEDED(QuorGetAttribute(core, server + "|" + group, 44, value)) && QuorBareFileName(value))
            candidate(QuorReadPathsValue(value));
    }
    // The last two sources need no core, so a picture can be found without a server.
    if (file.IsEmpty()) candidate(QuorReadPathsValue("Default"));
    if (file.IsEmpty()) candidate("RWDQUOR.bmp");
    if (file.IsEmpty()) return;
    // Width and height 0 without LR_DEFAULTSIZE keep the picture's own size, which is then read
    // back from the bitmap.
    m_hBackground = static_cast<HBITMAP>(::LoadImage(nullptr, file, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (m_hBackground) {
        BITMAP info{};
        ::GetObject(m_hBackground, sizeof info, &info);
        m_sizeBackground = CSize(info.bmWidth, info.bmHeight);
    }
}

// ---- View menu ----

namespace {
// Turns a menu command into the style number kept in m_nListStyle; an id not named here gives 3.
int StyleOfCommand(UINT nID) {
    switch (nID) {
    case 59409: return 0;
    case 59411: return 1;
    case 59408: return 2;
    default: return 3;
    }
}
}  // namespace

void CMainFrame::OnListStyle(UINT nID) {
    // Stored even when a control is showing, so that the next list opens in this style.
    m_nListStyle = StyleOfCommand(nID);
    if (CQuorListView* list = GetListView()) list->SetListStyle(m_nListStyle);
}

void CMainFrame::OnUpdateListStyle(CCmdUI* pCmdUI) {
    pCmdUI->Enable(GetListView() != nullptr);
    pCmdUI->SetRadio(StyleOfCommand(pCmdUI->m_nID) == m_nListStyle);
}

void CMainFrame::OnArrange() {
    if (CQuorListView* list = GetListView()) list->SendMessage(LVM_ARRANGE, LVA_SNAPTOGRID);
}

// Styles 0 and 2, from commands 59409 and 59408, are the two that can be arranged.
void CMainFrame::OnUpdateArrange(CCmdUI* pCmdUI) { pCmdUI->Enable(GetListView() && (m_nListStyle == 0 || m_nListStyle == 2)); }

void CMainFrame::OnSortByName() {
    // The choice stays in the frame, and SortViews applies it to the tree and, when one is
    // showing, to the list.
    m_bSortByName = 1;
    SortViews();
}

void CMainFrame::OnSortByStatus() {
    m_bSortByName = 0;
    SortViews();
}

void CMainFrame::OnUpdateSortByName(CCmdUI* pCmdUI) {
    // Sorting waits for the finished tree.
    pCmdUI->Enable(m_bTreeDone);
    pCmdUI->SetRadio(m_bSortByName != 0);
}

void CMainFrame::OnUpdateSortByStatus(CCmdUI* pCmdUI) {
    pCmdUI->Enable(m_bTreeDone);
    pCmdUI->SetRadio(m_bSortByName == 0);
}

void CMainFrame::OnUpdateStatusBarMenu(CCmdUI* pCmdUI) {
    // The progress bar stands in the status bar's place while the tree is built.
    if (m_wndProgressBar.IsVisible()) {
        // Showing the status bar now would put both bars on the screen, so the command is disabled
        // and just reports the present state.
        pCmdUI->Enable(FALSE);
        pCmdUI->SetCheck(m_wndStatusBar.IsVisible());
        return;
    }
    OnUpdateControlBarMenu(pCmdUI);
}

void CMainFrame::OnUpOneLevel() {
    HWND tree = TreeWindow();
    if (!tree) return;
    const auto selected = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!selected) return;
    const auto parent = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(selected)));
    // Selecting through the tree sends TVN_SELCHANGED, so the right pane follows by the ordinary
    // path; at the root there is no parent and nothing happens.
    if (parent) ::SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(parent));
}

void CMainFrame::OnUpdateUpOneLevel(CCmdUI* pCmdUI) {
    HWND tree = TreeWindow();
    const auto selected = tree ? reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
    pCmdUI->Enable(selected && ::SendMessage(tree, TVM_GETNEXTITEM, TVGN_PARENT, reinterpret_cast<LPARAM>(selected)));
}

void CMainFrame::OnViewLcd() { ShowControlBar(&m_wndLcdBar, !m_wndLcdBar.IsVisible(), FALSE); }

void CMainFrame::OnUpdateViewLcd(CCmdUI* pCmdUI) {
    pCmdUI->Enable(m_bLcdPresent);
    pCmdUI->SetCheck(m_wndLcdBar.IsVisible());
}

void CMainFrame::OnUpdateNeedsTree(CCmdUI* pCmdUI) { pCmdUI->Enable(m_bTreeDone); }

// Stops the running timer first in either case, so there is never a second one and a changed
// interval takes effect. TRUE starts it again if refresh is enabled; the result says whether a
// timer is running.
BOOL CMainFrame::StartRefreshTimer(BOOL on) {
    if (m_nTimer) KillTimer(m_nTimer);
    m_nTimer = 0;
    if (on && m_bRefreshEnabled) m_nTimer = SetTimer(1, static_cast<UINT>(m_nRefreshInterval), nullptr);
    return m_nTimer != 0;
}

// The health shown again: the tree view walks its status sources (a sensor's own status is read
// from its row: the server's health events say only what its health component holds, and a
// crossing on the baseboard changes nothing there); with the server's events the update thread also
// reads the health detail rows as at an event.
void CMainFrame::RefreshHealth() {
    // Both steps go through the update thread, so without it there is nothing to do.
    if (!m_pUpdateThread) return;
    if (CQuorTreeView* tree = GetTreeView()) tree->StartRefreshWalk(m_pUpdateThread);
    if (m_bEventsAvailable) m_pUpdateThread->PostThreadMessage(WM_UPDATE_SERVER_EVENT, 0, 0);
}

void CMainFrame::RefreshTick() {
    if (!m_bTreeDone) return;
    CQuorTreeView* tree = GetTreeView();
    // While the window shows, the status sources are read again, events or not; the keep-alive
    // runs when the server's events are available (nothing else of this thread asks the server
    // then) and whenever no walk started.
    const bool walked = m_bWindowVisible && !m_bConnectionLost && m_pUpdateThread && tree && tree->StartRefreshWalk(m_pUpdateThread);
    // With a walk started and no server events the call is skipped, as the walk itself asks the
    // server. After a known loss it is skipped too.
    if ((!walked || m_bEventsAvailable) && !QuorConnectionLost() && Core()) {
        // The keep-alive: a lost server shows itself here when events would not say so.
        CRwdQuorApp* app = QuorApp();
        BSTR path = rwd::com::bstr_from_utf8(app ? static_cast<LPCSTR>(app->m_strLocalServerPath) : "");
        BSTR language = nullptr;
        // The answer is not used: the call is made for the contact with the server, and the text
        // is just freed.
        Core()->GetDMILanguage(path, &language);
        SysFreeString(language);
        SysFreeString(path);
    }
    if (m_bLcdPresent) RefreshLcdText();
}

void CMainFrame::OnTimer(UINT_PTR nIDEvent) {
    // Id 1 is the one StartRefreshTimer sets; other timers belong to the base class.
    if (nIDEvent == 1) RefreshTick();
    else CFrameWnd::OnTimer(nIDEvent);
}

void CMainFrame::OnShowWindow(BOOL bShow, UINT nStatus) {
    CFrameWnd::OnShowWindow(bShow, nStatus);
    m_bWindowVisible = bShow ? 1 : 0;
}

void CMainFrame::OnSize(UINT nType, int cx, int cy) {
    CFrameWnd::OnSize(nType, cx, cy);
    // A minimised window counts as hidden, so RefreshTick starts no walk for it. Other size types
    // leave the flag alone.
    if (nType == SIZE_MINIMIZED) m_bWindowVisible = 0;
    else if (nType == SIZE_RESTORED || nType == SIZE_MAXIMIZED) m_bWindowVisible = 1;
}

void CMainFrame::OnRefresh() {
    CWaitCursor wait;  // the control's and the LCD's reads are this thread's
    // Stopped for the length of the refresh and started again below, so the next tick comes a full
    // interval later.
    StartRefreshTimer(FALSE);
    // The list again (the selection once more), or the control now and 2.5 s later.
    if (GetListView()) {
        if (HWND tree = TreeWindow()) {
            const auto selected = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
            ShowSelection(selected, selected);
        }
    } else if (CQuorControlView* view = GetControlView()) {
        view->RefreshControl(0);
        view->RefreshControl(2500);
    }
    StartRefreshTimer(TRUE);
    RefreshLcdText();
    RefreshHealth();
    // The first tick is run at once instead of after the interval.
    RefreshTick();
}

void CMainFrame::OnOptions() {
    COptionsDlg dlg(this, m_bRefreshEnabled);
    if (dlg.DoModal() != IDOK) return;
    m_bRefreshEnabled = dlg.m_bRefreshEnabled;
    // Read from the registry, not from the dialog, and turned into the timer's milliseconds: 10
    // becomes 10000. The largest accepted value, 3600, gives 3600000.
    m_nRefreshInterval = ReadRefreshInterval() * 1000;
    // Restarts the timer, which puts the new settings into force.
    OnRefresh();
}
