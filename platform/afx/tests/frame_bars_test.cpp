// A frame's bars: the edges the frame and a bar allow decide where DockControlBar puts the bar, and
// showing or hiding a bar lays the frame out again.
#include <gtest/gtest.h>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/frame.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/controls/tooltip.h"
#include "ui/dialog.h"
#include "ui/ui.h"

namespace {

CRect ChildRect(const CWnd& child) {
    CRect r;
    child.GetWindowRect(&r);
    ::MapWindowPoints(nullptr, ::GetParent(child.m_hWnd), reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

TEST(FrameBarsTest, DockingFollowsTheAllowedEdgesAndShowingABarLaysOutAgain) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver driver;
    CWinApp app{"Bars"};
    auto* frame = new CFrameWnd;  // deletes itself with its window
    ASSERT_TRUE(frame->Create(nullptr, "Frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 600, 400)));
    app.m_pMainWnd = frame;  // the idle pass updates the main window
    CToolBar toolbar;
    ASSERT_TRUE(toolbar.CreateEx(frame, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP));
    ASSERT_TRUE(toolbar.LoadToolBar(150));
    CStatusBar status;
    ASSERT_TRUE(status.Create(frame));
    CWnd pane;
    ASSERT_TRUE(pane.Create("STATIC", "pane", WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), frame, AFX_IDW_PANE_FIRST));
    frame->RecalcLayout();
    CRect client;
    frame->GetClientRect(&client);
    const int toolbarHeight = ChildRect(toolbar).Height();
    const int statusHeight = ChildRect(status).Height();
    ASSERT_GT(toolbarHeight, 0);
    EXPECT_EQ(ChildRect(toolbar).top, 0);

    // The frame allows only the top and bottom edges; the toolbar may go to the bottom or the left.
    frame->EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
    toolbar.EnableDocking(CBRS_ALIGN_BOTTOM | CBRS_ALIGN_LEFT);
    frame->DockControlBar(&toolbar, AFX_IDW_DOCKBAR_LEFT);  // the frame has no left edge for bars
    EXPECT_EQ(ChildRect(toolbar).top, 0);
    EXPECT_EQ(toolbar.m_pDockSite, nullptr);
    frame->DockControlBar(&toolbar);  // the first edge both allow: the bottom
    EXPECT_EQ(toolbar.GetBarStyle() & CBRS_ALIGN_ANY, static_cast<DWORD>(CBRS_ALIGN_BOTTOM));
    EXPECT_EQ(toolbar.m_pDockSite, frame);
    EXPECT_EQ(ChildRect(toolbar).bottom, client.bottom);  // made before the status bar: the outer one
    EXPECT_EQ(ChildRect(pane), CRect(0, 0, client.right, client.bottom - statusHeight - toolbarHeight));

    // Hiding a bar gives its strip to the pane at once; with bDelay at the next idle pass.
    frame->ShowControlBar(&status, FALSE, FALSE);
    EXPECT_FALSE(status.IsVisible());
    EXPECT_EQ(ChildRect(pane).bottom, client.bottom - toolbarHeight);
    frame->ShowControlBar(&status, TRUE, TRUE);
    EXPECT_EQ(ChildRect(pane).bottom, client.bottom - toolbarHeight);
    driver.pump();
    app.OnIdle(0);
    EXPECT_EQ(ChildRect(pane).bottom, client.bottom - statusHeight - toolbarHeight);
    frame->DestroyWindow();
}

// A bar of an application's own is updated with its owner as a frame only when the owner is one; a
// toolbar updates its buttons from any owner (a plain window with handlers).
class CCountingBar : public CControlBar {
public:
    BOOL Create(CWnd* parent) {
        m_dwStyle = CBRS_ALIGN_BOTTOM;
        return CWnd::Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), parent, 0xE821);
    }
    void OnUpdateCmdUI(CFrameWnd* pTarget, BOOL) override {
        ++m_updates;
        m_target = pTarget;
    }
    int m_updates = 0;
    CFrameWnd* m_target = nullptr;
};

class CPlainOwner : public CWnd {
public:
    void OnUpdateOpen(CCmdUI* p) { p->Enable(FALSE); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPlainOwner, CWnd)
    ON_UPDATE_COMMAND_UI(0x8101, OnUpdateOpen)
END_MESSAGE_MAP()

TEST(FrameBarsTest, OnlyAFrameOwnerIsHandedToABarAsAFrame) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver driver;
    CPlainOwner owner;
    ASSERT_TRUE(owner.CreateEx(0, AfxRegisterWndClass(0), "Owner", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0));
    CCountingBar bar;
    ASSERT_TRUE(bar.Create(&owner));
    CToolBar toolbar;
    ASSERT_TRUE(toolbar.CreateEx(&owner, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP));
    ASSERT_TRUE(toolbar.LoadToolBar(150));
    bar.SendMessage(WM_IDLEUPDATECMDUI, TRUE);
    toolbar.SendMessage(WM_IDLEUPDATECMDUI, TRUE);
    EXPECT_EQ(bar.m_updates, 0);  // a plain window is no frame
    EXPECT_FALSE(::SendMessage(toolbar.m_hWnd, TB_ISBUTTONENABLED, 0x8101, 0));  // the owner's handler
    EXPECT_FALSE(::SendMessage(toolbar.m_hWnd, TB_ISBUTTONENABLED, 0x8102, 0));  // no handler

    auto* frame = new CFrameWnd;  // deletes itself with its window
    ASSERT_TRUE(frame->Create(nullptr, "Frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300)));
    bar.SetOwner(frame);
    bar.SendMessage(WM_IDLEUPDATECMDUI, TRUE);
    EXPECT_EQ(bar.m_updates, 1);
    EXPECT_EQ(bar.m_target, frame);
    bar.DestroyWindow();
    toolbar.DestroyWindow();
    frame->DestroyWindow();
    owner.DestroyWindow();
}

// A toolbar's tooltip asks the frame: a bar with CBRS_TOOLTIPS gets the part of the command's string
// after "\n" as its tip, and with CBRS_FLYBY the prompt shows in pane 0 while the tip shows and the
// idle text after it went. A bar without the styles gets neither.
TEST(FrameBarsTest, ToolbarTipsAndFlyByHelpComeFromTheCommandStrings) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver driver;
    CWinApp app{"Tips"};
    auto* frame = new CFrameWnd;  // deletes itself with its window
    ASSERT_TRUE(frame->Create(nullptr, "Frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 600, 400)));
    app.m_pMainWnd = frame;
    CToolBar toolbar;
    ASSERT_TRUE(toolbar.CreateEx(frame, TBSTYLE_FLAT, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS | CBRS_FLYBY));
    ASSERT_TRUE(toolbar.LoadToolBar(151));
    CStatusBar status;
    ASSERT_TRUE(status.Create(frame));
    frame->RecalcLayout();
    const HWND tip = reinterpret_cast<HWND>(::SendMessage(toolbar.m_hWnd, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    auto centre = [&](UINT id) {
        CRect r;
        ::SendMessage(toolbar.m_hWnd, TB_GETRECT, id, reinterpret_cast<LPARAM>(&r));
        return CPoint(r.CenterPoint());
    };
    auto pane0 = [&] {
        CString text;
        status.GetWindowText(text);
        return std::string(static_cast<LPCSTR>(text));
    };

    ASSERT_TRUE(driver.hover(toolbar.m_hWnd, centre(0x8111), 600));
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=\"Open sample\"", 0), 0u) << rwd::ui::inspect_control(tip);
    EXPECT_EQ(pane0(), "Opens the sample");
    // Off the bar: the tip goes, the idle text comes back.
    ASSERT_TRUE(driver.hover(frame->m_hWnd, CPoint(300, 200), 100));
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=none", 0), 0u) << rwd::ui::inspect_control(tip);
    EXPECT_EQ(pane0(), "Ready");
    // A string without "\n" has no tip (nothing shows, nothing is prompted).
    ASSERT_TRUE(driver.hover(toolbar.m_hWnd, centre(0x8112), 600));
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=none", 0), 0u) << rwd::ui::inspect_control(tip);
    EXPECT_EQ(pane0(), "Ready");

    // Without CBRS_FLYBY the tip still shows, pane 0 stays as it was.
    toolbar.SetBarStyle(toolbar.GetBarStyle() & ~static_cast<DWORD>(CBRS_FLYBY));
    ASSERT_TRUE(driver.hover(frame->m_hWnd, CPoint(300, 200), 100));
    ASSERT_TRUE(driver.hover(toolbar.m_hWnd, centre(0x8111), 600));
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=\"Open sample\"", 0), 0u) << rwd::ui::inspect_control(tip);
    EXPECT_EQ(pane0(), "Ready");
    // Without CBRS_TOOLTIPS nobody answers: no tip.
    toolbar.SetBarStyle(toolbar.GetBarStyle() & ~static_cast<DWORD>(CBRS_TOOLTIPS));
    ASSERT_TRUE(driver.hover(frame->m_hWnd, CPoint(300, 200), 100));
    driver.advance(2000);
    ASSERT_TRUE(driver.hover(toolbar.m_hWnd, centre(0x8111), 600));
    EXPECT_EQ(rwd::ui::inspect_control(tip).rfind("shown=none", 0), 0u) << rwd::ui::inspect_control(tip);
    toolbar.DestroyWindow();
    status.DestroyWindow();
    frame->DestroyWindow();
}

}  // namespace
