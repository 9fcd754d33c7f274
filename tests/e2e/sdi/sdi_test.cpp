// The furniture demo headless, driven like a user through the test driver: what its frame shows, the
// right pane replaced from the tree, F5 to the active view, the list's context menu, the LCD bar's Set
// button, the splitter dragged, the document kept or closed with its views, and the close. The walk
// of the live run (live.sh) is the same here, step by step, against the same expected dumps.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sdi_app.h"
#include "site/testing/temp_site.h"
#include "ui/controls/edit.h"
#include "ui/controls/listview.h"
#include "ui/controls/toolbar.h"
#include "ui/controls/tooltip.h"
#include "ui/dialog.h"
#include "ui/controls/treeview.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::UiDriver;
using namespace sdi;

namespace {

class SdiTest : public ::testing::Test {
protected:
    void SetUp() override {
        state() = State{};
        ASSERT_TRUE(app_.InitInstance());
        frame_ = static_cast<CRackFrame*>(app_.m_pMainWnd);
        ASSERT_NE(frame_, nullptr);
        pump();
    }
    void TearDown() override {
        if (app_.m_pMainWnd) app_.m_pMainWnd->DestroyWindow();
        EXPECT_EQ(state().frames + state().views + state().docs, 0);
    }
    // The application's loop: the chain of PreTranslateMessage (accelerators) first, then one idle
    // pass once the queue is empty.
    void pump() {
        MSG msg;
        for (int n = 0; n < 100000 && ::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(static_cast<int>(msg.wParam));
                break;
            }
            if (!AfxPreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
        }
        for (LONG i = 0; app_.OnIdle(i); ++i) {
        }
    }
    CWnd* right() { return frame_->m_wndSplitter.GetPane(0, 1); }
    CRackTree* tree() { return static_cast<CRackTree*>(frame_->m_wndSplitter.GetPane(0, 0)); }
    HWND toolbar() { return frame_->m_wndToolBar.m_hWnd; }
    HWND lcd(int id) { return ::GetDlgItem(frame_->m_wndLcdBar.m_hWnd, id); }
    // Makes the right pane cx x cy by sizing the frame.
    void size_right_pane(int cx, int cy) {
        CRect pane, win;
        right()->GetWindowRect(&pane);
        frame_->GetWindowRect(&win);
        frame_->MoveWindow(win.left, win.top, win.Width() + cx - pane.Width(), win.Height() + cy - pane.Height());
        pump();
    }
    std::string menu_text;  // the context menu's dump while it showed

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver_;
    CRackApp app_;
    CRackFrame* frame_ = nullptr;
};

// The walk of the live run: each step as the driver does it, then the dump it must give.
TEST_F(SdiTest, TheLiveWalkGivesTheExpectedDumps) {
    HWND list = right()->m_hWnd;
    int left = 0, min = 0;
    frame_->m_wndSplitter.GetColumnInfo(0, left, min);
    CRect splitter;
    frame_->m_wndSplitter.GetClientRect(&splitter);
    const POINT bar{left + CSplitterWnd::kSplitterBar / 2, splitter.Height() / 2};
    const std::vector<std::function<void()>> steps = {
        [&] { EXPECT_TRUE(driver_.click_toolbar_button(toolbar(), ID_RACK_LAMP)); },
        [&] { EXPECT_TRUE(driver_.press(VK_F5)); },
        [&] {
            driver_.while_modal([&](HWND menu) { EXPECT_TRUE(driver_.choose_menu(menu, {"&List"})); });
            EXPECT_TRUE(driver_.right_click_list_item(list, 0));
        },
        [&] {
            EXPECT_TRUE(driver_.mouse(frame_->m_wndSplitter.m_hWnd, WM_MOUSEMOVE, bar));
            EXPECT_TRUE(driver_.mouse(frame_->m_wndSplitter.m_hWnd, WM_LBUTTONDOWN, bar));
            EXPECT_TRUE(driver_.mouse(frame_->m_wndSplitter.m_hWnd, WM_MOUSEMOVE, POINT{bar.x + 50, bar.y}));
            EXPECT_TRUE(driver_.mouse(frame_->m_wndSplitter.m_hWnd, WM_LBUTTONUP, POINT{bar.x + 50, bar.y}));
        },
        [&] {  // the LCD bar by the keyboard: a click into the panel text, Tab, then Alt+B
            EXPECT_TRUE(driver_.click_control(lcd(IDC_LCD_TEXT)));
            pump();
            EXPECT_TRUE(driver_.tab());
            pump();
            EXPECT_TRUE(driver_.alt('b'));
        },
    };
    const char* write = std::getenv("SDI_WRITE_EXPECTED");
    for (size_t i = 0; i < steps.size(); ++i) {
        steps[i]();
        pump();
        const std::string got = describe(frame_);
        const std::string file = std::string(SDI_EXPECTED_DIR) + "/step-" + std::to_string(i + 1) + ".txt";
        if (write && *write) std::ofstream(file) << got;
        std::ifstream in(file);
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(got, want.str()) << "step " << i + 1;
        UiDriver::snapshot(frame_->m_hWnd, "sdi_step_" + std::to_string(i + 1));
    }
}

// What the frame shows: toolbar, status bar with four panes and "Ready", the LCD bar, the splitter
// with the tree and the list.
TEST_F(SdiTest, TheFrameShowsItsBarsAndTheSplitterWithBothViews) {
    const std::string dump = UiDriver::dump(frame_->m_hWnd);
    for (const char* want : {"\"Rack - Furniture Demo\"", "ToolbarWindow32", "msctls_statusbar32", "SysTreeView32",
                             "SysListView32", "\"&Backlight\"", "\"&Set\""})
        EXPECT_NE(dump.find(want), std::string::npos) << want << " in\n" << dump;
    EXPECT_EQ(frame_->m_wndStatusBar.GetCount(), 4);
    EXPECT_EQ(frame_->m_wndStatusBar.GetPaneText(0), "Ready");
    EXPECT_EQ(::GetParent(tree()->m_hWnd), frame_->m_wndSplitter.m_hWnd);
    EXPECT_TRUE(right()->IsKindOf(RUNTIME_CLASS(CRackList)));
    EXPECT_EQ(frame_->GetActiveView(), tree());
    // Top to bottom: toolbar, splitter, LCD bar, status bar, with nothing between or over them.
    auto rect = [&](HWND h) {
        CRect r;
        ::GetWindowRect(h, &r);
        ::MapWindowPoints(nullptr, frame_->m_hWnd, reinterpret_cast<LPPOINT>(&r), 2);
        return r;
    };
    CRect client;
    frame_->GetClientRect(&client);
    const CRect tb = rect(toolbar()), split = rect(frame_->m_wndSplitter.m_hWnd), bar = rect(frame_->m_wndLcdBar.m_hWnd),
                status = rect(frame_->m_wndStatusBar.m_hWnd);
    EXPECT_EQ(tb.top, 0);
    EXPECT_EQ(split.top, tb.bottom);
    EXPECT_EQ(bar.top, split.bottom);
    EXPECT_EQ(status.top, bar.bottom);
    EXPECT_EQ(status.bottom, client.bottom);
    UiDriver::snapshot(frame_->m_hWnd, "sdi_frame_all_bars");
}

// View > Toolbar and View > Status Bar hide and show the real bars, the splitter taking their room;
// the menu items are checked while the bars show.
TEST_F(SdiTest, TheViewMenuTogglesTheBarsAndLaysOutAgain) {
    auto splitter = [&] {
        CRect r;
        frame_->m_wndSplitter.GetWindowRect(&r);
        frame_->ScreenToClient(&r);
        return r;
    };
    const CRect all = splitter();
    CRect tb, status;
    frame_->m_wndToolBar.GetWindowRect(&tb);
    frame_->m_wndStatusBar.GetWindowRect(&status);
    HMENU view = ::GetSubMenu(::GetMenu(frame_->m_hWnd), 1);
    auto checked = [&](UINT id) {
        frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), MAKELPARAM(1, FALSE));
        return (::GetMenuState(view, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
    };
    EXPECT_TRUE(checked(ID_VIEW_TOOLBAR));
    frame_->SendMessage(WM_COMMAND, ID_VIEW_TOOLBAR);
    EXPECT_FALSE(frame_->m_wndToolBar.IsVisible());
    EXPECT_EQ(splitter().top, 0);
    EXPECT_FALSE(checked(ID_VIEW_TOOLBAR));
    frame_->SendMessage(WM_COMMAND, ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(frame_->m_wndStatusBar.IsVisible());
    EXPECT_EQ(splitter().bottom, all.bottom + status.Height());
    EXPECT_FALSE(checked(ID_VIEW_STATUS_BAR));
    frame_->SendMessage(WM_COMMAND, ID_VIEW_TOOLBAR);
    frame_->SendMessage(WM_COMMAND, ID_VIEW_STATUS_BAR);
    EXPECT_EQ(splitter(), all);
    EXPECT_TRUE(checked(ID_VIEW_TOOLBAR));
    EXPECT_TRUE(checked(ID_VIEW_STATUS_BAR));
    EXPECT_EQ(tb.Height(), all.top);
}

// The tree's selection replaces the right pane; the console's 600 x 400 window gets scroll bars in a
// 300 x 200 pane and none in a larger one. The document stays throughout.
TEST_F(SdiTest, SelectingATreeItemReplacesTheRightPane) {
    CRackTree* t = tree();
    ASSERT_TRUE(driver_.click_tree_item(t->m_hWnd, t->m_console));
    pump();
    ASSERT_TRUE(right()->IsKindOf(RUNTIME_CLASS(CRackConsole)));
    EXPECT_EQ(state().docs, 1);
    EXPECT_EQ(state().views, 2);
    EXPECT_EQ(static_cast<CView*>(right())->GetDocument(), t->GetDocument());
    size_right_pane(300, 200);
    EXPECT_EQ(right()->GetStyle() & (WS_HSCROLL | WS_VSCROLL), static_cast<DWORD>(WS_HSCROLL | WS_VSCROLL));
    UiDriver::snapshot(frame_->m_hWnd, "sdi_right_pane_replaced");
    size_right_pane(700, 500);
    EXPECT_EQ(right()->GetStyle() & (WS_HSCROLL | WS_VSCROLL), 0u);
    ASSERT_TRUE(driver_.click_tree_item(t->m_hWnd, t->m_sensors));
    pump();
    EXPECT_TRUE(right()->IsKindOf(RUNTIME_CLASS(CRackList)));
    EXPECT_EQ(static_cast<CRackList*>(right())->GetListCtrl().GetItemCount(), 3);
    EXPECT_EQ(state().views, 2);
    EXPECT_EQ(state().docs, 1);
}

// F5 reaches the active view's handler, and nothing while that view's update handler disables it;
// the toolbar's button follows the same handler at the next idle pass.
TEST_F(SdiTest, F5ReachesTheActiveViewUnlessItsUpdateHandlerDisablesIt) {
    ASSERT_TRUE(driver_.press(VK_F5));
    pump();
    ASSERT_TRUE(driver_.click_list_item(right()->m_hWnd, 1));  // the list becomes the active view
    pump();
    EXPECT_EQ(frame_->GetActiveView(), right());
    ASSERT_TRUE(driver_.press(VK_F5));
    pump();
    EXPECT_EQ(state().log, (std::vector<std::string>{"tree refresh", "list refresh"}));
    state().refreshEnabled = FALSE;
    pump();
    EXPECT_FALSE(::SendMessage(toolbar(), TB_ISBUTTONENABLED, ID_VIEW_REFRESH, 0));
    ASSERT_TRUE(driver_.press(VK_F5));
    pump();
    EXPECT_EQ(state().log.size(), 2u);
    state().refreshEnabled = TRUE;
    pump();
    EXPECT_TRUE(::SendMessage(toolbar(), TB_ISBUTTONENABLED, ID_VIEW_REFRESH, 0));
}

// A toolbar button's tip is the second line of its command's string, and while it shows its prompt
// (the first line) is in pane 0; "Ready" again once the pointer went.
TEST_F(SdiTest, AToolbarButtonShowsItsTipAndItsPromptInTheStatusBar) {
    CRect r;
    ::SendMessage(toolbar(), TB_GETRECT, ID_RACK_LAMP, reinterpret_cast<LPARAM>(&r));
    ASSERT_TRUE(driver_.hover(toolbar(), r.CenterPoint(), GetDoubleClickTime()));
    const HWND tip = reinterpret_cast<HWND>(::SendMessage(toolbar(), TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=\"Lamp\"", 0), 0u) << rwd::ui::inspect_control(tip);
    CString pane;
    frame_->m_wndStatusBar.GetWindowText(pane);
    EXPECT_STREQ(pane, "Switch the identify lamp");
    UiDriver::snapshot(frame_->m_hWnd, "sdi_toolbar_tip", {tip});
    CRect client;
    right()->GetClientRect(&client);
    ASSERT_TRUE(driver_.hover(right()->m_hWnd, client.CenterPoint(), 100));
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=none", 0), 0u);
    frame_->m_wndStatusBar.GetWindowText(pane);
    EXPECT_STREQ(pane, "Ready");
}

// The list's context menu shows the radio mark on the current style; the chosen style reaches the
// list through the frame's route (the list as the active view).
TEST_F(SdiTest, TheListsContextMenuMarksTheStyleAndRoutesTheChoice) {
    HWND list = right()->m_hWnd;
    std::string shown;
    driver_.while_modal([&](HWND menu) {
        shown = UiDriver::dump(menu);
        UiDriver::snapshot(frame_->m_hWnd, "sdi_context_menu", {menu});
        EXPECT_TRUE(driver_.choose_menu(menu, {"S&mall icons"}));
    });
    ASSERT_TRUE(driver_.right_click_list_item(list, 0));
    pump();
    EXPECT_NE(shown.find("&Details"), std::string::npos) << shown;
    const size_t details = shown.find("&Details");
    ASSERT_NE(details, std::string::npos);
    const std::string line = shown.substr(details, shown.find('\n', details) - details);
    EXPECT_NE(line.find("radio"), std::string::npos) << shown;
    EXPECT_EQ(state().log, (std::vector<std::string>{"list style " + std::to_string(ID_STYLE_SMALLICON)}));
    EXPECT_EQ(right()->GetStyle() & LVS_TYPEMASK, static_cast<DWORD>(LVS_SMALLICON));
    EXPECT_EQ(frame_->GetActiveView(), right());
}

// The LCD bar's Set button: disabled until the panel text is modified, enabled by the next idle
// pass, its click handled by the frame (which takes the text and clears the modification).
TEST_F(SdiTest, TheSetButtonFollowsTheEditsModificationAndReachesTheFrame) {
    EXPECT_FALSE(::IsWindowEnabled(lcd(IDC_LCD_SET)));
    EXPECT_TRUE(::IsWindowEnabled(lcd(IDC_LCD_TEXT)));    // an edit without a handler works
    EXPECT_TRUE(::IsWindowEnabled(lcd(IDC_LCD_LIGHT)));   // so does a check box that checks itself
    ASSERT_TRUE(driver_.type_into(lcd(IDC_LCD_TEXT), "Hello"));
    EXPECT_FALSE(::IsWindowEnabled(lcd(IDC_LCD_SET)));  // not before the idle pass
    pump();
    EXPECT_TRUE(::IsWindowEnabled(lcd(IDC_LCD_SET)));
    ASSERT_TRUE(driver_.click_control(lcd(IDC_LCD_SET)));
    pump();
    EXPECT_EQ(state().log, (std::vector<std::string>{"frame set \"Hello\""}));
    EXPECT_FALSE(::IsWindowEnabled(lcd(IDC_LCD_SET)));
}

// The LCD bar takes dialog keys as a dialog does: Tab and Shift+Tab walk its stops (the disabled Set
// button passed over, round at the ends), Alt+B clicks "&Backlight", and the frame's accelerators
// still come first (F5 from the bar reaches the active view).
TEST_F(SdiTest, TheDialogBarTakesDialogKeys) {
    ASSERT_TRUE(driver_.click_control(lcd(IDC_LCD_TEXT)));
    pump();
    ASSERT_EQ(::GetFocus(), lcd(IDC_LCD_TEXT));
    ASSERT_FALSE(::IsWindowEnabled(lcd(IDC_LCD_SET)));
    ASSERT_TRUE(driver_.tab());
    pump();
    EXPECT_EQ(::GetFocus(), lcd(IDC_LCD_LIGHT)) << "past the disabled Set button, round to the first stop";
    ASSERT_TRUE(driver_.tab(1, true));
    pump();
    EXPECT_EQ(::GetFocus(), lcd(IDC_LCD_TEXT)) << "Shift+Tab, round the other way";
    ASSERT_TRUE(driver_.alt('b'));
    pump();
    EXPECT_EQ(::IsDlgButtonChecked(frame_->m_wndLcdBar.m_hWnd, IDC_LCD_LIGHT), BST_CHECKED);
    EXPECT_EQ(::GetFocus(), lcd(IDC_LCD_LIGHT));
    ASSERT_TRUE(driver_.press(VK_F5));
    pump();
    EXPECT_EQ(state().log, (std::vector<std::string>{"tree refresh"}));
}

// Replacing a pane with the document's auto-delete off keeps the document; with it on, the document
// goes with its last view.
TEST_F(SdiTest, TheDocumentStaysThroughAPaneReplacementAndGoesWithItsLastView) {
    CDocument* doc = tree()->GetDocument();
    doc->m_bAutoDelete = FALSE;
    frame_->m_wndSplitter.DeleteView(0, 1);
    EXPECT_EQ(frame_->m_wndSplitter.GetPane(0, 1), nullptr);
    frame_->m_wndSplitter.DeleteView(0, 0);
    EXPECT_EQ(state().views, 0);
    EXPECT_EQ(state().docs, 1);
    CCreateContext context;
    context.m_pNewViewClass = RUNTIME_CLASS(CRackConsole);
    context.m_pCurrentDoc = doc;
    ASSERT_TRUE(frame_->m_wndSplitter.CreateView(0, 1, RUNTIME_CLASS(CRackConsole), CSize(100, 100), &context));
    EXPECT_EQ(static_cast<CView*>(right())->GetDocument(), doc);
    doc->m_bAutoDelete = TRUE;
    frame_->m_wndSplitter.DeleteView(0, 1);
    EXPECT_EQ(state().views, 0);
    EXPECT_EQ(state().docs, 0);
}

// WM_CLOSE destroys the frame; frame, views and document are deleted and Run ends with 0.
// rwdsnap dump of the program as a process gives what the driver prints of the same frame here.
TEST_F(SdiTest, RwdsnapDumpOfTheProgramEqualsTheDriversDump) {
    const std::string here = UiDriver::dump();
    const std::string dir = ::testing::TempDir();
    const std::string sock = dir + "/sdi_dump_" + std::to_string(getpid()) + ".sock";
    const std::string out = dir + "/sdi_dump_" + std::to_string(getpid()) + ".txt";
    std::remove(out.c_str());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("RWD_UI_SNAPSHOT_SOCKET", sock.c_str(), 1);
        setenv("RWD_UI_DISPLAY", "none", 1);
        execl(SDI_DEMO_BIN, SDI_DEMO_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string cmd = std::string(RWD_STAGE_DIR) + "/bin/rwdsnap dump " + std::to_string(pid) + " " + out + " >/dev/null 2>&1";
    std::string there;
    // The program answers once its frame is up, and its bars follow their handlers after its first
    // idle pass: dumps are taken until one shows the frame as the fixture's does after its own idle
    // pass (bounded: a minute of real time; a dump that never matches is shown by the check below).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1); std::chrono::steady_clock::now() < until;) {
        if (std::system(cmd.c_str()) == 0) {
            std::ifstream in(out);
            std::stringstream text;
            text << in.rdbuf();
            there = text.str();
            if (there == here) break;
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(sock.c_str());
    EXPECT_NE(here.find("\"Rack - Furniture Demo\""), std::string::npos) << here;
    EXPECT_EQ(there, here);
}

TEST_F(SdiTest, ClosingTheFrameDeletesEverythingAndEndsRun) {
    frame_->PostMessage(WM_CLOSE);
    EXPECT_EQ(app_.Run(), 0);
    EXPECT_EQ(app_.m_pMainWnd, nullptr);
    EXPECT_EQ(state().frames, 0);
    EXPECT_EQ(state().views, 0);
    EXPECT_EQ(state().docs, 0);
}

}  // namespace
