// The panel's menu-bar buttons (CUdMenuBar).
#include "panel.h"
#include "resource.h"
#include "ui/services.h"

BOOL CUdMenuBar::Create(CWnd* panel, UINT menuId, UINT ctrlId, const CString& title, const RECT& rect) {
    m_panel = panel;
    m_menuId = menuId;
    m_title = title;
    // Loaded before the window is made, so a missing menu resource fails without leaving a window
    // behind.
    if (!m_menu.LoadMenu(menuId)) return FALSE;
    // The class has no background brush; OnPaint fills the whole client area itself.
    LPCSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW));
    return CWnd::Create(cls, title, WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect, panel, ctrlId);
}

// The resource is a menu bar whose first entry is the pop-up. The handle still belongs to m_menu
// and must not be destroyed by callers.
HMENU CUdMenuBar::GetPopup() const { return ::GetSubMenu(m_menu.GetSafeHmenu(), 0); }

// The panel sets the items' states first (sent, so they are in place when the pop-up shows).
void CUdMenuBar::Open() {
    HMENU popup = GetPopup();
    if (!popup || !m_panel) return;
    m_panel->SendMessage(WM_UD_UPDATE_MENUS, m_menuId, reinterpret_cast<LPARAM>(popup));
    CRect rc;
    GetClientRect(&rc);
    // TrackPopupMenu wants screen coordinates; the menu hangs from the button's lower left corner,
    // and its commands go to the panel as owner.
    ClientToScreen(&rc);
    ::TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN, rc.left, rc.bottom, 0, m_panel->GetSafeHwnd(), nullptr);
}

void CUdMenuBar::OnLButtonDown(UINT, CPoint) { Open(); }

void CUdMenuBar::OnKeyDown(UINT nChar, UINT, UINT) {
    if (nChar == VK_SPACE) Open();
    else Default();
}

void CUdMenuBar::OnPaint() {
    CPaintDC dc(this);
    CRect rc;
    GetClientRect(&rc);
    dc.FillSolidRect(&rc, GetSysColor(COLOR_BTNFACE));
    dc.Draw3dRect(&rc, RGB(255, 255, 255), RGB(0, 0, 0));
    CBrush black;
    black.CreateSolidBrush(RGB(0, 0, 0));
    CBrush* oldBrush = dc.SelectObject(&black);
    // For an 80 by 23 button the points are (68,9), (74,9) and (71,12), a small arrow pointing
    // down.
    const POINT triangle[3] = {{rc.right - 12, rc.bottom - 14}, {rc.right - 6, rc.bottom - 14}, {rc.right - 9, rc.bottom - 11}};
    dc.Polygon(triangle, 3);
    // The brush is destroyed before the device context, so it must be deselected first; the font
    // likewise.
    dc.SelectObject(oldBrush);
    CFont font;
    font.CreatePointFont(80, "MS Sans Serif", &dc);
    CFont* oldFont = dc.SelectObject(&font);
    dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
    dc.SetBkMode(TRANSPARENT);
    dc.TextOut(rc.left + 15, rc.top + 5, m_title);
    dc.SelectObject(oldFont);
}

BEGIN_MESSAGE_MAP(CUdMenuBar, CWnd)
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()
