// The seat of the built-in controls: the Static class is a global class from the start; it draws
// its text with DrawText in its font on the brush its parent answers to WM_CTLCOLORSTATIC.
#include <fstream>
#include <sstream>

#include "ui/controls/static_constants.h"
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::describe;
using rwd::ui::describe_lines;
using rwd::ui::DrawRecord;
using rwd::ui::take_draw_records;
using rwd::ui::testing::UiDriver;

namespace {

TEST(Static, IsABuiltInGlobalClass) {
    WNDCLASS wc{};
    ASSERT_TRUE(GetClassInfo(nullptr, "Static", &wc));
    EXPECT_TRUE(wc.style & CS_GLOBALCLASS);
    EXPECT_NE(wc.lpfnWndProc, nullptr);
    EXPECT_EQ(wc.hCursor, LoadCursor(nullptr, IDC_ARROW));
    // At least one pointer's worth of extra bytes per window.
    EXPECT_GE(wc.cbWndExtra, static_cast<int>(sizeof(LONG_PTR)));
    EXPECT_TRUE(GetClassInfo(nullptr, "STATIC", &wc)) << "class names compare without case";
    // An application may superclass it.
    WNDCLASS super = wc;
    super.lpszClassName = "MyStatic";
    // The copy is registered under its own name as an ordinary class, so the global flag it
    // inherited from Static is cleared.
    super.style &= ~static_cast<UINT>(CS_GLOBALCLASS);
    EXPECT_NE(RegisterClass(&super), 0);
    // Removes the class so that the name is free if the test runs again in the same process.
    UnregisterClass("MyStatic", nullptr);
}

TEST(Static, DrawsItsTextCentredWithThePrefix) {
    UiDriver driver;
    HWND parent = make_window("Parent", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 100});
    HWND st = CreateWindowEx(0, "Static", "&Name", WS_CHILD | WS_VISIBLE | SS_CENTER, 10, 10, 100, 20, parent,
                             reinterpret_cast<HMENU>(7), nullptr, nullptr);
    ASSERT_NE(st, nullptr);
    // Drops the records made so far, so that those read below come from the paint during the pump.
    take_draw_records(nullptr);
    driver.pump();
    auto recs = take_draw_records(st);
    // One paint makes two records in a fixed order: the background fill, then the text.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(describe(recs[0]), "fill (0,0)-(100,20) #C0C0C0 clip (0,0)-(100,20)");  // DefWindowProc's brush
    EXPECT_EQ(recs[1].kind, DrawRecord::Kind::text);
    EXPECT_EQ(recs[1].text, "&Name");
    // SS_CENTER becomes DT_CENTER with word breaks and tab expansion. DT_NOPREFIX is absent, so
    // the ampersand is taken as a prefix.
    EXPECT_EQ(recs[1].format, static_cast<UINT>(DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS));
    ASSERT_EQ(recs[1].lines.size(), 1u);
    EXPECT_EQ(recs[1].lines[0], "Name");
    // The index counts in the drawn line "Name", after the ampersand is gone, so 0 is the N.
    EXPECT_EQ(recs[1].underline[0], 0);
    EXPECT_EQ(recs[1].color, RGB(0, 0, 0));  // COLOR_WINDOWTEXT from DefWindowProc
    const RECT line = recs[1].line_rects[0];
    EXPECT_EQ(line.left, (100 - (line.right - line.left)) / 2) << describe_lines(recs[1]);
    // The default font is SYSTEM_FONT.
    EXPECT_EQ(SendMessage(st, WM_GETFONT, 0, 0), 0);
    EXPECT_EQ(recs[1].font, static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    // WM_SETTEXT repaints.
    SetWindowText(st, "Other");
    driver.pump();
    recs = take_draw_records(st);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].text, "Other");
    // WM_SETFONT with redraw.
    HFONT f = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    // TRUE in the last argument asks for a redraw, which is why the next pump yields a new pair of
    // records.
    SendMessage(st, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessage(st, WM_GETFONT, 0, 0)), f);
    driver.pump();
    recs = take_draw_records(st);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].font, f);
    // The pixels show the text.
    const auto p = rwd::ui::snapshot_pixels(st);
    ASSERT_EQ(p.width, 100);
    bool dark = false;
    // The grey background has 0xC0 in its lowest byte, so a value below 0x40 can only come from
    // the text.
    for (uint32_t v : p.pixels) dark = dark || (v & 0xFF) < 0x40;
    EXPECT_TRUE(dark);
}

TEST(Static, StylesAndTheParentsBrush) {
    UiDriver driver;
    HWND parent = make_window("Parent", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 300, 100});
    // The control paints with this brush while the driver pumps, so it is deleted only at the end
    // of the test.
    HBRUSH mine = CreateSolidBrush(RGB(0, 128, 0));
    // The parent's answer has two parts: the text colour is set on the DC passed in the first
    // parameter, and the brush is the return value.
    set_hook([&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (h == parent && m == WM_CTLCOLORSTATIC) {
            SetTextColor(reinterpret_cast<HDC>(wp), RGB(255, 255, 255));
            return reinterpret_cast<LRESULT>(mine);
        }
        return std::nullopt;
    });
    HWND a = CreateWindowEx(0, "Static", "a & b", WS_CHILD | WS_VISIBLE | SS_RIGHT | SS_NOPREFIX, 0, 0, 100, 20, parent,
                            nullptr, nullptr, nullptr);
    // At 30 wide the text cannot fit on one line, so a wrapping control would give more than one.
    HWND b = CreateWindowEx(0, "Static", "no wrap at all here", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, 0, 30, 30, 20,
                            parent, nullptr, nullptr, nullptr);
    take_draw_records(nullptr);
    driver.pump();
    set_hook(nullptr);
    auto ra = take_draw_records(a);
    ASSERT_EQ(ra.size(), 2u);
    EXPECT_EQ(describe(ra[0]), "fill (0,0)-(100,20) #008000 clip (0,0)-(100,20)");
    // SS_NOPREFIX adds DT_NOPREFIX, which keeps the ampersand of "a & b" in the drawn line.
    EXPECT_EQ(ra[1].format, static_cast<UINT>(DT_RIGHT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX));
    EXPECT_EQ(ra[1].lines[0], "a & b");
    EXPECT_EQ(ra[1].color, RGB(255, 255, 255));
    EXPECT_EQ(ra[1].line_rects[0].right, 100);
    auto rb = take_draw_records(b);
    ASSERT_EQ(rb.size(), 2u);
    // No DT_WORDBREAK here. Left alignment has the value 0 and so leaves no trace in the flags.
    EXPECT_EQ(rb[1].format, static_cast<UINT>(DT_EXPANDTABS));
    EXPECT_EQ(rb[1].lines.size(), 1u) << "SS_LEFTNOWORDWRAP: one line, cut by the clip";
    DeleteObject(mine);
}

TEST(Static, ControlConstantsHaveTheirOwnHeader) {
    // The header is searched as text, because compiling this test could not tell which of the
    // included headers defines a name.
    std::ifstream in(std::string(RWD_SOURCE_DIR) + "/platform/ui/include/ui/ui_constants.h");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str().find("SS_"), std::string::npos);
    EXPECT_EQ(s.str().find("STM_"), std::string::npos);
    EXPECT_EQ(s.str().find("STN_"), std::string::npos);
    EXPECT_EQ(SS_CENTER, 1L);
    EXPECT_EQ(STM_SETIMAGE, 0x0172);
}

}  // namespace
