// Clipping: the update region as a region, the application's clip (ExcludeClipRect,
// IntersectClipRect, SelectClipRgn) with GetClipBox, WS_CLIPCHILDREN and WS_CLIPSIBLINGS, HRGN objects,
// SaveDC / RestoreDC and the viewport, and an edge drawn through both.
#include <sstream>
#include <string>
#include <vector>

#include "ui/snapshot.h"
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::describe;
using rwd::ui::take_draw_records;
using rwd::ui::testing::UiDriver;

namespace {

uint32_t pixel(const rwd::ui::SnapshotPixels& p, int x, int y) { return p.pixels[static_cast<size_t>(y) * p.width + x]; }

TEST(Clip, TwoDisjointInvalidRectanglesPaintOnlyInsideThem) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 100});
    driver.pump();
    take_draw_records(nullptr);
    set_hook([&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT || h != w) return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT all{0, 0, 200, 100};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        EndPaint(h, &ps);
        return 0;
    });
    RECT a{10, 10, 30, 30}, b{150, 60, 190, 90};
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    driver.pump();
    set_hook(nullptr);
    auto recs = take_draw_records(w);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(describe(recs[0]), "fill (0,0)-(200,100) #000000 clip (10,10)-(190,90)");  // clip: the bounds
    ASSERT_EQ(recs[0].clip_rects.size(), 2u);  // and the region's rectangles
    const auto p = rwd::ui::snapshot_pixels(w);
    ASSERT_EQ(p.width, 200);
    EXPECT_EQ(pixel(p, 20, 20), 0u);           // inside a: painted black
    EXPECT_EQ(pixel(p, 160, 70), 0u);          // inside b
    EXPECT_EQ(pixel(p, 100, 50), 0xFFFFFFu);   // between them: the erased white of the first paint
    EXPECT_EQ(pixel(p, 40, 20), 0xFFFFFFu);
}

TEST(Clip, ApplicationClipTable) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 80});
    driver.pump();
    HDC dc = GetDC(w);
    RECT box;
    EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
    EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 100 && box.bottom == 80);
    EXPECT_EQ(ExcludeClipRect(dc, 0, 0, 100, 10), SIMPLEREGION);
    GetClipBox(dc, &box);
    EXPECT_EQ(box.top, 10);
    EXPECT_EQ(ExcludeClipRect(dc, 40, 40, 60, 60), COMPLEXREGION);
    EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
    EXPECT_TRUE(box.left == 0 && box.top == 10 && box.right == 100 && box.bottom == 80);
    EXPECT_FALSE(PtVisible(dc, 50, 50));
    EXPECT_TRUE(PtVisible(dc, 30, 50));
    EXPECT_EQ(IntersectClipRect(dc, 0, 0, 30, 200), SIMPLEREGION);  // never enlarges the system part
    GetClipBox(dc, &box);
    EXPECT_TRUE(box.left == 0 && box.top == 10 && box.right == 30 && box.bottom == 80);
    EXPECT_EQ(IntersectClipRect(dc, 50, 0, 60, 10), NULLREGION);
    EXPECT_EQ(GetClipBox(dc, &box), NULLREGION);
    EXPECT_EQ(SelectClipRgn(dc, nullptr), SIMPLEREGION);  // back to the system part
    GetClipBox(dc, &box);
    EXPECT_TRUE(box.right == 100 && box.bottom == 80 && box.top == 0);
    // A region given to SelectClipRgn is copied.
    HRGN r = CreateRectRgn(10, 10, 20, 20);
    EXPECT_EQ(SelectClipRgn(dc, r), SIMPLEREGION);
    DeleteObject(r);
    GetClipBox(dc, &box);
    EXPECT_TRUE(box.left == 10 && box.right == 20);
    HRGN big = CreateRectRgn(-50, -50, 500, 500);
    SelectClipRgn(dc, big);
    GetClipBox(dc, &box);
    EXPECT_TRUE(box.left == 0 && box.right == 100 && box.bottom == 80) << "the system part stays";
    DeleteObject(big);
    // SaveDC / RestoreDC bring the clip and the viewport back.
    SelectClipRgn(dc, nullptr);
    const int level = SaveDC(dc);
    EXPECT_EQ(level, 1);
    IntersectClipRect(dc, 0, 0, 10, 10);
    SetViewportOrgEx(dc, 5, 5, nullptr);
    GetClipBox(dc, &box);
    EXPECT_TRUE(box.left == -5 && box.right == 5) << "GetClipBox answers logical coordinates";
    EXPECT_TRUE(RestoreDC(dc, -1));
    GetClipBox(dc, &box);
    EXPECT_EQ(box.right, 100);
    POINT org{9, 9};
    GetViewportOrgEx(dc, &org);
    EXPECT_TRUE(org.x == 0 && org.y == 0);
    SIZE ext{};
    GetViewportExtEx(dc, &ext);
    EXPECT_TRUE(ext.cx == 1 && ext.cy == 1);
    EXPECT_FALSE(RestoreDC(dc, 1));
    ReleaseDC(w, dc);
}

TEST(Clip, ChildrenAndSiblings) {
    UiDriver driver;
    HWND parent = make_window("Parent", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr, 0, RECT{0, 0, 200, 100});
    HWND child = make_window("Child", WS_CHILD | WS_VISIBLE, parent, 1, RECT{20, 20, 60, 60});
    HWND a = make_window("A", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, parent, 2, RECT{100, 10, 160, 50});
    HWND b = make_window("B", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, parent, 3, RECT{130, 30, 190, 90});
    driver.pump();
    take_draw_records(nullptr);
    // The parent's DC leaves its children out.
    HDC dc = GetDC(parent);
    RECT all{0, 0, 200, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(parent, dc);
    const auto p = rwd::ui::snapshot_pixels(parent);
    EXPECT_EQ(pixel(p, 10, 10), 0u);
    EXPECT_EQ(pixel(p, 30, 30), 0xFFFFFFu) << "the child is not overdrawn";
    EXPECT_EQ(pixel(p, 120, 20), 0xFFFFFFu);
    // B is below A (made later): A's part is cut out of B's DC; A's DC is whole.
    HDC bd = GetDC(b);
    RECT box;
    EXPECT_EQ(GetClipBox(bd, &box), COMPLEXREGION);
    EXPECT_FALSE(PtVisible(bd, 5, 5));   // (135, 35): under A
    EXPECT_TRUE(PtVisible(bd, 40, 5));   // (170, 35): B alone
    ReleaseDC(b, bd);
    HDC ad = GetDC(a);
    EXPECT_EQ(GetClipBox(ad, &box), SIMPLEREGION);
    ReleaseDC(a, ad);
    // The child's own DC is clipped to its parent's client area.
    MoveWindow(child, 180, 80, 50, 50, FALSE);
    HDC cd = GetDC(child);
    GetClipBox(cd, &box);
    EXPECT_TRUE(box.right == 20 && box.bottom == 20);
    ReleaseDC(child, cd);
    take_draw_records(nullptr);
}

TEST(Regions, CombineAndTest) {
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 5, 15, 15);
    HRGN d = CreateRectRgn(0, 0, 0, 0);
    RECT box;
    EXPECT_EQ(CombineRgn(d, a, b, RGN_AND), SIMPLEREGION);
    GetRgnBox(d, &box);
    EXPECT_TRUE(box.left == 5 && box.top == 5 && box.right == 10 && box.bottom == 10);
    EXPECT_EQ(CombineRgn(d, a, b, RGN_OR), COMPLEXREGION);
    GetRgnBox(d, &box);
    EXPECT_TRUE(box.left == 0 && box.right == 15);
    EXPECT_TRUE(PtInRegion(d, 12, 12));
    EXPECT_FALSE(PtInRegion(d, 12, 2));
    EXPECT_EQ(CombineRgn(d, a, b, RGN_DIFF), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(d, 7, 7));
    EXPECT_EQ(CombineRgn(d, a, b, RGN_XOR), COMPLEXREGION);
    EXPECT_FALSE(PtInRegion(d, 7, 7));
    EXPECT_TRUE(PtInRegion(d, 12, 12));
    EXPECT_EQ(CombineRgn(d, a, nullptr, RGN_COPY), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(d, a));
    EXPECT_EQ(OffsetRgn(d, 5, 5), SIMPLEREGION);
    EXPECT_FALSE(EqualRgn(d, a));
    RECT probe{14, 14, 20, 20};
    EXPECT_TRUE(RectInRegion(d, &probe));
    SetRectRgn(d, 1, 1, 2, 2);
    EXPECT_EQ(GetRgnBox(d, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 2);
    // Two halves make one rectangle: simple, and equal to it.
    HRGN left = CreateRectRgn(0, 0, 5, 10), right = CreateRectRgn(5, 0, 10, 10);
    EXPECT_EQ(CombineRgn(d, left, right, RGN_OR), SIMPLEREGION);
    EXPECT_TRUE(EqualRgn(d, a));
    EXPECT_EQ(CombineRgn(d, a, b, 99), ERROR);
    for (HRGN r : {a, b, d, left, right}) DeleteObject(r);
}

TEST(Regions, UpdateRegionAsAnObject) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 100});
    driver.pump();
    HRGN r = CreateRectRgn(10, 10, 20, 20);
    HRGN s = CreateRectRgn(50, 50, 60, 60);
    CombineRgn(r, r, s, RGN_OR);
    ASSERT_TRUE(InvalidateRgn(w, r, FALSE));
    HRGN got = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetUpdateRgn(w, got, FALSE), COMPLEXREGION);
    EXPECT_TRUE(EqualRgn(got, r));
    ASSERT_TRUE(ValidateRgn(w, s));
    EXPECT_EQ(GetUpdateRgn(w, got, FALSE), SIMPLEREGION);
    ValidateRgn(w, nullptr);
    EXPECT_EQ(GetUpdateRgn(w, got, FALSE), NULLREGION);
    for (HRGN x : {r, s, got}) DeleteObject(x);
}

// The update region grown part by part: its kind and its bounds, as the parts make it (a
// rectangle that covers the earlier parts leaves a single rectangle).
struct Growth {
    const char* what;
    std::vector<RECT> parts;
    int kind;
    RECT bounds;
};
const Growth kGrowths[] = {
    {"rows, then the whole", {{0, 20, 100, 40}, {10, 0, 11, 30}, {0, 0, 100, 100}}, SIMPLEREGION, {0, 0, 100, 100}},
    {"a row, then a wider one over it", {{20, 20, 40, 30}, {0, 10, 100, 50}}, SIMPLEREGION, {0, 10, 100, 50}},
    {"a column and a row below it", {{10, 0, 11, 30}, {0, 30, 100, 40}}, COMPLEXREGION, {0, 0, 100, 40}},
    {"a row, then one overlapping it", {{0, 0, 100, 20}, {0, 10, 50, 30}}, COMPLEXREGION, {0, 0, 100, 30}},
    {"a row, then a narrower, taller one over its start", {{0, 0, 100, 20}, {0, 0, 50, 30}}, COMPLEXREGION, {0, 0, 100, 30}},
    {"a cell, then its row, then the cell again", {{40, 40, 50, 50}, {0, 40, 100, 50}, {40, 40, 50, 50}}, SIMPLEREGION, {0, 40, 100, 50}},
};

TEST(Regions, UpdateRegionGrownPartByPart) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 100});
    HRGN got = CreateRectRgn(0, 0, 0, 0);
    driver.pump();
    for (const Growth& c : kGrowths) {
        SCOPED_TRACE(c.what);
        ValidateRect(w, nullptr);
        for (const RECT& r : c.parts) InvalidateRect(w, &r, FALSE);
        EXPECT_EQ(GetUpdateRgn(w, got, FALSE), c.kind);
        RECT box{};
        GetRgnBox(got, &box);
        EXPECT_TRUE(EqualRect(&box, &c.bounds));
        for (int y = 0; y < 100; y += 5)
            for (int x = 0; x < 100; x += 5) {
                bool in = false;
                for (const RECT& r : c.parts) in = in || (x >= r.left && x < r.right && y >= r.top && y < r.bottom);
                EXPECT_EQ(PtInRegion(got, x, y) != FALSE, in) << x << "," << y;
            }
    }
    ValidateRect(w, nullptr);
    DeleteObject(got);
}

TEST(Viewport, OffsetsDrawing) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(nullptr, 20, 20);
    HGDIOBJ old = SelectObject(dc, bm);
    SetViewportOrgEx(dc, 5, 5, nullptr);
    RECT r{0, 0, 2, 2};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetViewportOrgEx(dc, 0, 0, nullptr);
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
    OffsetViewportOrgEx(dc, 3, 4, nullptr);
    POINT p;
    GetViewportOrgEx(dc, &p);
    EXPECT_TRUE(p.x == 3 && p.y == 4);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bm);
    take_draw_records(nullptr);
}

// DrawEdge's rings and middle on a memory bitmap, through a viewport origin and an application clip
// that leaves out the edge's right column: each case names the colour at ten points of a 10 x 10
// edge (outer then inner ring, top, left, bottom, right, and the middle); "-" is the bitmap's colour
// before, which stays wherever nothing is drawn.
TEST(DrawEdge, RingsMiddleClipAndViewportTable) {
    struct Case {
        UINT edge, flags;
        const char* seen;  // at (5,0) (0,5) (5,9) (9,5) (5,1) (1,5) (5,8) (8,5) (5,5) (0,0)
        RECT adjusted;
    } cases[] = {
        {EDGE_SUNKEN, BF_RECT, "shadow shadow hilite - dark dark light light - shadow", {0, 0, 10, 10}},
        {EDGE_RAISED, BF_RECT | BF_MIDDLE, "light light dark - hilite hilite shadow shadow face light", {0, 0, 10, 10}},
        {EDGE_SUNKEN, BF_TOP | BF_LEFT | BF_ADJUST, "shadow shadow - - dark dark - - - shadow", {2, 2, 10, 10}},
        {BDR_RAISEDOUTER, BF_RECT | BF_FLAT | BF_ADJUST, "shadow shadow shadow - - - - - - shadow", {1, 1, 9, 9}},
        {EDGE_ETCHED, BF_RECT | BF_MONO | BF_MIDDLE, "frame frame frame - window window window window window frame", {0, 0, 10, 10}},
        {EDGE_BUMP, BF_BOTTOM | BF_RIGHT | BF_SOFT, "- - dark - - - light light - -", {0, 0, 10, 10}},
    };
    const std::pair<const char*, COLORREF> names[] = {
        {"shadow", GetSysColor(COLOR_BTNSHADOW)}, {"hilite", GetSysColor(COLOR_BTNHIGHLIGHT)},
        {"dark", GetSysColor(COLOR_3DDKSHADOW)},  {"light", GetSysColor(COLOR_3DLIGHT)},
        {"face", GetSysColor(COLOR_BTNFACE)},     {"frame", GetSysColor(COLOR_WINDOWFRAME)},
        {"window", GetSysColor(COLOR_WINDOW)},
    };
    const POINT at[] = {{5, 0}, {0, 5}, {5, 9}, {9, 5}, {5, 1}, {1, 5}, {5, 8}, {8, 5}, {5, 5}, {0, 0}};
    const COLORREF before = RGB(1, 2, 3);
    for (const Case& c : cases) {
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bm = CreateCompatibleBitmap(nullptr, 16, 16);
        HGDIOBJ old = SelectObject(dc, bm);
        RECT all{0, 0, 16, 16};
        HBRUSH fill = CreateSolidBrush(before);
        FillRect(dc, &all, fill);
        DeleteObject(fill);
        SetViewportOrgEx(dc, 3, 2, nullptr);
        IntersectClipRect(dc, 0, 0, 9, 10);
        RECT edge{0, 0, 10, 10};
        EXPECT_TRUE(DrawEdge(dc, &edge, c.edge, c.flags));
        EXPECT_TRUE(EqualRect(&edge, &c.adjusted)) << c.seen;
        SelectClipRgn(dc, nullptr);
        SetViewportOrgEx(dc, 0, 0, nullptr);
        // The colours the names give, against those at the points.
        std::vector<COLORREF> want, seen;
        std::istringstream words(c.seen);
        for (std::string w; words >> w;) {
            COLORREF v = before;
            for (const auto& [n, colour] : names)
                if (w == n) v = colour;
            want.push_back(v);
        }
        for (const POINT& p : at) seen.push_back(GetPixel(dc, p.x + 3, p.y + 2));
        EXPECT_EQ(seen, want) << c.seen;
        EXPECT_EQ(GetPixel(dc, 2, 1), before);  // outside the edge, before the viewport's origin
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
    take_draw_records(nullptr);
}

}  // namespace

// A child's border stays inside its parent's client area: a bordered window larger than the pane
// that holds it draws no frame over the pane's siblings below it.
TEST(Clip, AChildsFrameIsClippedToItsAncestors) {
    UiDriver driver;
    HWND top = make_window("Top", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 200});
    HWND pane = make_window("Pane", WS_CHILD | WS_VISIBLE, top, 1, RECT{20, 20, 80, 80});
    make_window("Held", WS_CHILD | WS_VISIBLE | WS_BORDER, pane, 2, RECT{0, 0, 150, 150});
    driver.pump();
    const auto p = rwd::ui::snapshot_pixels(top);
    ASSERT_EQ(p.width, 200);
    EXPECT_NE(pixel(p, 20, 50), 0xFFFFFFu);   // the border's left edge inside the pane
    EXPECT_EQ(pixel(p, 20, 120), 0xFFFFFFu);  // below the pane: the top window's own white
    EXPECT_EQ(pixel(p, 120, 20), 0xFFFFFFu);  // right of the pane
}

namespace {

// A window that fills its client area with the colour kept in its user data.
LRESULT CALLBACK ColourProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        RECT r;
        GetClientRect(h, &r);
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtr(h, GWLP_USERDATA)));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

HWND ColourWindow(HWND parent, RECT r, COLORREF colour) {
    static const bool registered = [] {
        WNDCLASS wc{};
        wc.lpfnWndProc = ColourProc;
        wc.lpszClassName = "ClipColour";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        return RegisterClass(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    HWND h = CreateWindowEx(0, "ClipColour", "", parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE, r.left, r.top,
                            r.right - r.left, r.bottom - r.top, parent, nullptr, nullptr, nullptr);
    SetWindowLongPtr(h, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    return h;
}

}  // namespace

// A child that moves away uncovers its parent and the siblings it lay over: both paint that part
// again. (A parent without WS_CLIPCHILDREN erases over its children; a sibling left out would keep
// the parent's background where the moved child was, as a toolbar showed its buttons as gaps after
// the bar over it moved down.)
TEST(Clip, AMovedChildUncoversItsParentAndTheSiblingsUnderIt) {
    UiDriver driver;
    HWND parent = ColourWindow(nullptr, RECT{0, 0, 200, 120}, RGB(255, 255, 255));
    HWND bar = ColourWindow(parent, RECT{0, 0, 200, 30}, RGB(255, 0, 0));
    HWND over = ColourWindow(parent, RECT{0, 0, 100, 40}, RGB(0, 0, 255));
    driver.pump();
    MoveWindow(over, 0, 70, 100, 40, TRUE);
    driver.pump();
    const auto p = rwd::ui::snapshot_pixels(parent);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(pixel(p, 50, 10), 0xFF0000u) << "the sibling under the old place paints again";
    EXPECT_EQ(pixel(p, 150, 10), 0xFF0000u);
    EXPECT_EQ(pixel(p, 50, 35), 0xFFFFFFu) << "the parent paints the rest of it";
    EXPECT_EQ(pixel(p, 50, 90), 0x0000FFu);
    DestroyWindow(parent);
    (void)bar;
}
