// Views: the plain view, the scroll view and the views that are a control.
#include "afx/view.h"

#include <algorithm>

#include "afx/document.h"
#include "afx/frame.h"
#include "ui/scrollbar.h"
#include "ui/services.h"

// Links a window to a document and paints it, with a scrolling variant and variants whose window
// is a system control. A view joins the document named in its creation context during OnCreate and
// leaves it at the end of OnDestroy. The initial update message ends in OnUpdate, whose
// invalidation brings OnPaint and then OnDraw. The scrolling variant stores its sizes in pixels
// but leaves the position in the window's scroll bars, so SetScrollSizes has to run before there
// is a range to scroll. The control variants leave painting to the control and hand out a wrapper
// that borrows the view's handle.
IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CScrollView, CView)
IMPLEMENT_DYNAMIC(CCtrlView, CView)
IMPLEMENT_DYNCREATE(CTreeView, CCtrlView)
IMPLEMENT_DYNCREATE(CListView, CCtrlView)

// ---- CView ----

BEGIN_MESSAGE_MAP(CView, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_PAINT()
    ON_MESSAGE(WM_INITIALUPDATE, OnInitialUpdateMessage)
END_MESSAGE_MAP()

CView::CView() : m_pDocument(nullptr) {}

// Covers a view whose document link is still set at deletion, for example one deleted without
// going through OnDestroy.
CView::~CView() {
    if (m_pDocument) m_pDocument->RemoveView(this);
}

BOOL CView::PreCreateWindow(CREATESTRUCT& cs) {
    if (!cs.lpszClass) {
        // Windows takes a system color index plus one as a class brush, which keeps index 0 apart
        // from a null brush.
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, ::LoadCursor(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
        if (!cs.lpszClass) return FALSE;
    }
    // A view's border is the sunken client edge.
    if (cs.style & WS_BORDER) {
        cs.style &= ~static_cast<LONG>(WS_BORDER);
        cs.dwExStyle |= WS_EX_CLIENTEDGE;
    }
    return TRUE;
}

int CView::OnCreate(LPCREATESTRUCT lpcs) {
    if (CWnd::OnCreate(lpcs) == -1) return -1;
    // The creation parameter must be a CCreateContext or null, because the cast cannot check it.
    // Without a current document the view is created unattached.
    auto* pContext = static_cast<CCreateContext*>(lpcs->lpCreateParams);
    if (pContext && pContext->m_pCurrentDoc) pContext->m_pCurrentDoc->AddView(this);
    return 0;
}

void CView::OnDestroy() {
    if (CFrameWnd* pFrame = GetParentFrame()) {
        // The frame must not keep a pointer to a view that is about to go.
        if (pFrame->GetActiveView() == this) pFrame->SetActiveView(nullptr, FALSE);
    }
    CWnd::OnDestroy();
    // The last view of an auto-delete document takes the document with it.
    if (m_pDocument) m_pDocument->RemoveView(this);
}

void CView::OnPaint() {
    CPaintDC dc(this);
    OnDraw(&dc);
}

LRESULT CView::OnInitialUpdateMessage(WPARAM, LPARAM) {
    OnInitialUpdate();
    return 0;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

// The default ignores sender and hint and repaints the whole client area.
void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnActivateView(BOOL bActivate, CView* pActivateView, CView*) {
    // Deactivations and notices about another view stop here, so they do not move the focus.
    if (!bActivate || pActivateView != this || !m_hWnd) return;
    // The focus comes here while the frame is the active window.
    CWnd* pTop = GetTopLevelParent();
    if (pTop && ::GetActiveWindow() == pTop->m_hWnd) SetFocus();
}

void CView::OnActivateFrame(UINT, CFrameWnd*) {}

// The view's own handlers get the command first, then the document; FALSE lets the caller try
// elsewhere.
BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
    return m_pDocument && m_pDocument->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

LRESULT CView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A click in a view makes it its frame's active view.
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
        CFrameWnd* pFrame = GetParentFrame();
        // The click still goes on to normal dispatch afterwards, so activating the view does not
        // swallow it.
        if (pFrame && pFrame->GetActiveView() != this) pFrame->SetActiveView(this);
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// Views must be allocated with new, and nothing may touch the object once its window's destruction
// or a refused PreCreateWindow has led here.
void CView::PostNcDestroy() { delete this; }

BOOL CView::PreTranslateMessage(MSG* pMsg) {
    if (!m_hWnd || pMsg->message < WM_KEYFIRST || pMsg->message > WM_KEYLAST) return FALSE;
    if (!(GetExStyle() & WS_EX_CONTROLPARENT)) return FALSE;
    if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd)) return FALSE;
    // IsDialogMessage takes every key it is given, so the frames translate theirs first.
    for (CFrameWnd* pFrame = GetParentFrame(); pFrame; pFrame = pFrame->GetParentFrame()) {
        if (pFrame->PreTranslateMessage(pMsg)) return TRUE;
    }
    return PreTranslateInput(pMsg);
}

// ---- CScrollView ----

const SIZE CScrollView::sizeDefault = {0, 0};

BEGIN_MESSAGE_MAP(CScrollView, CView)
    ON_WM_SIZE()
    ON_WM_HSCROLL()
    ON_WM_VSCROLL()
    ON_WM_PAINT()
END_MESSAGE_MAP()

CScrollView::CScrollView() : m_nMapMode(0), m_bInsideUpdate(FALSE) {}

CScrollView::~CScrollView() = default;

void CScrollView::SetScrollSizes(int nMapMode, SIZE sizeTotal, const SIZE& sizePage, const SIZE& sizeLine) {
    // Only MM_TEXT: logical units are pixels.
    m_nMapMode = nMapMode == MM_TEXT ? nMapMode : MM_TEXT;
    m_totalLog = CSize(std::max<LONG>(sizeTotal.cx, 0), std::max<LONG>(sizeTotal.cy, 0));
    m_pageSet = sizePage;
    m_lineSet = sizeLine;
    // A zero page or line falls back to a tenth: a total of 1000 gives a page of 100 and a line of
    // 10. The line is at least 1, so line scrolling still moves in a small document.
    m_pageDev = CSize(sizePage.cx ? sizePage.cx : m_totalLog.cx / 10, sizePage.cy ? sizePage.cy : m_totalLog.cy / 10);
    m_lineDev = CSize(sizeLine.cx ? sizeLine.cx : std::max<LONG>(m_pageDev.cx / 10, 1),
                      sizeLine.cy ? sizeLine.cy : std::max<LONG>(m_pageDev.cy / 10, 1));
    // Before the window exists the sizes are just stored; a later OnSize applies them.
    if (m_hWnd) UpdateBars();
}

void CScrollView::GetDeviceScrollSizes(int& nMapMode, SIZE& sizeTotal, SIZE& sizePage, SIZE& sizeLine) const {
    nMapMode = m_nMapMode;
    sizeTotal = m_totalLog;
    sizePage = m_pageDev;
    sizeLine = m_lineDev;
}

CPoint CScrollView::GetScrollPosition() const {
    const DWORD style = GetStyle();
    return CPoint((style & WS_HSCROLL) ? ::GetScrollPos(m_hWnd, SB_HORZ) : 0,
                  (style & WS_VSCROLL) ? ::GetScrollPos(m_hWnd, SB_VERT) : 0);
}

void CScrollView::UpdateBars() {
    // Showing or hiding a bar resizes the client area, and the resulting OnSize would call back in
    // here. A map mode of 0 means SetScrollSizes has not run yet.
    if (m_bInsideUpdate || !m_hWnd || m_nMapMode == 0) return;
    m_bInsideUpdate = TRUE;
    const CPoint before = GetScrollPosition();
    // The client area without bars, then the bars the total size needs in it.
    RECT rc{};
    GetClientRect(&rc);
    const DWORD style = GetStyle();
    const int barCx = ::GetSystemMetrics(SM_CXVSCROLL);
    const int barCy = ::GetSystemMetrics(SM_CYHSCROLL);
    int cx = rc.right + ((style & WS_VSCROLL) ? barCx : 0);
    int cy = rc.bottom + ((style & WS_HSCROLL) ? barCy : 0);
    BOOL needH = m_totalLog.cx > cx;
    BOOL needV = m_totalLog.cy > cy;
    // One bar can make the other necessary. With 17-pixel bars, a 300x200 area and a 310x190
    // total, the width needs a horizontal bar; that leaves 183 pixels of height, so the vertical
    // bar is needed too.
    if (needH && !needV) needV = m_totalLog.cy > cy - barCy;
    if (needV && !needH) needH = m_totalLog.cx > cx - barCx;
    if (needV) cx -= barCx;
    if (needH) cy -= barCy;

    auto set_bar = [&](int nBar, BOOL need, LONG total, int client, int pos) {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        if (need) {
            // The range is inclusive: a total of 1000 with a page of 283 can scroll to 999 - 283 +
            // 1 = 717, where the last pixel is at the edge.
            si.nMax = total - 1;
            si.nPage = static_cast<UINT>(std::max(client, 0));
            si.nPos = pos;
        }
        ::SetScrollInfo(m_hWnd, nBar, &si, TRUE);  // a range that cannot scroll hides the bar
    };
    set_bar(SB_HORZ, needH, m_totalLog.cx, cx, before.x);
    set_bar(SB_VERT, needV, m_totalLog.cy, cy, before.y);
    const CPoint after = GetScrollPosition();
    // New sizes can clamp the old position. If it drops from 100 to 40, the contents and child
    // windows shift by +60 to match.
    if (after != before) {
        ::ScrollWindowEx(m_hWnd, before.x - after.x, before.y - after.y, nullptr, nullptr, nullptr, nullptr,
                         SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    }
    m_bInsideUpdate = FALSE;
}

void CScrollView::ScrollBy(int nBar, int newPos) {
    const DWORD bit = nBar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    if (!(GetStyle() & bit)) return;
    const int old = ::GetScrollPos(m_hWnd, nBar);
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_POS;
    si.nPos = newPos;
    ::SetScrollInfo(m_hWnd, nBar, &si, TRUE);  // kept within the range by the bar
    // Reading the position back gives the clamped value, so the contents move by what the bar
    // really moved. From 100 to 130 the delta is -30, which shifts them up or left.
    const int now = ::GetScrollPos(m_hWnd, nBar);
    if (now == old) return;
    const int delta = old - now;
    ::ScrollWindowEx(m_hWnd, nBar == SB_HORZ ? delta : 0, nBar == SB_VERT ? delta : 0, nullptr, nullptr, nullptr,
                     nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
}

void CScrollView::ScrollToPosition(POINT pt) {
    ScrollBy(SB_HORZ, std::max<LONG>(pt.x, 0));
    ScrollBy(SB_VERT, std::max<LONG>(pt.y, 0));
}

namespace {

// The position a scroll request asks for, from the current one.
int requested_position(HWND hWnd, int nBar, UINT nSBCode, int line, int page) {
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    ::GetScrollInfo(hWnd, nBar, &si);
    switch (nSBCode) {
    case SB_LINEUP: return si.nPos - line;
    case SB_LINEDOWN: return si.nPos + line;
    case SB_PAGEUP: return si.nPos - page;
    case SB_PAGEDOWN: return si.nPos + page;
    case SB_TOP: return si.nMin;
    // nMax lies beyond the last reachable position when the page is larger than 1; ScrollBy lets
    // the bar clamp it.
    case SB_BOTTOM: return si.nMax;
    case SB_THUMBTRACK:
    // nTrackPos holds the full 32-bit thumb position, while the message itself carries 16 bits.
    case SB_THUMBPOSITION: return si.nTrackPos;
    default: return si.nPos;
    }
}

}  // namespace

void CScrollView::OnHScroll(UINT nSBCode, UINT, CWnd*) {
    if (nSBCode == SB_ENDSCROLL) return;
    ScrollBy(SB_HORZ, std::max(requested_position(m_hWnd, SB_HORZ, nSBCode, m_lineDev.cx, m_pageDev.cx), 0));
}

void CScrollView::OnVScroll(UINT nSBCode, UINT, CWnd*) {
    if (nSBCode == SB_ENDSCROLL) return;
    ScrollBy(SB_VERT, std::max(requested_position(m_hWnd, SB_VERT, nSBCode, m_lineDev.cy, m_pageDev.cy), 0));
}

void CScrollView::OnSize(UINT nType, int cx, int cy) {
    CView::OnSize(nType, cx, cy);
    UpdateBars();
}

void CScrollView::OnPrepareDC(CDC* pDC) {
    const CPoint pos = GetScrollPosition();
    // With a scroll position of (0, 120), something drawn at y 150 appears at client y 30.
    pDC->SetViewportOrg(-pos.x, -pos.y);
}

// Replaces the plain paint so that the origin is shifted before OnDraw, which can then use
// document coordinates.
void CScrollView::OnPaint() {
    CPaintDC dc(this);
    OnPrepareDC(&dc);
    OnDraw(&dc);
}

// ---- CCtrlView, CTreeView, CListView ----

BEGIN_MESSAGE_MAP(CCtrlView, CView)
    ON_WM_PAINT()
END_MESSAGE_MAP()

CCtrlView::CCtrlView(LPCSTR lpszClass, DWORD dwStyle) : m_strClass(lpszClass), m_dwDefaultStyle(dwStyle) {}

CCtrlView::~CCtrlView() = default;

BOOL CCtrlView::PreCreateWindow(CREATESTRUCT& cs) {
    // Set before the base call, which registers a default class when it finds none.
    cs.lpszClass = m_strClass;
    cs.style |= static_cast<LONG>(m_dwDefaultStyle);
    return CView::PreCreateWindow(cs);
}

// OnPaint below does not call this, so there is nothing to draw here.
void CCtrlView::OnDraw(CDC*) {}

void CCtrlView::OnPaint() { Default(); }  // the control paints itself

CTreeView::CTreeView() : CCtrlView(WC_TREEVIEW, AFX_WS_DEFAULT_VIEW) {}

// The wrapper merely borrowed the handle; clearing it leaves the member's own destructor nothing
// to detach.
CTreeView::~CTreeView() { m_ctrl.m_hWnd = nullptr; }

// The handle is written directly rather than through Attach, because the view itself is the object
// mapped to this window. It is refreshed on each call, so a call before creation yields a control
// with a null handle.
CTreeCtrl& CTreeView::GetTreeCtrl() const {
    m_ctrl.m_hWnd = m_hWnd;
    return m_ctrl;
}

CListView::CListView() : CCtrlView(WC_LISTVIEW, AFX_WS_DEFAULT_VIEW) {}

CListView::~CListView() { m_ctrl.m_hWnd = nullptr; }

CListCtrl& CListView::GetListCtrl() const {
    m_ctrl.m_hWnd = m_hWnd;
    return m_ctrl;
}
