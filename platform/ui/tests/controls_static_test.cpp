// Static pictures from a template's resource id and STM_SETIMAGE, STN_CLICKED, the colours a dialog
// procedure answers, and the keyboard's requests for help (F1) and a context menu (Shift+F10).
#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::take_draw_records;
using rwd::ui::testing::UiDriver;

namespace {

// Each test opens fixture templates through open(), sends input or messages, pumps the queue, then
// checks control dumps, draw records or what recording_dlgproc saw. To answer or observe messages,
// a test installs a hook in the shared recorder. The hooks capture test locals by reference, so
// they are cleared before those locals go out of scope.
class StaticTest : public DialogTest {
protected:
    UiDriver driver_;
};

TEST_F(StaticTest, PicturesComeFromTheTemplateIdAndSetImageHandsBackThePrevious) {
    HWND dlg = open(340);
    ASSERT_NE(dlg, nullptr);
    driver_.pump();
    HWND bmp = GetDlgItem(dlg, 1107), ico = GetDlgItem(dlg, 1108);
    EXPECT_NE(UiDriver::dump(bmp).find("bitmap image=132"), std::string::npos) << UiDriver::dump(bmp);
    EXPECT_NE(UiDriver::dump(ico).find("icon image=201"), std::string::npos) << UiDriver::dump(ico);
    RECT r;
    GetClientRect(bmp, &r);
    EXPECT_EQ(r.right, 15);  // sized to the 15 x 15 bitmap
    EXPECT_EQ(r.bottom, 15);
    EXPECT_NE(UiDriver::dump(GetDlgItem(dlg, 1100)).find("left"), std::string::npos);

    // The page's own bitmaps: each STM_SETIMAGE returns the one before, which the caller deletes;
    // the static never deletes an image it was given.
    HBITMAP mine = LoadBitmap(lrc_, MAKEINTRESOURCE(140));
    ASSERT_NE(mine, nullptr);
    auto previous = reinterpret_cast<HBITMAP>(SendMessage(bmp, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(mine)));
    ASSERT_NE(previous, nullptr);  // the one it loaded, now the caller's
    EXPECT_TRUE(DeleteObject(previous));
    EXPECT_EQ(SendMessage(bmp, STM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(mine));
    EXPECT_EQ(SendMessage(bmp, STM_GETIMAGE, IMAGE_ICON, 0), 0);  // not its kind
    EXPECT_NE(UiDriver::dump(bmp).find("bitmap image=handle(bitmap)"), std::string::npos);
    driver_.pump();
    UiDriver::snapshot(dlg, "entry_pictures");
    DestroyWindow(dlg);
    // GetObject returns 0 for a handle that no longer exists, so a non-zero result after
    // DestroyWindow shows the bitmap outlived its static.
    BITMAP info{};
    EXPECT_NE(GetObject(mine, sizeof info, &info), 0) << "the static deleted a bitmap it was given";
    EXPECT_TRUE(DeleteObject(mine));
}

TEST_F(StaticTest, NotifyingStaticReportsClicksAndTheDialogColoursIt) {
    HWND dlg = open(340);
    ASSERT_NE(dlg, nullptr);
    HWND st = GetDlgItem(dlg, 1109), plain = GetDlgItem(dlg, 1100);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // A value returned here becomes the dialog procedure's answer, while nullopt falls through to
    // its default. The lParam of WM_CTLCOLORSTATIC is the control's window, so the other statics
    // keep their usual colours.
    rec().hook = [&](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<INT_PTR> {
        if (m == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lp) == st) return reinterpret_cast<INT_PTR>(red);
        return std::nullopt;
    };
    driver_.pump();
    // Drops the lines recorded while opening, WM_INITDIALOG among them, so the comparison below
    // sees only the clicks.
    take();
    ASSERT_TRUE(driver_.click_control(st));
    ASSERT_TRUE(driver_.click_control(plain));
    driver_.pump();
    // Both statics were clicked but only 1109 reports. STN_CLICKED is 0, so the line reads
    // "WM_COMMAND 1109 0", without " null" because lParam carries the control.
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1109 " + std::to_string(STN_CLICKED)}));
    // Earlier records are discarded so that recs[0] comes from the repaint forced below.
    take_draw_records(nullptr);
    InvalidateRect(st, nullptr, TRUE);
    UpdateWindow(st);
    auto recs = take_draw_records(st);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs[0].color, RGB(255, 0, 0));
    rec().hook = nullptr;
    DestroyWindow(dlg);
    // The brush stays the test's own and must outlive the dialog that paints with it.
    DeleteObject(red);
}

TEST_F(StaticTest, F1ReachesThePageOnceAndShiftF10AsksForAContextMenu) {
    HWND sheet = open(320);
    ASSERT_NE(sheet, nullptr);
    HWND page = open(310, sheet);
    ASSERT_NE(page, nullptr);
    ShowWindow(sheet, SW_SHOWNORMAL);
    driver_.pump();
    std::vector<std::string> help;
    std::vector<LPARAM> context;
    rec().hook = [&](HWND h, UINT m, WPARAM, LPARAM lp) -> std::optional<INT_PTR> {
        if (m == WM_HELP) {
            const auto* hi = reinterpret_cast<const HELPINFO*>(lp);
            help.push_back(std::string(h == page ? "page " : h == sheet ? "sheet " : "other ") +
                           std::to_string(hi->iCtrlId) + (hi->iContextType == HELPINFO_WINDOW ? " window" : ""));
            // TRUE ends the request at the page. Left unanswered, default processing passes
            // WM_HELP to the parent, and a "sheet" entry would follow.
            return h == page ? std::optional<INT_PTR>(TRUE) : std::nullopt;
        }
        if (m == WM_CONTEXTMENU && h == page) context.push_back(lp);
        return std::nullopt;
    };
    SetFocus(GetDlgItem(page, 2001));
    driver_.pump();
    driver_.press(VK_F1);
    driver_.pump();
    EXPECT_EQ(help, (std::vector<std::string>{"page 2001 window"}));
    driver_.key_down(VK_SHIFT);
    driver_.press(VK_F10);
    driver_.key_up(VK_SHIFT);
    driver_.pump();
    // A context menu asked for by keyboard has no mouse position, so lParam is -1.
    EXPECT_EQ(context, (std::vector<LPARAM>{-1}));
    // From an edit too (its own keys do not swallow F1).
    HWND entry = open(340);
    ASSERT_NE(entry, nullptr);
    SetFocus(GetDlgItem(entry, 1101));
    driver_.pump();
    help.clear();
    driver_.press(VK_F1);
    driver_.pump();
    // This dialog is neither page nor sheet, hence "other", and it was opened without a parent to
    // pass the request on to.
    EXPECT_EQ(help, (std::vector<std::string>{"other 1101 window"}));
    rec().hook = nullptr;
}

}  // namespace
