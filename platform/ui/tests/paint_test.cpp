// Painting: update regions, WM_PAINT and WM_ERASEBKGND, and what the recording device context
// keeps.
#include <map>

#include "ui/snapshot.h"
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::describe;
using rwd::ui::take_draw_records;
using rwd::ui::testing::UiDriver;

namespace {

// Takes the records of one window and puts them in words, in drawing order, so a test can compare
// the whole list at once.
std::vector<std::string> drawn(HWND h) {
    std::vector<std::string> out;
    for (const auto& r : take_draw_records(h)) out.push_back(describe(r));
    return out;
}

TEST(Paint, DefaultPaintingErasesWithTheClassBackground) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 50});
    // Drops the lines logged while the window was made, so the check below sees those of the pump
    // alone.
    take_lines();
    driver.pump();
    // WM_PAINT comes first because the erase is sent from inside its handling, when BeginPaint
    // finds the region marked for erasing.
    EXPECT_EQ(only_paint_lines(take_lines()), (std::vector<std::string>{"W WM_PAINT", "W WM_ERASEBKGND"}));
    EXPECT_EQ(drawn(w), (std::vector<std::string>{"fill (0,0)-(100,50) #FFFFFF clip (0,0)-(100,50) erase"}));
    EXPECT_EQ(driver.pump(), 0u);  // validated
}

TEST(Paint, ProcedurePaintsTheUpdateRectangle) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 100});
    driver.pump();
    // The first pump painted the new window; its records must go, or they would stand before the
    // hook's in the list compared below.
    take_draw_records(nullptr);
    // The bits are not set, since the record names just the size of the bitmap, 32x16.
    HBITMAP logo = CreateBitmap(32, 16, 1, 8, nullptr);
    RECT painted{};
    // Answers WM_PAINT for this window alone; an empty optional lets a message go on to its usual
    // handling.
    set_hook([&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT || h != w) return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        // Copied out because the PAINTSTRUCT ends with this call, while the test checks the
        // rectangle after the pump.
        painted = ps.rcPaint;
        // A system colour brush belongs to the system, so it is not deleted here.
        HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
        FillRect(dc, &ps.rcPaint, face);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 128));
        TextOut(dc, 12, 14, "Fan 1", 5);
        RECT cell{10, 30, 110, 46};
        // The length -1 means the text ends at its null. DT_SINGLELINE (0x20) with DT_VCENTER
        // (0x4) gives the format=0x24 of the record.
        DrawText(dc, "Critical", -1, &cell, DT_SINGLELINE | DT_VCENTER);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, logo);
        BitBlt(dc, 150, 20, 32, 16, mem, 0, 0, SRCCOPY);
        // The old bitmap goes back in before the DC is deleted, so that the logo is selected
        // nowhere when it is deleted at the end.
        SelectObject(mem, old);
        DeleteDC(mem);
        EndPaint(h, &ps);
        return 0;
    });
    RECT a{10, 10, 60, 20}, b{40, 15, 120, 50};
    // FALSE asks for no erasing, which is why the expected records hold no erase fill.
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    RECT u;
    ASSERT_TRUE(GetUpdateRect(w, &u, FALSE));
    // The smallest rectangle around both areas: left min(10, 40), top min(10, 15), right max(60,
    // 120), bottom max(20, 50).
    const RECT bounds{10, 10, 120, 50};
    EXPECT_TRUE(EqualRect(&u, &bounds));
    driver.pump();
    EXPECT_EQ(painted.left, 10);
    EXPECT_EQ(painted.bottom, 50);
    // Records keep what was asked for, next to the clip in force. The bitmap starts at x = 150,
    // outside the clip that ends at 120, and is listed all the same.
    EXPECT_EQ(drawn(w), (std::vector<std::string>{
                            "fill (10,10)-(120,50) #C0C0C0 clip (10,10)-(120,50)",
                            "text (12,14) \"Fan 1\" #000080 clip (10,10)-(120,50)",
                            "text (10,30)-(110,46) format=0x24 \"Critical\" #000080 clip (10,10)-(120,50)",
                            "bitmap (150,20)-(182,36) from (0,0) of 32x16 clip (10,10)-(120,50)"}));
    EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
    // The hook refers to locals of this test, so it must go before they do.
    set_hook(nullptr);
    DeleteObject(logo);
}

TEST(Paint, AProcedureThatIgnoresPaintDoesNotGetItForever) {
    UiDriver driver;
    ASSERT_TRUE(make_window("W", WS_POPUP | WS_VISIBLE));
    set_hook([](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_PAINT) return 0;  // no BeginPaint
        return std::nullopt;
    });
    take_lines();
    // The pump counts the messages it handled. The hook validates nothing, yet the same update is
    // not offered a second time.
    EXPECT_EQ(driver.pump(), 1u);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"W WM_PAINT"}));
    set_hook(nullptr);
}

TEST(Paint, HiddenWindowsHaveNoUpdateRegion) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP, nullptr, 0, RECT{0, 0, 40, 40});
    InvalidateRect(w, nullptr, TRUE);
    RECT u;
    EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
    ShowWindow(w, SW_SHOWNA);  // showing invalidates it whole
    ASSERT_TRUE(GetUpdateRect(w, &u, FALSE));
    EXPECT_EQ(u.right, 40);
    ShowWindow(w, SW_HIDE);
    EXPECT_FALSE(GetUpdateRect(w, &u, FALSE));
    // The high word tells what is waiting in the queue now, so 0 means that hiding the window took
    // its pending paint away.
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_PAINT)), 0);
}

TEST(Paint, ValidationUpdateWindowAndMoves) {
    UiDriver driver;
    HWND parent = make_window("Parent", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 300, 200});
    HWND child = make_window("Child", WS_CHILD | WS_VISIBLE, parent, 1, RECT{10, 10, 60, 40});
    driver.pump();
    RECT half{0, 0, 25, 30};
    InvalidateRect(child, nullptr, FALSE);
    // The child is 50 wide and 30 high. Validating x 0 to 25 over the full height leaves 25 to 50;
    // a shorter rectangle would leave the bounds starting at 0.
    ValidateRect(child, &half);
    RECT u;
    ASSERT_TRUE(GetUpdateRect(child, &u, FALSE));
    EXPECT_EQ(u.left, 25);
    take_lines();
    ASSERT_TRUE(UpdateWindow(child));  // at once, not through the queue
    // There is no erase line because the child was invalidated with FALSE.
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"Child WM_PAINT"}));
    EXPECT_FALSE(GetUpdateRect(child, &u, FALSE));
    // A move repaints the child whole and the part of the parent it uncovered.
    MoveWindow(child, 100, 100, 50, 30, TRUE);
    ASSERT_TRUE(GetUpdateRect(child, &u, FALSE));
    EXPECT_EQ(u.right, 50);
    ASSERT_TRUE(GetUpdateRect(parent, &u, FALSE));
    // The child's old place in the parent's coordinates. The new place, (100,100)-(150,130), does
    // not touch it, so the whole of it is uncovered.
    EXPECT_TRUE(u.left == 10 && u.top == 10 && u.right == 60 && u.bottom == 40);
    take_lines();
    driver.pump();
    // The parent paints before the child, so the child's drawing ends on top. Both erase, unlike
    // in the UpdateWindow step above.
    EXPECT_EQ(only_paint_lines(take_lines()), (std::vector<std::string>{"Parent WM_PAINT", "Parent WM_ERASEBKGND",
                                                                        "Child WM_PAINT", "Child WM_ERASEBKGND"}));
}

// A parent without WS_CLIPCHILDREN paints over its children, so invalidating it invalidates the
// part of each visible child (and grandchild) under the area; with WS_CLIPCHILDREN only itself.
TEST(Paint, InvalidatingAParentThatPaintsOverItsChildrenInvalidatesThemToo) {
    for (const bool clip : {false, true}) {
        UiDriver driver;
        const DWORD style = WS_POPUP | WS_VISIBLE | (clip ? WS_CLIPCHILDREN : 0);
        HWND parent = make_window("Parent", style, nullptr, 0, RECT{0, 0, 300, 200});
        HWND pane = make_window("Pane", WS_CHILD | WS_VISIBLE, parent, 1, RECT{10, 10, 110, 110});
        HWND leaf = make_window("Leaf", WS_CHILD | WS_VISIBLE, pane, 2, RECT{20, 20, 60, 60});
        HWND away = make_window("Away", WS_CHILD | WS_VISIBLE, parent, 3, RECT{200, 150, 250, 190});
        // Hidden covers the whole parent, so the area does meet it; being invisible is all that
        // keeps it out of the update.
        HWND hidden = make_window("Hidden", WS_CHILD, parent, 4, RECT{0, 0, 300, 200});
        driver.pump();
        // In the parent the pane starts at (10,10) and the leaf at (30,30). An area ending at 50
        // thus reaches 50 - 10 = 40 into the pane and 50 - 30 = 20 into the leaf.
        RECT area{0, 0, 50, 50};
        ASSERT_TRUE(InvalidateRect(parent, &area, TRUE));
        RECT u{};
        EXPECT_TRUE(GetUpdateRect(parent, &u, FALSE));
        if (clip) {
            EXPECT_FALSE(GetUpdateRect(pane, &u, FALSE));
        } else {
            ASSERT_TRUE(GetUpdateRect(pane, &u, FALSE));
            EXPECT_TRUE(u.left == 0 && u.top == 0 && u.right == 40 && u.bottom == 40) << u.right << "," << u.bottom;
            ASSERT_TRUE(GetUpdateRect(leaf, &u, FALSE));  // the pane paints over it the same way
            EXPECT_TRUE(u.left == 0 && u.top == 0 && u.right == 20 && u.bottom == 20) << u.right << "," << u.bottom;
        }
        EXPECT_FALSE(GetUpdateRect(away, &u, FALSE)) << "outside the area";
        EXPECT_FALSE(GetUpdateRect(hidden, &u, FALSE));
        take_lines();
        driver.pump();
        const auto lines = only_paint_lines(take_lines());
        // The pump must carry the update down to the grandchild: one paint without
        // WS_CLIPCHILDREN, none with it.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Leaf WM_PAINT"), clip ? 0 : 1) << clip;
    }
}

// A window moved off its siblings (or shrunk, or hidden) uncovers them: what lay under its old place
// is drawn again in the siblings and their children, not left as the parent's background.
TEST(Paint, WhatAMoveUncoversIsDrawnAgainInTheSiblingsUnderIt) {
    struct Case {
        const char* what;
        std::function<void(HWND)> change;
        RECT bar_update;  // what the bar is to draw again (its client coordinates)
    };
    // The cover spans x 20 to 120 over a bar 30 high, so taking it away uncovers (20,0)-(120,30).
    // Shrunk to a width of 40 it still covers 20 to 60, which leaves 60 to 120.
    const std::vector<Case> cases = {
        {"moved off", [](HWND c) { MoveWindow(c, 20, 60, 100, 30, TRUE); }, RECT{20, 0, 120, 30}},
        {"shrunk", [](HWND c) { SetWindowPos(c, nullptr, 0, 0, 40, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE); },
         RECT{60, 0, 120, 30}},
        {"hidden", [](HWND c) { ShowWindow(c, SW_HIDE); }, RECT{20, 0, 120, 30}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        UiDriver driver;
        HWND parent = make_window("Parent", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 100});
        // Created first, the cover lies above the bar; the bar does not draw over it.
        HWND cover = make_window("Cover", WS_CHILD | WS_VISIBLE, parent, 1, RECT{20, 0, 120, 60});
        HWND bar = make_window("Bar", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, parent, 2, RECT{0, 0, 200, 30});
        HWND knob = make_window("Knob", WS_CHILD | WS_VISIBLE, bar, 3, RECT{60, 5, 90, 25});
        const std::map<HWND, COLORREF> colour = {
            {cover, RGB(0, 0, 255)}, {bar, RGB(0, 160, 0)}, {knob, RGB(255, 0, 0)}};
        set_hook([&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            auto it = colour.find(h);
            if (m != WM_PAINT || it == colour.end()) return std::nullopt;
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            HBRUSH b = CreateSolidBrush(it->second);
            RECT all;
            GetClientRect(h, &all);
            // Fills the whole client area and leaves it to the clip from BeginPaint to limit that.
            // A part missing from the update region thus keeps its old pixels, and the count below
            // finds them.
            FillRect(dc, &all, b);
            DeleteObject(b);
            EndPaint(h, &ps);
            return 0;
        });
        driver.pump();
        const rwd::ui::SnapshotPixels before = rwd::ui::snapshot_pixels(bar);
        ASSERT_EQ(before.width, 200);
        // Row 10, column 70 of a 200 pixel wide picture, inside both the knob and the cover.
        // Snapshot pixels are 0xRRGGBB, so blue is 0x0000FF here, while a COLORREF has red in its
        // low byte.
        EXPECT_EQ(before.pixels[10 * 200 + 70], 0x0000FFu) << "the cover lies over the knob";

        k.change(cover);
        RECT u;
        EXPECT_TRUE(GetUpdateRect(bar, &u, FALSE) && EqualRect(&u, &k.bar_update)) << u.left << "," << u.top << "-" << u.right << "," << u.bottom;
        // The knob's x range, 60 to 90, lies inside the uncovered part in all three cases, so it
        // is to be drawn again whole: 30 by 20.
        EXPECT_TRUE(GetUpdateRect(knob, &u, FALSE) && u.left == 0 && u.top == 0 && u.right == 30 && u.bottom == 20);
        driver.pump();
        const rwd::ui::SnapshotPixels after = rwd::ui::snapshot_pixels(bar);
        ASSERT_EQ(after.width, 200);
        int wrong = 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 200; ++x) {
                const bool in_knob = x >= 60 && x < 90 && y >= 5 && y < 25;
                // Just the shrunk cover still lies over the bar, at x 20 to 59. It is tested
                // before the knob because it is the upper window.
                const bool under_cover = std::string(k.what) == "shrunk" && x >= 20 && x < 60;
                const uint32_t want = under_cover ? 0x0000FFu : in_knob ? 0xFF0000u : 0x00A000u;
                if (after.pixels[y * 200 + x] != want) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "the bar shows what it draws where the cover was";
        // The hook refers to this round's colour map, so it is removed before the map goes; the
        // next round has new windows and sets its own.
        set_hook(nullptr);
        DestroyWindow(parent);
    }
}

}  // namespace

// A program nobody takes the records from keeps only the last ones: past the limit the oldest half
// goes, the newest stay in order.
TEST(PaintRecords, OnlyTheLastRecordsAreKept) {
    // Drops what other tests left behind, since the counts below are about this test's fills.
    take_draw_records(nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(nullptr, 4, 4);
    HGDIOBJ old = SelectObject(dc, bm);
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    const int n = static_cast<int>(rwd::ui::kMaxDrawRecords) + 10;
    for (int i = 0; i < n; ++i) {
        // The bottom edge numbers the records: fill i has bottom i + 1, so the last one has n. The
        // fills may reach past the 4x4 bitmap, as only the records matter.
        RECT r{0, 0, 1, 1 + i};
        FillRect(dc, &r, brush);
    }
    const std::vector<rwd::ui::DrawRecord> kept = take_draw_records(nullptr);
    EXPECT_LE(kept.size(), rwd::ui::kMaxDrawRecords);
    // Going over the limit drops the oldest half, not everything, so more than half the limit must
    // be left.
    EXPECT_GT(kept.size(), rwd::ui::kMaxDrawRecords / 2);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().rect.bottom, n);
    // Each bottom is one more than the one before: no gap, no repeat and no change of order among
    // the records kept.
    for (size_t i = 1; i < kept.size(); ++i) ASSERT_EQ(kept[i].rect.bottom, kept[i - 1].rect.bottom + 1) << i;
    // Takes the bitmap out of the DC first, so that both can be deleted.
    SelectObject(dc, old);
    DeleteObject(brush);
    DeleteObject(bm);
    DeleteDC(dc);
}
