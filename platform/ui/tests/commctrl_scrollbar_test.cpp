// Window scroll bars: their state, showing and hiding with the range, the presses on their arrows,
// track and thumb (WM_VSCROLL / WM_HSCROLL to the window, repeats on the driven clock), disabled
// arrows, ScrollWindowEx, and a list and a tree scrolled by their bars.
#include <cstring>
#include <functional>
#include <string>

#include "base/env.h"
#include "base/module.h"
#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

class ScrollBarTest : public CcTest {
protected:
    // A window of the logging class with both bars: its own WM_xSCROLL go to the log.
    HWND scrolled(DWORD bars = WS_VSCROLL | WS_HSCROLL) { return child("RwdCcParent", bars | WS_BORDER, 5, 10, 10, 200, 150); }
    static RECT client_of(HWND h) {
        RECT r;
        GetClientRect(h, &r);
        return r;
    }
    // n items "PREFIX 0" … "PREFIX n-1" at the end of a list view.
    static void add_items(HWND list, int n, const char* prefix) {
        for (int i = 0; i < n; ++i) {
            LVITEM it{};
            it.mask = LVIF_TEXT;
            it.iItem = i;
            const std::string t = prefix + std::string(" ") + std::to_string(i);
            it.pszText = const_cast<char*>(t.c_str());
            SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
        }
    }
    static void add_name_column(HWND list, int cx) {
        LVCOLUMN col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<char*>("Name");
        col.cx = cx;
        SendMessage(list, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&col));
    }
    static SCROLLINFO info(HWND h, int bar) {
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        EXPECT_TRUE(GetScrollInfo(h, bar, &si));
        return si;
    }
};

TEST_F(ScrollBarTest, InfoIsKeptWithinTheRangeAndTheBarShowsAsItCanScroll) {
    HWND w = scrolled();
    const RECT with_bars = client_of(w);
    struct Case {
        UINT mask;
        int min, max;
        UINT page;
        int pos;
        int want_pos;
        UINT want_page;
        bool shown;
    } cases[] = {
        {SIF_ALL, 0, 99, 10, 50, 50, 10, true},
        {SIF_POS, 0, 0, 0, 95, 90, 10, true},      // the last page's first row at most
        {SIF_POS, 0, 0, 0, -5, 0, 10, true},
        {SIF_PAGE, 0, 0, 200, 0, 0, 100, false},   // the page at most the range: nothing to scroll
        {SIF_ALL, 5, 5, 0, 9, 5, 0, false},        // an empty range
        {SIF_ALL | SIF_DISABLENOSCROLL, 0, 9, 20, 3, 0, 10, true},  // shown, disabled
        {SIF_ALL, 10, 20, 0, 15, 15, 0, true},
    };
    for (const Case& c : cases) {
        SCROLLINFO si{sizeof si, c.mask, c.min, c.max, c.page, c.pos, 0};
        EXPECT_EQ(SetScrollInfo(w, SB_VERT, &si, TRUE), c.want_pos) << c.pos;
        const SCROLLINFO got = info(w, SB_VERT);
        EXPECT_EQ(got.nPos, c.want_pos);
        EXPECT_EQ(got.nPage, c.want_page);
        EXPECT_EQ((GetWindowLongPtr(w, GWL_STYLE) & WS_VSCROLL) != 0, c.shown) << c.pos;
        EXPECT_EQ(client_of(w).right, with_bars.right + (c.shown ? 0 : GetSystemMetrics(SM_CXVSCROLL)));
    }
    EXPECT_EQ(SetScrollPos(w, SB_VERT, 12, TRUE), 15);
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 12);
    int lo = 0, hi = 0;
    EXPECT_TRUE(SetScrollRange(w, SB_HORZ, 0, 300, TRUE));
    EXPECT_TRUE(GetScrollRange(w, SB_HORZ, &lo, &hi));
    EXPECT_EQ(hi, 300);
    EXPECT_FALSE(SetScrollRange(w, SB_HORZ, 5, 1, TRUE));
    // Bad input.
    SCROLLINFO si{sizeof si - 1, SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &si));
    EXPECT_FALSE(GetScrollInfo(w, SB_CTL, &si));
    EXPECT_FALSE(GetScrollInfo(w, SB_VERT, nullptr));
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, nullptr, TRUE), 12);
    EXPECT_FALSE(GetScrollInfo(reinterpret_cast<HWND>(0x7777), SB_VERT, &si));
    EXPECT_FALSE(EnableScrollBar(w, 7, ESB_DISABLE_BOTH));
    EXPECT_TRUE(ShowScrollBar(w, SB_BOTH, FALSE));
    EXPECT_EQ(GetWindowLongPtr(w, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL), 0);
}

TEST_F(ScrollBarTest, PressesOnArrowsTrackAndThumbSendScrollCodes) {
    HWND w = scrolled();
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 99, 10, 0, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
    SetScrollInfo(w, SB_HORZ, &si, TRUE);
    const RECT c = client_of(w);
    const int cx = GetSystemMetrics(SM_CXVSCROLL);
    const POINT up{c.right + cx / 2, 3}, down{c.right + cx / 2, c.bottom - 3}, left{3, c.bottom + 3};
    take();
    // A click on the down arrow: one step, then the end on release; the left arrow of the other bar.
    driver_.click(w, down);
    driver_.click(w, left);
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_VSCROLL 1 0", "WM_VSCROLL 8 0", "WM_HSCROLL 0 0", "WM_HSCROLL 8 0"}));
    // Held: repeats from 400 ms, then every 50 ms, paused off the arrow.
    driver_.mouse(w, WM_LBUTTONDOWN, up);
    driver_.advance(399);
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_VSCROLL 0 0"}));
    driver_.advance(101);
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_VSCROLL 0 0", "WM_VSCROLL 0 0", "WM_VSCROLL 0 0"}));
    driver_.mouse(w, WM_MOUSEMOVE, POINT{50, 50});
    driver_.advance(200);
    EXPECT_TRUE(take().empty());
    driver_.mouse(w, WM_LBUTTONUP, POINT{50, 50});
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_VSCROLL 8 0"}));
    // The track below the thumb pages down.
    driver_.click(w, POINT{c.right + cx / 2, c.bottom - cx - 4});
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_VSCROLL 3 0", "WM_VSCROLL 8 0"}));
    // The thumb dragged to the end: track positions, then the position and the end.
    const int track_len = c.bottom - 2 * cx;
    const int thumb = std::max(SB_MIN_THUMB, track_len * 10 / 100);
    const POINT grab{c.right + cx / 2, cx + thumb / 2};
    driver_.mouse(w, WM_LBUTTONDOWN, grab);
    driver_.pump();
    driver_.mouse(w, WM_MOUSEMOVE, POINT{grab.x, grab.y + (track_len - thumb) / 2});
    driver_.mouse(w, WM_MOUSEMOVE, POINT{grab.x, c.bottom + 40});
    driver_.pump();
    SCROLLINFO during = info(w, SB_VERT);
    EXPECT_EQ(during.nTrackPos, 90);
    EXPECT_EQ(during.nPos, 0) << "the window moves the bar itself";
    driver_.mouse(w, WM_LBUTTONUP, POINT{grab.x, c.bottom + 40});
    const auto log = take();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].substr(0, 13), "WM_VSCROLL 5 ");
    EXPECT_EQ(log[1], "WM_VSCROLL 5 90");
    EXPECT_EQ(log[2], "WM_VSCROLL 4 90");
    EXPECT_EQ(log[3], "WM_VSCROLL 8 0");
    // Clicks in the client area stay the window's own.
    driver_.click(w, POINT{20, 20});
    EXPECT_TRUE(take().empty());
    // A disabled down arrow does nothing; a disabled bar nothing at all.
    EXPECT_TRUE(EnableScrollBar(w, SB_VERT, ESB_DISABLE_DOWN));
    EXPECT_FALSE(EnableScrollBar(w, SB_VERT, ESB_DISABLE_DOWN)) << "no change";
    driver_.click(w, down);
    driver_.click(w, up);
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_VSCROLL 0 0", "WM_VSCROLL 8 0"}));
    EnableScrollBar(w, SB_BOTH, ESB_DISABLE_BOTH);
    driver_.click(w, up);
    driver_.click(w, left);
    EXPECT_TRUE(take().empty());
    // The picture, for people: both bars and the corner box.
    EnableScrollBar(w, SB_BOTH, ESB_ENABLE_BOTH);
    SetScrollPos(w, SB_VERT, 40, TRUE);
    driver_.pump();
    EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, "scroll_bars").empty());
}

TEST_F(ScrollBarTest, ScrollWindowExGivesTheUncoveredArea) {
    HWND w = scrolled(0);
    driver_.pump();
    const RECT c = client_of(w);
    struct Case {
        int dx, dy;
        RECT update;
        int kind;
    } cases[] = {
        {0, -10, {0, c.bottom - 10, c.right, c.bottom}, SIMPLEREGION},
        {0, 10, {0, 0, c.right, 10}, SIMPLEREGION},
        {5, 0, {0, 0, 5, c.bottom}, SIMPLEREGION},
        {5, 5, {0, 0, c.right, c.bottom}, COMPLEXREGION},
        {0, 0, {0, 0, 0, 0}, NULLREGION},
        {0, 1000, {0, 0, c.right, c.bottom}, SIMPLEREGION},
    };
    for (const Case& k : cases) {
        RECT upd{};
        HRGN rgn = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(ScrollWindowEx(w, k.dx, k.dy, nullptr, nullptr, rgn, &upd, SW_INVALIDATE), k.kind) << k.dx << "," << k.dy;
        EXPECT_TRUE(EqualRect(&upd, &k.update)) << k.dx << "," << k.dy << ": " << upd.left << " " << upd.top << " "
                                                << upd.right << " " << upd.bottom;
        RECT box;
        GetRgnBox(rgn, &box);
        EXPECT_TRUE(EqualRect(&box, &k.update));
        DeleteObject(rgn);
        RECT pending;
        EXPECT_EQ(GetUpdateRect(w, &pending, FALSE), k.kind != NULLREGION);
        ValidateRect(w, nullptr);
    }
    // Children move with SW_SCROLLCHILDREN.
    HWND kid = CreateWindowEx(0, "RwdCcBuddy", "", WS_CHILD | WS_VISIBLE, 10, 20, 30, 10, w, nullptr, nullptr, nullptr);
    ScrollWindowEx(w, 0, -15, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN);
    RECT kr;
    GetWindowRect(kid, &kr);
    MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&kr), 2);
    EXPECT_EQ(kr.top, 5);
    EXPECT_EQ(ScrollWindowEx(reinterpret_cast<HWND>(0x7777), 0, 1, nullptr, nullptr, nullptr, nullptr, 0), ERROR);
}

TEST_F(ScrollBarTest, AListAndATreeScrollByTheirBars) {
    HWND list = child(WC_LISTVIEW, LVS_REPORT | WS_BORDER, 1004, 10, 10, 300, 200);
    add_name_column(list, 200);
    driver_.pump();
    EXPECT_EQ(GetWindowLongPtr(list, GWL_STYLE) & WS_VSCROLL, 0) << "no bar while everything fits";
    add_items(list, 100, "Item");
    driver_.pump();
    ASSERT_NE(GetWindowLongPtr(list, GWL_STYLE) & WS_VSCROLL, 0);
    const int per = static_cast<int>(SendMessage(list, LVM_GETCOUNTPERPAGE, 0, 0));
    EXPECT_EQ(info(list, SB_VERT).nPage, static_cast<UINT>(per));
    EXPECT_EQ(info(list, SB_VERT).nMax, 99);
    RECT c = client_of(list);
    const int cx = GetSystemMetrics(SM_CXVSCROLL);
    driver_.click(list, POINT{c.right + cx / 2, c.bottom - 3});
    driver_.click(list, POINT{c.right + cx / 2, c.bottom - 3});
    driver_.pump();
    EXPECT_EQ(SendMessage(list, LVM_GETTOPINDEX, 0, 0), 2);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 2);
    // The thumb dragged to the bottom shows the last page.
    const SCROLLINFO si = info(list, SB_VERT);
    const int track_len = c.bottom - 2 * cx;
    const int thumb = std::max(SB_MIN_THUMB, static_cast<int>(track_len * static_cast<long long>(si.nPage) / 100));
    const int at = cx + (track_len - thumb) * 2 / (100 - per);
    driver_.mouse(list, WM_LBUTTONDOWN, POINT{c.right + cx / 2, at + thumb / 2});
    driver_.mouse(list, WM_MOUSEMOVE, POINT{c.right + cx / 2, c.bottom + 50});
    driver_.mouse(list, WM_LBUTTONUP, POINT{c.right + cx / 2, c.bottom + 50});
    driver_.pump();
    EXPECT_EQ(SendMessage(list, LVM_GETTOPINDEX, 0, 0), 100 - per);
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 100 - per);
    // Deleting all hides the bar again.
    SendMessage(list, LVM_DELETEALLITEMS, 0, 0);
    driver_.pump();
    EXPECT_EQ(GetWindowLongPtr(list, GWL_STYLE) & WS_VSCROLL, 0);

    HWND tree = child(WC_TREEVIEW, TVS_HASLINES | TVS_HASBUTTONS | WS_BORDER, 205, 320, 10, 200, 150);
    HTREEITEM root = nullptr;
    for (int i = 0; i < 40; ++i) {
        TVINSERTSTRUCT ins{};
        ins.hParent = i ? root : TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT | TVIF_PARAM;
        const std::string t = "Node " + std::to_string(i);
        ins.item.pszText = const_cast<char*>(t.c_str());
        ins.item.lParam = i;
        HTREEITEM h = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
        if (!i) root = h;
    }
    driver_.pump();
    EXPECT_EQ(GetWindowLongPtr(tree, GWL_STYLE) & WS_VSCROLL, 0) << "collapsed: one row";
    SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
    driver_.pump();
    ASSERT_NE(GetWindowLongPtr(tree, GWL_STYLE) & WS_VSCROLL, 0);
    c = client_of(tree);
    driver_.click(tree, POINT{c.right + cx / 2, c.bottom - 3});
    driver_.pump();
    auto first_visible = [&] {
        TVITEM it{};
        it.mask = TVIF_PARAM;
        it.hItem = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
        SendMessage(tree, TVM_GETITEM, 0, reinterpret_cast<LPARAM>(&it));
        return it.lParam;
    };
    EXPECT_EQ(first_visible(), 1);
    EXPECT_EQ(GetScrollPos(tree, SB_VERT), 1);
    // The track below the thumb: a page.
    const int page = static_cast<int>(SendMessage(tree, TVM_GETVISIBLECOUNT, 0, 0));
    driver_.click(tree, POINT{c.right + cx / 2, c.bottom - cx - 3});
    driver_.pump();
    EXPECT_EQ(first_visible(), 1 + page);
    SendMessage(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(root));
    driver_.pump();
    EXPECT_EQ(GetWindowLongPtr(tree, GWL_STYLE) & WS_VSCROLL, 0);
}


// A tree whose labels are wider than its client shows a horizontal bar (not with TVS_NOHSCROLL):
// its arrows, track and thumb scroll the rows across, and a keyboard move brings the selected
// label into view.
TEST_F(ScrollBarTest, ATreeWiderThanItsClientScrollsAcross) {
    auto fill = [&](HWND tree) {
        HTREEITEM root = nullptr;
        for (const char* t : {"Site", "Fans", "Baseboard Temperature", "Orvik Corporation, Baseboard Temperature Probe 2"}) {
            TVINSERTSTRUCT ins{};
            ins.hParent = root ? root : TVI_ROOT;
            ins.hInsertAfter = TVI_LAST;
            ins.item.mask = TVIF_TEXT;
            ins.item.pszText = const_cast<char*>(t);
            HTREEITEM h = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins)));
            if (!root) root = h;
        }
        SendMessage(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root));
        driver_.pump();
        return root;
    };
    auto label = [](HWND tree, HTREEITEM h) {
        RECT r;
        std::memcpy(&r, &h, sizeof h);
        SendMessage(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
        return r;
    };
    auto last_row = [](HWND tree) { return reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_LASTVISIBLE, 0)); };
    const DWORD style = TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | WS_BORDER;
    HWND cut = child(WC_TREEVIEW, style | TVS_NOHSCROLL, 206, 10, 10, 120, 150);
    fill(cut);
    EXPECT_EQ(GetWindowLongPtr(cut, GWL_STYLE) & WS_HSCROLL, 0) << "TVS_NOHSCROLL: cut at the edge";
    const RECT cut_label = label(cut, last_row(cut));
    SendMessage(cut, WM_HSCROLL, SB_RIGHT, 0);
    EXPECT_EQ(label(cut, last_row(cut)).left, cut_label.left);

    HWND tree = child(WC_TREEVIEW, style, 205, 140, 10, 120, 150);
    HTREEITEM root = fill(tree);
    ASSERT_NE(GetWindowLongPtr(tree, GWL_STYLE) & WS_HSCROLL, 0);
    EXPECT_EQ(GetWindowLongPtr(tree, GWL_STYLE) & WS_VSCROLL, 0) << "four rows fit";
    const RECT c = client_of(tree);
    const SCROLLINFO across = info(tree, SB_HORZ);
    EXPECT_EQ(across.nPage, static_cast<UINT>(c.right));
    const int content = across.nMax + 1;
    ASSERT_GT(content, c.right);
    // The deepest label's right edge is the content's; its rectangle moves with the position.
    HTREEITEM deep = last_row(tree);
    const RECT unscrolled = label(tree, deep);
    EXPECT_EQ(unscrolled.right, content);
    const int cy = GetSystemMetrics(SM_CYHSCROLL), bar_y = c.bottom + cy / 2, most = content - c.right;
    const int thumb = std::max(SB_MIN_THUMB, static_cast<int>((c.right - 2 * cy) * static_cast<long long>(c.right) / content));
    struct Press {
        const char* what;
        bool drag;
        POINT at;
        int low, high;  // the position after the press lies in low .. high
    };
    const Press presses[] = {
        {"the right arrow: a line", false, POINT{c.right - 3, bar_y}, 1, 19},
        {"the left arrow: back to the start", false, POINT{3, bar_y}, 0, 0},
        {"the track right of the thumb: a page", false, POINT{c.right - cy - 3, bar_y}, std::min(most, static_cast<int>(c.right)), std::min(most, static_cast<int>(c.right))},
        {"the thumb dragged to the end", true, POINT{0, bar_y}, most, most},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        if (p.drag) {
            SendMessage(tree, WM_HSCROLL, SB_LEFT, 0);
            driver_.pump();
            driver_.mouse(tree, WM_LBUTTONDOWN, POINT{cy + thumb / 2, bar_y});
            driver_.mouse(tree, WM_MOUSEMOVE, POINT{c.right + 60, bar_y});
            driver_.mouse(tree, WM_LBUTTONUP, POINT{c.right + 60, bar_y});
        } else {
            driver_.click(tree, p.at);
        }
        driver_.pump();
        const int pos = GetScrollPos(tree, SB_HORZ);
        EXPECT_GE(pos, p.low);
        EXPECT_LE(pos, p.high);
        EXPECT_EQ(label(tree, deep).left, unscrolled.left - pos);
        EXPECT_EQ(label(tree, deep).right, unscrolled.right - pos);
    }
    EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, "tree_scrolled_across").empty());
    // From the start, the keyboard: End selects the long label and scrolls it into view (its button
    // and the label's start kept where it cannot all show), Home selects the root and scrolls back.
    SendMessage(tree, WM_HSCROLL, SB_LEFT, 0);
    SetFocus(tree);
    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(root));
    driver_.pump();
    ASSERT_EQ(GetScrollPos(tree, SB_HORZ), 0);
    driver_.press(VK_END);
    driver_.pump();
    EXPECT_EQ(SendMessage(tree, TVM_GETNEXTITEM, TVGN_CARET, 0), reinterpret_cast<LPARAM>(deep));
    const RECT shown = label(tree, deep);
    EXPECT_GT(GetScrollPos(tree, SB_HORZ), 0);
    EXPECT_GE(shown.left, 0);
    const int indent = static_cast<int>(SendMessage(tree, TVM_GETINDENT, 0, 0));
    EXPECT_TRUE(shown.right <= c.right || shown.left == indent + 2) << shown.left << " " << shown.right;
    EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, "tree_long_label_selected").empty());
    driver_.press(VK_HOME);
    driver_.pump();
    EXPECT_EQ(GetScrollPos(tree, SB_HORZ), 0);
    // Narrower rows after a collapse: the bar goes.
    SendMessage(tree, TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(root));
    driver_.pump();
    EXPECT_EQ(GetWindowLongPtr(tree, GWL_STYLE) & WS_HSCROLL, 0);
}

}  // namespace

namespace {

// The views other than report scroll along one axis by their own units: list view across by
// columns (the horizontal bar), the icon views down by rows of grid cells (the vertical bar).
TEST_F(ScrollBarTest, ListAndIconViewsScrollByTheirBars) {
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HINSTANCE lrc = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lrc, nullptr);
    HWND list = child(WC_LISTVIEW, LVS_LIST | LVS_SHOWSELALWAYS | WS_BORDER, 206, 10, 10, 330, 160);
    SendMessage(list, LVM_SETIMAGELIST, LVSIL_SMALL,
                reinterpret_cast<LPARAM>(ImageList_LoadBitmap(lrc, MAKEINTRESOURCE(150), 16, 0, RGB(255, 0, 255))));
    SendMessage(list, LVM_SETIMAGELIST, LVSIL_NORMAL,
                reinterpret_cast<LPARAM>(ImageList_LoadBitmap(lrc, MAKEINTRESOURCE(150), 16, 0, RGB(255, 0, 255))));
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) {
            LVITEM it{};
            it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
            it.iItem = i;
            it.iImage = i % 4;
            it.lParam = i;
            const std::string t = "Tool " + std::to_string(i);
            it.pszText = const_cast<char*>(t.c_str());
            SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
        }
        driver_.pump();
    };
    auto rect_of = [&](int i) {
        RECT r{};
        r.left = LVIR_BOUNDS;
        SendMessage(list, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        return r;
    };
    auto style = [&] { return GetWindowLongPtr(list, GWL_STYLE); };
    const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
    add(8);
    EXPECT_EQ(style() & (WS_HSCROLL | WS_VSCROLL), 0) << "eight items fit in the first column";
    add(52);  // 60 items

    // List view: columns of rows, the horizontal bar over the columns.
    ASSERT_NE(style() & WS_HSCROLL, 0);
    EXPECT_EQ(style() & WS_VSCROLL, 0);
    RECT c = client_of(list);
    const RECT r0 = rect_of(0);
    const int rh = r0.bottom - r0.top;
    const int rows = static_cast<int>(c.bottom) / rh, colw = static_cast<int>(SendMessage(list, LVM_GETCOLUMNWIDTH, 0, 0));
    const int columns = (60 + rows - 1) / rows, per = static_cast<int>(c.right) / colw;
    ASSERT_GT(columns, per);
    EXPECT_EQ(rect_of(rows).left, colw) << "the second column starts after the first";
    EXPECT_EQ(info(list, SB_HORZ).nMax, columns - 1);
    EXPECT_EQ(info(list, SB_HORZ).nPage, static_cast<UINT>(per));
    EXPECT_EQ(SendMessage(list, LVM_GETCOUNTPERPAGE, 0, 0), per * rows);
    driver_.click_list_item(list, 2);
    driver_.pump();
    EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, "list_view_list_bar").empty());
    // The right arrow: one column.
    driver_.click(list, POINT{c.right - cx / 2, c.bottom + cy / 2});
    driver_.pump();
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 1);
    EXPECT_EQ(SendMessage(list, LVM_GETTOPINDEX, 0, 0), rows) << "the first item of the first column shown";
    EXPECT_EQ(rect_of(rows).left, 0);
    LVHITTESTINFO h{};
    h.pt = POINT{colw / 2, rh / 2};
    EXPECT_EQ(SendMessage(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&h)), rows);
    // End moves the focus to the last item, which scrolls the last page in.
    driver_.press(VK_END);
    driver_.pump();
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), columns - per);
    EXPECT_GE(rect_of(59).left, 0);
    EXPECT_LE(rect_of(59).right, c.right);
    // LVM_SCROLL counts columns in list view; the thumb dragged to the left end shows the first.
    EXPECT_TRUE(SendMessage(list, LVM_SCROLL, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), columns - per - 1);
    driver_.mouse(list, WM_LBUTTONDOWN, POINT{c.right - cx - 3, c.bottom + cy / 2});  // the track right of the thumb
    driver_.mouse(list, WM_LBUTTONUP, POINT{c.right - cx - 3, c.bottom + cy / 2});
    driver_.pump();
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), columns - per) << "a page at most to the end";
    SendMessage(list, WM_HSCROLL, SB_TOP, 0);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 0);
    EXPECT_EQ(SendMessage(list, WM_VSCROLL, SB_LINEDOWN, 0), 0);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 0) << "list view does not scroll down";

    // The icon views: a grid of cells left to right, the vertical bar over its rows.
    const struct {
        LONG view;
        const char* snapshot;
    } views[] = {{LVS_ICON, "list_view_icon_bar"}, {LVS_SMALLICON, "list_view_smallicon_bar"}};
    for (const auto& v : views) {
        SetWindowLong(list, GWL_STYLE, static_cast<LONG>((style() & ~LVS_TYPEMASK) | v.view));
        driver_.pump();
        ASSERT_NE(style() & WS_VSCROLL, 0) << v.snapshot;
        EXPECT_EQ(style() & WS_HSCROLL, 0) << v.snapshot;
        c = client_of(list);
        const RECT cell = rect_of(0);
        const int cw = cell.right - cell.left, ch = cell.bottom - cell.top;
        const int across = static_cast<int>(c.right) / cw, grid_rows = (60 + across - 1) / across;
        const int page = static_cast<int>(c.bottom) / ch;
        EXPECT_EQ(rect_of(across).top, ch) << v.snapshot << ": the next row of cells";
        EXPECT_EQ(info(list, SB_VERT).nMax, grid_rows - 1) << v.snapshot;
        EXPECT_EQ(info(list, SB_VERT).nPage, static_cast<UINT>(page)) << v.snapshot;
        EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, v.snapshot).empty());
        driver_.click(list, POINT{c.right + cx / 2, c.bottom - 3});  // the down arrow: one row of cells
        driver_.pump();
        EXPECT_EQ(GetScrollPos(list, SB_VERT), 1) << v.snapshot;
        EXPECT_EQ(rect_of(across).top, 0) << v.snapshot;
        LVHITTESTINFO hit{};
        hit.pt = POINT{cw + cw / 2, ch / 2};
        EXPECT_EQ(SendMessage(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), across + 1) << v.snapshot;
        EXPECT_EQ(SendMessage(list, LVM_GETTOPINDEX, 0, 0), 0) << v.snapshot;
        EXPECT_EQ(SendMessage(list, LVM_GETCOUNTPERPAGE, 0, 0), 60) << v.snapshot;
        EXPECT_EQ(SendMessage(list, WM_HSCROLL, SB_LINEDOWN, 0), 0);
        EXPECT_EQ(GetScrollPos(list, SB_VERT), 1) << v.snapshot << ": the icon views do not scroll across";
        SendMessage(list, WM_VSCROLL, SB_BOTTOM, 0);
        EXPECT_EQ(GetScrollPos(list, SB_VERT), grid_rows - page) << v.snapshot;
        driver_.press(VK_HOME);  // the focus to item 0 scrolls it back in
        driver_.pump();
        EXPECT_EQ(GetScrollPos(list, SB_VERT), 0) << v.snapshot;
        EXPECT_TRUE(SendMessage(list, LVM_SCROLL, 0, ch * 2));
        EXPECT_EQ(GetScrollPos(list, SB_VERT), 2) << v.snapshot << ": LVM_SCROLL in pixels, by whole rows of cells";
    }
    // Back in list view the vertical bar goes and the horizontal one comes back; with few items
    // no bar is left.
    SetWindowLong(list, GWL_STYLE, static_cast<LONG>((style() & ~LVS_TYPEMASK) | LVS_LIST));
    driver_.pump();
    EXPECT_EQ(style() & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 0) << "a new view starts at the start";
    for (int i = 59; i >= 4; --i) SendMessage(list, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
    driver_.pump();
    EXPECT_EQ(style() & (WS_HSCROLL | WS_VSCROLL), 0);
    SetWindowLong(list, GWL_STYLE, static_cast<LONG>((style() & ~LVS_TYPEMASK) | LVS_ICON));
    driver_.pump();
    EXPECT_EQ(style() & (WS_HSCROLL | WS_VSCROLL), 0);
}

// A report list whose columns are wider than its client shows a horizontal bar: its arrows, track
// and thumb, WM_HSCROLL and LVM_SCROLL's dx move the rows and the header together, and the item
// rectangles, hit tests and LVM_GETORIGIN follow. A column resized through the header or by
// LVM_SETCOLUMNWIDTH changes the bar at once; when all fits again the bar goes and the rows are back
// at the left edge. Scrolling down keeps how far across.
TEST_F(ScrollBarTest, AReportWiderThanItsClientScrollsAcrossWithItsHeader) {
    HWND list = child(WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER, 1004, 10, 10, 220, 150);
    const struct {
        const char* name;
        int cx;
    } cols[] = {{"Server Name", 120}, {"Address", 110}, {"Status", 90}};
    for (int k = 0; k < 3; ++k) {
        LVCOLUMN col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.pszText = const_cast<char*>(cols[k].name);
        col.cx = cols[k].cx;
        SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(&col));
    }
    auto add = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            LVITEM it{};
            it.mask = LVIF_TEXT;
            it.iItem = i;
            const std::string name = "server-" + std::to_string(i), address = "10.0.0." + std::to_string(i);
            it.pszText = const_cast<char*>(name.c_str());
            SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
            for (int sub = 1; sub <= 2; ++sub) {
                LVITEM st{};
                st.iSubItem = sub;
                st.pszText = const_cast<char*>(sub == 1 ? address.c_str() : "Critical: fan 2 stopped");
                SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&st));
            }
        }
        driver_.pump();
    };
    add(0, 4);
    auto style = [&] { return GetWindowLongPtr(list, GWL_STYLE); };
    auto bounds = [&](int i, int sub) {
        RECT r{};
        r.top = sub;
        r.left = LVIR_BOUNDS;
        SendMessage(list, sub ? LVM_GETSUBITEMRECT : LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
        return r;
    };
    auto header = reinterpret_cast<HWND>(SendMessage(list, LVM_GETHEADER, 0, 0));
    auto header_item = [&](int k) {  // in the list's client coordinates
        RECT r{};
        SendMessage(header, HDM_GETITEMRECT, static_cast<WPARAM>(k), reinterpret_cast<LPARAM>(&r));
        MapWindowPoints(header, list, reinterpret_cast<POINT*>(&r), 2);
        return r;
    };
    ASSERT_NE(style() & WS_HSCROLL, 0) << "320 pixels of columns in a narrower client";
    EXPECT_EQ(style() & WS_VSCROLL, 0) << "four rows fit";
    const RECT c = client_of(list);
    int content = 320;
    const int most = content - c.right;
    ASSERT_GT(most, 0);
    EXPECT_EQ(info(list, SB_HORZ).nMax, content - 1);
    EXPECT_EQ(info(list, SB_HORZ).nPage, static_cast<UINT>(c.right));
    EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, "list_view_report_across_start").empty());

    // Where everything is once scrolled `pos` pixels across.
    auto expect_across = [&](int pos) {
        EXPECT_EQ(GetScrollPos(list, SB_HORZ), pos);
        const RECT b = bounds(1, 0), status = bounds(1, 2);
        EXPECT_EQ(b.left, -pos);
        EXPECT_EQ(b.right, content - pos);
        EXPECT_EQ(status.left, 230 - pos);
        EXPECT_EQ(header_item(2).left, status.left) << "the header moves with the rows";
        EXPECT_EQ(header_item(2).right, status.right);
        POINT o{-1, -1};
        EXPECT_FALSE(SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&o))) << "FALSE in report view";
        EXPECT_EQ(o.x, pos);
        EXPECT_EQ(o.y, 0);
        // What lies under the client's right edge on row 1.
        LVHITTESTINFO hit{};
        hit.pt = POINT{c.right - 2, (status.top + status.bottom) / 2};
        SendMessage(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit));
        const int x = pos + c.right - 2;
        EXPECT_EQ(hit.iItem, 1);
        EXPECT_EQ(hit.iSubItem, x < 120 ? 0 : x < 230 ? 1 : 2);
    };
    const int cy = GetSystemMetrics(SM_CYHSCROLL), bar_y = c.bottom + cy / 2;
    const int thumb = std::max(SB_MIN_THUMB, static_cast<int>((c.right - 2 * cy) * static_cast<long long>(c.right) / content));
    struct Step {
        const char* what;
        std::function<void()> act;
        int low, high;  // the position after the step lies in low .. high
    };
    const Step steps[] = {
        {"the right arrow: a line", [&] { driver_.click(list, POINT{c.right - 3, bar_y}); }, 1, 19},
        {"the left arrow: back to the start", [&] { driver_.click(list, POINT{3, bar_y}); }, 0, 0},
        {"the track right of the thumb: a page at most to the end",
         [&] { driver_.click(list, POINT{c.right - cy - 3, bar_y}); }, std::min(most, static_cast<int>(c.right)),
         std::min(most, static_cast<int>(c.right))},
        {"SB_THUMBTRACK", [&] { SendMessage(list, WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 37), 0); }, 37, 37},
        {"LVM_SCROLL dx -30", [&] { EXPECT_TRUE(SendMessage(list, LVM_SCROLL, static_cast<WPARAM>(-30), 0)); }, 7, 7},
        {"LVM_SCROLL past the left end", [&] { SendMessage(list, LVM_SCROLL, static_cast<WPARAM>(-500), 0); }, 0, 0},
        {"the Right key: a line",
         [&] {
             SetFocus(list);
             driver_.press(VK_RIGHT);
         },
         1, 19},
        {"the Left key: back to the start", [&] { driver_.press(VK_LEFT); }, 0, 0},
        {"SB_PAGERIGHT", [&] { SendMessage(list, WM_HSCROLL, SB_PAGERIGHT, 0); }, most, most},
        {"SB_LINELEFT", [&] { SendMessage(list, WM_HSCROLL, SB_LINELEFT, 0); }, most - 19, most - 1},
        {"SB_LEFT", [&] { SendMessage(list, WM_HSCROLL, SB_LEFT, 0); }, 0, 0},
        {"the thumb dragged to the end",
         [&] {
             driver_.mouse(list, WM_LBUTTONDOWN, POINT{cy + thumb / 2, bar_y});
             driver_.mouse(list, WM_MOUSEMOVE, POINT{c.right + 60, bar_y});
             driver_.mouse(list, WM_LBUTTONUP, POINT{c.right + 60, bar_y});
         },
         most, most},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        driver_.pump();
        const int pos = GetScrollPos(list, SB_HORZ);
        EXPECT_GE(pos, s.low);
        EXPECT_LE(pos, s.high);
        expect_across(pos);
    }
    // Scrolled to the end, a click near the left edge is in the first column's end: item 2.
    ASSERT_EQ(GetScrollPos(list, SB_HORZ), most);
    const RECT row2 = bounds(2, 0);
    ASSERT_LT(most, 110);
    driver_.click(list, POINT{5, (row2.top + row2.bottom) / 2});
    driver_.pump();
    EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
    EXPECT_NE(rwd::ui::testing::UiDriver::dump(list).find(" left=" + std::to_string(most)), std::string::npos);
    EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, "list_view_report_across_end").empty());

    // A narrower first column (LVM_SETCOLUMNWIDTH): the bar's range and the position follow at once.
    EXPECT_TRUE(SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(60, 0)));
    content = 260;
    EXPECT_EQ(info(list, SB_HORZ).nMax, content - 1);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), content - c.right) << "kept within the narrower content";
    EXPECT_EQ(header_item(0).right, 60 - (content - c.right));
    // The second column's divider dragged left through the header until all fits: the bar goes.
    ASSERT_TRUE(driver_.drag_divider(list, 1, -70));
    driver_.pump();
    EXPECT_EQ(SendMessage(list, LVM_GETCOLUMNWIDTH, 1, 0), 40);
    EXPECT_EQ(style() & WS_HSCROLL, 0);
    EXPECT_EQ(bounds(1, 0).left, 0);
    EXPECT_EQ(header_item(0).left, 0);
    EXPECT_EQ(rwd::ui::testing::UiDriver::dump(list).find(" left="), std::string::npos);
    // Wider again: the bar is back, at the start.
    EXPECT_TRUE(SendMessage(list, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(200, 0)));
    content = 300;
    ASSERT_NE(style() & WS_HSCROLL, 0);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 0);

    // Both bars: more rows than fit. Each bar's page is what the other leaves.
    add(4, 30);
    ASSERT_EQ(style() & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL | WS_VSCROLL);
    const RECT both = client_of(list);
    EXPECT_LT(both.right, c.right);
    EXPECT_EQ(info(list, SB_HORZ).nPage, static_cast<UINT>(both.right));
    EXPECT_EQ(info(list, SB_VERT).nPage, static_cast<UINT>(SendMessage(list, LVM_GETCOUNTPERPAGE, 0, 0)));
    EXPECT_TRUE(SendMessage(list, LVM_SCROLL, 50, 0));
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 50);
    // Bringing an item into view scrolls down only; the keyboard's moves too.
    EXPECT_TRUE(SendMessage(list, LVM_ENSUREVISIBLE, 29, FALSE));
    driver_.pump();
    const int top = static_cast<int>(SendMessage(list, LVM_GETTOPINDEX, 0, 0));
    EXPECT_GT(top, 0);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 50);
    const RECT last = bounds(29, 0);
    EXPECT_EQ(last.left, -50);
    EXPECT_LE(last.bottom, both.bottom);
    POINT o{};
    SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&o));
    EXPECT_EQ(o.x, 50);
    EXPECT_EQ(o.y, top * (last.bottom - last.top));
    SetFocus(list);
    driver_.press(VK_HOME);
    driver_.pump();
    EXPECT_EQ(SendMessage(list, LVM_GETTOPINDEX, 0, 0), 0);
    EXPECT_EQ(GetScrollPos(list, SB_HORZ), 50);
    EXPECT_EQ(header_item(2).left, 60 + 40 - 50);
    // Fewer rows and all columns narrow: no bar left, nothing scrolled.
    for (int i = 29; i >= 4; --i) SendMessage(list, LVM_DELETEITEM, static_cast<WPARAM>(i), 0);
    SendMessage(list, LVM_SETCOLUMNWIDTH, 2, MAKELPARAM(40, 0));
    driver_.pump();
    EXPECT_EQ(style() & (WS_HSCROLL | WS_VSCROLL), 0);
    EXPECT_EQ(bounds(0, 0).left, 0);
    EXPECT_EQ(header_item(0).left, 0);
}

// List view scrolls across by columns and LVM_GETORIGIN says how far; LVM_SETCOLUMNWIDTH changes the
// bar at once, which goes when all columns fit.
TEST_F(ScrollBarTest, AListViewsColumnWidthChangesItsBarAtOnce) {
    HWND list = child(WC_LISTVIEW, LVS_LIST | WS_BORDER, 206, 10, 10, 330, 160);
    add_items(list, 60, "Tool");
    driver_.pump();
    ASSERT_NE(GetWindowLongPtr(list, GWL_STYLE) & WS_HSCROLL, 0);
    EXPECT_TRUE(SendMessage(list, LVM_SCROLL, 2, 0));
    POINT o{-1, -1};
    EXPECT_FALSE(SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&o))) << "FALSE in list view";
    EXPECT_EQ(o.x, 2 * 120);
    EXPECT_EQ(o.y, 0);
    const RECT c = client_of(list);
    RECT r0{};
    r0.left = LVIR_BOUNDS;
    SendMessage(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0));
    const int rows = static_cast<int>(c.bottom) / (r0.bottom - r0.top), columns = (60 + rows - 1) / rows;
    EXPECT_TRUE(SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(60, 0)));
    EXPECT_EQ(info(list, SB_HORZ).nPage, static_cast<UINT>(c.right / 60));
    EXPECT_EQ(info(list, SB_HORZ).nMax, columns - 1);
    const int narrow = static_cast<int>(c.right) / columns;
    EXPECT_TRUE(SendMessage(list, LVM_SETCOLUMNWIDTH, 0, MAKELPARAM(narrow, 0)));
    EXPECT_EQ(GetWindowLongPtr(list, GWL_STYLE) & WS_HSCROLL, 0) << columns << " columns of " << narrow << " fit";
    SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&o));
    EXPECT_EQ(o.x, 0);
}

// LVS_NOSCROLL: no bar in any view however much there is, and nothing scrolls; the same lists
// without it show their bars and scroll.
TEST_F(ScrollBarTest, NoScrollListsShowNoBarsAndDoNotScroll) {
    const struct {
        const char* what;
        DWORD style;
        LONG_PTR bars;
    } cases[] = {
        {"report", LVS_REPORT, WS_HSCROLL | WS_VSCROLL},
        {"report, LVS_NOSCROLL", LVS_REPORT | LVS_NOSCROLL, 0},
        {"list", LVS_LIST, WS_HSCROLL},
        {"list, LVS_NOSCROLL", LVS_LIST | LVS_NOSCROLL, 0},
        {"small icon, LVS_NOSCROLL", LVS_SMALLICON | LVS_NOSCROLL, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        HWND list = child(WC_LISTVIEW, k.style | WS_BORDER, 207, 10, 10, 200, 120);
        add_name_column(list, 150);
        LVCOLUMN col{};
        col.mask = LVCF_WIDTH;
        col.cx = 150;
        SendMessage(list, LVM_INSERTCOLUMN, 1, reinterpret_cast<LPARAM>(&col));
        add_items(list, 60, "Item");
        driver_.pump();
        EXPECT_EQ(GetWindowLongPtr(list, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), k.bars);
        RECT before{};
        before.left = LVIR_BOUNDS;
        SendMessage(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&before));
        SendMessage(list, WM_HSCROLL, SB_LINERIGHT, 0);
        SendMessage(list, WM_VSCROLL, SB_LINEDOWN, 0);
        SendMessage(list, LVM_SCROLL, 30, 60);
        SendMessage(list, LVM_ENSUREVISIBLE, 59, FALSE);
        driver_.pump();
        RECT after{};
        after.left = LVIR_BOUNDS;
        SendMessage(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&after));
        EXPECT_EQ(k.bars == 0, EqualRect(&before, &after) != 0) << "moved: " << after.left - before.left << ","
                                                                 << after.top - before.top;
        EXPECT_EQ(GetWindowLongPtr(list, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), k.bars);
        DestroyWindow(list);
    }
}

}  // namespace

namespace {

// The wheel goes to the focus window; a list box, a report list and a tree scroll three lines a
// notch (down for a notch toward the user), and a window that does not take it passes it to its
// parent.
TEST_F(ScrollBarTest, TheWheelScrollsTheFocusListsByThreeLinesANotch) {
    HWND box = child("ListBox", WS_VSCROLL | LBS_NOTIFY | WS_BORDER, 1001, 10, 10, 120, 80);
    HWND list = child(WC_LISTVIEW, LVS_REPORT | WS_BORDER, 1004, 140, 10, 200, 120);
    add_name_column(list, 150);
    HWND tree = child(WC_TREEVIEW, TVS_HASLINES | WS_BORDER, 205, 350, 10, 150, 120);
    std::vector<HTREEITEM> nodes;
    for (int i = 0; i < 30; ++i) {
        const std::string t = "Row " + std::to_string(i);
        SendMessage(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
        LVITEM it{};
        it.mask = LVIF_TEXT;
        it.iItem = i;
        it.pszText = const_cast<char*>(t.c_str());
        SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&it));
        TVINSERTSTRUCT ins{};
        ins.hParent = TVI_ROOT;
        ins.hInsertAfter = TVI_LAST;
        ins.item.mask = TVIF_TEXT;
        ins.item.pszText = const_cast<char*>(t.c_str());
        nodes.push_back(reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&ins))));
    }
    driver_.pump();
    auto tree_top = [&] {
        auto first = reinterpret_cast<HTREEITEM>(SendMessage(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
        return static_cast<int>(std::find(nodes.begin(), nodes.end(), first) - nodes.begin());
    };
    struct Case {
        const char* what;
        HWND control;
        std::function<int()> top;
    } cases[] = {
        {"list box", box, [&] { return static_cast<int>(SendMessage(box, LB_GETTOPINDEX, 0, 0)); }},
        {"report list", list, [&] { return static_cast<int>(SendMessage(list, LVM_GETTOPINDEX, 0, 0)); }},
        {"tree", tree, tree_top},
    };
    for (const Case& c : cases) {
        SetFocus(c.control);
        driver_.pump();
        ASSERT_TRUE(driver_.wheel(-1)) << c.what;
        driver_.pump();
        EXPECT_EQ(c.top(), 3) << c.what << ": a notch toward the user, three lines down";
        ASSERT_TRUE(driver_.wheel(-2));
        driver_.pump();
        EXPECT_EQ(c.top(), 9) << c.what;
        ASSERT_TRUE(driver_.wheel(1));
        driver_.pump();
        EXPECT_EQ(c.top(), 6) << c.what << ": a notch away, three lines up";
    }
    // A child that does not take the wheel: its parent gets it (the logging class records it).
    HWND plain = child("RwdCcBuddy", WS_BORDER, 9, 10, 150, 50, 20);
    SetFocus(plain);
    take();
    ASSERT_TRUE(driver_.wheel(-1));
    const std::vector<std::string> lines = take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "WM_MOUSEWHEEL -120"), lines.end()) << ::testing::PrintToString(lines);
}

// The window under the pointer scrolls when the focus window does not take the wheel (a person need
// not click a list first); a focus window that takes it keeps it.
TEST_F(ScrollBarTest, TheWheelScrollsTheListUnderThePointerWhenTheFocusDoesNotTakeIt) {
    // A window of the application's that leaves the wheel to DefWindowProc (as a frame does).
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "RwdWheelHost";
    RegisterClass(&wc);  // once per process; a second registration fails harmlessly
    HWND host = CreateWindowEx(0, "RwdWheelHost", "Host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 300, 200, 400, 300, nullptr,
                               nullptr, nullptr, nullptr);
    auto in_host = [&](const char* cls, DWORD style, int id, int x, int y, int w, int h) {
        return CreateWindowEx(0, cls, "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, host,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
    };
    HWND under = in_host("ListBox", WS_VSCROLL | LBS_NOTIFY | WS_BORDER, 1001, 10, 10, 120, 80);
    HWND other = in_host("ListBox", WS_VSCROLL | LBS_NOTIFY | WS_BORDER, 1002, 140, 10, 120, 80);
    HWND button = in_host("Button", BS_PUSHBUTTON, 1003, 10, 100, 80, 24);
    for (HWND box : {under, other})
        for (int i = 0; i < 30; ++i) {
            const std::string t = "Row " + std::to_string(i);
            SendMessage(box, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
        }
    auto top = [](HWND box) { return static_cast<int>(SendMessage(box, LB_GETTOPINDEX, 0, 0)); };
    const struct {
        const char* what;
        HWND focus;
        int under_top, other_top;
    } cases[] = {
        {"the focus on a button: the list under the pointer", button, 3, 0},
        {"the focus on the other list: that list", other, 3, 3},
    };
    for (const auto& c : cases) {
        SetFocus(c.focus);
        driver_.mouse(under, WM_MOUSEMOVE, POINT{40, 30});
        driver_.pump();
        ASSERT_TRUE(driver_.wheel(-1)) << c.what;
        driver_.pump();
        EXPECT_EQ(top(under), c.under_top) << c.what;
        EXPECT_EQ(top(other), c.other_top) << c.what;
    }
    DestroyWindow(host);
}

}  // namespace
