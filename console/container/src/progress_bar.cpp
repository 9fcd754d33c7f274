// The progress bar shown in the status bar's place while a tree is built.
#include "afx/frame.h"
#include "views.h"

BEGIN_MESSAGE_MAP(CQuorProgressBar, CControlBar)
    ON_WM_CREATE()
    ON_WM_SIZE()
    ON_WM_MOVE()
END_MESSAGE_MAP()

BOOL CQuorProgressBar::Create(CWnd* pParentWnd, DWORD dwStyle, const RECT& rect, UINT nID) {
    // WS_CHILD is added below whatever the caller passed, as the bar lives inside its parent.
    const DWORD windowStyle = SplitBarStyle(dwStyle);
    return CWnd::Create(nullptr, nullptr, windowStyle | WS_CHILD, rect, pParentWnd, nID);
}

// Returning -1 from WM_CREATE destroys the window, so Create fails as a whole if the inner control
// cannot be made.
int CQuorProgressBar::OnCreate(LPCREATESTRUCT lpcs) {
    if (CControlBar::OnCreate(lpcs) == -1) return -1;
    CRect client;
    GetClientRect(&client);
    return m_wndProgress.Create(WS_CHILD | WS_VISIBLE, client, this, 1) ? 0 : -1;
}

void CQuorProgressBar::OnSize(UINT nType, int cx, int cy) {
    CControlBar::OnSize(nType, cx, cy);
    // A size message can arrive before OnCreate has made the inner control, so its handle is
    // tested first.
    if (m_wndProgress.m_hWnd) {
        CRect client;
        GetClientRect(&client);
        m_wndProgress.MoveWindow(client);
        m_wndProgress.Invalidate();
    }
}

void CQuorProgressBar::OnMove(int x, int y) { CControlBar::OnMove(x, y); }

// A stretched axis takes the dock site's client size, the other keeps the bar's own. For an 800 x
// 600 client and a bar 20 high, a horizontal stretch gives 800 x 20. Without a dock site the frame
// size counts as 0 x 0.
CSize CQuorProgressBar::CalcFixedLayout(BOOL bStretch, BOOL bHorz) {
    CRect own, frame(0, 0, 0, 0);
    GetWindowRect(&own);
    if (m_pDockSite && m_pDockSite->m_hWnd) m_pDockSite->GetClientRect(&frame);
    CSize size;
    if (bStretch && bHorz) size.cx = frame.Width();
    else size.cx = (bHorz && own.Width() == 0) ? frame.Width() : own.Width();
    if (bStretch && !bHorz) size.cy = frame.Height();
    else size.cy = (!bHorz && own.Height() == 0) ? frame.Height() : own.Height();
    return size;
}

// The requested length is ignored; only the stretch and orientation bits of the mode matter.
CSize CQuorProgressBar::CalcDynamicLayout(int, DWORD dwMode) {
    return CalcFixedLayout((dwMode & LM_STRETCH) != 0, (dwMode & LM_HORZ) != 0);
}
