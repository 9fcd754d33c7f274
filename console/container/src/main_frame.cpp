// The container's main frame: one tree view and a status bar. Its start resolves the server and
// names the document after it; the tree build and the frame's other furniture come with part 2.
#include "app.h"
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
    if (CQuorTreeView* view = GetTreeView()) view->GetTreeCtrl().DeleteAllItems();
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
    // 9. The frame's own messages left in the queue go (with what they carry).
    MSG msg;
    while (::PeekMessage(&msg, m_hWnd, 1124, 1138, PM_REMOVE)) {
    }
    CFrameWnd::OnClose();
}

void CMainFrame::OnDestroy() {
    if (m_pCore) m_pCore->Release();
    m_pCore = nullptr;
    CFrameWnd::OnDestroy();
}
