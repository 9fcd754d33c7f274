// The container's main frame: the tree and the right pane in a splitter, the toolbar, status bar,
// LCD bar and progress bar. Its start resolves the server and names the document after it.
#include "app.h"
#include "kdxcore/kdxcore.h"
#include "console_settings.h"
#include "quor_ids.h"
#include "ui/controls/treeview.h"

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_FRAME_START, OnFrameStart)
    ON_MESSAGE(WM_FRAME_TREE_DONE, OnTreeDone)
    ON_MESSAGE(WM_FRAME_PROGRESS, OnProgress)
    ON_MESSAGE(WM_FRAME_CONNECTED, OnConnected)
    ON_MESSAGE(WM_FRAME_HOST_RESOLVED, OnHostResolved)
    ON_MESSAGE(WM_KDX_CONNECTION_LOST, OnConnectionLost)
    ON_COMMAND_RANGE(59408, 59411, OnListStyle)
    ON_UPDATE_COMMAND_UI_RANGE(59408, 59411, OnUpdateListStyle)
    ON_COMMAND(59412, OnArrange)
    ON_UPDATE_COMMAND_UI(59412, OnUpdateArrange)
    ON_COMMAND(ID_SORT_BY_NAME, OnSortByName)
    ON_COMMAND(ID_SORT_BY_STATUS, OnSortByStatus)
    ON_UPDATE_COMMAND_UI(ID_SORT_BY_NAME, OnUpdateSortByName)
    ON_UPDATE_COMMAND_UI(ID_SORT_BY_STATUS, OnUpdateSortByStatus)
    ON_UPDATE_COMMAND_UI(ID_VIEW_STATUS_BAR, OnUpdateStatusBarMenu)
    ON_COMMAND(ID_UP_ONE_LEVEL, OnUpOneLevel)
    ON_UPDATE_COMMAND_UI(ID_UP_ONE_LEVEL, OnUpdateUpOneLevel)
    ON_COMMAND(ID_VIEW_LCD, OnViewLcd)
    ON_UPDATE_COMMAND_UI(ID_VIEW_LCD, OnUpdateViewLcd)
    ON_COMMAND(ID_VIEW_REFRESH_QUOR, OnRefresh)
    ON_UPDATE_COMMAND_UI(ID_VIEW_REFRESH_QUOR, OnUpdateNeedsTree)
    ON_COMMAND(ID_VIEW_OPTIONS, OnOptions)
    ON_WM_INITMENUPOPUP()
    ON_WM_TIMER()
    ON_WM_SHOWWINDOW()
    ON_WM_SIZE()
    ON_COMMAND(ID_FRONT_PANEL, OnFrontPanel)
    ON_UPDATE_COMMAND_UI(ID_FRONT_PANEL, OnUpdateFrontPanel)
    ON_COMMAND(ID_WATCHDOG_ENABLE, OnWatchdog)
    ON_UPDATE_COMMAND_UI(ID_WATCHDOG_ENABLE, OnUpdateWatchdog)
    ON_COMMAND(ID_WATCHDOG_TIMEOUT, OnWatchdogTimeout)
    ON_UPDATE_COMMAND_UI(ID_WATCHDOG_TIMEOUT, OnUpdateWatchdogTimeout)
    ON_COMMAND(ID_RESTORE_DEFAULTS, OnRestoreDefaults)
    ON_UPDATE_COMMAND_UI(ID_RESTORE_DEFAULTS, OnUpdateRestoreDefaults)
    ON_COMMAND(ID_POWER_OFF, OnPowerOff)
    ON_COMMAND(ID_POWER_ON, OnPowerOn)
    ON_UPDATE_COMMAND_UI(ID_POWER_OFF, OnUpdatePower)
    ON_UPDATE_COMMAND_UI(ID_POWER_ON, OnUpdatePower)
    ON_COMMAND(ID_HARDWARE_RESET, OnHardwareReset)
    ON_UPDATE_COMMAND_UI(ID_HARDWARE_RESET, OnUpdateHardwareReset)
    ON_COMMAND(ID_PAGING_CONFIG, OnPagingConfig)
    ON_UPDATE_COMMAND_UI(ID_PAGING_CONFIG, OnUpdatePagingConfig)
    ON_COMMAND(ID_VIEW_MANAGING, OnViewManaging)
    ON_UPDATE_COMMAND_UI(ID_VIEW_MANAGING, OnUpdateViewManaging)
    ON_COMMAND(ID_VIEW_MANAGED, OnViewManaged)
    ON_UPDATE_COMMAND_UI(ID_VIEW_MANAGED, OnUpdateViewManaged)
    ON_COMMAND(ID_RECLAIM_ICMB, OnReclaim)
    ON_UPDATE_COMMAND_UI(ID_RECLAIM_ICMB, OnUpdateReclaim)
    ON_COMMAND(IDC_LCD_SET, OnLcdSet)
    ON_UPDATE_COMMAND_UI(IDC_LCD_SET, OnUpdateLcdSet)
END_MESSAGE_MAP()

CQuorTreeView* CMainFrame::GetTreeView() const {
    return m_wndSplitter.m_hWnd ? dynamic_cast<CQuorTreeView*>(m_wndSplitter.GetPane(0, 0)) : nullptr;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpcs) {
    // 1. The title.
    CString title;
    title.LoadString(IDS_FRAME_TITLE);
    m_strTitle = title;
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    // 2. The bars.
    if (!CreateBars()) return -1;
    // The core reports a lost server to the window active when it is first loaded: this one.
    SetActiveWindow();
    // 3. The frame's core object.
    if (FAILED(CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_ALL, IID_IKdxCore, reinterpret_cast<void**>(&m_pCore))) || !m_pCore) {
        m_pCore = nullptr;
        CString text;
        text.LoadString(IDS_NO_KDXCORE);
        AfxMessageBox(text);
        return -1;
    }
    // 4. The host console's alert library, for the contexts of a host console.
    if (EmcContext == 1 || EmcContext == 2) {
        m_hAlertLibrary = ::LoadLibrary("QALUI.DLL");
        using Initialize = int (*)();
        auto init = m_hAlertLibrary ? reinterpret_cast<Initialize>(reinterpret_cast<void*>(
                                          ::GetProcAddress(m_hAlertLibrary, "QALUIInitializeConsole")))
                                    : nullptr;
        if (!init || init() == 0) {
            if (m_hAlertLibrary) ::FreeLibrary(m_hAlertLibrary);
            m_hAlertLibrary = nullptr;
            CString text;
            text.LoadString(IDS_QAL_FAILED);
            if (AfxMessageBox(text, MB_OKCANCEL | MB_ICONWARNING) == IDCANCEL) {
                // The frame closes at once; its creation still succeeds.
                PostMessage(WM_CLOSE);
                return 0;
            }
            EmcContext = 0;
        }
    }
    // 5. The refresh interval.
    m_nRefreshInterval = ReadRefreshInterval() * 1000;
    // 6. The reverse lookup of the address.
    StartHostLookup();
    // 7. The update thread, with the tree window and this one.
    CQuorTreeView* view = GetTreeView();
    m_pUpdateThread = view ? CreateUpdateThread(view->m_hWnd, m_hWnd) : nullptr;
    if (!m_pUpdateThread) return -1;
    // 8. The start.
    PostMessage(WM_FRAME_START);
    return 0;
}

LRESULT CMainFrame::OnFrameStart(WPARAM, LPARAM) {
    CRwdQuorApp* app = QuorApp();
    // 1-6: nothing is done before the server is known; an unknown one closes the frame.
    m_bTreeDone = 0;
    m_bLcdPresent = 0;
    if (app) {
        if (CDocument* doc = GetActiveDocument()) doc->SetTitle(app->m_strDisplayName);
    }
    ShowProgress(TRUE);
    if (!app || !app->ResolveServerIdentity()) {
        PostMessage(WM_CLOSE);
        return 0;
    }
    if (CDocument* doc = GetActiveDocument()) doc->SetTitle(app->m_strDisplayName);
    CQuorTreeView* view = GetTreeView();
    if (!view) return 0;
    CTreeCtrl& tree = view->GetTreeCtrl();
    tree.SelectItem(nullptr);
    tree.DeleteAllItems();
    // 5. The root, shown already; 6. the build, which it travels to with one reference.
    CQuorNode* root = CreateAndInsertNode(tree.m_hWnd, nullptr, app->m_strCurrentServerPath, "", QUOR_STATUS_UNKNOWN,
                                          app->m_strDisplayName, 0, 1);
    if (!root) return 0;
    root->m_dwFlags |= NODE_MARK_POSTED;
    tree.Expand(root->m_hTreeItem, TVE_EXPAND);
    tree.SelectItem(root->m_hTreeItem);
    root->AddRef();
    if (!m_pUpdateThread || !m_pUpdateThread->PostThreadMessage(WM_UPDATE_BUILD_TREE, 0, reinterpret_cast<LPARAM>(root)))
        root->Release();
    // 7. The background picture; 8. the LCD group; 9. the server commands.
    LoadBackground();
    m_wndProgressBar.m_wndProgress.StepIt();
    FindLcdGroup(app->m_strCurrentServerPath);
    m_wndProgressBar.m_wndProgress.StepIt();
    BindServerCommands(app->m_strCurrentServerPath);
    m_wndProgressBar.m_wndProgress.StepIt();
    return 0;
}

LRESULT CMainFrame::OnTreeDone(WPARAM, LPARAM) {
    if (CQuorTreeView* view = GetTreeView()) view->PurgeEmptyLeaves(view->GetTreeCtrl().GetRootItem());
    SortViews();
    CString ready;
    ready.LoadString(IDS_READY);
    m_wndStatusBar.SetPaneText(0, ready);
    ShowProgress(FALSE);
    m_bTreeDone = 1;
    RefreshHealth();
    // Select nothing, then the root again, so the right pane shows the root's contents.
    if (HWND tree = TreeWindow()) {
        const auto root = reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        if (root && root == reinterpret_cast<HTREEITEM>(::SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0))) {
            ::SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, 0);
            ::SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root));
        }
    }
    StartRefreshTimer(TRUE);
    return 0;
}

LRESULT CMainFrame::OnProgress(WPARAM wParam, LPARAM lParam) {
    // The range stays 0..100 with step 1: past 100 steps the bar wraps round.
    m_nProgress += static_cast<LONG>(wParam);
    for (WPARAM i = 0; i < wParam; ++i) m_wndProgressBar.m_wndProgress.StepIt();
    if (lParam) SortViews();
    return 0;
}

LRESULT CMainFrame::OnConnected(WPARAM, LPARAM lParam) {
    m_bEventsAvailable = static_cast<LONG>(lParam) >= 0 ? 1 : 0;
    StartRefreshTimer(TRUE);
    return 0;
}

LRESULT CMainFrame::OnConnectionLost(WPARAM wParam, LPARAM) {
    if (static_cast<HRESULT>(wParam) != E_KDX_CONNECTION_LOST || m_bConnectionLost) return 0;
    CloseAfterLoss();
    return 0;
}

void CMainFrame::CloseAfterLoss() {
    m_bConnectionLost = TRUE;
    StartRefreshTimer(FALSE);
    // One box in the process (a read may have shown it first); the frame closes either way.
    ShowConnectionLost();
    m_bCloseWhenIdle = TRUE;
    // The box may still be up: shown by a read further down this thread's stack, whose loop
    // dispatched what brought the loss here. It is the person's to answer; its end cancels a dialog
    // left under it.
    if (!QuorLostBoxOpen()) CancelModalAfterLoss();
}

void CMainFrame::CancelModalAfterLoss() {
    // A modal dialog still open (the loss found while it was up) is cancelled: the close waits for
    // the main loop, which its own loop would keep away.
    if (HWND popup = ::GetWindow(m_hWnd, GW_ENABLEDPOPUP); popup && popup != m_hWnd)
        ::PostMessage(popup, WM_COMMAND, IDCANCEL, 0);
}

void CMainFrame::OnClose() {
    if (m_bClosing) return;
    m_bClosing = TRUE;
    // 1. The window's placement; 3. no more refreshes.
    SavePlacement();
    m_bRefreshEnabled = 0;
    StartRefreshTimer(FALSE);
    // 4. The server commands let go of their rows (the power item whichever id it has).
    UnbindServerCommands();
    // 5. A pending lookup is cancelled.
    EndHostLookup(true);
    // 6. The update thread stops (its jobs are told too); it is waited for without limit, serving
    // this thread's apartment and paints meanwhile.
    StopUpdates();
    // 7. The tree goes (its items give their nodes back).
    CQuorTreeView* view = GetTreeView();
    if (view) {
        view->GetTreeCtrl().SelectItem(nullptr);
        view->GetTreeCtrl().DeleteAllItems();
    }
    // 8. The alert library's end.
    if (m_hAlertLibrary) {
        using Destroy = void (*)();
        if (auto destroy = reinterpret_cast<Destroy>(reinterpret_cast<void*>(::GetProcAddress(m_hAlertLibrary, "QALUIDestroyConsole"))))
            destroy();
        ::FreeLibrary(m_hAlertLibrary);
        m_hAlertLibrary = nullptr;
    }
    // 9. The messages of the frame and its windows left in the queue go, with the nodes the tree's carry.
    MSG msg;
    while (::PeekMessage(&msg, m_hWnd, 1124, 1138, PM_REMOVE)) {
        if (!view || msg.hwnd != view->m_hWnd) continue;
        if (msg.message == WM_TREE_NODE_MARK && msg.wParam) reinterpret_cast<CQuorNode*>(msg.wParam)->Release();
        if (msg.message == WM_TREE_NODE_MARK || (msg.message == WM_TREE_NODE_UPDATE && msg.wParam != static_cast<WPARAM>(-1)))
            if (auto* node = reinterpret_cast<CQuorNode*>(msg.lParam)) node->Release();
    }
    CFrameWnd::OnClose();
}

void CMainFrame::OnDestroy() {
    // A frame destroyed without its close lets go of the bound rows and the lookup too.
    StartRefreshTimer(FALSE);
    EndHostLookup(true);
    UnbindServerCommands();
    // A frame destroyed without its close still ends its update thread first.
    StopUpdates();
    if (m_pCore) m_pCore->Release();
    m_pCore = nullptr;
    CFrameWnd::OnDestroy();
}
