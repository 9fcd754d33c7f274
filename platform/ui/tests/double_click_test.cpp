// Double clicks are made in the shared input path (the driver's and the live display's), and the hit
// test behind the live display.
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

// WM_LBUTTONDBLCLK itself lies between WM_LBUTTONDOWN and WM_MBUTTONDBLCLK, so it is tested first
// to get its own line. WM_MOUSEMOVE lies below the range, so the moves that go with a click do not
// reach the log.
LRESULT CALLBACK dbl_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_LBUTTONDBLCLK) add_line("dblclk");
    else if (m >= WM_LBUTTONDOWN && m <= WM_MBUTTONDBLCLK) add_line(message_name(m));
    return DefWindowProc(h, m, w, l);
}

TEST(DoubleClick, ASecondDownSoonAndNearOnACsDblclksClass) {
    UiDriver driver;
    WNDCLASS wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = dbl_proc;
    wc.lpszClassName = "DoubleClicks";
    RegisterClass(&wc);
    HWND w = CreateWindowEx(0, "DoubleClicks", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    driver.pump();
    // Empties the log, so that the exact list compared below holds nothing from before the clicks.
    take_lines();
    driver.click(w, POINT{10, 10});
    driver.click(w, POINT{11, 11});  // the same instant, 1 pixel off
    driver.pump();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"WM_LBUTTONDOWN", "WM_LBUTTONUP", "dblclk", "WM_LBUTTONUP"}));
    // This click comes at the same instant and place as the double click before it, yet a plain
    // down is expected: a third down does not pair with the second, it starts a new count.
    driver.click(w, POINT{10, 10});
    driver.advance(600);  // past GetDoubleClickTime()
    driver.click(w, POINT{10, 10});
    // 20 pixels from the last down with no time passed, so distance alone keeps this one single.
    driver.click(w, POINT{30, 30});  // too far
    driver.pump();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"WM_LBUTTONDOWN", "WM_LBUTTONUP", "WM_LBUTTONDOWN", "WM_LBUTTONUP",
                                                      "WM_LBUTTONDOWN", "WM_LBUTTONUP"}));
    EXPECT_EQ(GetDoubleClickTime(), 500u);
    DestroyWindow(w);
    // The window has to be gone first: a class with a live window cannot be unregistered.
    UnregisterClass("DoubleClicks", nullptr);
}

TEST(DoubleClick, NotWithoutCsDblclks) {
    UiDriver driver;
    HWND w = make_window("W", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 100});
    driver.pump();
    take_lines();
    driver.click(w, POINT{10, 10});
    driver.click(w, POINT{10, 10});
    driver.pump();
    int downs = 0;
    // The comparison adds 1 for a match and 0 otherwise. Had the second down become a double
    // click, the count would be 1.
    for (const std::string& l : take_lines()) downs += l == "W WM_LBUTTONDOWN";
    EXPECT_EQ(downs, 2);
}

TEST(HitTest, WindowFromPointAndChildWindowFromPointEx) {
    UiDriver driver;
    HWND top = make_window("Top", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{100, 100, 300, 200});
    // Child rectangles are relative to the parent's client area. Top is a borderless popup at
    // (100,100), so this child covers (110,110) to (160,140) on the screen.
    HWND child = make_window("Child", WS_CHILD | WS_VISIBLE, top, 1, RECT{10, 10, 60, 40});
    HWND off = make_window("Off", WS_CHILD | WS_VISIBLE | WS_DISABLED, top, 2, RECT{100, 10, 150, 40});
    HWND hidden = make_window("Hidden", WS_CHILD, top, 3, RECT{10, 50, 60, 90});
    driver.pump();
    EXPECT_EQ(WindowFromPoint(POINT{120, 120}), child);
    EXPECT_EQ(WindowFromPoint(POINT{210, 120}), off) << "disabled windows are found";
    EXPECT_EQ(WindowFromPoint(POINT{120, 160}), top) << "hidden ones are not";
    EXPECT_EQ(WindowFromPoint(POINT{5, 5}), nullptr);
    // Here the point is in Top's client coordinates: (20,60) is the screen point (120,160) used
    // above.
    EXPECT_EQ(ChildWindowFromPointEx(top, POINT{20, 60}, CWP_ALL), hidden);
    EXPECT_EQ(ChildWindowFromPointEx(top, POINT{20, 60}, CWP_SKIPINVISIBLE), top);
    EXPECT_EQ(ChildWindowFromPointEx(top, POINT{110, 20}, CWP_SKIPDISABLED), top);
    EXPECT_EQ(ChildWindowFromPoint(top, POINT{110, 20}), off);
    // Top's client area is 200 wide, so x = 500 is outside the parent and the answer is null, not
    // Top.
    EXPECT_EQ(ChildWindowFromPointEx(top, POINT{500, 20}, CWP_ALL), nullptr);
}

// A group box framing controls (made before them, so above them) lets the live display's mouse
// through to them, and to its parent where it frames nothing.
TEST(HitTest, AGroupBoxIsTransparentToTheMouse) {
    UiDriver driver;
    HWND top = make_window("Top", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{100, 100, 300, 200});
    HWND group = CreateWindowEx(0, "Button", "Thresholds", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, 150, 80, top,
                                reinterpret_cast<HMENU>(10), nullptr, nullptr);
    // On the screen the check box covers (120,130) to (200,150), inside the group's (110,110) to
    // (260,190). So (130,140) is in both, while (240,170) is in the group alone.
    HWND box = CreateWindowEx(0, "Button", "Beep", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 20, 30, 80, 20, top,
                              reinterpret_cast<HMENU>(11), nullptr, nullptr);
    ASSERT_NE(group, nullptr);
    ASSERT_NE(box, nullptr);
    driver.pump();
    EXPECT_EQ(WindowFromPoint(POINT{130, 140}), box);
    EXPECT_EQ(WindowFromPoint(POINT{240, 170}), top);
    DestroyWindow(top);
}

}  // namespace
