// Control bars in an owner window: their items follow the owner's command-UI handlers at the idle
// pass (a hidden bar's handlers are not called), they take their strips in the owner's layout and
// leave the rest to the pane, and their clicks reach the owner's command handlers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

using rwd::ui::testing::UiDriver;

namespace {

// Builds a toolbar, a status bar, a dialog bar and a custom progress bar in one popup owner and
// checks them as live windows. A test puts wishes into the owner's m_want map and runs Idle(); the
// update handlers apply the wishes to the items, and the test reads the result back from the bars
// or their native controls. The owner also counts update calls in m_updates and records commands
// in m_commands. Geometry is a separate path: after a bar's visibility or alignment changes,
// Layout() has to run before rectangles mean anything.
constexpr UINT kOpen = 0x8101, kSave = 0x8102, kPrint = 0x8103, kHelp = 0x8104, kNoHandler = 0x8105;
// The ranges in the owner's message map rest on these values. kRemote to kSet spans 401 to 403, so
// it leaves out kClear (404) and kAuto (405); in the same way kOpen to kPrint stops before kHelp.
// Renumbering an id changes which handlers it has.
constexpr UINT kRemote = 401, kText = 402, kSet = 403, kClear = 404, kAuto = 405;
constexpr UINT kOnline = 0x8201, kMissingString = 0x8299;
constexpr UINT kProgressBarId = 0xE821;
constexpr UINT kDialogBarId = AFX_IDW_DIALOGBAR;

// What an update handler does with its item (-1: leaves it alone).
struct Want {
    // Zero is a real wish (disable, uncheck), so "no wish" needs a negative value. A check may
    // also be 2, the indeterminate state.
    int enable = -1;
    int check = -1;
    int radio = -1;
    const char* text = nullptr;
};

// The owner: command handlers for the toolbar's and the dialog bar's ids (none for kClear, kAuto
// and kNoHandler), update handlers for all but kHelp, kClear and kAuto.
class COwnerWnd : public CWnd {
public:
    std::map<UINT, Want> m_want;
    // Counts calls before any wish is applied, so a handler that leaves its item alone still
    // counts. Reading an id that was never updated gives 0.
    std::map<UINT, int> m_updates;
    std::vector<UINT> m_commands;

protected:
    void OnCommandId(UINT nID) { m_commands.push_back(nID); }
    void OnUpdateId(CCmdUI* pCmdUI) {
        ++m_updates[pCmdUI->m_nID];
        // An id that no test has set gets a default Want here, which changes nothing.
        const Want& w = m_want[pCmdUI->m_nID];
        // Whether Enable is called matters as well as its argument: for kNoHandler the automatic
        // disabling depends on the handler not having called it.
        if (w.enable >= 0) pCmdUI->Enable(w.enable);
        if (w.check >= 0) pCmdUI->SetCheck(w.check);
        if (w.radio >= 0) pCmdUI->SetRadio(w.radio);
        if (w.text) pCmdUI->SetText(w.text);
    }
    DECLARE_MESSAGE_MAP()
};

// kNoHandler has an update entry but no command entry, and kHelp the reverse. The toolbar test
// needs both combinations.
BEGIN_MESSAGE_MAP(COwnerWnd, CWnd)
    ON_COMMAND_RANGE(kOpen, kHelp, OnCommandId)
    ON_COMMAND_RANGE(kRemote, kSet, OnCommandId)
    ON_UPDATE_COMMAND_UI_RANGE(kOpen, kPrint, OnUpdateId)
    ON_UPDATE_COMMAND_UI(kNoHandler, OnUpdateId)
    ON_UPDATE_COMMAND_UI_RANGE(kRemote, kSet, OnUpdateId)
    ON_UPDATE_COMMAND_UI(kOnline, OnUpdateId)
END_MESSAGE_MAP()

// A bar of an application's own that holds a progress control filling it: created hidden with a
// rectangle of width 0; it takes the owner's width along a horizontal edge when its width is 0.
class CProgressBarTest : public CControlBar {
public:
    CProgressCtrl m_progress;
    // The CBRS_ bits go into m_dwStyle only, while the window gets plain WS_CHILD and so starts
    // hidden. m_dwStyle is set first because WM_CREATE, and with it OnCreate, runs inside
    // CWnd::Create.
    BOOL Create(CWnd* pParent, DWORD dwStyle, const RECT& rect, UINT nID) {
        m_dwStyle = dwStyle;
        return CWnd::Create(nullptr, nullptr, WS_CHILD, rect, pParent, nID);
    }
    CSize CalcFixedLayout(BOOL bStretch, BOOL bHorz) override {
        CRect mine, frame;
        GetWindowRect(&mine);
        GetParent()->GetClientRect(&frame);
        CSize size;
        // With the fixture's 0 by 20 rectangle and an 800 wide owner, a horizontal call gives 800
        // by 20, stretched or not. Once laid out, the bar's width is no longer 0, so a call
        // without bStretch answers the width it has.
        size.cx = (bStretch && bHorz) || (bHorz && mine.Width() == 0) ? frame.Width() : mine.Width();
        size.cy = (bStretch && !bHorz) || (!bHorz && mine.Height() == 0) ? frame.Height() : mine.Height();
        return size;
    }
    void OnUpdateCmdUI(CFrameWnd*, BOOL) override {}

protected:
    // The base class goes first, and -1 from either step makes the creation fail, which SetUp's
    // assertion reports. The control is made in whatever client area exists now, 0 wide in the
    // fixture; OnSize gives it its real size later.
    int OnCreate(LPCREATESTRUCT cs) {
        if (CControlBar::OnCreate(cs) == -1) return -1;
        CRect r;
        GetClientRect(&r);
        return m_progress.Create(WS_CHILD | WS_VISIBLE, r, this, 1) ? 0 : -1;
    }
    void OnSize(UINT nType, int cx, int cy) {
        CControlBar::OnSize(nType, cx, cy);
        // The handle is null until OnCreate has made the control, so a size message before that
        // must not reach MoveWindow.
        if (m_progress.m_hWnd) m_progress.MoveWindow(0, 0, cx, cy);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProgressBarTest, CControlBar)
    ON_WM_CREATE()
    ON_WM_SIZE()
END_MESSAGE_MAP()

CRect ChildRect(const CWnd& child) {
    CRect r;
    // GetWindowRect answers screen coordinates. Mapping both corners (the count 2) from the screen
    // to the parent makes the result comparable with rectangles in the owner's client area.
    child.GetWindowRect(&r);
    ::MapWindowPoints(nullptr, ::GetParent(child.m_hWnd), reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

class ControlBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A WS_POPUP window without border or caption has a client area as large as the window, so
        // the layout tests can count on a width of 800.
        ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0, nullptr, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)),
                                   "Bars", WS_POPUP | WS_VISIBLE, 0, 0, 800, 400, nullptr, nullptr));
        // As in MFC, the idle pass starts from the main window, so the bars are updated only once
        // the owner holds that place.
        app.m_pMainWnd = &owner;
        ASSERT_TRUE(toolbar.CreateEx(&owner, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY));
        ASSERT_TRUE(toolbar.LoadToolBar(150));
        ASSERT_TRUE(status.Create(&owner));
        const UINT indicators[] = {ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, kOnline, kMissingString};
        // The call answers FALSE yet all five panes are made: the status test finds a count of 5,
        // the text of kOnline in pane 3 and an empty pane 4.
        EXPECT_FALSE(status.SetIndicators(indicators, 5));  // one id has no string
        ASSERT_TRUE(progress.Create(&owner, CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP | CBRS_SIZE_FIXED, CRect(0, 0, 0, 20),
                                    kProgressBarId));
        ASSERT_TRUE(dialogBar.Create(&owner, 400, WS_VISIBLE | CBRS_BOTTOM, kDialogBarId));
        // The 1 by 1 size is a placeholder. The id is the one Layout() names as the window that
        // takes the remaining space.
        ASSERT_TRUE(pane.Create("STATIC", "pane", WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 1, 1), &owner,
                                AFX_IDW_PANE_FIRST));
        Layout();
    }
    // The owner is declared after the app and therefore destroyed before it; without this the app
    // would be left with a pointer to a dead window.
    void TearDown() override { app.m_pMainWnd = nullptr; }

    // The id range covers every possible child id, so each aligned bar takes part.
    void Layout() { owner.RepositionBars(0, 0xffff, AFX_IDW_PANE_FIRST); }
    // Pending messages are handled first, so the update sees current key states and focus. OnIdle
    // runs once per call, which lets a test expect exactly one more update per item.
    void Idle() {
        driver.pump();
        app.OnIdle(0);
    }
    HWND Item(UINT id) const { return ::GetDlgItem(dialogBar.m_hWnd, static_cast<int>(id)); }
    // Reads what the native control shows, not the text the bar stores. The two differ for a
    // disabled pane: with Caps Lock off, GetPaneText(1) is still "CAP" while this is empty.
    CString ShownPaneText(int i) const { return status.GetStatusBarCtrl().GetText(i); }

    // Members are destroyed in reverse order, so the pane and the bars go before the owner, and
    // the app, the driver and the site outlive all the windows.
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver;
    CWinApp app{"Bars"};
    COwnerWnd owner;
    CToolBar toolbar;
    CStatusBar status;
    CProgressBarTest progress;
    CDialogBar dialogBar;
    CWnd pane;
};

TEST_F(ControlBarTest, ToolbarButtonsFollowTheirUpdateHandlers) {
    CToolBarCtrl& ctrl = toolbar.GetToolBarCtrl();
    // A separator takes an index like a button: kSave is at 1, the separator at 2, kPrint at 3 and
    // kHelp at 4.
    EXPECT_EQ(toolbar.GetCount(), 5);
    EXPECT_EQ(toolbar.CommandToIndex(kPrint), 3);
    EXPECT_EQ(toolbar.GetItemID(2), static_cast<UINT>(ID_SEPARATOR));
    toolbar.SetButtonInfo(1, kSave, TBBS_CHECKBOX, 1);  // checkable from now on

    struct Row {
        const char* what;
        UINT id;
        Want want;
        bool enabled, checked, indeterminate;
    };
    const Row rows[] = {
        {"disabled by its handler", kOpen, Want{0, -1, -1, nullptr}, false, false, false},
        {"checked", kSave, Want{1, 1, -1, nullptr}, true, true, false},
        {"indeterminate", kPrint, Want{-1, 2, -1, nullptr}, true, false, true},
        {"a command handler and no update handler", kHelp, Want{}, true, false, false},
    };
    // The entry for kHelp has no effect, since no update handler covers that id; its button is
    // enabled because a command handler exists.
    for (const Row& r : rows) owner.m_want[r.id] = r.want;
    Idle();
    for (const Row& r : rows) {
        EXPECT_EQ(ctrl.IsButtonEnabled(static_cast<int>(r.id)) != 0, r.enabled) << r.what;
        EXPECT_EQ(ctrl.IsButtonChecked(static_cast<int>(r.id)) != 0, r.checked) << r.what;
        EXPECT_EQ(ctrl.IsButtonIndeterminate(static_cast<int>(r.id)) != 0, r.indeterminate) << r.what;
    }
    EXPECT_EQ(toolbar.GetButtonStyle(0) & TBBS_DISABLED, static_cast<UINT>(TBBS_DISABLED));
    // The comparison is of the whole style, so it also shows that the button is not marked
    // disabled.
    EXPECT_EQ(toolbar.GetButtonStyle(1), static_cast<UINT>(TBBS_CHECKBOX | TBBS_CHECKED));

    // The states go back with the handlers; a radio mark is a check; a handler that leaves the
    // item alone lets "no handler changed it" disable a command without a handler.
    owner.m_want[kOpen] = Want{1, -1, -1, nullptr};
    owner.m_want[kSave] = Want{-1, -1, 0, nullptr};
    // kPrint was indeterminate after the first pass, so the radio mark has to replace that state
    // and not just add a check to it.
    owner.m_want[kPrint] = Want{-1, -1, 1, nullptr};
    Idle();
    EXPECT_TRUE(ctrl.IsButtonEnabled(kOpen));
    EXPECT_FALSE(ctrl.IsButtonChecked(kSave));
    EXPECT_TRUE(ctrl.IsButtonChecked(kPrint));
    EXPECT_FALSE(ctrl.IsButtonIndeterminate(kPrint));
    EXPECT_EQ(owner.m_updates[kHelp], 0);  // no update handler: never called

    // A button whose command nobody handles is disabled.
    const UINT ids[] = {kOpen, ID_SEPARATOR, kNoHandler};
    ASSERT_TRUE(toolbar.SetButtons(ids, 3));
    owner.m_want[kNoHandler] = Want{};
    Idle();
    EXPECT_FALSE(ctrl.IsButtonEnabled(kNoHandler));
    // Exactly 1, because kNoHandler had no button during the two earlier passes.
    EXPECT_EQ(owner.m_updates[kNoHandler], 1);
}

TEST_F(ControlBarTest, DialogBarControlsFollowTheirUpdateHandlers) {
    ::SetFocus(Item(kSet));
    owner.m_want[kRemote] = Want{-1, 1, -1, nullptr};
    owner.m_want[kText] = Want{-1, 1, -1, "abc"};  // a check on an edit is refused
    owner.m_want[kSet] = Want{0, -1, -1, nullptr};
    Idle();
    EXPECT_EQ(::SendMessage(Item(kRemote), BM_GETCHECK, 0, 0), BST_CHECKED);
    CString text;
    CWnd::FromHandle(Item(kText))->GetWindowText(text);
    EXPECT_EQ(text, "abc");
    EXPECT_FALSE(::IsWindowEnabled(Item(kSet)));
    EXPECT_NE(::GetFocus(), Item(kSet));  // the focus moved on before the button went grey
    EXPECT_FALSE(::IsWindowEnabled(Item(kClear)));  // no handler at all
    EXPECT_TRUE(::IsWindowEnabled(Item(kAuto)));    // checks itself: needs no handler

    owner.m_want[kRemote] = Want{-1, -1, 0, nullptr};
    // A disabled control is still asked at every pass; otherwise this wish could not bring the
    // button back.
    owner.m_want[kSet] = Want{1, -1, -1, nullptr};
    Idle();
    EXPECT_EQ(::SendMessage(Item(kRemote), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(::IsWindowEnabled(Item(kSet)));
}

TEST_F(ControlBarTest, AHiddenBarIsNotUpdated) {
    Idle();
    // The counts so far serve as baselines, so the test does not depend on how many updates came
    // before.
    const int toolbarCalls = owner.m_updates[kOpen], dialogCalls = owner.m_updates[kSet];
    EXPECT_GT(toolbarCalls, 0);
    EXPECT_GT(dialogCalls, 0);
    toolbar.ShowWindow(SW_HIDE);
    dialogBar.ShowWindow(SW_HIDE);
    // This wish would grey the button if the handler ran. The button has to stay enabled through
    // both hidden passes and change at the first pass after it is shown.
    owner.m_want[kOpen] = Want{0, -1, -1, nullptr};
    Idle();
    Idle();
    EXPECT_EQ(owner.m_updates[kOpen], toolbarCalls);
    EXPECT_EQ(owner.m_updates[kSet], dialogCalls);
    EXPECT_TRUE(toolbar.GetToolBarCtrl().IsButtonEnabled(kOpen));
    toolbar.ShowWindow(SW_SHOWNA);
    Idle();
    EXPECT_EQ(owner.m_updates[kOpen], toolbarCalls + 1);
    EXPECT_FALSE(toolbar.GetToolBarCtrl().IsButtonEnabled(kOpen));
}

TEST_F(ControlBarTest, StatusPanesFollowHandlersAndTheKeyToggles) {
    EXPECT_EQ(status.GetCount(), 5);
    EXPECT_EQ(status.CommandToIndex(kOnline), 3);
    EXPECT_EQ(status.GetPaneText(3), "Online");
    EXPECT_EQ(status.GetPaneText(4), "");  // its string is missing
    UINT id = 0, style = 0;
    int width = 0;
    status.GetPaneInfo(0, id, style, width);
    // Pane 0 was given as ID_SEPARATOR, and stretching comes with that, not from any call in the
    // fixture.
    EXPECT_EQ(style & SBPS_STRETCH, static_cast<UINT>(SBPS_STRETCH));

    // Pane 0 takes the window text: a frame's message reaches it.
    status.SetWindowText("Ready");
    EXPECT_EQ(status.GetPaneText(0), "Ready");
    EXPECT_EQ(ShownPaneText(0), "Ready");
    CString back;
    status.GetWindowText(back);
    EXPECT_EQ(back, "Ready");

    owner.m_want[kOnline] = Want{-1, 1, -1, "Offline"};
    owner.SetFocus();
    // The low bit of GetKeyState is the toggle. The state at the start is unknown, so every
    // expectation below is relative to it.
    const bool capsWasOn = (::GetKeyState(VK_CAPITAL) & 1) != 0;
    const bool numWasOn = (::GetKeyState(VK_NUMLOCK) & 1) != 0;
    Idle();
    EXPECT_EQ(ShownPaneText(1), capsWasOn ? "CAP" : "");
    EXPECT_EQ(ShownPaneText(2), numWasOn ? "NUM" : "");
    EXPECT_EQ(ShownPaneText(3), "Offline");
    EXPECT_EQ(status.GetPaneStyle(3) & SBPS_POPOUT, static_cast<UINT>(SBPS_POPOUT));

    // GetKeyState follows the key messages this thread has taken from its queue, so the pump in
    // Idle() has to come between the press and the check.
    ASSERT_TRUE(driver.press(VK_CAPITAL));
    Idle();
    EXPECT_EQ(ShownPaneText(1), capsWasOn ? "" : "CAP");
    EXPECT_EQ(ShownPaneText(2), numWasOn ? "NUM" : "");
    ASSERT_TRUE(driver.press(VK_NUMLOCK));
    ASSERT_TRUE(driver.press(VK_CAPITAL));
    Idle();
    EXPECT_EQ(ShownPaneText(1), capsWasOn ? "CAP" : "");
    EXPECT_EQ(ShownPaneText(2), numWasOn ? "" : "NUM");
    EXPECT_EQ(status.GetPaneText(1), "CAP");  // the text stays; a disabled pane shows nothing
    // Caps Lock has been pressed twice and Num Lock once; this second press leaves the keyboard as
    // it was found.
    ASSERT_TRUE(driver.press(VK_NUMLOCK));
    driver.pump();
}

TEST_F(ControlBarTest, ToolbarResourcesThatDoNotMatchTheirBitmapAreRefused) {
    EXPECT_FALSE(toolbar.LoadToolBar(132));  // the bitmap is 15 pixels high, the images 16
    EXPECT_FALSE(toolbar.LoadToolBar(999));  // no such toolbar
    EXPECT_EQ(toolbar.GetCount(), 5);        // the buttons stay
    EXPECT_EQ(toolbar.CommandToIndex(kHelp), 4);
}

TEST_F(ControlBarTest, ClicksOnTheBarsReachTheOwner) {
    Idle();
    ASSERT_TRUE(driver.click_toolbar_button(toolbar.m_hWnd, kPrint));
    driver.pump();
    ASSERT_TRUE(driver.click_control(Item(kSet)));
    driver.pump();
    // Comparing the whole vector checks the order too, and that each click arrives exactly once.
    EXPECT_EQ(owner.m_commands, (std::vector<UINT>{kPrint, kSet}));
}

// The strips of the bars, top to bottom, for each combination of shown bars; the pane gets the rest.
TEST_F(ControlBarTest, BarsShareTheOwnersClientArea) {
    CRect client;
    owner.GetClientRect(&client);
    ASSERT_EQ(client.Width(), 800);
    // These heights come from the bars themselves, since they depend on fonts and system metrics;
    // only the progress bar has a fixed height.
    const int th = toolbar.CalcFixedLayout(TRUE, TRUE).cy;
    const int sh = status.CalcFixedLayout(TRUE, TRUE).cy;
    const int dh = dialogBar.m_sizeDefault.cy;
    ASSERT_GT(th, 0);
    ASSERT_GT(sh, 0);
    ASSERT_GT(dh, 0);
    // Bit 0 is the toolbar, bit 1 the progress bar, bit 2 the dialog bar. The status bar is shown
    // exactly when the progress bar is not, so one of them always lies at the bottom. Mask 5, for
    // example, is toolbar, dialog bar and status bar.
    for (int mask = 0; mask < 8; ++mask) {
        const bool withToolbar = mask & 1, withProgress = mask & 2, withDialogBar = mask & 4;
        const std::string what = "toolbar " + std::to_string(withToolbar) + " progress " + std::to_string(withProgress) +
                                 " dialog bar " + std::to_string(withDialogBar);
        toolbar.ShowWindow(withToolbar ? SW_SHOWNA : SW_HIDE);
        status.ShowWindow(withProgress ? SW_HIDE : SW_SHOWNA);
        progress.ShowWindow(withProgress ? SW_SHOWNA : SW_HIDE);
        dialogBar.ShowWindow(withDialogBar ? SW_SHOWNA : SW_HIDE);
        Layout();
        int top = 0, bottom = client.bottom;
        if (withToolbar) {
            EXPECT_EQ(ChildRect(toolbar), CRect(0, 0, 800, th)) << what;
            top = th;
        }
        CWnd& lowest = withProgress ? static_cast<CWnd&>(progress) : static_cast<CWnd&>(status);
        const int lh = withProgress ? 20 : sh;
        EXPECT_EQ(ChildRect(lowest), CRect(0, bottom - lh, 800, bottom)) << what;  // the 800 x 20 case
        bottom -= lh;
        if (withDialogBar) {
            EXPECT_EQ(ChildRect(dialogBar), CRect(0, bottom - dh, 800, bottom)) << what;
            bottom -= dh;
        }
        EXPECT_EQ(ChildRect(pane), CRect(0, top, 800, bottom)) << what;
        // Relations: the shown windows do not overlap and cover the client area.
        std::vector<CRect> shown{ChildRect(pane), ChildRect(lowest)};
        if (withToolbar) shown.push_back(ChildRect(toolbar));
        if (withDialogBar) shown.push_back(ChildRect(dialogBar));
        int area = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            area += shown[i].Width() * shown[i].Height();
            for (size_t j = i + 1; j < shown.size(); ++j) {
                CRect both;
                // IntersectRect answers FALSE when the common area is empty, so strips that merely
                // touch pass.
                EXPECT_FALSE(both.IntersectRect(&shown[i], &shown[j])) << what;
            }
        }
        // With no overlap, an equal sum of areas means that no gap is left either.
        EXPECT_EQ(area, client.Width() * client.Height()) << what;
        // The progress control fills its bar.
        if (withProgress) { EXPECT_EQ(ChildRect(progress.m_progress), CRect(0, 0, 800, 20)) << what; }
    }
}

TEST_F(ControlBarTest, BarsAlongTheSidesAndOneWithoutAlignment) {
    toolbar.SetBarStyle(CBRS_ALIGN_LEFT);
    dialogBar.SetBarStyle(CBRS_ALIGN_RIGHT);
    // Without alignment the bar is neither moved nor given a strip, so the side bars and the pane
    // below reach down to client.bottom.
    status.SetBarStyle(CBRS_NOALIGN);  // left where it is
    const CRect statusWas = ChildRect(status);
    Layout();
    CRect client;
    owner.GetClientRect(&client);
    // The second argument FALSE asks for the vertical layout, whose width is the strip along a
    // side.
    const int tw = toolbar.CalcFixedLayout(TRUE, FALSE).cx;
    const int dw = dialogBar.m_sizeDefault.cx;
    EXPECT_EQ(ChildRect(toolbar), CRect(0, 0, tw, client.bottom));
    EXPECT_EQ(ChildRect(dialogBar), CRect(client.right - dw, 0, client.right, client.bottom));
    EXPECT_EQ(ChildRect(pane), CRect(tw, 0, client.right - dw, client.bottom));
    EXPECT_EQ(ChildRect(status), statusWas);
}

TEST_F(ControlBarTest, Snapshots) {
    owner.m_want[kOpen] = Want{0, -1, -1, nullptr};
    owner.m_want[kSave] = Want{-1, 1, -1, nullptr};
    owner.m_want[kOnline] = Want{-1, -1, -1, "Offline"};
    status.SetWindowText("Ready");
    Idle();
    driver.pump();  // the updates' repaints
    UiDriver::snapshot(owner.m_hWnd, "afx_bars_all");
    status.ShowWindow(SW_HIDE);
    progress.ShowWindow(SW_SHOWNA);
    progress.m_progress.SetPos(40);
    // Showing and hiding does not move anything by itself; the progress bar gets its strip here.
    Layout();
    Idle();
    driver.pump();
    UiDriver::snapshot(owner.m_hWnd, "afx_bars_progress");
}

}  // namespace
