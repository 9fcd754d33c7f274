// The right pane in process: a node with a program identifier shows its control (created, Init once
// with "name@path" and the context, shown; F5 refreshes now and 2.5 s later; scroll sizes of a
// control larger than the pane), failures show 32826; other nodes show the list of their children
// (status images, the click that drills down, sorting that keeps each node's index); the order of
// names and statuses; the progress bar's layout; Up One Level from either pane.
#include <string>
#include <vector>

#include "modules/test_control.h"
#include "quor_frame_fixture.h"
#include "server_access.h"
#include "ui/controls/toolbar.h"
#include "ui/controls/tooltip.h"
#include "ui/dialog.h"
#include "ui/snapshot.h"

namespace {

using quor_testing::kServerPath;
using rwd::ui::testing::UiDriver;

class QuorViews : public quor_testing::QuorFrame {
protected:
    std::string Journal() {
        CQuorControlView* view = frame_->GetControlView();
        return view ? testctl_text(view->m_wndControl.GetControlUnknown(), DISPID_TESTCTL_JOURNAL) : "<no view>";
    }
    static std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            const std::string line = text.substr(at, nl - at);
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
            at = nl + 1;
        }
        return out;
    }
    int ListImage(HWND list, int index) {
        LVITEM item{};
        item.mask = LVIF_IMAGE;
        item.iItem = index;
        ::SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
        return item.iImage;
    }
    std::string ListText(HWND list, int index) {
        char buf[256] = {};
        LVITEM item{};
        item.iSubItem = 0;
        item.pszText = buf;
        item.cchTextMax = sizeof buf;
        ::SendMessage(list, LVM_GETITEMTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        return buf;
    }
};

TEST_F(QuorViews, ANodeWithAProgramIdentifierShowsItsControlInitialisedOnce) {
    OpenFrame();
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    const std::string probe = std::string(kServerPath) + "|5|3|1=\"1\"";
    CQuorNode* item = Add(root->m_hTreeItem, "Probe 1", probe, AFXTESTCTL_FIRST_PROGID);
    Select(item);
    CQuorControlView* view = frame_->GetControlView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->IsWindowVisible());
    EXPECT_EQ(view->GetStyle() & ~WS_VISIBLE & 0xFFFF0000u, static_cast<DWORD>(WS_CHILD));
    EXPECT_TRUE(view->GetExStyle() & WS_EX_CONTROLPARENT);
    const std::vector<std::string> init = Lines(Journal(), "Init(");
    EXPECT_EQ(init, (std::vector<std::string>{"Init(SERVER1@" + probe + ",0)"}));
    UiDriver::snapshot(frame_->m_hWnd, "quor_control_view");

    // F5 (the tree is done): Refresh now and 2.5 s later, the control's own timer on the driven clock.
    frame_->m_bTreeDone = 1;
    ASSERT_TRUE(driver_.press(VK_F5));
    pump();
    EXPECT_EQ(Lines(Journal(), "Refresh("), (std::vector<std::string>{"Refresh(0)", "Refresh(2500)"}));
    EXPECT_EQ(Lines(Journal(), "Init(").size(), 1u);
}

// A folder without NODE_EAGER gets the current server path; an eager one pair 1's first text; the
// name stays the managing server's.
TEST_F(QuorViews, TheControlPathFollowsTheNodesKind) {
    OpenFrame();
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    app_->m_strCurrentServerPath = "dce|TCPIP|127.0.0.9";  // a managed server is shown
    CQuorNode* folder = Add(root->m_hTreeItem, "Cooling", "Orvik|Cooling|001", AFXTESTCTL_FIRST_PROGID, QUOR_STATUS_UNKNOWN, NODE_FOLDER);
    Select(folder);
    EXPECT_EQ(Lines(Journal(), "Init("), (std::vector<std::string>{"Init(SERVER1@dce|TCPIP|127.0.0.9,0)"}));
    CQuorNode* eager = Add(root->m_hTreeItem, "Memory", "Orvik|Memory|001", AFXTESTCTL_FIRST_PROGID, QUOR_STATUS_UNKNOWN,
                           NODE_FOLDER | NODE_EAGER);
    eager->AddPair("dce|TCPIP|127.0.0.9|4|7|1=\"1\"", "");
    Select(eager);
    EXPECT_EQ(Lines(Journal(), "Init("), (std::vector<std::string>{"Init(SERVER1@dce|TCPIP|127.0.0.9|4|7|1=\"1\",0)"}));
}

// No IKdxControl, a refused Init: the pane stays hidden and 32826 names the identifier; an unknown
// identifier: 32826 and the pane as it was.
TEST_F(QuorViews, ControlFailuresAreReported) {
    OpenFrame();
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    CQuorNode* plain = Add(root->m_hTreeItem, "Plain", "dce|TCPIP|127.0.0.2|9|1|1=\"1\"", AFXTESTCTL_PLAIN_PROGID);
    driver_.expect_message_box({"Failed to create or initialize ActiveX control : AfxTestCtl.Plain.1.", std::nullopt,
                                MB_OK | MB_ICONERROR, IDOK});
    Select(plain);
    ASSERT_NE(frame_->GetControlView(), nullptr);
    EXPECT_FALSE(frame_->GetControlView()->IsWindowVisible());

    app_->m_fields.name = "failsrv";  // the test control refuses paths that begin "fail"
    CQuorNode* refused = Add(root->m_hTreeItem, "Refused", "dce|TCPIP|127.0.0.2|9|2|1=\"1\"", AFXTESTCTL_FIRST_PROGID);
    driver_.expect_message_box({"Failed to create or initialize ActiveX control : AfxTestCtl.First.1.", std::nullopt,
                                MB_OK | MB_ICONERROR, IDOK});
    Select(refused);
    ASSERT_NE(frame_->GetControlView(), nullptr);
    EXPECT_FALSE(frame_->GetControlView()->IsWindowVisible());
    CWnd* before = frame_->GetRightPane();

    CQuorNode* unknown = Add(root->m_hTreeItem, "Unknown", "dce|TCPIP|127.0.0.2|9|3|1=\"1\"", "No.Such.Control.1");
    driver_.expect_message_box({"Failed to create or initialize ActiveX control : No.Such.Control.1.", std::nullopt,
                                MB_OK | MB_ICONERROR, IDOK});
    Select(unknown);
    EXPECT_EQ(frame_->GetRightPane(), before);
    EXPECT_EQ(driver_.pending_message_boxes(), 0u);
}

// A control larger than its pane is stretched to the pane, the scroll range stays its natural size.
TEST_F(QuorViews, AControlLargerThanThePaneScrollsOverItsNaturalSize) {
    OpenFrame(420, 220);
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    CQuorNode* item = Add(root->m_hTreeItem, "Probe 1", "dce|TCPIP|127.0.0.2|5|3|1=\"1\"", AFXTESTCTL_FIRST_PROGID);
    Select(item);
    CQuorControlView* view = frame_->GetControlView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->m_rectNatural.Width(), kTestCtlNaturalWidth);
    EXPECT_EQ(view->m_rectNatural.Height(), kTestCtlNaturalHeight);
    EXPECT_EQ(view->GetTotalSize(), CSize(kTestCtlNaturalWidth, kTestCtlNaturalHeight));
    CRect client;
    view->GetClientRect(&client);
    ASSERT_LT(client.Width(), kTestCtlNaturalWidth);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(::GetScrollInfo(view->m_hWnd, SB_HORZ, &si));
    EXPECT_EQ(si.nMax, kTestCtlNaturalWidth - 1);
    UiDriver::snapshot(frame_->m_hWnd, "quor_control_view_small");
}

// A folder shows its children with their status images; a node without status shows image 0; a
// click on an item selects its node in the tree; empty space does nothing.
TEST_F(QuorViews, AFolderShowsItsChildrenAndAClickDrillsDown) {
    OpenFrame();
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    CQuorNode* folder = Add(root->m_hTreeItem, "Temperature Probes", "", "", QUOR_STATUS_UNKNOWN, NODE_FOLDER);
    CQuorNode* a = Add(folder->m_hTreeItem, "Probe 10", "p10", "", 3);
    CQuorNode* b = Add(folder->m_hTreeItem, "Probe 2", "p2", "", 1);
    Add(folder->m_hTreeItem, "Probe", "p", "");
    Select(folder);
    CQuorListView* list = frame_->GetListView();
    ASSERT_NE(list, nullptr);
    HWND lv = list->m_hWnd;
    ASSERT_EQ(::SendMessage(lv, LVM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_EQ(ListText(lv, 0), "Probe 10");
    EXPECT_EQ(ListImage(lv, 0), 5);
    EXPECT_EQ(ListImage(lv, 1), 3);
    EXPECT_EQ(ListImage(lv, 2), 0);
    EXPECT_EQ(a->m_nListIndex, 0);
    EXPECT_EQ(b->RefCount(), 2);  // the tree's and the list's
    UiDriver::snapshot(frame_->m_hWnd, "quor_list_view");

    // By name: Probe 2 before Probe 10; "Probe" against both by whole names. A status change after
    // the sort changes the right item.
    list->Sort(false);
    EXPECT_EQ(ListText(lv, 0), "Probe");
    EXPECT_EQ(ListText(lv, 1), "Probe 2");
    EXPECT_EQ(ListText(lv, 2), "Probe 10");
    EXPECT_EQ(a->m_nListIndex, 2);
    a->SetStatus(tree(), 0, lv);
    EXPECT_EQ(ListImage(lv, 2), 2);
    EXPECT_EQ(ListImage(lv, 1), 3);

    // Empty space: nothing; an item: its node's tree item is selected and the pane replaced.
    ASSERT_TRUE(driver_.click(lv, POINT{400, 300}));
    pump();
    EXPECT_EQ(frame_->GetListView(), list);
    const int at = b->m_nListIndex;
    RECT r{LVIR_LABEL, 0, 0, 0};
    ::SendMessage(lv, LVM_GETITEMRECT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&r));
    ASSERT_TRUE(driver_.click(lv, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
    pump();
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, TVGN_CARET, 0)), b->m_hTreeItem);
    EXPECT_NE(frame_->GetListView(), nullptr);
    EXPECT_EQ(b->m_nListIndex, -1);  // the old list went, releasing its references
    EXPECT_EQ(b->RefCount(), 1);

    // Up One Level back to the folder, from the list (the active pane after the click).
    ASSERT_TRUE(driver_.click_toolbar_button(frame_->m_wndToolBar.m_hWnd, ID_UP_ONE_LEVEL));
    pump();
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, TVGN_CARET, 0)), folder->m_hTreeItem);
}

// The tree sorted as the commands say, all the way down: by name Fan 2 before Fan 10 and Fan against
// both by whole names, the health node first; by status the most severe first, equal statuses by name.
// A child that arrives (1137) under the selected item joins its list at the end; a defined node
// selected before its expansion asks the update thread for it (1125) first.
TEST_F(QuorViews, TheTreeSortsAndTheSelectedItemsListTakesItsNewChildren) {
    OpenFrame();
    // The root the frame's start made (the sort's default item is the first root).
    CQuorNode* root = NodeOfTreeItem(tree(), reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, TVGN_ROOT, 0)));
    ASSERT_NE(root, nullptr);
    CQuorNode* fans = Add(root->m_hTreeItem, "Fans", "", "", QUOR_STATUS_UNKNOWN, NODE_DEFINED | NODE_STATUS_SOURCE);
    Add(fans->m_hTreeItem, "Fan 10", "f10", "", 3);
    Add(fans->m_hTreeItem, "Fan", "f", "", 3);
    Add(fans->m_hTreeItem, "Fan 2", "f2", "", 1);
    Add(root->m_hTreeItem, "Health", "", "", 3, 0x8008);
    const auto children = [&](CQuorNode* n) {
        std::vector<std::string> names;
        for (auto c = reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(n->m_hTreeItem)));
             c; c = reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c))))
            names.push_back(static_cast<LPCSTR>(*NodeOfTreeItem(tree(), c)->m_displayName));
        return names;
    };
    frame_->SendMessage(WM_COMMAND, ID_SORT_BY_NAME);
    EXPECT_EQ(children(root), (std::vector<std::string>{"Health", "Fans"}));
    EXPECT_EQ(children(fans), (std::vector<std::string>{"Fan", "Fan 2", "Fan 10"}));
    frame_->SendMessage(WM_COMMAND, ID_SORT_BY_STATUS);
    EXPECT_EQ(children(fans), (std::vector<std::string>{"Fan 2", "Fan", "Fan 10"}));
    frame_->SendMessage(WM_COMMAND, ID_SORT_BY_NAME);

    // An empty defined node selected: the update thread is asked to expand it (its messages come to
    // this thread for the look), and its list is shown.
    CQuorNode* voltages = Add(root->m_hTreeItem, "Voltages", "", "", QUOR_STATUS_UNKNOWN, NODE_DEFINED | NODE_STATUS_SOURCE);
    CUpdateThread* updates = frame_->m_pUpdateThread;
    CUpdateThread here;
    here.m_nThreadID = GetCurrentThreadId();
    frame_->m_pUpdateThread = &here;
    ::SendMessage(tree(), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(voltages->m_hTreeItem));
    frame_->m_pUpdateThread = updates;
    MSG asked{};
    ASSERT_TRUE(::PeekMessage(&asked, nullptr, WM_UPDATE_EXPAND_NODE, WM_UPDATE_EXPAND_NODE, PM_REMOVE)) << "no expansion asked";
    EXPECT_EQ(asked.hwnd, nullptr);
    EXPECT_EQ(asked.wParam, 1u);
    EXPECT_EQ(reinterpret_cast<CQuorNode*>(asked.lParam), voltages);
    voltages->Release();  // the message's
    pump();
    CQuorListView* list = frame_->GetListView();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(::SendMessage(list->m_hWnd, LVM_GETITEMCOUNT, 0, 0), 0);
    // Its children come as the update thread sends them: each joins the list.
    for (const char* name : {"+12V", "+5V"}) {
        voltages->AddRef();
        auto* child = new CQuorNode(name, "", 3, name, 0, 1);
        ASSERT_TRUE(::PostMessage(tree(), WM_TREE_NODE_MARK, reinterpret_cast<WPARAM>(voltages), reinterpret_cast<LPARAM>(child)));
        pump();
    }
    // The first child selects its parent again (a new list pane shows it), the second joins that list.
    list = frame_->GetListView();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(::SendMessage(list->m_hWnd, LVM_GETITEMCOUNT, 0, 0), 2);
    EXPECT_EQ(ListText(list->m_hWnd, 0), "+12V");
    EXPECT_EQ(ListText(list->m_hWnd, 1), "+5V");
}

// The four list styles through the View menu's commands, kept for the next list.
TEST_F(QuorViews, TheListStyleIsTheFramesAndOutlivesThePane) {
    OpenFrame();
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    CQuorNode* folder = Add(root->m_hTreeItem, "Fans", "", "", QUOR_STATUS_UNKNOWN, NODE_FOLDER);
    Add(folder->m_hTreeItem, "Fan 1", "f1", "", 3);
    Select(folder);
    for (auto [command, bits] : {std::pair{59409u, LVS_ICON}, std::pair{59411u, LVS_REPORT}, std::pair{59408u, LVS_SMALLICON},
                                 std::pair{59410u, LVS_LIST}}) {
        frame_->SendMessage(WM_COMMAND, command);
        EXPECT_EQ(frame_->GetListView()->GetStyle() & LVS_TYPEMASK, static_cast<DWORD>(bits)) << command;
    }
    frame_->SendMessage(WM_COMMAND, 59411);
    Select(root);
    Select(folder);
    EXPECT_EQ(frame_->GetListView()->GetStyle() & LVS_TYPEMASK, static_cast<DWORD>(LVS_REPORT));
    UiDriver::snapshot(frame_->m_hWnd, "quor_list_details");
}

// Up One Level reaches the tree whatever pane is active: here from a control.
TEST_F(QuorViews, UpOneLevelFromAControl) {
    OpenFrame();
    CQuorNode* root = Add(nullptr, "SERVER1", kServerPath);
    CQuorNode* item = Add(root->m_hTreeItem, "Probe 1", "dce|TCPIP|127.0.0.2|5|3|1=\"1\"", AFXTESTCTL_FIRST_PROGID);
    Select(item);
    ASSERT_NE(frame_->GetControlView(), nullptr);
    frame_->SetActiveView(frame_->GetControlView());
    pump();
    EXPECT_TRUE(::SendMessage(frame_->m_wndToolBar.m_hWnd, TB_ISBUTTONENABLED, ID_UP_ONE_LEVEL, 0));
    ASSERT_TRUE(driver_.click_toolbar_button(frame_->m_wndToolBar.m_hWnd, ID_UP_ONE_LEVEL));
    pump();
    EXPECT_EQ(reinterpret_cast<HTREEITEM>(::SendMessage(tree(), TVM_GETNEXTITEM, TVGN_CARET, 0)), root->m_hTreeItem);
    EXPECT_NE(frame_->GetListView(), nullptr);
    pump();
    EXPECT_FALSE(::SendMessage(frame_->m_wndToolBar.m_hWnd, TB_ISBUTTONENABLED, ID_UP_ONE_LEVEL, 0));  // at the root
}

// A toolbar button's tip is its command's short text, its prompt goes to pane 0.
TEST_F(QuorViews, AToolbarButtonShowsItsTip) {
    OpenFrame();
    HWND bar = frame_->m_wndToolBar.m_hWnd;
    CRect r;
    ::SendMessage(bar, TB_GETRECT, ID_VIEW_OPTIONS, reinterpret_cast<LPARAM>(&r));
    ASSERT_TRUE(driver_.hover(bar, r.CenterPoint(), GetDoubleClickTime()));
    const HWND tip = reinterpret_cast<HWND>(::SendMessage(bar, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=\"Options\"", 0), 0u) << rwd::ui::inspect_control(tip);
    CString pane;
    frame_->m_wndStatusBar.GetWindowText(pane);
    EXPECT_STREQ(pane, "Change the console settings");
    UiDriver::snapshot(frame_->m_hWnd, "quor_toolbar_tip", {tip});
}

// The profile's "10 20 410 620" (top, left, bottom, right) opens the window at left 20, top 10,
// 600 x 400; the close writes the rectangle back in that order.
TEST_F(QuorViews, TheWindowOpensWhereTheProfileSaysAndTheCloseWritesItBack) {
    app_->SetRegistryKey("Orvik");
    ASSERT_TRUE(app_->WriteProfileString("General", "MainWindow", "10 20 410 620"));
    OpenFrame(0, 0, false);
    CRect r;
    frame_->GetWindowRect(&r);
    EXPECT_EQ(r, CRect(20, 10, 620, 410));
    frame_->MoveWindow(30, 40, 500, 300);
    frame_->SendMessage(WM_CLOSE);
    pump();
    EXPECT_FALSE(::IsWindow(frame_hwnd_));
    EXPECT_EQ(app_->GetProfileString("General", "MainWindow"), "40 30 340 530");
}

TEST(QuorOrder, NamesAndStatusesCompareAsTheTableSays) {
    struct Row {
        const char* a;
        LONG sa;
        const char* b;
        LONG sb;
        bool byStatus;
        int want;  // sign
    };
    const Row rows[] = {
        {"Fan 2", 3, "Fan 10", 3, false, -1},      // same stem length: by number
        {"Fan 10", 3, "Fan 2", 3, false, 1},
        {"Fan", 3, "Fan 2", 3, false, -1},         // stems differ in length: whole names
        {"Fan 0", 3, "Fan 00", 3, false, -1},      // a trailing 0: the whole name
        {"Fan 2", 3, "Fan 2", 3, false, 0},
        {"Bus 9", 3, "Fan 1", 3, false, -1},       // equal stem lengths: stems first
        {"Zeta", 1, "Alpha", 3, true, -1},         // by status: the lower first
        {"Fan 2", 3, "Fan 10", 3, true, -1},       // equal status: by name
        {"Fan 10", 0, "Fan 2", 5, true, -1},
    };
    for (const Row& r : rows) {
        CQuorNode a("", "", r.sa, r.a, 0, 1), b("", "", r.sb, r.b, 0, 1);
        const int got = QuorCompareNodes(&a, &b, r.byStatus);
        EXPECT_EQ((got > 0) - (got < 0), r.want) << r.a << " / " << r.b;
    }
    // The health node kind first; a missing first node after.
    CQuorNode health("", "", 3, "Zzz", 0, 1), plain("", "", 3, "Aaa", 0, 1);
    health.m_dwFlags = 0x8008;
    EXPECT_LT(QuorCompareNodes(&health, &plain, false), 0);
    EXPECT_GT(QuorCompareNodes(&plain, &health, true), 0);
    EXPECT_GT(QuorCompareNodes(nullptr, &plain, false), 0);
}

TEST(QuorText, APictureNameFromTheServerMustBeABareFileName) {
    for (const char* good : {"RWDQUOR.bmp", "a", "x.y.bmp"}) EXPECT_TRUE(QuorBareFileName(good)) << good;
    for (const char* bad : {"", ".", "..", "../x.bmp", "sub/x.bmp", "sub\\x.bmp", "C:x.bmp", "/etc/passwd"})
        EXPECT_FALSE(QuorBareFileName(bad)) << bad;
    EXPECT_TRUE(QuorBareFileName(CString(std::string(255, 'a').c_str())));
    EXPECT_FALSE(QuorBareFileName(CString(std::string(256, 'a').c_str())));
}

TEST(QuorText, ACutNeverSplitsAUtf8Sequence) {
    char buf[6];
    QuorCopyText("Lüfter 1", buf, sizeof buf);  // "L", "ü" (2 bytes), "f", "t": 5 bytes fit
    EXPECT_STREQ(buf, "L\xc3\xbc" "ft");
    char small[3];
    QuorCopyText("Lüfter", small, sizeof small);  // "L" and half an "ü": only "L"
    EXPECT_STREQ(small, "L");
    char one[1] = {'x'};
    QuorCopyText("abc", one, sizeof one);
    EXPECT_STREQ(one, "");
}

// Docked at the bottom of an 800-pixel frame, the bar made 0 wide and as high as the status bar lays
// out across the whole width; it follows the frame's size, and so does its progress control.
TEST_F(QuorViews, TheProgressBarTakesTheFramesWidthInTheStatusBarsPlace) {
    OpenFrame(800, 500);
    frame_->ShowProgress(TRUE);
    pump();
    CRect client, bar, progress;
    frame_->GetClientRect(&client);
    frame_->m_wndProgressBar.GetWindowRect(&bar);
    frame_->ScreenToClient(&bar);
    CRect status;
    frame_->m_wndStatusBar.GetWindowRect(&status);
    EXPECT_FALSE(frame_->m_wndStatusBar.IsVisible());
    EXPECT_TRUE(frame_->m_wndProgressBar.IsVisible());
    EXPECT_EQ(bar.Width(), client.Width());
    EXPECT_EQ(bar.Height(), status.Height());
    EXPECT_EQ(bar.bottom, client.bottom);
    EXPECT_EQ(frame_->m_wndProgressBar.GetBarStyle() & 0xFFFF, 0x8202u);
    EXPECT_EQ(frame_->m_wndProgressBar.GetDlgCtrlID(), IDW_PROGRESS_BAR);
    EXPECT_EQ(frame_->m_wndProgressBar.CalcFixedLayout(FALSE, TRUE), CSize(client.Width(), status.Height()));
    for (int i = 0; i < 40; ++i) frame_->SendMessage(WM_FRAME_PROGRESS, 1, 0);
    UiDriver::snapshot(frame_->m_hWnd, "quor_progress_bar");
    frame_->MoveWindow(0, 0, 600, 500);
    pump();
    frame_->GetClientRect(&client);
    frame_->m_wndProgressBar.GetWindowRect(&bar);
    frame_->m_wndProgressBar.m_wndProgress.GetWindowRect(&progress);
    EXPECT_EQ(bar.Width(), client.Width());
    EXPECT_EQ(progress.Width(), bar.Width());
    // The View menu's Status Bar is disabled while the progress bar shows.
    HMENU menu = ::GetMenu(frame_->m_hWnd);
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(menu, 0)), 0);
    EXPECT_TRUE(::GetMenuState(menu, ID_VIEW_STATUS_BAR, MF_BYCOMMAND) & MF_GRAYED);
    frame_->ShowProgress(FALSE);
    pump();
    EXPECT_TRUE(frame_->m_wndStatusBar.IsVisible());
    EXPECT_FALSE(frame_->m_wndProgressBar.IsVisible());
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(menu, 0)), 0);
    EXPECT_FALSE(::GetMenuState(menu, ID_VIEW_STATUS_BAR, MF_BYCOMMAND) & MF_GRAYED);
}

// The LCD bar shown on a shown frame (as for a server with a display group): where the bar first lay,
// the toolbar shows what it draws (the same pixels as when it is made to draw itself again), not a
// blank strip.
TEST_F(QuorViews, ShowingTheLcdBarOnAShownFrameLeavesTheToolbarDrawn) {
    OpenFrame(800, 500);
    ASSERT_FALSE(frame_->m_wndLcdBar.IsVisible());
    frame_->ShowControlBar(&frame_->m_wndLcdBar, TRUE, FALSE);
    pump();
    ASSERT_TRUE(frame_->m_wndLcdBar.IsVisible());
    UiDriver::snapshot(frame_->m_hWnd, "quor_lcd_bar_shown");
    HWND toolbar = frame_->m_wndToolBar.m_hWnd;
    const rwd::ui::SnapshotPixels shown = rwd::ui::snapshot_pixels(toolbar);
    ASSERT_FALSE(shown.empty());
    ::InvalidateRect(toolbar, nullptr, TRUE);
    ::UpdateWindow(toolbar);
    const rwd::ui::SnapshotPixels redrawn = rwd::ui::snapshot_pixels(toolbar);
    ASSERT_EQ(redrawn.width, shown.width);
    ASSERT_EQ(redrawn.height, shown.height);
    size_t differ = 0;
    for (size_t i = 0; i < shown.pixels.size(); ++i) differ += shown.pixels[i] != redrawn.pixels[i];
    EXPECT_EQ(differ, 0u) << "of " << shown.pixels.size() << " toolbar pixels";
}

}  // namespace
