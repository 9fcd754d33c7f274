// The splitter bar between the panel's tree and tool list (CUdSplitterBar).
#include <algorithm>

#include "panel.h"

BOOL CUdSplitterBar::Attach(CWnd* panel, CWnd* tree, CWnd* list, UINT id) {
    m_panel = panel;
    m_tree = tree;
    m_list = list;
    tree->GetWindowRect(&m_treeRect);
    panel->ScreenToClient(&m_treeRect);
    list->GetWindowRect(&m_listRect);
    panel->ScreenToClient(&m_listRect);
    // The resource compiler makes no cursor resources: the system's west-east cursor stands for
    // the splitter cursor.
    LPCSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_SIZEWE), static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
    const CRect bar(m_treeRect.right, m_treeRect.top, m_treeRect.right + kWidth, m_treeRect.bottom);
    return CWnd::Create(cls, "", WS_CHILD | WS_VISIBLE, bar, panel, id);
}

void CUdSplitterBar::Layout(int w, int h, CSize first) {
    const int extraH = std::max(0, h - static_cast<int>(first.cy));
    const int extraW = std::max(0, w - static_cast<int>(first.cx));
    const int height = m_treeRect.Height() + extraH;
    m_tree->MoveWindow(m_treeRect.left, m_treeRect.top, m_treeRect.Width(), height);
    const int listLeft = m_treeRect.right + kWidth;
    m_list->MoveWindow(listLeft, m_listRect.top, m_listRect.right - listLeft + extraW, m_listRect.Height() + extraH);
    MoveWindow(m_treeRect.right, m_treeRect.top, kWidth, height);
}

CPoint CUdSplitterBar::InPanel(CPoint point) const {
    ClientToScreen(&point);
    m_panel->ScreenToClient(&point);
    return point;
}

void CUdSplitterBar::OnLButtonDown(UINT, CPoint point) {
    SetCapture();
    m_dragging = true;
    m_sum = 0;
    m_lastX = InPanel(point).x;
}

void CUdSplitterBar::OnMouseMove(UINT, CPoint point) {
    if (!m_dragging) return;
    const int x = InPanel(point).x;
    const int dx = x - m_lastX;
    if (dx == 0) return;
    CRect bar, panel;
    GetWindowRect(&bar);
    m_panel->ScreenToClient(&bar);
    m_panel->GetClientRect(&panel);
    const int left = bar.left + dx;
    // Only the moves applied count: a move that would bring the bar within 30 pixels of an edge
    // is dropped whole, and the pointer's place is taken as the start of the next move.
    m_lastX = x;
    if (left <= panel.left + kMargin || left >= panel.right - kMargin) return;
    SetWindowPos(nullptr, left, bar.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_sum += dx;
}

void CUdSplitterBar::OnLButtonUp(UINT, CPoint) {
    if (!m_dragging) return;
    m_dragging = false;
    ReleaseCapture();
    if (m_sum != 0) {
        m_treeRect.right += m_sum;
        m_listRect.left += m_sum;
        CRect rc;
        m_panel->GetClientRect(&rc);
        CSize first = static_cast<CUdPanelDlg*>(m_panel)->GetFirstSize();
        Layout(rc.Width(), rc.Height(), first);
    }
    m_tree->Invalidate();
    m_list->Invalidate();
    Invalidate();
}

BEGIN_MESSAGE_MAP(CUdSplitterBar, CWnd)
    ON_WM_LBUTTONDOWN()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONUP()
END_MESSAGE_MAP()
