// The container's main frame: one tree view and a status bar. Its start resolves the server and
// names the document after it; the tree build and the frame's other furniture come with part 2.
#include "app.h"
#include "automation/msg_wait.h"
#include "kdxcore/kdxcore.h"
#include "quor_ids.h"

IMPLEMENT_DYNCREATE(CMainFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_CLOSE()
    ON_MESSAGE(WM_FRAME_START, OnFrameStart)
    ON_MESSAGE(WM_FRAME_TREE_DONE, OnTreeDone)
    ON_MESSAGE(WM_FRAME_PROGRESS, OnProgress)
    ON_MESSAGE(WM_FRAME_CONNECTED, OnConnected)
    ON_MESSAGE(WM_KDX_CONNECTION_LOST, OnConnectionLost)
END_MESSAGE_MAP()

CQuorTreeView* CMainFrame::GetTreeView() const {
    return dynamic_cast<CQuorTreeView*>(GetDlgItem(AFX_IDW_PANE_FIRST));
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpcs) {
    // 1. The title.
    CString title;
    title.LoadString(IDS_FRAME_TITLE);
    m_strTitle = title;
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 4)) return -1;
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
    return 0;
}

LRESULT CMainFrame::OnTreeDone(WPARAM, LPARAM) {
    m_bTreeDone = 1;
    CString ready;
    ready.LoadString(IDS_READY);
    m_wndStatusBar.SetPaneText(0, ready);
    return 0;
}

LRESULT CMainFrame::OnProgress(WPARAM wParam, LPARAM) {
    // A stand-in for the progress bar: the steps so far in pane 0.
    m_nProgress += static_cast<LONG>(wParam);
    if (m_bTreeDone) return 0;  // "Ready" stays once the tree is done
    CString text;
    text.Format("%ld", static_cast<long>(m_nProgress));
    m_wndStatusBar.SetPaneText(0, text);
    return 0;
}

LRESULT CMainFrame::OnConnected(WPARAM, LPARAM lParam) {
    m_bEventsAvailable = static_cast<LONG>(lParam) >= 0 ? 1 : 0;
    return 0;
}

LRESULT CMainFrame::OnConnectionLost(WPARAM wParam, LPARAM) {
    if (static_cast<HRESULT>(wParam) != E_KDX_CONNECTION_LOST || m_bConnectionLost) return 0;
    m_bConnectionLost = TRUE;
    CString text;
    AfxFormatString1(text, IDS_CONNECTION_LOST, QuorApp() ? static_cast<LPCSTR>(QuorApp()->m_fields.name) : "");
    AfxMessageBox(text, MB_ICONERROR);
    PostMessage(WM_CLOSE);
    return 0;
}

void CMainFrame::OnClose() {
    if (m_bClosing) return;
    m_bClosing = TRUE;
    // 6. The update thread stops (its jobs are told too); it is waited for without limit, serving
    // this thread's apartment and paints meanwhile.
    if (m_pUpdateThread) {
        if (m_pUpdateThread->RequestStop()) MsgWaitForObject(m_pUpdateThread->m_hThread, INFINITE, TRUE);
        delete m_pUpdateThread;
        m_pUpdateThread = nullptr;
    }
    // 7. The tree goes (its items give their nodes back).
    CQuorTreeView* view = GetTreeView();
    if (view) {
        view->GetTreeCtrl().SelectItem(nullptr);
        view->GetTreeCtrl().DeleteAllItems();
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
    // A frame destroyed without its close still ends its update thread first.
    if (m_pUpdateThread) {
        if (m_pUpdateThread->RequestStop()) MsgWaitForObject(m_pUpdateThread->m_hThread, INFINITE, TRUE);
        delete m_pUpdateThread;
        m_pUpdateThread = nullptr;
    }
    if (m_pCore) m_pCore->Release();
    m_pCore = nullptr;
    CFrameWnd::OnDestroy();
}
