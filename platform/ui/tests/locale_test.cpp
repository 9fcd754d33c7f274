// The C locale: the font system, drawing, PNG writing leave it alone, and a user's locale set
// before them changes neither our text extents nor the numbers of describe().
#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::describe;
using rwd::ui::take_draw_records;
using rwd::ui::testing::UiDriver;

namespace {

// The process starts in the "C" locale, so the test draws and saves a PNG first, then queries with
// a null locale name, which changes nothing.
TEST(Locale, DrawingLeavesTheCLocale) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 80, 30});
    driver.pump();
    HDC dc = GetDC(w);
    SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    TextOut(dc, 2, 2, "1.50 V", 6);
    ReleaseDC(w, dc);
    ASSERT_TRUE(rwd::ui::snapshot(w, ::testing::TempDir() + "/locale_test.png"));
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    char b[16];
    std::snprintf(b, sizeof b, "%.2f", 1.5);
    EXPECT_STREQ(b, "1.50");
    take_draw_records(nullptr);
}

TEST(Locale, AUsersLocaleChangesNoExtentAndNoRecord) {
    // glibc reads LOCPATH when it loads a locale, so this must come before setlocale.
    setenv("LOCPATH", RWD_TEST_LOCALES, 1);
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 in " << RWD_TEST_LOCALES;
    char plain[16];
    std::snprintf(plain, sizeof plain, "%.1f", 1.5);
    ASSERT_STREQ(plain, "1,5");  // the user's locale is in force
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 40});
    driver.pump();
    // Drops whatever creating and pumping the window recorded, so that the single record expected
    // below is the DrawText call's.
    take_draw_records(nullptr);
    HDC dc = GetDC(w);
    HFONT f = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    SelectObject(dc, f);
    SIZE s{};
    // 52 is the 26 capitals plus the 26 small letters; measuring must add no draw record.
    GetTextExtentPoint32(dc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &s);
    EXPECT_EQ(s.cx, 334);
    RECT r{1, 2, 90, 30};
    DrawText(dc, "85,00", -1, &r, DT_SINGLELINE);
    ReleaseDC(w, dc);
    DeleteObject(f);
    auto recs = take_draw_records(w);
    ASSERT_EQ(recs.size(), 1u);
    // The rectangle is r, 0x20 is DT_SINGLELINE, and the clip is the whole 100 by 40 window.
    EXPECT_EQ(describe(recs[0]), "text (1,2)-(90,30) format=0x20 \"85,00\" #000000 on #FFFFFF clip (0,0)-(100,40)");
    // The locale is process-wide, so later tests would inherit the decimal comma without this.
    setlocale(LC_ALL, "C");
}

}  // namespace
