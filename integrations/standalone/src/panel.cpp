// The panel CUdPanelDlg: creation as the control's child, the menu buttons, the server tree's root
// and folders, the layout on WM_SIZE, mouse presses passed to the control window, and the menu
// enabling before a pop-up shows.
#include "panel.h"

#include "resource.h"
#include "settings.h"

namespace {

// The buttons' rectangles (pixels, panel coordinates), menus, ids and titles.
struct MenuButton {
    UINT menu, id, title;
    RECT rect;
};
constexpr MenuButton kMenuButtons[4] = {
    {IDR_UD_SERVER_MENU, IDC_UD_MENU_SERVER, IDS_UD_SERVER, {10, 10, 90, 33}},
    {IDR_UD_VIEW_MENU, IDC_UD_MENU_VIEW, IDS_UD_VIEW, {90, 10, 170, 33}},
    {IDR_UD_TOOLS_MENU, IDC_UD_MENU_TOOLS, IDS_UD_TOOLS, {170, 10, 250, 33}},
    {IDR_UD_HELP_MENU, IDC_UD_MENU_HELP, IDS_UD_HELP, {250, 10, 330, 33}},
};

CString LoadText(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}

}  // namespace

CUdPanelDlg::CUdPanelDlg() : CDialog(IDD_UD_PANEL) {}

BOOL CUdPanelDlg::CreatePanel(CWnd* control) {
    m_control = control;
    return Create(IDD_UD_PANEL, control);
}

BOOL CUdPanelDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_tree.SubclassDlgItem(IDC_UD_SERVER_TREE, this);
    m_tools.SubclassDlgItem(IDC_UD_TOOL_LIST, this);
    GetDlgItem(IDC_UD_SERVER_TREE)->GetWindowRect(&m_treeRect);
    ScreenToClient(&m_treeRect);
    GetDlgItem(IDC_UD_TOOL_LIST)->GetWindowRect(&m_listRect);
    ScreenToClient(&m_listRect);
    for (int i = 0; i < 4; ++i)
        m_menus[i].Create(this, kMenuButtons[i].menu, kMenuButtons[i].id, LoadText(kMenuButtons[i].title),
                          kMenuButtons[i].rect);
    FillServerTree();
    const DWORD view = ud::TheSettings().toolListStyle == 3 ? LVS_SMALLICON : LVS_ICON;
    m_tools.ModifyStyle(LVS_TYPEMASK, view);
    GetDlgItem(IDC_UD_BUSY)->ShowWindow(SW_HIDE);
    m_childrenMade = true;
    CRect rc;
    GetClientRect(&rc);
    Layout(rc.Width(), rc.Height());
    return TRUE;
}

// The root "Network" (expanded) with its four folders in this order.
void CUdPanelDlg::FillServerTree() {
    m_tree.DeleteAllItems();
    m_tools.DeleteAllItems();
    m_root = m_tree.InsertItem(LoadText(IDS_UD_NETWORK), 4, 5);
    for (UINT id : {IDS_UD_NT_SERVERS, IDS_UD_NETWARE_SERVERS, IDS_UD_UNIX_SERVERS, IDS_UD_UNKNOWN_SERVERS})
        m_tree.InsertItem(LoadText(id), 2, 3, m_root);
    m_tree.Expand(m_root, TVE_EXPAND);
}

void CUdPanelDlg::OnSize(UINT, int cx, int cy) {
    // Before the children exist the size is the template's: the first size, below which nothing
    // moves (a smaller panel is clipped).
    if (!m_childrenMade) {
        m_firstSize = CSize(cx, cy);
        return;
    }
    Layout(cx, cy);
}

void CUdPanelDlg::Layout(int cx, int cy) {
    const int w = cx > m_firstSize.cx ? cx : m_firstSize.cx;
    const int h = cy > m_firstSize.cy ? cy : m_firstSize.cy;
    const int extraW = w - m_firstSize.cx;
    const int extraH = h - m_firstSize.cy;
    m_tree.MoveWindow(m_treeRect.left, m_treeRect.top, m_treeRect.Width(), m_treeRect.Height() + extraH);
    m_tools.MoveWindow(m_treeRect.right + 5, m_listRect.top, m_listRect.right - (m_treeRect.right + 5) + extraW,
                       m_listRect.Height() + extraH);
    const int y = h - 50;
    const int x = m_discoveryRunning ? 44 : 12;
    const int width = w - 60 + (m_discoveryRunning ? 0 : 30);
    GetDlgItem(IDC_UD_STATUS)->MoveWindow(x, y, width, 40);
    GetDlgItem(IDC_UD_BUSY)->MoveWindow(10, y, 32, 32);
}

// Presses reach the control window first (without coordinates), so the container activates it.
void CUdPanelDlg::OnLButtonDown(UINT, CPoint) {
    if (m_control) m_control->SendMessage(WM_LBUTTONDOWN, 0, 0);
    Default();
}

void CUdPanelDlg::OnLButtonUp(UINT, CPoint) {
    if (m_control) m_control->SendMessage(WM_LBUTTONUP, 0, 0);
    Default();
}

LRESULT CUdPanelDlg::OnUpdateMenus(WPARAM, LPARAM) { return 0; }

BEGIN_MESSAGE_MAP(CUdPanelDlg, CDialog)
    ON_WM_SIZE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_MESSAGE(WM_UD_UPDATE_MENUS, OnUpdateMenus)
END_MESSAGE_MAP()
