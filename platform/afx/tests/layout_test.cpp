// Bars and the left-over pane: RepositionBars asks the children in its id range for their strips,
// gives the rest to the pane, answers the rest in a query without moving anything, and takes extra
// borders off the rest.
#include <gtest/gtest.h>

#include "afx/afx.h"
#include "afx/layout.h"
#include "site/testing/temp_site.h"
#include "ui/testing/ui_driver.h"
#include "ui/ui.h"

namespace {

// A strip of GWLP_USERDATA pixels off the top (positive) or the bottom (negative) of what is left.
LRESULT CALLBACK StripProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_SIZEPARENT) return DefWindowProc(hWnd, msg, wParam, lParam);
    auto* layout = reinterpret_cast<AFX_SIZEPARENTPARAMS*>(lParam);
    const int size = static_cast<int>(GetWindowLongPtr(hWnd, GWLP_USERDATA));
    RECT r = layout->rect;
    if (size > 0) {
        r.bottom = r.top + size;
        layout->rect.top += size;
    } else {
        r.top = r.bottom + size;
        layout->rect.bottom += size;
    }
    layout->sizeTotal.cy += size > 0 ? size : -size;
    AfxRepositionWindow(layout, hWnd, &r);
    return 0;
}

RECT ChildRect(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<LPPOINT>(&r), 2);
    return r;
}

::testing::AssertionResult RectIs(const RECT& r, int l, int t, int rt, int b) {
    if (r.left == l && r.top == t && r.right == rt && r.bottom == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

TEST(BarLayoutTest, BarsTakeTheirStripsAndThePaneGetsTheRest) {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    rwd::ui::testing::UiDriver driver;
    WNDCLASS wc{};
    wc.lpfnWndProc = StripProc;
    wc.lpszClassName = "LayoutStrip";
    ASSERT_TRUE(RegisterClass(&wc));

    CWnd frame;
    ASSERT_TRUE(frame.CreateEx(0, AfxRegisterWndClass(0), "Frame", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr));
    auto strip = [&](UINT id, int size) {
        HWND h = CreateWindowEx(0, "LayoutStrip", "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, frame.m_hWnd,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
        SetWindowLongPtr(h, GWLP_USERDATA, size);
        return h;
    };
    HWND top = strip(AFX_IDW_TOOLBAR, 20);
    HWND bottom = strip(AFX_IDW_STATUS_BAR, -10);
    HWND outside = strip(0x100, 30);  // not in the range: never asked
    HWND pane = CreateWindowEx(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, frame.m_hWnd,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(AFX_IDW_PANE_FIRST)), nullptr, nullptr);
    RECT client{};
    frame.GetClientRect(&client);
    const int w = client.right, h = client.bottom;

    // A query moves nothing and answers the rest.
    RECT rest{};
    frame.RepositionBars(AFX_IDW_CONTROLBAR_FIRST, AFX_IDW_CONTROLBAR_LAST, AFX_IDW_PANE_FIRST, CWnd::reposQuery, &rest);
    EXPECT_TRUE(RectIs(rest, 0, 20, w, h - 10));
    EXPECT_TRUE(RectIs(ChildRect(top), 0, 0, 1, 1));
    EXPECT_TRUE(RectIs(ChildRect(pane), 0, 0, 1, 1));
    // Without stretching a query answers the bars' total size.
    frame.RepositionBars(AFX_IDW_CONTROLBAR_FIRST, AFX_IDW_CONTROLBAR_LAST, AFX_IDW_PANE_FIRST, CWnd::reposQuery, &rest,
                         nullptr, FALSE);
    EXPECT_TRUE(RectIs(rest, 0, 0, 0, 30));

    frame.RepositionBars(AFX_IDW_CONTROLBAR_FIRST, AFX_IDW_CONTROLBAR_LAST, AFX_IDW_PANE_FIRST);
    EXPECT_TRUE(RectIs(ChildRect(top), 0, 0, w, 20));
    EXPECT_TRUE(RectIs(ChildRect(bottom), 0, h - 10, w, h));
    EXPECT_TRUE(RectIs(ChildRect(pane), 0, 20, w, h - 10));
    EXPECT_TRUE(RectIs(ChildRect(outside), 0, 0, 1, 1));

    // A hidden pane area never turns inside out; extra borders come off the rest.
    RECT extra{5, 6, 7, 8};
    frame.RepositionBars(AFX_IDW_CONTROLBAR_FIRST, AFX_IDW_CONTROLBAR_LAST, AFX_IDW_PANE_FIRST, CWnd::reposExtra, &extra);
    EXPECT_TRUE(RectIs(ChildRect(pane), 5, 26, w - 7, h - 18));
    RECT small{0, 0, 100, 25};
    frame.RepositionBars(AFX_IDW_CONTROLBAR_FIRST, AFX_IDW_CONTROLBAR_LAST, AFX_IDW_PANE_FIRST, CWnd::reposDefault,
                         nullptr, &small);
    EXPECT_TRUE(RectIs(ChildRect(pane), 0, 20, 100, 20));
    frame.DestroyWindow();
    UnregisterClass("LayoutStrip", nullptr);
}

}  // namespace
