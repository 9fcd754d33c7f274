/*
 * Runs a one-window rack demo whose handlers note what they did in a single shared State, so that
 * a run can be checked as text. InitInstance reads the command line and opens the frame through a
 * document template; the frame then builds its splitter, views and bars. Menu and toolbar commands
 * reach the views, the document, the frame or the application by the class library's routing, and
 * update handlers copy State back to the controls in idle time. A tree selection makes the frame
 * swap its right pane while the document lives on. describe() and points() turn the live window
 * into the text that the dump files hold.
 */
#include "sdi_app.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "ui/controls/edit.h"
#include "ui/controls/listview.h"
#include "ui/controls/treeview.h"
#include "ui/scrollbar.h"
#include "ui/ui.h"

namespace sdi {

// Built on the first call and then shared by the whole process. The constructors and destructors
// below count in it, so assign a fresh State only while no frame, view or document lives, or the
// counts end below zero.
State& state() {
    static State s;
    return s;
}

// ---- the document ----

IMPLEMENT_DYNCREATE(CRackDoc, CDocument)
BEGIN_MESSAGE_MAP(CRackDoc, CDocument)
    ON_COMMAND(ID_RACK_CONNECT, OnConnect)
END_MESSAGE_MAP()
CRackDoc::CRackDoc() { ++state().docs; }
CRackDoc::~CRackDoc() { --state().docs; }
void CRackDoc::OnConnect() { state().log.push_back("document connect"); }

// ---- the tree ----

IMPLEMENT_DYNCREATE(CRackTree, CTreeView)
BEGIN_MESSAGE_MAP(CRackTree, CTreeView)
    ON_NOTIFY_REFLECT(TVN_SELCHANGED, OnSelChanged)
    ON_COMMAND(ID_VIEW_REFRESH, OnRefresh)
    ON_UPDATE_COMMAND_UI(ID_VIEW_REFRESH, OnUpdateRefresh)
END_MESSAGE_MAP()
CRackTree::CRackTree() { ++state().views; }
CRackTree::~CRackTree() { --state().views; }

// The style bits must be in cs before the base call, as the window is created from them.
// TVS_SHOWSELALWAYS keeps the selected item marked while the focus is in the right pane or a bar.
BOOL CRackTree::PreCreateWindow(CREATESTRUCT& cs) {
    cs.style |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS;
    return CTreeView::PreCreateWindow(cs);
}

void CRackTree::OnInitialUpdate() {
    CTreeCtrl& tree = GetTreeCtrl();
    // m_sensors doubles as the "already filled" mark, so a second initial update does not insert
    // the items again.
    if (m_sensors) return;
    HTREEITEM rack = tree.InsertItem("RACK-01");
    m_sensors = tree.InsertItem("Sensors", rack);
    m_console = tree.InsertItem("Console", rack);
    tree.Expand(rack, TVE_EXPAND);
}

// The notification is reflected: the tree control sends it to its parent, which hands it back to
// this view. Selecting the root item matches neither handle and leaves the right pane as it is.
void CRackTree::OnSelChanged(NMHDR* pNotify, LRESULT* pResult) {
    *pResult = 0;
    const HTREEITEM item = reinterpret_cast<NMTREEVIEW*>(pNotify)->itemNew.hItem;
    auto* frame = static_cast<CRackFrame*>(GetParentFrame());
    if (!frame) return;
    if (item == m_sensors) frame->ReplaceRightPane(RUNTIME_CLASS(CRackList));
    else if (item == m_console) frame->ReplaceRightPane(RUNTIME_CLASS(CRackConsole));
}

// ---- the list ----

IMPLEMENT_DYNCREATE(CRackList, CListView)
BEGIN_MESSAGE_MAP(CRackList, CListView)
    ON_WM_CONTEXTMENU()
    ON_COMMAND_RANGE(ID_STYLE_ICON, ID_STYLE_REPORT, OnStyle)
    ON_UPDATE_COMMAND_UI_RANGE(ID_STYLE_ICON, ID_STYLE_REPORT, OnUpdateStyle)
    ON_COMMAND(ID_VIEW_REFRESH, OnRefresh)
    ON_UPDATE_COMMAND_UI(ID_VIEW_REFRESH, OnUpdateRefresh)
END_MESSAGE_MAP()
CRackList::CRackList() { ++state().views; }
CRackList::~CRackList() { --state().views; }

namespace {
// Maps a menu command to the list control's type bits; an id outside the four cases gives the
// report style, as style_name() gives "details" for it.
DWORD list_style(UINT command) {
    switch (command) {
        case ID_STYLE_ICON: return LVS_ICON;
        case ID_STYLE_SMALLICON: return LVS_SMALLICON;
        case ID_STYLE_LIST: return LVS_LIST;
        default: return LVS_REPORT;
    }
}
}  // namespace

BOOL CRackList::PreCreateWindow(CREATESTRUCT& cs) {
    // The type is a number inside the style, not a set of flags, so the old value has to be
    // cleared first: report (1) left in place under small icons (2) would make 3, which is list.
    // Taking the type from State lets a list created after the console come back in the last
    // chosen style.
    cs.style = (cs.style & ~static_cast<DWORD>(LVS_TYPEMASK)) | list_style(state().style) | LVS_SHAREIMAGELISTS;
    return CListView::PreCreateWindow(cs);
}

void CRackList::OnInitialUpdate() {
    CListCtrl& items = GetListCtrl();
    // Columns and rows are added together, so existing rows mean that both are there and a
    // repeated call adds nothing.
    if (items.GetItemCount() > 0) return;
    items.InsertColumn(0, "Sensor", LVCFMT_LEFT, 120);
    items.InsertColumn(1, "Reading", LVCFMT_LEFT, 90);
    const char* rows[][2] = {{"CPU 1 Temp", "41 C"}, {"Fan 2", "4200 RPM"}, {"12V Rail", "12.06 V"}};
    for (int i = 0; i < 3; ++i) {
        items.InsertItem(i, rows[i][0]);
        items.SetItemText(i, 1, rows[i][1]);
    }
}

void CRackList::OnContextMenu(CWnd*, CPoint point) {
    if (point.x == -1 && point.y == -1) {  // from the keyboard: at the list's corner
        // TrackPopupMenu takes screen coordinates, so the client point (4, 4) is converted before
        // use.
        point = CPoint(4, 4);
        ClientToScreen(&point);
    }
    GetParentFrame()->ActivateFrame();
    // The resource loads as a menu bar whose first submenu is the popup. Destroying the loaded
    // menu afterwards frees the submenu with it.
    HMENU menu = ::LoadMenu(AfxFindResourceHandle(MAKEINTRESOURCE(IDR_LIST_CONTEXT), RT_MENU),
                            MAKEINTRESOURCE(IDR_LIST_CONTEXT));
    if (!menu) return;
    // The main window owns the popup: its CCmdUI pass marks the current style, its route takes the
    // command (this view first, as the active one).
    ::TrackPopupMenu(::GetSubMenu(menu, 0), TPM_RIGHTBUTTON, point.x, point.y, 0, AfxGetMainWnd()->m_hWnd, nullptr);
    ::DestroyMenu(menu);
}

// Serves the whole id range 32780 to 32783 of the message map, so the style ids have to stay
// consecutive. State is set as well as the window, because the radio mark, describe() and the next
// list created read it from there.
void CRackList::OnStyle(UINT nID) {
    state().style = nID;
    state().log.push_back("list style " + std::to_string(nID));
    // LVS_ICON is 0 and adds no bits, so for large icons it is the removal of the old type that
    // makes the change.
    ModifyStyle(LVS_TYPEMASK, list_style(nID));
}

// ---- the console (a scroll view holding a large window) ----

IMPLEMENT_DYNCREATE(CRackConsole, CScrollView)
BEGIN_MESSAGE_MAP(CRackConsole, CScrollView)
    ON_COMMAND(ID_VIEW_REFRESH, OnRefresh)
    ON_UPDATE_COMMAND_UI(ID_VIEW_REFRESH, OnUpdateRefresh)
END_MESSAGE_MAP()
CRackConsole::CRackConsole() { ++state().views; }
CRackConsole::~CRackConsole() { --state().views; }

void CRackConsole::OnInitialUpdate() {
    // The held window is a child and goes with the view's window; this check keeps a repeated
    // initial update from creating a second one.
    if (!m_held) {
        m_held = ::CreateWindowEx(0, "Static", "RACK-01 console: 600 x 400", WS_CHILD | WS_VISIBLE | WS_BORDER, 0, 0,
                                  600, 400, m_hWnd, nullptr, nullptr, nullptr);
    }
    // The scroll range equals the held window's size in pixels (MM_TEXT), so scrolling ends at its
    // edges. A 300 x 200 pane gets both scroll bars, a 700 x 500 pane neither.
    SetScrollSizes(MM_TEXT, CSize(600, 400));
}

// ---- the frame ----

IMPLEMENT_DYNCREATE(CRackFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CRackFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_COMMAND(ID_RACK_LAMP, OnLamp)
    ON_UPDATE_COMMAND_UI(ID_RACK_LAMP, OnUpdateLamp)
    ON_COMMAND(ID_RACK_POWER, OnPower)
    ON_UPDATE_COMMAND_UI(ID_RACK_POWER, OnUpdatePower)
    ON_COMMAND(IDC_LCD_SET, OnSet)
    ON_UPDATE_COMMAND_UI(IDC_LCD_SET, OnUpdateSet)
    ON_COMMAND(ID_DEMO_DUMP, OnDump)
    ON_MESSAGE(WM_ENTERIDLE, OnEnterIdle)
END_MESSAGE_MAP()
CRackFrame::CRackFrame() { ++state().frames; }
CRackFrame::~CRackFrame() { --state().frames; }

// Places the frame at the application's fixed rectangle: 680 - 40 = 640 wide and 520 - 40 = 480
// high. Under an application of another class the cast gives null and the default placement stays.
BOOL CRackFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (auto* app = dynamic_cast<CRackApp*>(AfxGetApp())) {
        cs.x = app->m_rectFrame.left;
        cs.y = app->m_rectFrame.top;
        cs.cx = app->m_rectFrame.Width();
        cs.cy = app->m_rectFrame.Height();
    }
    return CFrameWnd::PreCreateWindow(cs);
}

// Called from within the base class's OnCreate, so both panes exist before the bars do. pContext
// carries the new document, which attaches both views to it; returning FALSE makes the frame's
// creation fail.
BOOL CRackFrame::OnCreateClient(LPCREATESTRUCT, CCreateContext* pContext) {
    if (!m_wndSplitter.CreateStatic(this, 1, 2)) return FALSE;
    if (!m_wndSplitter.CreateView(0, 0, RUNTIME_CLASS(CRackTree), CSize(190, 100), pContext) ||
        !m_wndSplitter.CreateView(0, 1, RUNTIME_CLASS(CRackList), CSize(100, 100), pContext))
        return FALSE;
    // The arguments are the column, its ideal width and its minimum width.
    m_wndSplitter.SetColumnInfo(0, 190, 60);
    m_wndSplitter.SetColumnInfo(1, 100, 80);
    return TRUE;
}

int CRackFrame::OnCreate(LPCREATESTRUCT lpcs) {
    if (CFrameWnd::OnCreate(lpcs) == -1) return -1;
    static const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL};
    if (!m_wndToolBar.CreateEx(this, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY) ||
        !m_wndToolBar.LoadToolBar(IDR_MAINFRAME) || !m_wndStatusBar.Create(this) ||
        !m_wndStatusBar.SetIndicators(indicators, 4) ||
        !m_wndLcdBar.Create(this, IDD_LCD_BAR, WS_VISIBLE | CBRS_BOTTOM, IDW_LCD_BAR))
        return -1;
    // The button is addressed by position, so this has to follow LoadToolBar. The check-box style
    // lets the button show the check that OnUpdateLamp sets.
    m_wndToolBar.SetButtonStyle(m_wndToolBar.CommandToIndex(ID_RACK_LAMP), TBBS_CHECKBOX);
    // The frame's docking has to be enabled before DockControlBar, since this call creates the
    // dock sites that the toolbar goes into.
    EnableDocking(CBRS_ALIGN_ANY);
    m_wndToolBar.EnableDocking(CBRS_ALIGN_ANY);
    DockControlBar(&m_wndToolBar);
    return 0;
}

BOOL CRackFrame::ReplaceRightPane(CRuntimeClass* pViewClass) {
    CWnd* old = m_wndSplitter.GetPane(0, 1);
    // Selecting the item whose view already shows changes nothing, so the list or the console
    // keeps its present window.
    if (old && old->IsKindOf(pViewClass)) return TRUE;
    auto* tree = static_cast<CView*>(m_wndSplitter.GetPane(0, 0));
    CDocument* doc = tree->GetDocument();
    // The document stays while its right view goes.
    doc->m_bAutoDelete = FALSE;
    m_wndSplitter.DeleteView(0, 1);
    // Back on, so that the document is deleted with its last view when the frame closes; left off,
    // it would outlive them and state().docs would not return to 0.
    doc->m_bAutoDelete = TRUE;
    CCreateContext context;
    context.m_pNewViewClass = pViewClass;
    context.m_pCurrentDoc = doc;
    // The context attaches the new view to the kept document. On failure the pane stays without a
    // view, which describe() prints as "empty".
    if (!m_wndSplitter.CreateView(0, 1, pViewClass, CSize(100, 100), &context)) return FALSE;
    // The new pane gets its real size here, before its initial update. That update has to be
    // called by hand: the frame's own round of initial updates is over, and without it a list
    // would have no columns or rows.
    m_wndSplitter.RecalcLayout();
    static_cast<CView*>(m_wndSplitter.GetPane(0, 1))->OnInitialUpdate();
    return TRUE;
}

// Changes State only; the button's check follows when OnUpdateLamp runs in the next idle pass.
void CRackFrame::OnLamp() {
    state().lamp = !state().lamp;
    state().log.push_back(std::string("frame lamp ") + (state().lamp ? "on" : "off"));
}

void CRackFrame::OnUpdateLamp(CCmdUI* p) {
    ++state().lampUpdates;
    p->SetCheck(state().lamp ? 1 : 0);
}

void CRackFrame::OnSet() {
    CWnd* edit = m_wndLcdBar.GetDlgItem(IDC_LCD_TEXT);
    CString text;
    edit->GetWindowText(text);
    state().panel = static_cast<LPCSTR>(text);
    state().log.push_back("frame set \"" + state().panel + "\"");
    // Clearing the modified mark is what disables the Set button again, through OnUpdateSet at the
    // next idle pass. Typing "Hello" and pressing Set logs: frame set "Hello".
    edit->SendMessage(EM_SETMODIFY, FALSE);
}

void CRackFrame::OnUpdateSet(CCmdUI* p) {
    CWnd* edit = m_wndLcdBar.GetDlgItem(IDC_LCD_TEXT);
    p->Enable(edit && edit->SendMessage(EM_GETMODIFY) != 0);
}

namespace {
// The file written aside and renamed into place: a reader sees all of it or none.
void write_whole(const std::string& path, const std::string& text) {
    const std::string aside = path + ".new";
    { std::ofstream(aside) << text; }
    // The temporary stream is destroyed at the end of its statement, so the text is flushed and
    // the file closed before the rename. The aside file lies in the same folder, and the rename
    // replaces an earlier file of that name, as input.txt needs each time.
    std::rename(aside.c_str(), path.c_str());
}
}  // namespace

void CRackFrame::OnDump() {
    auto* app = dynamic_cast<CRackApp*>(AfxGetApp());
    if (!app || app->m_dumpDir.empty()) return;
    // Counts up before use, so the first press writes step-1; a press without a dump folder
    // returns above and uses no number.
    const std::string base = app->m_dumpDir + "/step-" + std::to_string(++app->m_dumps);
    rwd::ui::snapshot(m_hWnd, base + ".png");
    write_whole(base + ".txt", describe(this));
}

// TrackPopupMenu runs its own message loop, in which CRackApp::OnIdle is not called, so this
// message is what reports that the program waits in a menu.
LRESULT CRackFrame::OnEnterIdle(WPARAM wParam, LPARAM) {
    // A popup menu (of this frame) is up and waits for input.
    if (wParam == MSGF_MENU) {
        if (auto* app = dynamic_cast<CRackApp*>(AfxGetApp())) app->ReportInput("menu");
    }
    return 0;
}

// ---- the application ----

BEGIN_MESSAGE_MAP(CRackApp, CWinApp)
    ON_COMMAND(ID_RACK_BEEP, OnBeep)
END_MESSAGE_MAP()

namespace {
class CRackCommandLine : public CCommandLineInfo {
public:
    void ParseParam(LPCSTR pszParam, BOOL bFlag, BOOL bLast) override {
        const std::string p = pszParam;
        // The parameter comes without its leading slash or dash: /dump:/tmp/a arrives as
        // "dump:/tmp/a", and substr(5) leaves "/tmp/a". The prefix is matched with its case, and
        // other parameters go to the base class.
        if (bFlag && p.rfind("dump:", 0) == 0) dumpDir = p.substr(5);
        else CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
    }
    std::string dumpDir;
};
}  // namespace

CRackApp::CRackApp() : CWinApp("Furniture Demo") {}

BOOL CRackApp::InitInstance() {
    CRackCommandLine cmdInfo;
    ParseCommandLine(cmdInfo);
    m_dumpDir = cmdInfo.dumpDir;
    // The application owns the template once it is added. The view class named here does not fill
    // the frame, because OnCreateClient creates both panes itself.
    AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CRackDoc), RUNTIME_CLASS(CRackFrame),
                                          RUNTIME_CLASS(CRackTree)));
    // Without a file argument this is File New, which creates the document, the frame and the
    // views; m_pMainWnd is set only after it. The points are measured later still, from controls
    // that are laid out.
    if (!ProcessShellCommand(cmdInfo)) return FALSE;
    m_pMainWnd->UpdateWindow();
    if (!m_dumpDir.empty()) write_whole(m_dumpDir + "/points.txt", points(static_cast<CRackFrame*>(m_pMainWnd)));
    return TRUE;
}

// The second press of a double click arrives as a DBLCLK message instead of a DOWN, so both count
// as downs: one double click gives down, up, double click, up, hence "buttons 2 2". Counting comes
// before the base call, so messages that the base consumes count too.
BOOL CRackApp::PreTranslateMessage(MSG* pMsg) {
    switch (pMsg->message) {
        case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_MBUTTONDOWN:
        case WM_LBUTTONDBLCLK: case WM_RBUTTONDBLCLK: case WM_MBUTTONDBLCLK: ++m_buttonsDown; break;
        case WM_LBUTTONUP: case WM_RBUTTONUP: case WM_MBUTTONUP: ++m_buttonsUp; break;
        // pt is in screen coordinates, whereas the message's lParam would be relative to the
        // window under the pointer.
        case WM_MOUSEMOVE: m_pointer = pMsg->pt; break;
        default: break;
    }
    return CWinApp::PreTranslateMessage(pMsg);
}

BOOL CRackApp::OnIdle(LONG lCount) {
    const BOOL more = CWinApp::OnIdle(lCount);
    if (lCount == 0) ReportInput("main");  // after the command-UI updates of pass 0
    return more;
}

void CRackApp::ReportInput(const char* loop) {
    auto* frame = dynamic_cast<CRackFrame*>(m_pMainWnd);
    // Nothing is written without a dump folder or once the frame is gone; the cast gives null for
    // a null main window too.
    if (m_dumpDir.empty() || !frame || !frame->m_hWnd) return;
    // The splitter holds the mouse capture during a drag, so a live run can tell from this line
    // that its button press has started one.
    const HWND capture = ::GetCapture();
    std::ostringstream out;
    out << "loop " << loop << "\n"
        << "buttons " << m_buttonsDown << " " << m_buttonsUp << "\n"
        << "pointer " << m_pointer.x << " " << m_pointer.y << "\n"
        << "capture " << (!capture ? "none" : capture == frame->m_wndSplitter.m_hWnd ? "splitter" : "other") << "\n"
        << "log " << state().log.size() << "\n"
        << "focus " << focus_name(frame) << "\n"
        << "backlight " << (::IsDlgButtonChecked(frame->m_wndLcdBar.m_hWnd, IDC_LCD_LIGHT) == BST_CHECKED ? "on" : "off")
        << "\n";
    write_whole(m_dumpDir + "/input.txt", out.str());
}

// ---- what a person sees, as text ----

namespace {

// Longer texts are cut to 255 characters; the zeroed buffer gives an empty string if the call
// fails.
std::string window_text(HWND h) {
    char buf[256] = {};
    ::GetWindowText(h, buf, sizeof buf);
    return buf;
}

const char* style_name(UINT command) {
    switch (command) {
        case ID_STYLE_ICON: return "large icons";
        case ID_STYLE_SMALLICON: return "small icons";
        case ID_STYLE_LIST: return "list";
        default: return "details";
    }
}

}  // namespace

// Where the keyboard is, as the dumps and input.txt name it.
std::string focus_name(CRackFrame* frame) {
    const HWND f = ::GetFocus();
    if (!f) return "none";
    // Only direct children of the LCD bar are named; focus in the tree, for example, gives
    // "elsewhere".
    if (::GetParent(f) == frame->m_wndLcdBar.m_hWnd) {
        switch (::GetDlgCtrlID(f)) {
            case IDC_LCD_LIGHT: return "backlight";
            case IDC_LCD_TEXT: return "panel text";
            case IDC_LCD_SET: return "set";
            default: break;
        }
    }
    return "elsewhere";
}

namespace {

// r is in the client coordinates of h. The halves are whole numbers: left 10 and right 33 give 21,
// to which the window's screen origin is then added.
CPoint screen_centre(HWND h, const RECT& r) {
    CPoint p((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ::ClientToScreen(h, &p);
    return p;
}

}  // namespace

// The test compares this text exactly with stored step files, so a change of wording, order or
// spacing needs those files written anew. Most values are read from the controls themselves; the
// list style, the "shown" text and the log come from State.
std::string describe(CRackFrame* frame) {
    std::ostringstream out;
    out << "title: " << window_text(frame->m_hWnd) << "\n";
    CWnd* right = frame->m_wndSplitter.GetPane(0, 1);
    out << "right pane: ";
    if (!right) {
        out << "empty\n";
    } else if (right->IsKindOf(RUNTIME_CLASS(CRackList))) {
        out << "list (" << style_name(state().style) << ", "
            << static_cast<CRackList*>(right)->GetListCtrl().GetItemCount() << " items)\n";
    } else {
        const DWORD bars = right->GetStyle() & (WS_HSCROLL | WS_VSCROLL);
        out << "console (scroll bars: " << (bars == 0 ? "none" : bars == WS_HSCROLL ? "horizontal" : bars == WS_VSCROLL ? "vertical" : "both")
            << ")\n";
    }
    CView* active = frame->GetActiveView();
    out << "active view: "
        << (!active ? "none" : active->IsKindOf(RUNTIME_CLASS(CRackTree)) ? "tree" : active->IsKindOf(RUNTIME_CLASS(CRackList)) ? "list" : "console")
        << "\n";
    out << "toolbar:";
    for (UINT id : {ID_VIEW_REFRESH, ID_RACK_CONNECT, ID_RACK_LAMP, ID_RACK_POWER, ID_RACK_BEEP}) {
        const HWND tb = frame->m_wndToolBar.m_hWnd;
        const bool on = ::SendMessage(tb, TB_ISBUTTONENABLED, id, 0) != 0;
        const bool checked = ::SendMessage(tb, TB_ISBUTTONCHECKED, id, 0) != 0;
        // An enabled, checked lamp button prints as " 32773 checked;"; only a disabled button gets
        // the extra word for its enabling.
        out << " " << id << (on ? "" : " disabled") << (checked ? " checked" : "") << ";";
    }
    out << "\n";
    const HWND bar = frame->m_wndLcdBar.m_hWnd;
    const HWND set = ::GetDlgItem(bar, IDC_LCD_SET);
    out << "panel: \"" << window_text(::GetDlgItem(bar, IDC_LCD_TEXT)) << "\", Set "
        << (::IsWindowEnabled(set) ? "enabled" : "disabled") << ", shown \"" << state().panel << "\", backlight "
        << (::IsDlgButtonChecked(bar, IDC_LCD_LIGHT) == BST_CHECKED ? "on" : "off") << ", focus "
        << focus_name(frame) << "\n";
    out << "status:";
    // The count matches the four indicators set in OnCreate and has to change with them.
    for (int i = 0; i < 4; ++i) {  // a disabled pane shows empty
        const bool shown = !(frame->m_wndStatusBar.GetPaneStyle(i) & SBPS_DISABLED);
        out << " [" << (shown ? static_cast<LPCSTR>(frame->m_wndStatusBar.GetPaneText(i)) : "") << "]";
    }
    out << "\n";
    int left = 0, min = 0;
    frame->m_wndSplitter.GetColumnInfo(0, left, min);
    out << "left column: " << left << "\n";
    out << "log:";
    for (const std::string& line : state().log) out << " " << line << ";";
    out << "\n";
    return out.str();
}

// Gives one "name x y" line per target. The points are taken once at the start and hold only until
// the frame is moved or resized or a pane changes.
std::string points(CRackFrame* frame) {
    std::ostringstream out;
    RECT r{};
    // TB_GETITEMRECT takes the button's position, not its command id, hence CommandToIndex.
    const HWND tb = frame->m_wndToolBar.m_hWnd;
    ::SendMessage(tb, TB_GETITEMRECT, frame->m_wndToolBar.CommandToIndex(ID_RACK_LAMP), reinterpret_cast<LPARAM>(&r));
    CPoint p = screen_centre(tb, r);
    out << "lamp " << p.x << " " << p.y << "\n";
    if (CWnd* list = frame->m_wndSplitter.GetPane(0, 1)) {
        // The message reads from the left member which part of the item is wanted, then overwrites
        // the whole rectangle, so LVIR_LABEL has to be set just before the call.
        r = RECT{LVIR_LABEL, 0, 0, 0};
        ::SendMessage(list->m_hWnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
        p = screen_centre(list->m_hWnd, r);
        out << "list " << p.x << " " << p.y << "\n";
    }
    int left = 0, min = 0;
    frame->m_wndSplitter.GetColumnInfo(0, left, min);
    ::GetClientRect(frame->m_wndSplitter.m_hWnd, &r);
    // The splitter's client rectangle keeps its height and is narrowed to the bar, which starts
    // where the left column ends. With a column of 190 the centre lies at 190 plus half the bar's
    // width.
    r.left = left;
    r.right = left + CSplitterWnd::kSplitterBar;
    p = screen_centre(frame->m_wndSplitter.m_hWnd, r);
    out << "splitter " << p.x << " " << p.y << "\n";
    const HWND edit = ::GetDlgItem(frame->m_wndLcdBar.m_hWnd, IDC_LCD_TEXT);
    ::GetClientRect(edit, &r);
    p = screen_centre(edit, r);
    out << "panel " << p.x << " " << p.y << "\n";
    return out.str();
}

}  // namespace sdi
