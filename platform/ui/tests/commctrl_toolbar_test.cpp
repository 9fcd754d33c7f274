// The toolbar and its tooltip: clicks and their WM_COMMAND, check and check-group buttons, disabled
// and hidden buttons, the layout and hit test, bitmaps from a module, and the tip shown by a rest of
// the pointer on the driven clock with the parent's TTN_NEEDTEXT text.
#include <cstring>

#include "base/env.h"
#include "base/module.h"
#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

constexpr int kUp = 32795, kBack = 32778, kChecked = 32779, kGroupA = 40001, kGroupB = 40002, kHidden = 40003;

class ToolbarTest : public CcTest {
protected:
    HWND make(DWORD style = TBSTYLE_FLAT | TBSTYLE_TOOLTIPS) {
        HWND tb = child(TOOLBARCLASSNAME, style, 59392, 0, 0, 0, 0);
        SendMessage(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        const TBBUTTON buttons[] = {
            {0, kUp, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
            {0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, {}, 0, 0},
            {1, kBack, 0, TBSTYLE_BUTTON, {}, 0, 0},
            {2, kChecked, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK, {}, 0, 0},
            {3, kGroupA, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP, {}, 0, 0},
            {0, kGroupB, TBSTATE_ENABLED, TBSTYLE_CHECKGROUP, {}, 0, 0},
            {1, kHidden, TBSTATE_ENABLED | TBSTATE_HIDDEN, TBSTYLE_BUTTON, {}, 0, 0},
        };
        EXPECT_TRUE(SendMessage(tb, TB_ADDBUTTONS, std::size(buttons), reinterpret_cast<LPARAM>(buttons)));
        return tb;
    }
    static std::string model(HWND tb) { return rwd::ui::inspect_control(tb); }
};

TEST_F(ToolbarTest, ClicksSendCommandsAndToggleAsTheirStyleSays) {
    HWND tb = make();
    take();
    LPARAM from = 0;
    parent_log().on_command = [&](WPARAM, LPARAM lp) { from = lp; };
    EXPECT_TRUE(driver_.click_toolbar_button(tb, kUp));
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 32795 0"}));
    EXPECT_EQ(from, reinterpret_cast<LPARAM>(tb));
    // A disabled button neither sends nor looks pressed, while held or after.
    RECT r;
    SendMessage(tb, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    const POINT mid{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    driver_.mouse(tb, WM_LBUTTONDOWN, mid);
    driver_.pump();
    EXPECT_EQ(SendMessage(tb, TB_ISBUTTONPRESSED, kBack, 0), FALSE);
    driver_.mouse(tb, WM_LBUTTONUP, mid);
    EXPECT_TRUE(take().empty());
    // A hidden button has no place to click.
    EXPECT_FALSE(driver_.click_toolbar_button(tb, kHidden));
    // Pressed, then released elsewhere: nothing, and not left pressed.
    SendMessage(tb, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    driver_.mouse(tb, WM_LBUTTONDOWN, POINT{r.left + 3, r.top + 3});
    driver_.pump();
    EXPECT_EQ(SendMessage(tb, TB_ISBUTTONPRESSED, kUp, 0), TRUE);
    driver_.mouse(tb, WM_MOUSEMOVE, POINT{r.right + 100, r.top + 3});
    driver_.mouse(tb, WM_LBUTTONUP, POINT{r.right + 100, r.top + 3});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(SendMessage(tb, TB_ISBUTTONPRESSED, kUp, 0), FALSE);
    // Check buttons toggle; a check group keeps exactly one checked, and a checked one stays so.
    struct Step {
        int id;
        bool checked, group_a, group_b;
    } steps[] = {
        {kChecked, false, true, false},
        {kChecked, true, true, false},
        {kGroupB, true, false, true},
        {kGroupB, true, false, true},
        {kGroupA, true, true, false},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(driver_.click_toolbar_button(tb, s.id));
        EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND " + std::to_string(s.id) + " 0"}));
        EXPECT_EQ(SendMessage(tb, TB_ISBUTTONCHECKED, kChecked, 0) != 0, s.checked) << s.id;
        EXPECT_EQ(SendMessage(tb, TB_ISBUTTONCHECKED, kGroupA, 0) != 0, s.group_a) << s.id;
        EXPECT_EQ(SendMessage(tb, TB_ISBUTTONCHECKED, kGroupB, 0) != 0, s.group_b) << s.id;
    }
    EXPECT_EQ(model(tb),
              "buttons=[32795 img=0 enabled | sep | 32778 img=1 disabled | 32779 img=2 enabled checked check | "
              "40001 img=3 enabled checked checkgroup | 40002 img=0 enabled checkgroup | 40003 img=1 enabled hidden] "
              "hot=40001 tooltips");
    // Enabled again by message, the button sends.
    EXPECT_TRUE(SendMessage(tb, TB_ENABLEBUTTON, kBack, MAKELONG(TRUE, 0)));
    EXPECT_TRUE(driver_.click_toolbar_button(tb, kBack));
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 32778 0"}));
}

TEST_F(ToolbarTest, LayoutHitTestAndBadInput) {
    HWND tb = child(TOOLBARCLASSNAME, 0, 59392, 0, 0, 0, 0);
    const TBBUTTON one{0, kUp, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0};
    // Without the structure size (or with a wrong one) buttons are refused.
    EXPECT_FALSE(SendMessage(tb, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&one)));
    SendMessage(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON) - 4, 0);
    EXPECT_FALSE(SendMessage(tb, TB_ADDBUTTONS, 1, reinterpret_cast<LPARAM>(&one)));
    EXPECT_EQ(SendMessage(tb, TB_BUTTONCOUNT, 0, 0), 0);
    DestroyWindow(tb);
    tb = make(0);
    EXPECT_EQ(SendMessage(tb, TB_BUTTONCOUNT, 0, 0), 7);
    EXPECT_EQ(SendMessage(tb, TB_GETBUTTONSIZE, 0, 0), MAKELONG(24, 22));
    // Buttons 24 wide from the left, the separator 8; the hidden one has no rectangle.
    const int lefts[] = {0, 24, 32, 56, 80, 104};
    for (int i = 0; i < 6; ++i) {
        RECT r{};
        ASSERT_TRUE(SendMessage(tb, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) << i;
        EXPECT_EQ(r.left, lefts[i]) << i;
        EXPECT_EQ(r.right - r.left, i == 1 ? TBSTYLE_SEP_WIDTH : 24) << i;
        EXPECT_EQ(r.top, TB_TOP_GAP);
        EXPECT_EQ(r.bottom - r.top, 22);
    }
    RECT r;
    EXPECT_FALSE(SendMessage(tb, TB_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&r)));
    EXPECT_FALSE(SendMessage(tb, TB_GETITEMRECT, 99, reinterpret_cast<LPARAM>(&r)));
    EXPECT_FALSE(SendMessage(tb, TB_GETITEMRECT, 0, 0));
    EXPECT_TRUE(SendMessage(tb, TB_GETRECT, kBack, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.left, 32);
    struct Hit {
        POINT p;
        LRESULT answer;
    } hits[] = {{{5, 10}, 0}, {{30, 10}, -1}, {{40, 10}, 2}, {{127, 10}, 5}, {{300, 10}, -5}};
    for (const Hit& h : hits) EXPECT_EQ(SendMessage(tb, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&h.p)), h.answer) << h.p.x;
    EXPECT_EQ(SendMessage(tb, TB_HITTEST, 0, 0), -1);
    // The toolbar takes its parent's width at the top.
    RECT pc, mine;
    GetClientRect(parent_, &pc);
    GetClientRect(tb, &mine);
    EXPECT_EQ(mine.right, pc.right);
    EXPECT_EQ(mine.bottom, TB_TOP_GAP + 22 + 2);
    // Unknown command ids.
    EXPECT_EQ(SendMessage(tb, TB_GETSTATE, 12345, 0), -1);
    EXPECT_EQ(SendMessage(tb, TB_COMMANDTOINDEX, 12345, 0), -1);
    EXPECT_FALSE(SendMessage(tb, TB_ENABLEBUTTON, 12345, TRUE));
    EXPECT_FALSE(SendMessage(tb, TB_DELETEBUTTON, 99, 0));
    // States by message, and deletion.
    EXPECT_TRUE(SendMessage(tb, TB_SETSTATE, kHidden, MAKELONG(TBSTATE_ENABLED, 0)));
    EXPECT_TRUE(SendMessage(tb, TB_GETITEMRECT, 6, reinterpret_cast<LPARAM>(&r)));
    EXPECT_EQ(r.left, 128);
    EXPECT_TRUE(SendMessage(tb, TB_DELETEBUTTON, 0, 0));
    EXPECT_EQ(SendMessage(tb, TB_COMMANDTOINDEX, kBack, 0), 1);
    TBBUTTON got{};
    EXPECT_TRUE(SendMessage(tb, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(got.idCommand, kBack);
    EXPECT_EQ(got.iBitmap, 1);
}

TEST_F(ToolbarTest, BitmapsFromAModuleStrip) {
    SetEnvironmentVariable("RWD_MODULE_DIRS", RWD_TEST_MODULE_DIR);
    HINSTANCE lrc = LoadLibraryEx("UIFIX.LRC", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(lrc, nullptr);
    HWND tb = make(0);
    EXPECT_TRUE(SendMessage(tb, TB_SETBITMAPSIZE, 0, MAKELONG(16, 16)));
    TBADDBITMAP ab{lrc, 150};
    EXPECT_EQ(SendMessage(tb, TB_ADDBITMAP, 4, reinterpret_cast<LPARAM>(&ab)), 0);
    EXPECT_EQ(SendMessage(tb, TB_ADDBITMAP, 4, reinterpret_cast<LPARAM>(&ab)), 4);
    HIMAGELIST il = reinterpret_cast<HIMAGELIST>(SendMessage(tb, TB_GETIMAGELIST, 0, 0));
    EXPECT_EQ(ImageList_GetImageCount(il), 8);
    // The bitmap size is fixed once images exist; the stock strips and missing resources are refused.
    EXPECT_FALSE(SendMessage(tb, TB_SETBITMAPSIZE, 0, MAKELONG(20, 20)));
    TBADDBITMAP stock{HINST_COMMCTRL, 0}, missing{lrc, 9999};
    EXPECT_EQ(SendMessage(tb, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&stock)), -1);
    EXPECT_EQ(SendMessage(tb, TB_ADDBITMAP, 1, reinterpret_cast<LPARAM>(&missing)), -1);
    EXPECT_EQ(SendMessage(tb, TB_ADDBITMAP, 1, 0), -1);
    EXPECT_EQ(SendMessage(tb, TB_GETBUTTONSIZE, 0, 0), MAKELONG(24, 23));
    UpdateWindow(tb);  // paints the disabled button embossed without a fault
    DestroyWindow(tb);
    int cx = 0, cy = 0;
    EXPECT_FALSE(ImageList_GetIconSize(il, &cx, &cy)) << "the toolbar's own list goes with it";
    FreeLibrary(lrc);
}

TEST_F(ToolbarTest, TooltipShowsTheParentsTextAfterTheInitialDelay) {
    HWND tb = make();
    HWND tip = reinterpret_cast<HWND>(SendMessage(tb, TB_GETTOOLTIPS, 0, 0));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 6) << "one tool per button, separators none";
    HWND focus = child("Button", BS_PUSHBUTTON, 7, 300, 200, 80, 24, "Other");
    SetFocus(focus);
    take();
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code != TTN_NEEDTEXT) return std::nullopt;
        auto* d = reinterpret_cast<NMTTDISPINFO*>(h);
        strcpy(d->szText, h->idFrom == kUp ? "Up One Level" : "Other");
        return 0;
    };
    RECT r;
    SendMessage(tb, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_TRUE(driver_.hover(tb, POINT{r.left + 5, r.top + 5}, 499));
    EXPECT_EQ(rwd::ui::inspect_control(tip), "shown=none tools=6");
    EXPECT_TRUE(take().empty());
    driver_.advance(1);
    EXPECT_EQ(take(), (std::vector<std::string>{"TTN_NEEDTEXT id=32795", "TTN_SHOW id=32795"}));
    EXPECT_EQ(rwd::ui::inspect_control(tip), "shown=\"Up One Level\" tools=6");
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_TRUE(GetWindowLongPtr(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetFocus(), focus);
    EXPECT_EQ(GetActiveWindow(), parent_);
    // Below the pointer, never over the tool.
    RECT tr;
    GetWindowRect(tip, &tr);
    POINT at{r.left + 5, r.top + 5};
    ClientToScreen(tb, &at);
    EXPECT_EQ(tr.top, at.y + TT_CURSOR_GAP);
    // Auto-pop after ten times the initial delay.
    driver_.advance(4999);
    EXPECT_TRUE(IsWindowVisible(tip));
    driver_.advance(1);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(take(), (std::vector<std::string>{"TTN_POP id=32795"}));
    EXPECT_EQ(GetFocus(), focus);
    // Onto another button soon after: the reshow delay; a press hides it and it stays away.
    SendMessage(tb, TB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r));
    EXPECT_TRUE(driver_.hover(tb, POINT{r.left + 5, r.top + 5}, 99));
    EXPECT_EQ(rwd::ui::inspect_control(tip), "shown=none tools=6");
    driver_.advance(1);
    EXPECT_EQ(rwd::ui::inspect_control(tip), "shown=\"Other\" tools=6");
    take();
    driver_.mouse(tb, WM_LBUTTONDOWN, POINT{r.left + 5, r.top + 5});
    driver_.mouse(tb, WM_LBUTTONUP, POINT{r.left + 5, r.top + 5});
    driver_.advance(2000);
    EXPECT_EQ(take(), (std::vector<std::string>{"TTN_POP id=32779", "WM_COMMAND 32779 0"}));
    EXPECT_FALSE(IsWindowVisible(tip));
    // Going with its toolbar.
    DestroyWindow(tb);
    EXPECT_FALSE(IsWindow(tip));
}

// A flat toolbar's hot button goes when the pointer leaves the toolbar: onto another window, or
// outside the toolbar's client area. The leave also ends a pending or shown tip.
TEST_F(ToolbarTest, HotButtonAndTipGoWhenThePointerLeaves) {
    HWND tb = make();
    HWND tip = reinterpret_cast<HWND>(SendMessage(tb, TB_GETTOOLTIPS, 0, 0));
    HWND other = child("Button", BS_PUSHBUTTON, 7, 300, 200, 80, 24, "Other");
    RECT r;
    SendMessage(tb, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
    const POINT on_up{r.left + 5, r.top + 5};
    auto hot = [&] { return model(tb).find("hot=") != std::string::npos; };
    auto tracked = [] {
        TRACKMOUSEEVENT q{sizeof(TRACKMOUSEEVENT), TME_QUERY, nullptr, 0};
        return TrackMouseEvent(&q) ? q.hwndTrack : nullptr;
    };
    // Hot, tracked, painted; then onto another window: WM_MOUSELEAVE clears it and redraws the button.
    driver_.mouse(tb, WM_MOUSEMOVE, on_up);
    driver_.pump();
    EXPECT_TRUE(hot());
    EXPECT_EQ(SendMessage(tb, TB_GETHOTITEM, 0, 0), 0);
    EXPECT_EQ(tracked(), tb);
    UpdateWindow(tb);
    driver_.mouse(other, WM_MOUSEMOVE, POINT{5, 5});
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, tb, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE));
    EXPECT_EQ(tracked(), nullptr) << "the leave ends the tracking";
    DispatchMessage(&m);
    EXPECT_FALSE(hot());
    EXPECT_EQ(SendMessage(tb, TB_GETHOTITEM, 0, 0), -1);
    RECT dirty{};
    ASSERT_TRUE(GetUpdateRect(tb, &dirty, FALSE)) << "the button is drawn again, flat";
    EXPECT_TRUE(dirty.left <= r.left && dirty.top <= r.top && dirty.right >= r.right && dirty.bottom >= r.bottom);
    driver_.pump();
    // Back over it (tracked again), then outside its client area on the same window.
    driver_.mouse(tb, WM_MOUSEMOVE, on_up);
    driver_.pump();
    EXPECT_TRUE(hot());
    EXPECT_EQ(tracked(), tb);
    RECT client;
    GetClientRect(tb, &client);
    driver_.mouse(tb, WM_MOUSEMOVE, POINT{5, client.bottom + 10});
    driver_.pump();
    EXPECT_FALSE(hot());
    // A pending tip never shows once the pointer has left; a shown one goes at the leave.
    parent_log().on_notify = [](NMHDR* h) -> std::optional<LRESULT> {
        if (h->code != TTN_NEEDTEXT) return std::nullopt;
        strcpy(reinterpret_cast<NMTTDISPINFO*>(h)->szText, "Up One Level");
        return 0;
    };
    take();
    EXPECT_TRUE(driver_.hover(tb, on_up, 200));
    EXPECT_TRUE(driver_.hover(other, POINT{5, 5}, 1000));
    EXPECT_TRUE(take().empty());
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_TRUE(driver_.hover(tb, on_up, 500));
    EXPECT_TRUE(IsWindowVisible(tip));
    EXPECT_TRUE(driver_.hover(other, POINT{5, 5}, 10));
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(take(), (std::vector<std::string>{"TTN_NEEDTEXT id=32795", "TTN_SHOW id=32795", "TTN_POP id=32795"}));
    parent_log().on_notify = nullptr;
}

TEST_F(ToolbarTest, TrackMouseEventLeaveRules) {
    auto& driver = driver_;
    HWND a = CreateWindowEx(0, "Button", "a", WS_POPUP | WS_VISIBLE, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindowEx(0, "Button", "b", WS_POPUP | WS_VISIBLE, 100, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    auto track = [](HWND h, DWORD flags, DWORD size = sizeof(TRACKMOUSEEVENT)) {
        TRACKMOUSEEVENT t{size, flags, h, HOVER_DEFAULT};
        SetLastError(0);
        return TrackMouseEvent(&t);
    };
    auto left = [](HWND h) {
        MSG m;
        return PeekMessage(&m, h, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE) != FALSE;
    };
    const struct {
        const char* name;
        HWND hwnd;
        DWORD flags, size, error;
    } bad[] = {
        {"a wrong size", a, TME_LEAVE, sizeof(TRACKMOUSEEVENT) - 1, ERROR_INVALID_PARAMETER},
        {"hover tracking", a, TME_HOVER, sizeof(TRACKMOUSEEVENT), ERROR_INVALID_FLAGS},
        {"non-client tracking", a, TME_LEAVE | TME_NONCLIENT, sizeof(TRACKMOUSEEVENT), ERROR_INVALID_FLAGS},
        {"no flag", a, 0, sizeof(TRACKMOUSEEVENT), ERROR_INVALID_FLAGS},
        {"not a window", reinterpret_cast<HWND>(0x7777), TME_LEAVE, sizeof(TRACKMOUSEEVENT), ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& c : bad) {
        EXPECT_FALSE(track(c.hwnd, c.flags, c.size)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_FALSE(TrackMouseEvent(nullptr));
    // Not over it: the leave comes at once.
    driver.mouse(b, WM_MOUSEMOVE, POINT{5, 5});
    EXPECT_TRUE(track(a, TME_LEAVE));
    EXPECT_TRUE(left(a));
    // Over it: none until the pointer goes; a cancel stops it.
    driver.mouse(a, WM_MOUSEMOVE, POINT{5, 5});
    EXPECT_TRUE(track(a, TME_LEAVE));
    EXPECT_FALSE(left(a));
    EXPECT_TRUE(track(a, TME_LEAVE | TME_CANCEL));
    driver.mouse(b, WM_MOUSEMOVE, POINT{5, 5});
    EXPECT_FALSE(left(a)) << "cancelled";
    // The pointer going elsewhere ends the tracking with the leave.
    driver.mouse(a, WM_MOUSEMOVE, POINT{5, 5});
    EXPECT_TRUE(track(a, TME_LEAVE));
    driver.mouse(b, WM_MOUSEMOVE, POINT{5, 5});
    EXPECT_TRUE(left(a));
    EXPECT_TRUE(track(b, TME_LEAVE));
    EXPECT_FALSE(left(b));
    driver.mouse(a, WM_MOUSEMOVE, POINT{5, 5});
    EXPECT_TRUE(left(b));
    // Tracking another window ends the first one's tracking with its leave (and b, not under the
    // pointer, gets its own at once).
    EXPECT_TRUE(track(a, TME_LEAVE));
    EXPECT_TRUE(track(b, TME_LEAVE));
    EXPECT_TRUE(left(a));
    EXPECT_TRUE(left(b));
    driver.pump();
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(ToolbarTest, TooltipToolsOfItsOwn) {
    HWND tip = CreateWindowEx(0, TOOLTIPS_CLASS, nullptr, 0, 0, 0, 0, 0, parent_, nullptr, nullptr, nullptr);
    ASSERT_NE(tip, nullptr);
    HWND target = child("Button", BS_PUSHBUTTON, 8, 100, 100, 80, 24, "Target");
    TOOLINFO ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = parent_;
    ti.uId = reinterpret_cast<UINT_PTR>(target);
    ti.lpszText = const_cast<char*>("Press to go");
    EXPECT_TRUE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
    EXPECT_FALSE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti))) << "the same tool twice";
    TOOLINFO bad = ti;
    bad.cbSize = 8;
    EXPECT_FALSE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&bad)));
    EXPECT_FALSE(SendMessage(tip, TTM_ADDTOOL, 0, 0));
    char buf[8] = {};
    ti.lpszText = buf;
    EXPECT_EQ(SendMessage(tip, TTM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(&ti)), 7);
    EXPECT_STREQ(buf, "Press t");
    // The subclass link relays the tool window's own mouse messages.
    SendMessage(tip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELONG(200, 0));
    EXPECT_TRUE(driver_.hover(target, POINT{10, 10}, 200));
    EXPECT_EQ(rwd::ui::inspect_control(tip), "shown=\"Press to go\" tools=1");
    ti.lpszText = const_cast<char*>("Changed");
    SendMessage(tip, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(rwd::ui::inspect_control(tip), "shown=\"Changed\" tools=1");
    SendMessage(tip, TTM_POP, 0, 0);
    EXPECT_FALSE(IsWindowVisible(tip));
    SendMessage(tip, TTM_ACTIVATE, FALSE, 0);
    driver_.mouse(target, WM_MOUSEMOVE, POINT{60, 10});
    EXPECT_TRUE(driver_.hover(parent_, POINT{5, 5}, 10));
    EXPECT_TRUE(driver_.hover(target, POINT{10, 10}, 1000));
    EXPECT_FALSE(IsWindowVisible(tip)) << "inactive";
    SendMessage(tip, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(SendMessage(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
    // The tool window going first leaves the tooltip sound.
    SendMessage(tip, TTM_ACTIVATE, TRUE, 0);
    ti.lpszText = const_cast<char*>("Again");
    EXPECT_TRUE(SendMessage(tip, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti)));
    DestroyWindow(target);
    driver_.advance(1000);
    DestroyWindow(tip);
}

}  // namespace
