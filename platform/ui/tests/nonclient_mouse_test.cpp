// The mouse on a window's frame: WM_NCHITTEST's default answers, and mouse input on the frame as its
// WM_NC* form: the caption moves the window (WM_MOVING may keep it where it likes, Esc puts it back),
// the close box closes it when released over it, the menu bar opens its menu.
#include "ui/menu.h"
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

class FrameMouse : public ::testing::Test {
protected:
    void SetUp() override {
        take_lines();
        set_hook(nullptr);
        hwnd_ = make_window("Framed", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VSCROLL | WS_VISIBLE, nullptr, 0,
                            RECT{100, 100, 400, 300});
        ASSERT_NE(hwnd_, nullptr);
        menu_ = CreateMenu();
        HMENU file = CreatePopupMenu();
        AppendMenu(file, MF_STRING, 100, "&Open");
        AppendMenu(menu_, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
        SetMenu(hwnd_, menu_);
        driver_.pump();
        GetWindowRect(hwnd_, &window_);
        take_lines();
    }
    void TearDown() override {
        set_hook(nullptr);
        if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
        DestroyMenu(menu_);
    }
    // A screen point as the driver gives it: in the window's client coordinates (outside its client
    // area for the frame).
    POINT client_of(POINT screen) const {
        ScreenToClient(hwnd_, &screen);
        return screen;
    }
    POINT caption() const { return POINT{window_.left + 40, window_.top + 3 + 9}; }
    POINT close_box() const { return POINT{window_.right - 3 - 9, window_.top + 3 + 9}; }
    LRESULT hit(POINT screen) const { return SendMessage(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)); }
    // Only the lines of the move's own messages.
    static std::vector<std::string> move_lines() {
        std::vector<std::string> out;
        for (const std::string& l : take_lines())
            for (const char* m : {" WM_NCLBUTTONDOWN", " WM_SYSCOMMAND", " WM_ENTERSIZEMOVE", " WM_MOVING", " WM_MOVE",
                                  " WM_EXITSIZEMOVE"})
                if (l.ends_with(m) && (out.empty() || out.back() != l)) out.push_back(l);
        return out;
    }
    void drag(POINT from, std::initializer_list<POINT> to, bool escape = false) {
        driver_.mouse(hwnd_, WM_MOUSEMOVE, client_of(from));
        driver_.mouse(hwnd_, WM_LBUTTONDOWN, client_of(from));
        for (POINT p : to) driver_.mouse(hwnd_, WM_MOUSEMOVE, client_of(p));
        if (escape) driver_.press(VK_ESCAPE);
        driver_.mouse(hwnd_, WM_LBUTTONUP, client_of(*(to.end() - 1)));
        driver_.pump();
    }
    UiDriver driver_;
    HWND hwnd_ = nullptr;
    HMENU menu_ = nullptr;
    RECT window_{};
};

TEST_F(FrameMouse, TheDefaultHitTestNamesEachPartOfTheFrame) {
    POINT origin{0, 0};
    ClientToScreen(hwnd_, &origin);
    RECT client;
    GetClientRect(hwnd_, &client);
    RECT item;
    ASSERT_TRUE(GetMenuItemRect(hwnd_, menu_, 0, &item));
    const struct {
        const char* what;
        POINT at;
        LRESULT want;
    } cases[] = {
        {"client", POINT{origin.x + 10, origin.y + 10}, HTCLIENT},
        {"caption", caption(), HTCAPTION},
        {"close box", close_box(), HTCLOSE},
        {"menu bar", POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}, HTMENU},
        {"vertical scroll bar", POINT{origin.x + client.right + 8, origin.y + 10}, HTVSCROLL},
        {"left border", POINT{window_.left + 1, window_.top + 100}, HTBORDER},
        {"outside", POINT{window_.left - 5, window_.top + 100}, HTNOWHERE},
    };
    for (const auto& c : cases) EXPECT_EQ(hit(c.at), c.want) << c.what;
}

TEST_F(FrameMouse, TheCaptionMovesTheWindowAndWmMovingMayKeepItWhereItLikes) {
    drag(caption(), {POINT{caption().x + 25, caption().y + 10}, POINT{caption().x + 50, caption().y + 40}});
    RECT now;
    GetWindowRect(hwnd_, &now);
    EXPECT_EQ(now.left, window_.left + 50);
    EXPECT_EQ(now.top, window_.top + 40);
    EXPECT_EQ(now.right - now.left, window_.right - window_.left) << "moved, not sized";
    EXPECT_EQ(move_lines(), (std::vector<std::string>{"Framed WM_NCLBUTTONDOWN", "Framed WM_SYSCOMMAND",
                                                      "Framed WM_ENTERSIZEMOVE", "Framed WM_MOVING", "Framed WM_MOVE",
                                                      "Framed WM_MOVING", "Framed WM_MOVE", "Framed WM_MOVING",
                                                      "Framed WM_EXITSIZEMOVE"}))
        << "the release at the last point moves nothing more";
    EXPECT_EQ(GetCapture(), nullptr);
    // A procedure that keeps the window on its row: only across.
    GetWindowRect(hwnd_, &window_);
    set_hook([&](HWND h, UINT m, WPARAM, LPARAM lp) -> std::optional<LRESULT> {
        if (h == hwnd_ && m == WM_MOVING) OffsetRect(reinterpret_cast<RECT*>(lp), 0, window_.top - reinterpret_cast<RECT*>(lp)->top);
        return std::nullopt;
    });
    drag(caption(), {POINT{caption().x - 30, caption().y + 60}});
    GetWindowRect(hwnd_, &now);
    EXPECT_EQ(now.left, window_.left - 30);
    EXPECT_EQ(now.top, window_.top);
    set_hook(nullptr);
    // Esc during the drag puts it back.
    GetWindowRect(hwnd_, &window_);
    drag(caption(), {POINT{caption().x + 70, caption().y + 70}}, true);
    GetWindowRect(hwnd_, &now);
    EXPECT_TRUE(EqualRect(&now, &window_));
}

TEST_F(FrameMouse, TheCloseBoxClosesWhenReleasedOverItAndTheBarOpensItsMenu) {
    // Pressed on the box, released elsewhere: nothing.
    drag(close_box(), {caption()});
    EXPECT_TRUE(IsWindow(hwnd_));
    // A click on the bar item opens its popup (the menu loop runs; Esc twice leaves it).
    RECT item;
    ASSERT_TRUE(GetMenuItemRect(hwnd_, menu_, 0, &item));
    bool opened = false;
    set_hook([&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (h == hwnd_ && m == WM_INITMENUPOPUP && reinterpret_cast<HMENU>(wp) == GetSubMenu(menu_, 0)) opened = true;
        if (h == hwnd_ && m == WM_ENTERIDLE) EndMenu();
        return std::nullopt;
    });
    driver_.click(hwnd_, client_of(POINT{(item.left + item.right) / 2, (item.top + item.bottom) / 2}));
    driver_.pump();
    EXPECT_TRUE(opened);
    set_hook(nullptr);
    take_lines();
    // A click on the close box: SC_CLOSE, WM_CLOSE, gone.
    driver_.click(hwnd_, client_of(close_box()));
    driver_.pump();
    EXPECT_FALSE(IsWindow(hwnd_));
    const std::vector<std::string> lines = take_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Framed WM_CLOSE"), lines.end());
}

}  // namespace
