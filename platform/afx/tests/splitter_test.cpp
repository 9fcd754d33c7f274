// The static splitter: panes made from runtime classes with the creation context, their layout,
// the bar dragged with the mouse (clamped to the columns' minimums), empty panes, what its panes
// send reaching its parent, F6 and Shift+F6 between the panes, and the layout again when a person
// sizes the frame by its edges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "afx/afx.h"
#include "afx/controlbar.h"
#include "afx/frame.h"
#include "afx/splitter.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

inline void PrintTo(const CRect& r, std::ostream* os) { *os << r.left << "," << r.top << "," << r.right << "," << r.bottom; }

using rwd::ui::testing::UiDriver;

namespace splitter_test {

int g_live = 0;
CCreateContext* g_context_seen = nullptr;

// A pane that deletes itself when its window goes (as a view does) and records its creation context.
class CPaneWnd : public CWnd {
    DECLARE_DYNCREATE(CPaneWnd)
public:
    CPaneWnd() { ++g_live; }
    ~CPaneWnd() override { --g_live; }

protected:
    int OnCreate(LPCREATESTRUCT cs) {
        g_context_seen = static_cast<CCreateContext*>(cs->lpCreateParams);
        return CWnd::OnCreate(cs);
    }
    void PostNcDestroy() override { delete this; }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CPaneWnd, CWnd)
BEGIN_MESSAGE_MAP(CPaneWnd, CWnd)
    ON_WM_CREATE()
END_MESSAGE_MAP()

// A pane whose creation fails.
class CRefusingPane : public CPaneWnd {
    DECLARE_DYNCREATE(CRefusingPane)
protected:
    int OnCreate(LPCREATESTRUCT) { return -1; }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CRefusingPane, CPaneWnd)
BEGIN_MESSAGE_MAP(CRefusingPane, CPaneWnd)
    ON_WM_CREATE()
END_MESSAGE_MAP()

// The parent: counts the commands and notifications that come up from the panes.
class CParentWnd : public CWnd {
public:
    std::vector<UINT> m_commands;
    int m_notes = 0;

protected:
    void OnPaneCommand(UINT nID) { m_commands.push_back(nID); }
    void OnPaneNote(NMHDR*, LRESULT* pResult) {
        ++m_notes;
        *pResult = 7;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CParentWnd, CWnd)
    ON_COMMAND_RANGE(0x9000, 0x9001, OnPaneCommand)
    ON_NOTIFY(NM_CLICK, AFX_IDW_PANE_FIRST + 1, OnPaneNote)
END_MESSAGE_MAP()

}  // namespace splitter_test

namespace {
using namespace splitter_test;

CRect PaneRect(CWnd* pane) {
    CRect r;
    pane->GetWindowRect(&r);
    ::MapWindowPoints(nullptr, ::GetParent(pane->m_hWnd), reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

class SplitterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0), "Split", WS_POPUP | WS_VISIBLE, 0, 0, 500, 300, nullptr,
                                    nullptr));
        ASSERT_TRUE(splitter.CreateStatic(&parent, 1, 2));
        CCreateContext context;
        ASSERT_TRUE(splitter.CreateView(0, 0, RUNTIME_CLASS(CPaneWnd), CSize(190, 100), &context));
        EXPECT_EQ(g_context_seen, &context);
        ASSERT_TRUE(splitter.CreateView(0, 1, RUNTIME_CLASS(CPaneWnd), CSize(190, 100), &context));
        parent.RepositionBars(0, 0xffff, AFX_IDW_PANE_FIRST);  // the splitter fills its parent
        splitter.RecalcLayout();
    }
    void Drag(int from, int dx) {
        ASSERT_TRUE(driver.mouse(splitter.m_hWnd, WM_LBUTTONDOWN, POINT{from, 50}));
        ASSERT_TRUE(driver.mouse(splitter.m_hWnd, WM_MOUSEMOVE, POINT{from + dx / 2, 50}));
        ASSERT_TRUE(driver.mouse(splitter.m_hWnd, WM_MOUSEMOVE, POINT{from + dx, 50}));
        ASSERT_TRUE(driver.mouse(splitter.m_hWnd, WM_LBUTTONUP, POINT{from + dx, 50}));
        driver.pump();
    }

    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver;
    CParentWnd parent;
    CSplitterWnd splitter;
};

TEST_F(SplitterTest, PanesAndTheirLayout) {
    CRect client;
    splitter.GetClientRect(&client);
    ASSERT_EQ(client.Width(), 500);
    ASSERT_EQ(splitter.GetDlgCtrlID(), AFX_IDW_PANE_FIRST);
    CWnd* left = splitter.GetPane(0, 0);
    CWnd* right = splitter.GetPane(0, 1);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->GetDlgCtrlID(), splitter.IdFromRowCol(0, 0));
    EXPECT_EQ(right->GetDlgCtrlID(), AFX_IDW_PANE_FIRST + 1);
    EXPECT_EQ(splitter.IdFromRowCol(2, 3), AFX_IDW_PANE_FIRST + 35);
    EXPECT_EQ(PaneRect(left), CRect(0, 0, 190, 300));
    EXPECT_EQ(PaneRect(right), CRect(190 + CSplitterWnd::kSplitterBar, 0, 500, 300));
    int cur = 0, min = -1;
    splitter.GetColumnInfo(1, cur, min);
    EXPECT_EQ(cur, 500 - 190 - CSplitterWnd::kSplitterBar);
    EXPECT_EQ(min, 0);
    int row = -1, col = -1;
    EXPECT_TRUE(splitter.IsChildPane(right, &row, &col));
    EXPECT_EQ(col, 1);

    // A new ideal width takes effect at the next layout.
    splitter.SetColumnInfo(0, 120, 10);
    splitter.RecalcLayout();
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 0)).Width(), 120);
    UiDriver::snapshot(parent.m_hWnd, "afx_splitter");
}

TEST_F(SplitterTest, DraggingTheBarMovesItWithinTheColumnsMinimums) {
    splitter.SetColumnInfo(1, 0, 80);
    const int bar = 190 + 2;  // inside the bar
    Drag(bar, 50);
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 0)).Width(), 240);
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 1)).left, 240 + CSplitterWnd::kSplitterBar);
    EXPECT_EQ(::GetCapture(), nullptr);

    // Past the right edge: the right column keeps its minimum.
    Drag(240 + 2, 600);
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 1)).Width(), 80);
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 0)).Width(), 500 - 80 - CSplitterWnd::kSplitterBar);
    // Past the left edge: the left column keeps its own.
    splitter.SetColumnInfo(0, PaneRect(splitter.GetPane(0, 0)).Width(), 30);
    Drag(500 - 80 - CSplitterWnd::kSplitterBar + 2, -1000);
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 0)).Width(), 30);

    // A press away from the bar drags nothing.
    Drag(100, 50);
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 0)).Width(), 30);
}

TEST_F(SplitterTest, EmptyPanesAndViewsThatCannotBeMade) {
    const int live = g_live;
    splitter.DeleteView(0, 1);
    EXPECT_EQ(splitter.GetPane(0, 1), nullptr);
    EXPECT_EQ(g_live, live - 1);
    // A class that is no creatable window, a pane taken, a pane out of the grid, a failing window.
    EXPECT_FALSE(splitter.CreateView(0, 1, RUNTIME_CLASS(CObject), CSize(10, 10), nullptr));
    EXPECT_FALSE(splitter.CreateView(0, 1, RUNTIME_CLASS(CWinThread), CSize(10, 10), nullptr));
    EXPECT_FALSE(splitter.CreateView(0, 0, RUNTIME_CLASS(CPaneWnd), CSize(10, 10), nullptr));
    EXPECT_FALSE(splitter.CreateView(1, 0, RUNTIME_CLASS(CPaneWnd), CSize(10, 10), nullptr));
    EXPECT_FALSE(splitter.CreateView(0, 1, RUNTIME_CLASS(CRefusingPane), CSize(10, 10), nullptr));
    EXPECT_EQ(splitter.GetPane(0, 1), nullptr);
    EXPECT_EQ(g_live, live - 1);  // the refused one deleted itself
    // The pane is made again and laid out.
    ASSERT_TRUE(splitter.CreateView(0, 1, RUNTIME_CLASS(CPaneWnd), CSize(100, 100), nullptr));
    splitter.RecalcLayout();
    EXPECT_EQ(PaneRect(splitter.GetPane(0, 1)).right, 500);

    CSplitterWnd other;
    EXPECT_FALSE(other.CreateStatic(&parent, 0, 2));
    EXPECT_FALSE(other.CreateStatic(&parent, 1, 17));
    EXPECT_TRUE(other.CreateStatic(&parent, 16, 16, WS_CHILD, 0x100));
    EXPECT_EQ(other.GetColumnCount(), 16);
}

TEST_F(SplitterTest, CommandsAndNotificationsGoToTheParent) {
    CWnd* right = splitter.GetPane(0, 1);
    splitter.SendMessage(WM_COMMAND, MAKEWPARAM(0x9001, BN_CLICKED), reinterpret_cast<LPARAM>(right->m_hWnd));
    NMHDR nm{right->m_hWnd, static_cast<UINT_PTR>(AFX_IDW_PANE_FIRST + 1), static_cast<UINT>(NM_CLICK)};
    EXPECT_EQ(splitter.SendMessage(WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm)), 7);
    EXPECT_EQ(parent.m_commands, (std::vector<UINT>{0x9001}));
    EXPECT_EQ(parent.m_notes, 1);
}


// A frame around a splitter of one row, its first and last columns holding panes (the ones between
// empty), with a status bar when asked; the frame deletes itself when its window goes.
class PaneFrame : public ::testing::Test {
protected:
    void Make(int cols, bool withStatus) {
        frame = new CFrameWnd;
        ASSERT_TRUE(frame->Create(nullptr, "Panes", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(100, 100, 600, 450)));
        if (withStatus) { ASSERT_TRUE(status.Create(frame)); }
        ASSERT_TRUE(splitter.CreateStatic(frame, 1, cols));
        CCreateContext context;
        ASSERT_TRUE(splitter.CreateView(0, 0, RUNTIME_CLASS(CPaneWnd), CSize(150, 100), &context));
        ASSERT_TRUE(splitter.CreateView(0, cols - 1, RUNTIME_CLASS(CPaneWnd), CSize(150, 100), &context));
        frame->RecalcLayout();
    }
    void TearDown() override {
        splitter.DestroyWindow();
        status.DestroyWindow();
        if (frame) frame->DestroyWindow();
    }
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    UiDriver driver;
    CFrameWnd* frame = nullptr;
    CStatusBar status;
    CSplitterWnd splitter;
};

// F6 and Shift+F6 in a frame around a splitter of three panes (the middle one empty): the focus goes
// to the next and the previous pane with a window, wrapping, through the frame's own key handling
// (the accelerators have no F6).
TEST_F(PaneFrame, F6AndShiftF6MoveTheFocusBetweenThePanes) {
    Make(3, false);
    HWND left = splitter.GetPane(0, 0)->m_hWnd, right = splitter.GetPane(0, 2)->m_hWnd;
    ::SetFocus(left);
    // The application's loop: the frame translates first.
    auto pump = [&] {
        MSG m;
        while (::PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (frame->PreTranslateMessage(&m)) continue;
            ::TranslateMessage(&m);
            ::DispatchMessage(&m);
        }
    };
    const struct {
        const char* what;
        bool shift;
        HWND want;
    } steps[] = {
        {"F6: the next pane, past the empty one", false, right},
        {"F6 again: wraps to the first", false, left},
        {"Shift+F6: the previous pane, wrapping", true, right},
        {"Shift+F6 again", true, left},
    };
    for (const auto& st : steps) {
        if (st.shift) driver.key_down(VK_SHIFT);
        driver.press(VK_F6);
        if (st.shift) driver.key_up(VK_SHIFT);
        pump();
        EXPECT_EQ(::GetFocus(), st.want) << st.what;
    }
}

// A person drags the frame's bottom-right corner and then its left edge: the frame lays itself out
// again each time (the status bar along the new bottom, the splitter filling the rest, its last
// pane taking the new width).
TEST_F(PaneFrame, AFrameSizedByItsEdgesLaysOutItsBarsAndPanes) {
    Make(2, true);
    driver.pump();
    const struct {
        const char* what;
        POINT from;  // screen
        POINT by;
    } drags[] = {
        {"the bottom-right corner", POINT{599, 449}, POINT{120, 60}},
        {"the left edge", POINT{101, 250}, POINT{-40, 0}},
    };
    for (const auto& d : drags) {
        CRect before;
        frame->GetWindowRect(&before);
        auto client_point = [&](POINT screen) {
            frame->ScreenToClient(&screen);
            return screen;
        };
        const POINT to{d.from.x + d.by.x, d.from.y + d.by.y};
        driver.mouse(frame->m_hWnd, WM_MOUSEMOVE, client_point(d.from));
        driver.mouse(frame->m_hWnd, WM_LBUTTONDOWN, client_point(d.from));
        driver.mouse(frame->m_hWnd, WM_MOUSEMOVE, client_point(to));
        driver.mouse(frame->m_hWnd, WM_LBUTTONUP, client_point(to));
        driver.pump();
        CRect now, client, bar, split, last;
        frame->GetWindowRect(&now);
        EXPECT_EQ(now.Width(), before.Width() + std::abs(d.by.x)) << d.what;
        frame->GetClientRect(&client);
        status.GetWindowRect(&bar);
        frame->ScreenToClient(&bar);
        EXPECT_EQ(bar.bottom, client.bottom) << d.what << ": the status bar along the bottom";
        EXPECT_EQ(bar.Width(), client.Width()) << d.what;
        splitter.GetWindowRect(&split);
        frame->ScreenToClient(&split);
        EXPECT_EQ(split.Width(), client.Width()) << d.what << ": the splitter fills the frame";
        EXPECT_EQ(split.bottom, bar.top) << d.what;
        splitter.GetPane(0, 1)->GetWindowRect(&last);
        splitter.ScreenToClient(&last);
        EXPECT_EQ(last.right, split.Width()) << d.what << ": the last pane takes the new width";
    }
}

}  // namespace
