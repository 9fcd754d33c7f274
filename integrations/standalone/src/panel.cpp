// The panel CUdPanelDlg: creation as the control's child, the menu buttons, the server tree's root
// and folders, the layout on WM_SIZE, mouse presses passed to the control window, and the menu
// enabling before a pop-up shows.
#include "panel.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text_case.h"
#include "dialogs.h"
#include "launch.h"
#include "resource.h"
#include "settings.h"
#include "ui/services.h"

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

// The tools are loaded with the panel (the first panel of the process loads them).
CUdPanelDlg::CUdPanelDlg() : CDialog(IDD_UD_PANEL), m_shared(ud::AcquireShared()), m_rmx(ud::FindRmxConsole()) {
    m_rmxInstalled = m_rmx.installed;
}

CUdPanelDlg::~CUdPanelDlg() {
    ud::RemoveListener(this);
    ud::ReleaseShared();
}

BOOL CUdPanelDlg::CreatePanel(CWnd* control) {
    m_control = control;
    return Create(IDD_UD_PANEL, control);
}

BOOL CUdPanelDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    ud::AddListener(this);
    m_busyCursor = LoadCursor(nullptr, IDC_APPSTARTING);
    m_tree.SubclassDlgItem(IDC_UD_SERVER_TREE, this);
    m_tools.SubclassDlgItem(IDC_UD_TOOL_LIST, this);
    m_splitter.Attach(this, &m_tree, &m_tools, IDC_UD_SPLITTER);
    for (int i = 0; i < 4; ++i)
        m_menus[i].Create(this, kMenuButtons[i].menu, kMenuButtons[i].id, LoadText(kMenuButtons[i].title),
                          kMenuButtons[i].rect);
    MakeImageLists();
    FillServerTree();
    ApplyListStyle();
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
    const UINT names[4] = {IDS_UD_NT_SERVERS, IDS_UD_NETWARE_SERVERS, IDS_UD_UNIX_SERVERS, IDS_UD_UNKNOWN_SERVERS};
    for (int i = 0; i < 4; ++i) m_folders[i] = m_tree.InsertItem(LoadText(names[i]), 2, 3, m_root);
    // Each server goes in at its sorted place; handed over in that order (stable, so that equal texts
    // keep the list's order, as sorted inserts keep it), each place is after the last sibling.
    std::vector<std::pair<std::string, ud::ServerRecord*>> shown;
    for (auto& server : m_shared.servers)
        if (Shows(*server)) shown.emplace_back(server->DisplayText(), server.get());
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto& a, const auto& b) { return rwd::compare_no_case(a.first, b.first) < 0; });
    for (const auto& [text, server] : shown) InsertServer(server);
    m_tree.Expand(m_root, TVE_EXPAND);
}

// With ViewAllTools any registered tool qualifies a server; otherwise a selected tool it has an
// entry of. With no registered tool no server is shown.
bool CUdPanelDlg::Shows(const ud::ServerRecord& server) const {
    for (const auto& tool : m_shared.tools.tools) {
        if (ud::TheSettings().viewAllTools) return true;
        if (tool->selected && server.toolArgs.count(tool->key)) return true;
    }
    return false;
}

// Under the folder of its type (NT 2, NetWare 3, Unix 4, unknown 1; any other type under the root),
// in sorted order.
HTREEITEM CUdPanelDlg::InsertServer(ud::ServerRecord* server) {
    HTREEITEM parent = m_root;
    switch (server->type) {
        case ud::kTypeWinNT: parent = m_folders[0]; break;
        case ud::kTypeNetWare: parent = m_folders[1]; break;
        case ud::kTypeUnix: parent = m_folders[2]; break;
        case ud::kTypeUnknown: parent = m_folders[3]; break;
        default: break;
    }
    const std::string text = server->DisplayText();
    TVINSERTSTRUCT ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_SORT;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    ins.item.pszText = const_cast<char*>(text.c_str());
    ins.item.iImage = 0;
    ins.item.iSelectedImage = 1;
    ins.item.lParam = reinterpret_cast<LPARAM>(server);
    return m_tree.InsertItem(&ins);
}

void CUdPanelDlg::MakeImageLists() {
    constexpr COLORREF kWhite = RGB(255, 255, 255);
    m_treeImages.Create(IDB_UD_TREE, 16, 12, kWhite);
    m_largeImages.Create(IDB_UD_TOOLS_LARGE, 32, 2, kWhite);
    m_smallImages.Create(IDB_UD_TOOLS_SMALL, 16, 2, kWhite);
    for (const auto& tool : m_shared.tools.tools) {
        tool->largeImage = tool->smallImage = 0;
        const struct {
            const std::string& path;
            CImageList& list;
            int& index;
        } icons[2] = {{tool->iconPath, m_largeImages, tool->largeImage}, {tool->smallIconPath, m_smallImages, tool->smallImage}};
        for (const auto& icon : icons) {
            if (icon.path.empty()) continue;
            CBitmap bitmap;
            if (!bitmap.Attach(ud::LoadToolBitmap(icon.path))) continue;
            const int index = icon.list.Add(&bitmap, kWhite);
            if (index >= 0) icon.index = index;
        }
    }
    m_tree.SetImageList(&m_treeImages, TVSIL_NORMAL);
    m_tools.SetImageList(&m_largeImages, LVSIL_NORMAL);
    m_tools.SetImageList(&m_smallImages, LVSIL_SMALL);
}

// Only the list's view-type bits change.
void CUdPanelDlg::ApplyListStyle() {
    const DWORD view = ud::TheSettings().toolListStyle == 3 ? LVS_SMALLICON : LVS_ICON;
    m_tools.ModifyStyle(LVS_TYPEMASK, view);
}

ud::ServerRecord* CUdPanelDlg::SelectedServer() const {
    HTREEITEM item = m_tree.GetSelectedItem();
    return item ? reinterpret_cast<ud::ServerRecord*>(m_tree.GetItemData(item)) : nullptr;
}

// The tools that apply to the selected server and are shown.
void CUdPanelDlg::FillToolList() {
    m_tools.DeleteAllItems();
    const ud::ServerRecord* server = SelectedServer();
    if (!server) return;
    const ud::Settings& settings = ud::TheSettings();
    int index = 0;
    for (const auto& tool : m_shared.tools.tools) {
        if (!server->toolArgs.count(tool->key)) continue;
        if (!settings.viewAllTools && !tool->selected) continue;
        const int image = settings.toolListStyle == 3 ? tool->smallImage : tool->largeImage;
        const int item = m_tools.InsertItem(index++, tool->name.c_str(), image);
        m_tools.SetItemData(item, reinterpret_cast<DWORD_PTR>(tool.get()));
    }
}

void CUdPanelDlg::OnTreeSelChanged(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    FillToolList();
    if (DiscoveryBusy() || m_keepStatus) return;
    HTREEITEM item = m_tree.GetSelectedItem();
    if (!item || SelectedServer()) return;
    CString format, text;
    int count = 0;
    UINT id = IDS_UD_COUNT_TOTAL;
    if (item == m_root) {
        count = static_cast<int>(m_shared.servers.size());
    } else {
        for (HTREEITEM c = m_tree.GetChildItem(item); c; c = m_tree.GetNextSiblingItem(c)) ++count;
        const UINT counts[4] = {IDS_UD_COUNT_NT, IDS_UD_COUNT_NETWARE, IDS_UD_COUNT_UNIX, IDS_UD_COUNT_UNKNOWN};
        for (int i = 0; i < 4; ++i)
            if (item == m_folders[i]) id = counts[i];
    }
    format.LoadString(id);
    text.Format(format, count);
    SetDlgItemText(IDC_UD_STATUS, text);
}

// Deletes the selected server and every record of the same server; elsewhere a double beep.
void CUdPanelDlg::OnDelete() {
    ud::ServerRecord* server = SelectedServer();
    if (!server) {
        ::Beep(512, 40);
        ::Beep(400, 80);
        return;
    }
    const ud::ServerRecord key = *server;
    m_tree.DeleteItem(m_tree.GetSelectedItem());
    auto& list = m_shared.servers;
    for (const auto& r : list)
        if (r->SameServer(key) && r.get() != server)
            if (HTREEITEM other = FindItemOf(r.get())) m_tree.DeleteItem(other);
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r->SameServer(key); }), list.end());
    CString format, text;
    format.LoadString(IDS_UD_COUNT_TOTAL);
    text.Format(format, static_cast<int>(list.size()));
    SetDlgItemText(IDC_UD_STATUS, text);
    ud::NotifyOthers(this);
}

void CUdPanelDlg::OnDeleteAll() {
    if (AfxMessageBox(IDS_UD_DELETE_ALL_QUESTION, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    m_shared.servers.clear();
    FillServerTree();
    ud::NotifyOthers(this);
}

// The list item's own tool, for the selected server.
void CUdPanelDlg::OnLaunchTool() {
    const int item = m_tools.GetNextItem(-1, LVNI_SELECTED);
    if (item < 0) return;
    const auto* tool = reinterpret_cast<const ud::UdTool*>(m_tools.GetItemData(item));
    if (!tool) {
        AfxMessageBox(IDS_UD_INTERNAL_ERROR, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    HTREEITEM selected = m_tree.GetSelectedItem();
    if (!selected) {
        AfxMessageBox(IDS_UD_SELECT_SERVER, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const ud::ServerRecord* server = SelectedServer();
    if (!server) {
        AfxMessageBox(IDS_UD_INTERNAL_ERROR, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    ud::LaunchTool(*tool, *server);
}

// The RMX console by its path. Without a path the user is asked whether to look for the program
// and picks it in the open-file dialog (kept as RMXPath); No or Cancel end there.
void CUdPanelDlg::OnLaunchRmx() {
    if (!m_rmx.installed) return;
    if (m_rmx.path.empty()) {
        if (AfxMessageBox(IDS_UD_RMX_NOT_FOUND, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
        const std::string chosen = ud::ChooseRmxPath(this);
        if (chosen.empty()) return;
        m_rmx.path = chosen;
    }
    ud::LaunchRmx(m_rmx.path);
}

void CUdPanelDlg::OnToolDblClk(NMHDR*, LRESULT* pResult) {
    *pResult = 0;
    OnLaunchTool();
}

void CUdPanelDlg::OnLargeIcons() {
    ud::TheSettings().toolListStyle = 0;
    ApplyListStyle();
    FillToolList();
}

void CUdPanelDlg::OnSmallIcons() {
    ud::TheSettings().toolListStyle = 3;
    ApplyListStyle();
    FillToolList();
}

// The Help menu's commands belong to the module's application object.
void CUdPanelDlg::OnHelpContents() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CWinApp* app = AfxGetApp()) app->OnCmdMsg(ID_UD_HELP_CONTENTS, CN_COMMAND, nullptr, nullptr);
}

void CUdPanelDlg::OnHelpAbout() {
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (CWinApp* app = AfxGetApp()) app->OnCmdMsg(ID_UD_HELP_ABOUT, CN_COMMAND, nullptr, nullptr);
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
    m_splitter.Layout(cx, cy, m_firstSize);
    const int y = h - 50;
    const int x = m_discovery.running ? 44 : 12;
    const int width = w - 60 + (m_discovery.running ? 0 : 30);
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

// The menu's items as they must be when it shows.
LRESULT CUdPanelDlg::OnUpdateMenus(WPARAM wParam, LPARAM lParam) {
    HMENU menu = reinterpret_cast<HMENU>(lParam);
    if (!menu) return 0;
    auto enable = [menu](UINT id, bool on) { ::EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    switch (wParam) {
        case IDR_UD_SERVER_MENU: {
            const bool busy = DiscoveryBusy() || m_shared.tools.tools.empty();
            enable(ID_UD_DISCOVER, !busy);
            enable(ID_UD_ADD, !busy);
            enable(ID_UD_STOP_DISCOVERY, busy);
            enable(ID_UD_DELETE, SelectedServer() != nullptr);
            enable(ID_UD_DELETE_ALL, !m_shared.servers.empty());
            break;
        }
        case IDR_UD_VIEW_MENU:
            ::CheckMenuRadioItem(menu, ID_UD_LARGE_ICONS, ID_UD_SMALL_ICONS,
                                 ud::TheSettings().toolListStyle == 0 ? ID_UD_LARGE_ICONS : ID_UD_SMALL_ICONS,
                                 MF_BYCOMMAND);
            break;
        case IDR_UD_TOOLS_MENU:
            enable(ID_UD_LAUNCH_TOOL, m_tools.GetNextItem(-1, LVNI_SELECTED) >= 0);
            enable(ID_UD_LAUNCH_RMX, m_rmxInstalled);
            break;
        default: break;
    }
    return 0;
}

BEGIN_MESSAGE_MAP(CUdPanelDlg, CDialog)
    ON_WM_SIZE()
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_MESSAGE(WM_UD_UPDATE_MENUS, OnUpdateMenus)
    ON_NOTIFY(TVN_SELCHANGED, IDC_UD_SERVER_TREE, OnTreeSelChanged)
    ON_NOTIFY(NM_DBLCLK, IDC_UD_TOOL_LIST, OnToolDblClk)
    ON_COMMAND(ID_UD_DELETE, OnDelete)
    ON_COMMAND(ID_UD_DELETE_ALL, OnDeleteAll)
    ON_COMMAND(ID_UD_LAUNCH_TOOL, OnLaunchTool)
    ON_COMMAND(ID_UD_LAUNCH_RMX, OnLaunchRmx)
    ON_COMMAND(ID_UD_LARGE_ICONS, OnLargeIcons)
    ON_COMMAND(ID_UD_SMALL_ICONS, OnSmallIcons)
    ON_COMMAND(ID_UD_HELP_CONTENTS, OnHelpContents)
    ON_COMMAND(ID_UD_HELP_ABOUT, OnHelpAbout)
    ON_COMMAND(ID_UD_DISCOVER, OnDiscover)
    ON_COMMAND(ID_UD_ADD, OnAdd)
    ON_COMMAND(ID_UD_STOP_DISCOVERY, OnStopDiscovery)
    ON_COMMAND(ID_UD_OPTIONS, OnOptions)
    ON_WM_TIMER()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_UD_SERVER_FOUND, OnServerFound)
    ON_MESSAGE(WM_UD_SERVER_SILENT, OnServerSilent)
END_MESSAGE_MAP()
