// The frame: creation from its resource id, command routing through view, document, template,
// frame and application, the menu form of CCmdUI, the title, the status text, the bars' commands,
// the accelerators and closing.
#include <gtest/gtest.h>

#include <cstdio>

#include "afx/controlbar.h"
#include "frame_fixture.h"
#include "test_util.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using namespace frame_test;
using rwd::ui::testing::UiDriver;

namespace frame_test {

// A frame that opens where the profile says ("top left bottom right").
class CPlacedFrame : public CRouteFrame {
    DECLARE_DYNCREATE(CPlacedFrame)
public:
    BOOL PreCreateWindow(CREATESTRUCT& cs) override {
        int top = 0, left = 0, bottom = 0, right = 0;
        const CString placement = AfxGetApp()->GetProfileString("Settings", "MainWindow");
        if (std::sscanf(placement, "%d %d %d %d", &top, &left, &bottom, &right) == 4) {
            cs.x = left;
            cs.y = top;
            cs.cx = right - left;
            cs.cy = bottom - top;
        }
        return CRouteFrame::PreCreateWindow(cs);
    }
};
IMPLEMENT_DYNCREATE(CPlacedFrame, CRouteFrame)

}  // namespace frame_test

namespace {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        state() = State{};
        app_.AddDocTemplate(new CRouteTemplate);
        app_.OnFileNew();
        frame_ = static_cast<CFrameWnd*>(app_.m_pMainWnd);
        ASSERT_NE(frame_, nullptr);
        view_ = frame_->GetActiveView();
        ASSERT_NE(view_, nullptr);
    }
    void TearDown() override {
        if (app_.m_pMainWnd) app_.m_pMainWnd->DestroyWindow();
    }
    // The item lines of the frame's menu in the window dump.
    std::string menu_line(const std::string& item) const {
        const std::string dump = UiDriver::dump(frame_->m_hWnd);
        std::string quoted;
        for (char c : item) quoted += c == '\t' ? std::string("\\t") : std::string(1, c);
        const size_t at = dump.find("\"&Route\" > \"" + quoted + "\"");
        if (at == std::string::npos) return "(no item " + item + ")";
        return dump.substr(at, dump.find('\n', at) - at);
    }

    rwd::site::testing::TempSite site_{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver_;
    CRouteApp app_;
    CFrameWnd* frame_ = nullptr;
    CView* view_ = nullptr;
};

TEST_F(FrameTest, LoadFrameMakesFrameDocumentAndViewFromTheResourceId) {
    EXPECT_EQ(state().frames, 1);
    EXPECT_EQ(state().views, 1);
    EXPECT_EQ(state().docs, 1);
    CDocument* doc = frame_->GetActiveDocument();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(view_->GetDocument(), doc);
    EXPECT_TRUE(doc->GetDocTemplate()->IsKindOf(RUNTIME_CLASS(CSingleDocTemplate)));
    EXPECT_EQ(view_->GetDlgCtrlID(), AFX_IDW_PANE_FIRST);
    EXPECT_EQ(view_->GetParentFrame(), frame_);
    EXPECT_TRUE(frame_->IsWindowVisible());
    EXPECT_NE(::GetMenu(frame_->m_hWnd), nullptr);
    EXPECT_NE(frame_->m_hAccelTable, nullptr);
    // The title: the document's (the template's document name), then the frame's.
    EXPECT_EQ(afx_test::str(doc->GetTitle()), "Routed");
    CString title;
    frame_->GetWindowText(title);
    EXPECT_EQ(afx_test::str(title), "Routed - Route Test");
    doc->SetTitle("Other");
    frame_->GetWindowText(title);
    EXPECT_EQ(afx_test::str(title), "Other - Route Test");
    // The view fills the client area.
    RECT client{}, pane{};
    frame_->GetClientRect(&client);
    view_->GetWindowRect(&pane);
    frame_->ScreenToClient(&pane);
    EXPECT_EQ(pane.right - pane.left, client.right);
    EXPECT_EQ(pane.bottom - pane.top, client.bottom);
}

TEST_F(FrameTest, CommandsRouteThroughTheActiveViewThenFrameThenApplication) {
    struct Level {
        UINT id;
        const char* who;
        bool through_view;  // reached only through the active view
    };
    const Level levels[] = {{ID_AT_VIEW, "view", true},         {ID_AT_DOC, "document", true},
                            {ID_AT_TEMPLATE, "template", true}, {ID_AT_FRAME, "frame", false},
                            {ID_AT_APP, "application", false},  {ID_AT_NONE, nullptr, false}};
    const UINT keys[] = {VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F11};
    const char* item_texts[] = {"&View", "&Document", "&Template", "&Frame", "&Application", "&None"};
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(300));
    // A toolbar and a dialog bar with a button for each command (their updates disable the buttons
    // that have no handler on the route, so a click on those does nothing).
    const UINT ids[] = {ID_AT_VIEW, ID_AT_DOC, ID_AT_TEMPLATE, ID_AT_FRAME, ID_AT_APP, ID_AT_NONE};
    CToolBar toolbar;
    ASSERT_TRUE(toolbar.CreateEx(frame_));
    ASSERT_TRUE(toolbar.SetButtons(ids, 6));
    CDialogBar dialogBar;
    ASSERT_TRUE(dialogBar.Create(frame_, 302, WS_VISIBLE | CBRS_BOTTOM, AFX_IDW_DIALOGBAR));
    frame_->RecalcLayout();
    for (bool active : {true, false}) {
        frame_->SetActiveView(active ? view_ : nullptr);
        for (size_t i = 0; i < std::size(levels); ++i) {
            const Level& l = levels[i];
            std::vector<std::string> expected;
            if (l.who && (active || !l.through_view)) expected = {std::string(l.who) + " " + std::to_string(l.id)};
            const std::string what = std::string(active ? "active view, " : "no active view, ") + std::to_string(l.id);

            // From the menu: WM_COMMAND as the menu loop posts it.
            state().log.clear();
            frame_->PostMessage(WM_COMMAND, MAKEWPARAM(l.id, 0), 0);
            pump_app(app_);
            EXPECT_EQ(state().log, expected) << "menu, " << what;

            // From the accelerator table, through the frame's PreTranslateMessage.
            state().log.clear();
            ::SetFocus(active ? view_->m_hWnd : frame_->m_hWnd);
            driver_.press(keys[i]);
            pump_app(app_);
            EXPECT_EQ(state().log, expected) << "accelerator, " << what;

            // From a context menu owned by the frame: its popup gets the frame's update pass, so an
            // item nobody handles is grayed and cannot be chosen.
            state().log.clear();
            driver_.while_modal([&](HWND popup) { driver_.choose_menu(popup, {item_texts[i]}); });
            if (expected.empty()) driver_.while_modal([&](HWND) { driver_.press_escape(); });  // grayed: still open
            menu.GetSubMenu(0)->TrackPopupMenu(TPM_RIGHTBUTTON, 50, 50, frame_);
            pump_app(app_);
            EXPECT_EQ(state().log, expected) << "context menu, " << what;

            // From the bars: the toolbar's button and the dialog bar's, after the idle update.
            state().log.clear();
            driver_.click_toolbar_button(toolbar.m_hWnd, static_cast<int>(l.id));
            pump_app(app_);
            EXPECT_EQ(state().log, expected) << "toolbar, " << what;
            state().log.clear();
            EXPECT_EQ(driver_.click_control(dialogBar.GetDlgItem(static_cast<int>(l.id))->m_hWnd), !expected.empty());
            pump_app(app_);
            EXPECT_EQ(state().log, expected) << "dialog bar, " << what;
        }
    }
    driver_.take_procedure_failures();
}

TEST_F(FrameTest, ADisabledCommandIsDroppedFromMenuAndAccelerator) {
    state().viewEnabled = FALSE;
    frame_->PostMessage(WM_COMMAND, MAKEWPARAM(ID_AT_VIEW, 0), 0);
    pump_app(app_);
    ::SetFocus(view_->m_hWnd);
    driver_.press(VK_F5);
    pump_app(app_);
    EXPECT_TRUE(state().log.empty());
    EXPECT_GT(state().viewUpdates, 0);
    state().viewEnabled = TRUE;
    driver_.press(VK_F5);
    pump_app(app_);
    EXPECT_EQ(state().log, std::vector<std::string>{"view 32800"});
    // A control's notification is not a command of the menu: it is not asked for its state.
    state().log.clear();
    state().viewEnabled = FALSE;
    frame_->SendMessage(WM_COMMAND, MAKEWPARAM(ID_AT_VIEW, BN_CLICKED), reinterpret_cast<LPARAM>(view_->m_hWnd));
    EXPECT_EQ(state().log, std::vector<std::string>{"view 32800"});
}

// A template given accelerators of its own: its documents' frames take them in place of their own;
// taken away, the frame's own table is back.
TEST_F(FrameTest, TheActiveDocumentsTemplateMayGiveTheAccelerators) {
    CDocTemplate* tmpl = frame_->GetActiveDocument()->GetDocTemplate();
    ACCEL keys[] = {{FVIRTKEY, VK_F5, static_cast<WORD>(ID_AT_FRAME)}};
    tmpl->m_hAccelTable = ::CreateAcceleratorTable(keys, 1);
    ASSERT_NE(tmpl->m_hAccelTable, nullptr);
    EXPECT_EQ(frame_->GetDefaultAccelerator(), tmpl->m_hAccelTable);
    ::SetFocus(view_->m_hWnd);
    driver_.press(VK_F5);
    driver_.press(VK_F6);  // not in the template's table: nothing, the frame's table is not asked
    pump_app(app_);
    EXPECT_EQ(state().log, std::vector<std::string>{"frame 32803"});
    ::DestroyAcceleratorTable(tmpl->m_hAccelTable);
    tmpl->m_hAccelTable = nullptr;
    state().log.clear();
    driver_.press(VK_F5);
    pump_app(app_);
    EXPECT_EQ(state().log, std::vector<std::string>{"view 32800"});
}

TEST_F(FrameTest, OpeningAPopupUpdatesEveryItemThroughTheRoute) {
    HMENU route = ::GetSubMenu(::GetMenu(frame_->m_hWnd), 0);
    state().check = 2;  // indeterminate counts as checked in a menu
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(route), MAKELPARAM(0, FALSE));
    EXPECT_EQ(menu_line("&View\tF5"), "\"&Route\" > \"&View\\tF5\" (0x8020)");
    EXPECT_EQ(menu_line("&None\tF11"), "\"&Route\" > \"&None\\tF11\" (0x8025) grayed");
    EXPECT_EQ(menu_line("&Checked"), "\"&Route\" > \"&Checked\" (0x802A) checked");
    EXPECT_EQ(menu_line("&Radio"), "\"&Route\" > \"&Radio\" (0x802B) checked radio");
    EXPECT_EQ(menu_line("Text 2"), "\"&Route\" > \"Text 2\" (0x802C)");
    // The power item changed its own id: the items after it are still updated.
    EXPECT_EQ(menu_line("&Power off"), "\"&Route\" > \"&Power off\" (0x8031)");
    EXPECT_EQ(menu_line("&After"), "\"&Route\" > \"&After\" (0x802E) grayed");
    EXPECT_EQ(menu_line("&Passed on"), "\"&Route\" > \"&Passed on\" (0x8030) checked");
    // A submenu waits for its own pass.
    EXPECT_EQ(menu_line("&More\" > \"&Inside"), "\"&Route\" > \"&More\" > \"&Inside\" (0x8034)");

    // The next pass: the check goes, the radio item stays, the renamed item has no handler now.
    state().check = 0;
    state().viewEnabled = FALSE;
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(route), MAKELPARAM(0, FALSE));
    EXPECT_EQ(menu_line("&View\tF5"), "\"&Route\" > \"&View\\tF5\" (0x8020) grayed");
    EXPECT_EQ(menu_line("&Checked"), "\"&Route\" > \"&Checked\" (0x802A)");
    EXPECT_EQ(menu_line("&Power off"), "\"&Route\" > \"&Power off\" (0x8031) grayed");
    // The system menu is not the frame's business.
    HMENU sub = ::GetSubMenu(route, 13);
    ASSERT_NE(sub, nullptr);
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(0, TRUE));
    EXPECT_EQ(menu_line("&More\" > \"&Inside"), "\"&Route\" > \"&More\" > \"&Inside\" (0x8034)");
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(0, FALSE));
    EXPECT_EQ(menu_line("&More\" > \"&Inside"), "\"&Route\" > \"&More\" > \"&Inside\" (0x8034) grayed");
}

TEST_F(FrameTest, UpdateHandlersThatRemoveItemsLeaveThePassConsistent) {
    // The remover's handler deletes the item before it; the item after it is still updated once.
    HMENU popup = ::CreatePopupMenu();
    ::AppendMenu(popup, MF_STRING, ID_AT_FRAME, "Frame");
    ::AppendMenu(popup, MF_STRING, ID_REMOVER, "Remover");
    ::AppendMenu(popup, MF_STRING, ID_AT_VIEW, "View");
    ::AppendMenu(popup, MF_STRING, ID_AT_NONE, "None");
    state().viewEnabled = FALSE;
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), MAKELPARAM(0, FALSE));
    ASSERT_EQ(::GetMenuItemCount(popup), 3);
    EXPECT_EQ(::GetMenuItemID(popup, 0), static_cast<UINT>(ID_REMOVER));
    EXPECT_EQ(::GetMenuState(popup, 0, MF_BYPOSITION) & MF_GRAYED, 0u);
    EXPECT_EQ(::GetMenuState(popup, 1, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(::GetMenuState(popup, 2, MF_BYPOSITION) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(state().viewUpdates, 1);
    ::DestroyMenu(popup);
}

TEST_F(FrameTest, TheFlyByPromptAndTheMessageTextGoToTheStatusBar) {
    // A stand-in for the status bar: any child with the bar's id takes the text.
    HWND bar = ::CreateWindowEx(0, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, frame_->m_hWnd,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(AFX_IDW_STATUS_BAR)), nullptr, nullptr);
    auto text = [&] {
        char buf[128] = {};
        ::GetWindowText(bar, buf, sizeof buf);
        return std::string(buf);
    };
    frame_->SetMessageText("Building the tree");
    EXPECT_EQ(text(), "Building the tree");
    HMENU route = ::GetSubMenu(::GetMenu(frame_->m_hWnd), 0);
    frame_->SendMessage(WM_MENUSELECT, MAKEWPARAM(ID_AT_VIEW, MF_STRING), reinterpret_cast<LPARAM>(route));
    EXPECT_EQ(text(), "Handled by the view");  // the prompt, up to its '\n'
    frame_->SendMessage(WM_MENUSELECT, MAKEWPARAM(ID_AT_DOC, MF_STRING), reinterpret_cast<LPARAM>(route));
    EXPECT_EQ(text(), "");  // no prompt
    frame_->SendMessage(WM_MENUSELECT, MAKEWPARAM(13, MF_POPUP), reinterpret_cast<LPARAM>(route));
    EXPECT_EQ(text(), "");
    frame_->SendMessage(WM_MENUSELECT, MAKEWPARAM(ID_AT_FRAME, MF_STRING), reinterpret_cast<LPARAM>(route));
    EXPECT_EQ(text(), "Handled by the frame");
    frame_->SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);  // the menu closed
    EXPECT_EQ(text(), "Ready");
    frame_->SetMessageText(ID_AT_VIEW);
    frame_->SendMessage(WM_EXITMENULOOP, FALSE, 0);
    EXPECT_EQ(text(), "Ready");
    // Through the real menu loop: the prompt while an item is lit, "Ready" after.
    std::string during;
    driver_.while_modal([&](HWND popup) { driver_.open_menu(popup, "&View"); });
    driver_.while_modal([&](HWND) {
        during = text();
        driver_.press_escape();
    });
    ::TrackPopupMenu(route, TPM_RIGHTBUTTON, 40, 40, 0, frame_->m_hWnd, nullptr);
    pump_app(app_);
    EXPECT_EQ(during, "Handled by the view");
    EXPECT_EQ(text(), "Ready");
    driver_.take_procedure_failures();
}

// A bar stand-in: a strip of 20 pixels off the top (toolbar) or the bottom (status bar).
LRESULT CALLBACK StripBarProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_SIZEPARENT) return DefWindowProc(hWnd, msg, wParam, lParam);
    if (!(GetWindowLongPtr(hWnd, GWL_STYLE) & WS_VISIBLE)) return 0;
    auto* layout = reinterpret_cast<AFX_SIZEPARENTPARAMS*>(lParam);
    RECT r = layout->rect;
    if (GetDlgCtrlID(hWnd) == AFX_IDW_TOOLBAR) {
        r.bottom = r.top + 20;
        layout->rect.top += 20;
    } else {
        r.top = r.bottom - 20;
        layout->rect.bottom -= 20;
    }
    AfxRepositionWindow(layout, hWnd, &r);
    return 0;
}

TEST_F(FrameTest, TheBarCommandsShowAndHideTheBarsAndLayOutAgain) {
    WNDCLASS wc{};
    wc.lpfnWndProc = StripBarProc;
    wc.lpszClassName = "FrameTestStrip";
    RegisterClass(&wc);
    HMENU view = ::GetSubMenu(::GetMenu(frame_->m_hWnd), 1);
    // Without bars the items are disabled (nothing to show).
    frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), MAKELPARAM(1, FALSE));
    EXPECT_EQ(::GetMenuState(view, 0, MF_BYPOSITION) & (MF_GRAYED | MF_CHECKED), static_cast<UINT>(MF_GRAYED));

    auto bar = [&](UINT id) {
        return ::CreateWindowEx(0, "FrameTestStrip", "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, frame_->m_hWnd,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    };
    HWND toolbar = bar(AFX_IDW_TOOLBAR);
    HWND status = bar(AFX_IDW_STATUS_BAR);
    frame_->RecalcLayout();
    RECT client{};
    frame_->GetClientRect(&client);
    auto pane = [&] {
        RECT r{};
        view_->GetWindowRect(&r);
        frame_->ScreenToClient(&r);
        return std::pair<int, int>(r.top, r.bottom);
    };
    EXPECT_EQ(pane(), std::make_pair(20, static_cast<int>(client.bottom - 20)));

    struct Step {
        UINT command;
        bool toolbar, status;
        std::pair<int, int> pane;
    };
    const Step steps[] = {{ID_VIEW_TOOLBAR, false, true, {0, client.bottom - 20}},
                          {ID_VIEW_STATUS_BAR, false, false, {0, client.bottom}},
                          {ID_VIEW_TOOLBAR, true, false, {20, client.bottom}},
                          {ID_VIEW_STATUS_BAR, true, true, {20, client.bottom - 20}}};
    for (const Step& s : steps) {
        frame_->SendMessage(WM_COMMAND, MAKEWPARAM(s.command, 0), 0);
        EXPECT_EQ(::IsWindowVisible(toolbar) != 0, s.toolbar);
        EXPECT_EQ(::IsWindowVisible(status) != 0, s.status);
        EXPECT_EQ(pane(), s.pane);
        frame_->SendMessage(WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(view), MAKELPARAM(1, FALSE));
        EXPECT_EQ((::GetMenuState(view, 0, MF_BYPOSITION) & MF_CHECKED) != 0, s.toolbar);
        EXPECT_EQ((::GetMenuState(view, 1, MF_BYPOSITION) & MF_CHECKED) != 0, s.status);
        EXPECT_EQ(::GetMenuState(view, 1, MF_BYPOSITION) & MF_GRAYED, 0u);
    }
    // A size change lays out again.
    frame_->MoveWindow(0, 0, 500, 300);
    frame_->GetClientRect(&client);
    EXPECT_EQ(pane(), std::make_pair(20, static_cast<int>(client.bottom - 20)));
}

TEST_F(FrameTest, AcceleratorsDoNotFireInsideAModalDialog) {
    // The dialog owned by the frame takes F5 itself (IsDialogMessage first): the frame's table is
    // never asked.
    CDialog dialog(200, frame_);
    driver_.while_modal([&](HWND dlg) {
        HWND edit = ::GetDlgItem(dlg, 1009);
        ::SetFocus(edit);
        driver_.press(VK_F5);
        driver_.press(VK_F8);
        driver_.press_escape();
    });
    dialog.DoModal();
    pump_app(app_);
    EXPECT_TRUE(state().log.empty());
    // Outside it F8 reaches the frame.
    ::SetFocus(view_->m_hWnd);
    driver_.press(VK_F8);
    pump_app(app_);
    EXPECT_EQ(state().log, std::vector<std::string>{"frame 32803"});
}

TEST_F(FrameTest, TheHelpCommandsAreWinHelpCalls) {
    driver_.take_service_log();
    for (UINT id : {ID_HELP_FINDER, ID_HELP, ID_CONTEXT_HELP}) frame_->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    const auto log = driver_.take_service_log();
    ASSERT_EQ(log.help.size(), 3u);
    EXPECT_EQ(log.help[0].command, static_cast<UINT>(HELP_FINDER));
    EXPECT_EQ(log.help[1].command, static_cast<UINT>(HELP_CONTENTS));
    EXPECT_EQ(log.help[2].command, static_cast<UINT>(HELP_CONTEXT));
    EXPECT_EQ(log.help[0].hwnd, frame_->m_hWnd);
}

TEST_F(FrameTest, ClosingTheFrameDeletesFrameViewAndDocumentAndEndsTheApplication) {
    frame_->PostMessage(WM_CLOSE);
    EXPECT_EQ(app_.Run(), 0);
    EXPECT_EQ(app_.m_pMainWnd, nullptr);
    EXPECT_EQ(state().frames, 0);
    EXPECT_EQ(state().views, 0);
    EXPECT_EQ(state().docs, 0);
    // ID_APP_EXIT closes the main window the same way.
    app_.OnFileNew();
    ASSERT_NE(app_.m_pMainWnd, nullptr);
    EXPECT_EQ(state().docs, 1);
    app_.m_pMainWnd->PostMessage(WM_COMMAND, MAKEWPARAM(ID_APP_EXIT, 0), 0);
    EXPECT_EQ(app_.Run(), 0);
    EXPECT_EQ(state().frames + state().views + state().docs, 0);
}

// A close handed to the frame while a library's state is current (a control passing on Alt+F4 with
// the focus in it) is the program's frame's close all the same: the main window is let go before the
// frame is deleted and the loop ends.
TEST_F(FrameTest, AFrameClosedFromALibrarysStateStopsBeingTheMainWindowAndEndsTheLoop) {
    AFX_MODULE_STATE library(TRUE);
    {
        AFX_MANAGE_STATE(&library);
        frame_->SendMessage(WM_CLOSE);
    }
    ASSERT_EQ(app_.m_pMainWnd, nullptr);
    EXPECT_EQ(state().frames + state().views + state().docs, 0);
    EXPECT_EQ(app_.Run(), 0);
}

TEST(FrameLoadTest, MissingPiecesOfTheResourceAreSkipped) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver;
    state() = State{};
    // Resource 301 has no string, menu, accelerators or icon.
    auto* frame = new CRouteFrame;
    ASSERT_TRUE(frame->LoadFrame(301, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE));
    EXPECT_EQ(::GetMenu(frame->m_hWnd), nullptr);
    EXPECT_EQ(frame->m_hAccelTable, nullptr);
    EXPECT_TRUE(frame->GetTitle().IsEmpty());
    EXPECT_EQ(frame->GetActiveView(), nullptr);  // no context, no view
    frame->DestroyWindow();
    EXPECT_EQ(state().frames, 0);
}

TEST(FramePlacementTest, PreCreateWindowAppliesTheSavedRectangle) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver;
    state() = State{};
    CRouteApp app;
    app.SetRegistryKey("Orvik");
    ASSERT_TRUE(app.WriteProfileString("Settings", "MainWindow", "10 20 410 620"));
    app.AddDocTemplate(new CRouteTemplate(RUNTIME_CLASS(CPlacedFrame)));
    app.OnFileNew();
    ASSERT_NE(app.m_pMainWnd, nullptr);
    RECT r{};
    app.m_pMainWnd->GetWindowRect(&r);
    EXPECT_EQ(r.left, 20);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right - r.left, 600);
    EXPECT_EQ(r.bottom - r.top, 400);
    WINDOWPLACEMENT wp{};
    wp.length = sizeof(wp);
    ASSERT_TRUE(::GetWindowPlacement(app.m_pMainWnd->m_hWnd, &wp));
    EXPECT_EQ(wp.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
    EXPECT_EQ(wp.rcNormalPosition.left, 20);
    EXPECT_EQ(wp.rcNormalPosition.bottom, 410);
    // Maximized with another restored rectangle, then restored to it.
    HWND h = app.m_pMainWnd->m_hWnd;
    wp.showCmd = SW_SHOWMAXIMIZED;
    wp.rcNormalPosition = RECT{30, 40, 330, 240};
    ASSERT_TRUE(::SetWindowPlacement(h, &wp));
    EXPECT_TRUE(::IsZoomed(h));
    WINDOWPLACEMENT got{};
    got.length = sizeof(got);
    ASSERT_TRUE(::GetWindowPlacement(h, &got));
    EXPECT_EQ(got.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
    EXPECT_EQ(got.rcNormalPosition.left, 30);
    EXPECT_EQ(got.rcNormalPosition.bottom, 240);
    wp.showCmd = SW_SHOWNORMAL;
    ASSERT_TRUE(::SetWindowPlacement(h, &wp));
    ::GetWindowRect(h, &r);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 330);
    EXPECT_EQ(r.bottom, 240);
    wp.length = 0;
    EXPECT_FALSE(::SetWindowPlacement(h, &wp));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(::GetWindowPlacement(h, &wp));
    app.m_pMainWnd->DestroyWindow();
}

}  // namespace
