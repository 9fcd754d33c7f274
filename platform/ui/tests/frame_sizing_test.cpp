// A frame a person sizes, maximises, minimises and closes through the simulated mouse and keyboard:
// the sizing border's hit codes, a drag of each edge and corner (WM_SIZING may keep the rectangle
// where it likes, the window's WM_GETMINMAXINFO limits hold, Esc puts it back), the caption buttons,
// the window menu from Alt+Space and from the icon, the keyboard's move and size, Alt+F4.
#include "ui/menu.h"
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

constexpr RECT kAt{100, 100, 500, 400};

class FrameSizing : public ::testing::Test {
protected:
    // The hook is cleared before the window is made, so that one left by another test cannot
    // answer the creation messages. The second take_lines() drops what creating and showing the
    // window logged.
    void SetUp() override {
        take_lines();
        set_hook(nullptr);
        hwnd_ = make_window("Sized", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, kAt);
        ASSERT_NE(hwnd_, nullptr);
        driver_.pump();
        take_lines();
    }
    // A hook may hold references to locals of a test body that has already returned, so it goes
    // before DestroyWindow sends its messages. Some tests close the window themselves, hence the
    // IsWindow check.
    void TearDown() override {
        set_hook(nullptr);
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    }
    // The driver takes client coordinates, while the tests reckon in screen ones. Points on the
    // border or caption lie outside the client area and come out negative or past its size.
    POINT client_of(POINT screen) const {
        ScreenToClient(hwnd_, &screen);
        return screen;
    }
    // WM_NCHITTEST carries screen coordinates, so the point goes in unconverted.
    LRESULT hit(POINT screen) const { return SendMessage(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)); }
    RECT rect() const {
        RECT r;
        GetWindowRect(hwnd_, &r);
        return r;
    }
    // Presses at one screen point and releases at another, with a stop halfway so that the drag is
    // made of more than one move. Each point is converted anew, because sizing by the left or top
    // edge shifts the client origin. Esc comes before the release, so the release must not bring
    // the dragged size back.
    void drag(POINT from, POINT to, bool escape = false) {
        driver_.mouse(hwnd_, WM_MOUSEMOVE, client_of(from));
        driver_.mouse(hwnd_, WM_LBUTTONDOWN, client_of(from));
        driver_.mouse(hwnd_, WM_MOUSEMOVE, client_of(POINT{(from.x + to.x) / 2, (from.y + to.y) / 2}));
        driver_.mouse(hwnd_, WM_MOUSEMOVE, client_of(to));
        if (escape) driver_.press(VK_ESCAPE);
        driver_.mouse(hwnd_, WM_LBUTTONUP, client_of(to));
        driver_.pump();
    }
    void click(POINT screen) {
        driver_.mouse(hwnd_, WM_MOUSEMOVE, client_of(screen));
        driver_.mouse(hwnd_, WM_LBUTTONDOWN, client_of(screen));
        driver_.mouse(hwnd_, WM_LBUTTONUP, client_of(screen));
        driver_.pump();
    }
    // The caption buttons' centres: close, maximise, minimise (16 x 14 boxes from the right), the icon.
    POINT close_box() const { return POINT{rect().right - 4 - 2 - 8, rect().top + 4 + 2 + 7}; }
    // One 16 pixel box and a 2 pixel gap left of the close box; the minimise box follows with no
    // gap, 16 further. With the window at kAt the centres are x = 486, 468 and 452, at y = 113.
    // They are worked out from the current rectangle, so they also hold when the window is
    // maximised or minimised.
    POINT max_box() const { return POINT{close_box().x - 18, close_box().y}; }
    POINT min_box() const { return POINT{close_box().x - 34, close_box().y}; }
    POINT icon() const { return POINT{rect().left + 4 + 2 + 8, rect().top + 4 + 9}; }
    UiDriver driver_;
    HWND hwnd_ = nullptr;
};

// Rectangles are compared as text, so a failure prints readable corners, such as (100,100
// 500,400).
std::string str(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// The corner codes reach along the edges: 20 pixels down the left edge still answers HTTOPLEFT,
// while 200 down answers HTLEFT. The points sit at different depths in the 4 pixel border to show
// that its whole thickness counts.
TEST_F(FrameSizing, TheSizingBorderAndTheCaptionAnswerTheirHitCodes) {
    const RECT r = rect();
    const struct {
        const char* what;
        POINT at;
        LRESULT want;
    } cases[] = {
        {"left edge", POINT{r.left + 1, r.top + 200}, HTLEFT},
        {"right edge", POINT{r.right - 2, r.top + 200}, HTRIGHT},
        {"top edge", POINT{r.left + 200, r.top + 1}, HTTOP},
        {"bottom edge", POINT{r.left + 200, r.bottom - 1}, HTBOTTOM},
        {"top-left corner", POINT{r.left, r.top}, HTTOPLEFT},
        {"top-left, along the left edge", POINT{r.left + 1, r.top + 20}, HTTOPLEFT},
        {"top-right corner", POINT{r.right - 1, r.top + 2}, HTTOPRIGHT},
        {"bottom-left corner", POINT{r.left + 2, r.bottom - 1}, HTBOTTOMLEFT},
        {"bottom-right corner", POINT{r.right - 1, r.bottom - 1}, HTBOTTOMRIGHT},
        {"bottom-right, along the bottom", POINT{r.right - 20, r.bottom - 2}, HTBOTTOMRIGHT},
        {"close box", close_box(), HTCLOSE},
        {"maximise box", max_box(), HTMAXBUTTON},
        {"minimise box", min_box(), HTMINBUTTON},
        {"icon", icon(), HTSYSMENU},
        {"caption", POINT{r.left + 150, r.top + 12}, HTCAPTION},
        {"client", POINT{r.left + 200, r.top + 200}, HTCLIENT},
    };
    for (const auto& c : cases) EXPECT_EQ(hit(c.at), c.want) << c.what;
    // Maximised, the frame does not size.
    ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
    EXPECT_EQ(hit(POINT{rect().left + 1, rect().top + 200}), HTBORDER);
}

// The wanted rectangle is the old one changed by the pointer's travel, not by where the pointer
// ends. An edge takes the travel across it and ignores the rest: left by (-30,7) goes from 100 to
// 70 and the 7 is dropped. A corner takes both parts. In the last row the right edge would land at
// -500, but the width stops at 112, so it stays at 212.
TEST_F(FrameSizing, EachEdgeAndCornerSizesTheWindowByTheDrag) {
    const struct {
        const char* what;
        POINT from;
        POINT by;
        RECT want;
    } cases[] = {
        {"left", POINT{kAt.left + 1, kAt.top + 200}, POINT{-30, 7}, RECT{70, 100, 500, 400}},
        {"right", POINT{kAt.right - 2, kAt.top + 200}, POINT{45, 7}, RECT{100, 100, 545, 400}},
        {"top", POINT{kAt.left + 200, kAt.top + 1}, POINT{9, 25}, RECT{100, 125, 500, 400}},
        {"bottom", POINT{kAt.left + 200, kAt.bottom - 1}, POINT{9, 60}, RECT{100, 100, 500, 460}},
        {"top-left", POINT{kAt.left, kAt.top}, POINT{-10, -20}, RECT{90, 80, 500, 400}},
        {"top-right", POINT{kAt.right - 1, kAt.top}, POINT{10, 20}, RECT{100, 120, 510, 400}},
        {"bottom-left", POINT{kAt.left, kAt.bottom - 1}, POINT{50, 50}, RECT{150, 100, 500, 450}},
        {"bottom-right", POINT{kAt.right - 1, kAt.bottom - 1}, POINT{-100, -50}, RECT{100, 100, 400, 350}},
        {"the smallest size holds", POINT{kAt.right - 1, kAt.top + 200}, POINT{-1000, 0}, RECT{100, 100, 212, 400}},
    };
    for (const auto& c : cases) {
        // Each case starts again from kAt. The log is emptied after this, since the reset can send
        // a WM_SIZE of its own that would satisfy the check below.
        SetWindowPos(hwnd_, nullptr, kAt.left, kAt.top, kAt.right - kAt.left, kAt.bottom - kAt.top, SWP_NOZORDER);
        take_lines();
        drag(c.from, POINT{c.from.x + c.by.x, c.from.y + c.by.y});
        EXPECT_EQ(str(rect()), str(c.want)) << c.what;
        const std::vector<std::string> lines = take_lines();
        for (const char* m : {" WM_ENTERSIZEMOVE", " WM_SIZING", " WM_SIZE", " WM_EXITSIZEMOVE"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("Sized") + m), lines.end()) << c.what << m;
        RECT client;
        GetClientRect(hwnd_, &client);
        // The client area must have followed the frame: it is narrower by a 4 pixel border on each
        // side, so a 430 wide window has 422.
        EXPECT_EQ(client.right, c.want.right - c.want.left - 8) << c.what;
    }
}

TEST_F(FrameSizing, WmSizingAndTheWindowsLimitsShapeTheDragAndEscPutsItBack) {
    // The window keeps its width a multiple of 50 and will not grow past 600 x 450.
    set_hook([](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        // lp points to the proposed rectangle, which is changed in place; TRUE tells the sizing
        // loop to use it. The integer division rounds the width down: 438 / 50 * 50 is 400.
        if (m == WM_SIZING) {
            auto* r = reinterpret_cast<RECT*>(lp);
            r->right = r->left + (r->right - r->left) / 50 * 50;
            return TRUE;
        }
        if (m == WM_GETMINMAXINFO) {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
            mm->ptMaxTrackSize = POINT{600, 450};
            return 0;
        }
        // An empty result leaves the message to its usual handling.
        return std::nullopt;
    });
    // The pointer travels 38 right and 501 down. Width 438 is rounded back to 400, and height 801
    // is cut to the limit of 450, so the bottom is 550.
    drag(POINT{kAt.right - 1, kAt.bottom - 1}, POINT{kAt.right + 37, kAt.bottom + 500});
    EXPECT_EQ(str(rect()), str(RECT{100, 100, 500, 550}));
    // A travel of 251 asks for a width of 651; the limit makes it 600, already a multiple of 50.
    // The right edge ends at 700 and the height stays as the first drag left it.
    drag(POINT{kAt.right - 1, kAt.top + 100}, POINT{kAt.right + 250, kAt.top + 100});
    EXPECT_EQ(str(rect()), str(RECT{100, 100, 700, 550}));
    // Esc during the drag: the size it had.
    drag(POINT{rect().left + 1, rect().top + 100}, POINT{rect().left + 120, rect().top + 100}, true);
    EXPECT_EQ(str(rect()), str(RECT{100, 100, 700, 550}));
}

TEST_F(FrameSizing, TheCaptionButtonsMaximiseRestoreMinimiseAndClose) {
    // Collects the wParam of each WM_SIZE, so the exact comparison below also fails if a change of
    // state sends the message twice or not at all.
    std::vector<WPARAM> kinds;
    set_hook([&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_SIZE) kinds.push_back(wp);
        return std::nullopt;
    });
    click(max_box());
    EXPECT_TRUE(IsZoomed(hwnd_));
    // A maximised window hangs its 4 pixel border over each side of the 1024 x 768 screen.
    EXPECT_EQ(str(rect()), str(RECT{-4, -4, 1024 + 4, 768 + 4}));
    click(max_box());  // now the restore box
    EXPECT_FALSE(IsZoomed(hwnd_));
    EXPECT_EQ(str(rect()), str(kAt));
    click(min_box());
    EXPECT_TRUE(IsIconic(hwnd_));
    // Minimised: a caption at the bottom left of the screen, its minimise box now the restore box.
    EXPECT_EQ(str(rect()), str(RECT{0, 768 - 24, 160, 768}));
    click(min_box());
    EXPECT_FALSE(IsIconic(hwnd_));
    EXPECT_EQ(str(rect()), str(kAt));
    EXPECT_EQ(kinds, (std::vector<WPARAM>{SIZE_MAXIMIZED, SIZE_RESTORED, SIZE_MINIMIZED, SIZE_RESTORED}));
    // A press on the close box released elsewhere does nothing; released on it, the window closes.
    drag(close_box(), POINT{close_box().x - 60, close_box().y});
    EXPECT_TRUE(IsWindow(hwnd_));
    click(close_box());
    EXPECT_FALSE(IsWindow(hwnd_));
}

// The rows build on one another: each starts in the state the last one left, so their order
// matters. The final row restores the window, which is why it must end at kAt.
TEST_F(FrameSizing, TheWindowMenuFromAltSpaceAndFromTheIcon) {
    const struct {
        const char* what;
        bool by_icon;
        const char* letter;  // the item's mnemonic
        bool zoomed, iconic;
    } cases[] = {
        {"Alt+Space, Maximize", false, "x", true, false},
        {"the icon, Restore", true, "r", false, false},
        {"Alt+Space, Minimize", false, "n", false, true},
        {"the icon of the minimised window, Restore", true, "r", false, false},
    };
    for (const auto& c : cases) {
        driver_.advance(1000);  // clicks apart, not a double click (which closes)
        std::string dump;
        // Set up before the menu is opened, because the input that opens it runs the menu's own
        // loop and does not return until the menu ends. The dump is taken before the letter, which
        // closes the popup.
        driver_.while_modal([&](HWND popup) {
            dump = UiDriver::dump(popup);
            driver_.type(c.letter);
        });
        if (c.by_icon) {
            click(icon());
        } else {
            driver_.key_down(VK_MENU);
            driver_.press(VK_SPACE);
            driver_.key_up(VK_MENU);
            driver_.pump();
        }
        EXPECT_NE(dump.find("\"&Move\""), std::string::npos) << c.what << ": " << dump;
        // The dump writes the tab before the shortcut as a backslash and a t, so the text searched
        // for has those two characters.
        EXPECT_NE(dump.find("\"&Close\\tAlt+F4\""), std::string::npos) << c.what << ": " << dump;
        EXPECT_EQ(IsZoomed(hwnd_) != FALSE, c.zoomed) << c.what;
        EXPECT_EQ(IsIconic(hwnd_) != FALSE, c.iconic) << c.what;
    }
    EXPECT_EQ(str(rect()), str(kAt));
}

TEST_F(FrameSizing, TheKeyboardMovesAndSizesTheWindowAndAltF4ClosesIt) {
    // Alt+Space, Move: two steps right and one down, Enter keeps it.
    driver_.while_modal([&](HWND) { driver_.type("m"); });
    driver_.while_modal([&](HWND) {
        driver_.press(VK_RIGHT);
        driver_.press(VK_RIGHT);
        driver_.press(VK_DOWN);
        driver_.press(VK_RETURN);
    });
    driver_.key_down(VK_MENU);
    driver_.press(VK_SPACE);
    driver_.key_up(VK_MENU);
    driver_.pump();
    // An arrow key steps 8 pixels: two to the right add 16 to both x values, one down adds 8 to
    // both y values, and the size is unchanged.
    EXPECT_EQ(str(rect()), str(RECT{116, 108, 516, 408}));
    // Size: Right picks the right edge and moves it; Up picks the top; Esc puts it all back.
    driver_.while_modal([&](HWND) { driver_.type("s"); });
    driver_.while_modal([&](HWND) {
        driver_.press(VK_RIGHT);
        driver_.press(VK_RIGHT);
        driver_.press(VK_RETURN);
    });
    driver_.key_down(VK_MENU);
    driver_.press(VK_SPACE);
    driver_.key_up(VK_MENU);
    driver_.pump();
    // Both presses of Right count, the one that picks the edge included: 516 + 2 * 8 = 532. The
    // left edge stays.
    EXPECT_EQ(str(rect()), str(RECT{116, 108, 532, 408}));
    driver_.while_modal([&](HWND) { driver_.type("s"); });
    driver_.while_modal([&](HWND) {
        driver_.press(VK_UP);
        driver_.press(VK_ESCAPE);
    });
    driver_.key_down(VK_MENU);
    driver_.press(VK_SPACE);
    driver_.key_up(VK_MENU);
    driver_.pump();
    EXPECT_EQ(str(rect()), str(RECT{116, 108, 532, 408}));
    // Alt+F4: SC_CLOSE, so WM_CLOSE and the window's end. Another window takes the activation (and
    // Alt's release) after it.
    HWND other = make_window("Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, 0, RECT{0, 0, 200, 100});
    // Making the other window visible can take the activation, and Alt+F4 goes to the active
    // window, so this one is made active again first.
    SetActiveWindow(hwnd_);
    take_lines();
    driver_.key_down(VK_MENU);
    driver_.press(VK_F4);
    driver_.pump();
    EXPECT_FALSE(IsWindow(hwnd_));
    EXPECT_EQ(GetActiveWindow(), other);
    driver_.key_up(VK_MENU);
    driver_.pump();
    const std::vector<std::string> lines = take_lines();
    // Shows that the window went by way of WM_CLOSE, where an application can still refuse, and
    // was not simply destroyed.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Sized WM_CLOSE"), lines.end());
    // TearDown knows of hwnd_ alone, so this window is removed here.
    DestroyWindow(other);
}

}  // namespace
