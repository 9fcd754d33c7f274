// A frame's bars: the edges the frame and a bar allow decide where DockControlBar puts the bar, and
// showing or hiding a bar lays the frame out again.
#include <gtest/gtest.h>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/frame.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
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

}  // namespace
