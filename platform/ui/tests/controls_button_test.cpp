// The Button class in the fixture dialog, driven like a user: clicks (inside, released outside),
// Space, auto and plain check boxes, the 3-state cycle, radio groups by click, arrow and
// CheckRadioButton, the silent BM_ messages, the inspection model and what it paints.
#include <cairo.h>

#include <functional>

#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {

// A subclassing spy on a control: its button messages in order, beside the dialog's notifications.
std::vector<std::string>* g_spy = nullptr;
WNDPROC g_spied = nullptr;
LRESULT CALLBACK spy_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    const char* name = m == WM_LBUTTONDOWN ? "WM_LBUTTONDOWN"
                       : m == WM_LBUTTONUP ? "WM_LBUTTONUP"
                       : m == WM_KEYDOWN   ? "WM_KEYDOWN"
                       : m == WM_KEYUP     ? "WM_KEYUP"
                       : m == WM_SETFOCUS  ? "WM_SETFOCUS"
                       : m == WM_KILLFOCUS ? "WM_KILLFOCUS"
                                           : nullptr;
    if (name && g_spy) g_spy->push_back(std::string("button ") + name);
    const LRESULT r = CallWindowProc(g_spied, h, m, wp, lp);
    if (m == WM_LBUTTONDOWN && g_spy)
        g_spy->push_back(std::string("pushed=") + ((SendMessage(h, BM_GETSTATE, 0, 0) & BST_PUSHED) ? "1" : "0"));
    return r;
}

class ButtonTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        dlg_ = open(300);
        ASSERT_NE(dlg_, nullptr);
        driver_.pump();
        take();
    }
    HWND item(int id) { return GetDlgItem(dlg_, id); }
    UiDriver driver_;
    HWND dlg_ = nullptr;
};

TEST_F(ButtonTest, ClickOrderAndReleaseOutside) {
    HWND push = item(1010);
    std::vector<std::string> spy;
    g_spy = &spy;
    g_spied = reinterpret_cast<WNDPROC>(SetWindowLongPtr(push, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(spy_proc)));
    SetFocus(item(1011));
    driver_.pump();
    spy.clear();
    ASSERT_TRUE(driver_.click_control(push));
    driver_.pump();
    // The button takes the focus inside its WM_LBUTTONDOWN.
    EXPECT_EQ(spy, (std::vector<std::string>{"button WM_LBUTTONDOWN", "button WM_SETFOCUS", "pushed=1",
                                             "button WM_LBUTTONUP"}));
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1010 0"}));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(SendMessage(push, BM_GETSTATE, 0, 0), BST_FOCUS);
    // Down inside, up outside: no BN_CLICKED, not pushed after.
    driver_.mouse(push, WM_LBUTTONDOWN, POINT{5, 5});
    driver_.pump();
    EXPECT_EQ(GetCapture(), push);
    driver_.mouse(push, WM_MOUSEMOVE, POINT{500, 5});
    driver_.pump();
    EXPECT_EQ(SendMessage(push, BM_GETSTATE, 0, 0) & BST_PUSHED, 0) << "the look follows the mouse";
    driver_.mouse(push, WM_LBUTTONUP, POINT{500, 5});
    driver_.pump();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(GetCapture(), nullptr);
    // Space: down pushes, up clicks.
    spy.clear();
    driver_.key_down(VK_SPACE);
    driver_.pump();
    EXPECT_NE(SendMessage(push, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
    EXPECT_TRUE(take().empty());
    driver_.key_up(VK_SPACE);
    driver_.pump();
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1010 0"}));
    EXPECT_EQ(spy, (std::vector<std::string>{"button WM_KEYDOWN", "button WM_KEYUP"}));
    SetWindowLongPtr(push, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_spied));
    g_spy = nullptr;
    // A disabled button takes neither the driver's click nor BM_CLICK.
    EXPECT_FALSE(driver_.click_control(item(1040)));
    SendMessage(item(1040), BM_CLICK, 0, 0);
    driver_.pump();
    EXPECT_TRUE(take().empty());
    // A group box takes no click and no focus.
    HWND focus = GetFocus();
    driver_.click_control(item(1020));
    driver_.pump();
    EXPECT_EQ(GetFocus(), focus);
    EXPECT_TRUE(take().empty());
}

TEST_F(ButtonTest, CheckBoxesAndTheThreeStateCycle) {
    struct Row {
        int id;
        std::vector<int> states_after_clicks;
    };
    const std::vector<Row> rows = {
        {1011, {1, 0, 1}},  // auto: toggles before BN_CLICKED
        {1012, {0, 0, 0}},  // plain: BN_CLICKED only, the state is the parent's business
        {1013, {1, 2, 0}},  // auto 3-state: unchecked, checked, indeterminate, round again
    };
    for (const Row& row : rows) {
        std::vector<int> states;
        for (size_t i = 0; i < row.states_after_clicks.size(); ++i) {
            driver_.click_control(item(row.id));
            driver_.pump();
            states.push_back(static_cast<int>(IsDlgButtonChecked(dlg_, row.id)));
        }
        EXPECT_EQ(states, row.states_after_clicks) << row.id;
        EXPECT_EQ(take().size(), row.states_after_clicks.size()) << "one BN_CLICKED per click";
    }
    // BM_SETCHECK and CheckDlgButton are silent; on a push button BM_SETCHECK does nothing.
    CheckDlgButton(dlg_, 1012, BST_CHECKED);
    SendMessage(item(1013), BM_SETCHECK, BST_INDETERMINATE, 0);
    SendMessage(item(1011), BM_SETCHECK, BST_INDETERMINATE, 0);
    SendMessage(item(1010), BM_SETCHECK, BST_CHECKED, 0);
    driver_.pump();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1012), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1013), BST_INDETERMINATE);
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1011), BST_CHECKED) << "a two-state box has no third state";
    EXPECT_EQ(IsDlgButtonChecked(dlg_, 1010), 0u);
    EXPECT_NE(UiDriver::dump(item(1013)).find("check=2"), std::string::npos);
}

TEST_F(ButtonTest, RadioGroupsByClickArrowsAndCheckRadioButton) {
    auto checks = [&] {
        std::string s;
        for (int id : {1021, 1023, 1022, 1031, 1032}) s += std::to_string(IsDlgButtonChecked(dlg_, id));
        return s;
    };
    driver_.click_control(item(1022));
    driver_.pump();
    EXPECT_EQ(checks(), "00100");
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1022 0"}));
    driver_.click_control(item(1031));
    driver_.pump();
    EXPECT_EQ(checks(), "00110") << "the other group is untouched";
    take();
    // Arrows move within the group, wrapping, and check the auto radio they land on (one
    // BN_CLICKED each).
    SetFocus(item(1021));
    driver_.press(VK_DOWN);
    driver_.pump();
    EXPECT_EQ(id_of_focus(), "1023");
    EXPECT_EQ(checks(), "01010");
    driver_.press(VK_DOWN);
    driver_.pump();
    driver_.press(VK_DOWN);
    driver_.pump();
    EXPECT_EQ(id_of_focus(), "1021") << "wraps inside the group";
    EXPECT_EQ(checks(), "10010");
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1023 0", "WM_COMMAND 1022 0", "WM_COMMAND 1021 0"}));
    driver_.press(VK_UP);
    driver_.pump();
    EXPECT_EQ(id_of_focus(), "1022");
    take();
    // CheckRadioButton covers every id in the range; silent.
    EXPECT_TRUE(CheckRadioButton(dlg_, 1021, 1023, 1023));
    EXPECT_EQ(checks(), "01010");
    EXPECT_TRUE(take().empty());
    // A handler that undoes the click with BM_SETCHECK gets no second BN_CLICKED.
    rec().hook = [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<INT_PTR> {
        if (m == WM_COMMAND && LOWORD(wp) == 1032) {
            CheckRadioButton(dlg_, 1031, 1032, 1031);
            return TRUE;
        }
        return std::nullopt;
    };
    driver_.click_control(item(1032));
    driver_.pump();
    EXPECT_EQ(checks(), "01010");
    EXPECT_EQ(take(), (std::vector<std::string>{"WM_COMMAND 1032 0"}));
}

TEST_F(ButtonTest, BmSetStyleAndTheInspectionModel) {
    HWND push = item(1010);
    SetFocus(item(1011));
    SendMessage(push, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    EXPECT_EQ(GetWindowLongPtr(push, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_TRUE(GetWindowLongPtr(push, GWL_STYLE) & WS_TABSTOP) << "only the type bits change";
    EXPECT_EQ(SendMessage(push, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
    EXPECT_EQ(SendMessage(item(1020), WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    EXPECT_EQ(SendMessage(item(1021), WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_RADIOBUTTON);
    SendMessage(push, BM_SETSTATE, TRUE, 0);
    const std::string line = UiDriver::dump(push);
    EXPECT_NE(line.find("visible pushed default-look"), std::string::npos) << line;
    EXPECT_NE(UiDriver::dump(item(1011)).find("focus check=0"), std::string::npos) << UiDriver::dump(item(1011));
}

// The keyboard cues: a dialog opened without the keyboard shows neither the focus rectangle nor the
// mnemonics' underlines; Alt shows the underlines, Tab both; the bits live in the top-level window
// and every window of its tree answers them; WM_CHANGEUISTATE from a control goes up and comes back
// down to all.
TEST_F(ButtonTest, KeyboardCuesWaitForTheKeyboard) {
    auto cues = [](HWND h) { return SendMessage(h, WM_QUERYUISTATE, 0, 0); };
    // Opened after a mouse click: hidden.
    driver_.click_control(item(1011));
    driver_.pump();
    DestroyWindow(dlg_);
    dlg_ = open(300);
    HWND push = item(1010);
    SetFocus(push);
    driver_.pump();
    EXPECT_EQ(cues(dlg_), UISF_HIDEFOCUS | UISF_HIDEACCEL);
    EXPECT_EQ(cues(push), UISF_HIDEFOCUS | UISF_HIDEACCEL);
    EXPECT_EQ(UiDriver::dump(push).find("focusrect"), std::string::npos) << UiDriver::dump(push);
    const rwd::ui::SnapshotPixels hidden = rwd::ui::snapshot_pixels(push);

    driver_.press(VK_MENU);  // Alt: the underlines only
    driver_.pump();
    EXPECT_EQ(cues(dlg_), UISF_HIDEFOCUS);
    EXPECT_EQ(cues(item(1011)), UISF_HIDEFOCUS);

    driver_.tab();
    driver_.tab(1, true);  // back onto the push button, by the keyboard
    driver_.pump();
    EXPECT_EQ(GetFocus(), push);
    EXPECT_EQ(cues(dlg_), 0);
    EXPECT_EQ(cues(push), 0);
    EXPECT_NE(UiDriver::dump(push).find("focusrect"), std::string::npos) << UiDriver::dump(push);
    const rwd::ui::SnapshotPixels shown = rwd::ui::snapshot_pixels(push);
    ASSERT_EQ(shown.pixels.size(), hidden.pixels.size());
    EXPECT_NE(shown.pixels, hidden.pixels);  // the dotted frame is drawn now

    // A control asks to hide the focus rectangle again: the whole dialog follows.
    SendMessage(item(1011), WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
    EXPECT_EQ(cues(dlg_), UISF_HIDEFOCUS);
    EXPECT_EQ(cues(push), UISF_HIDEFOCUS);
    EXPECT_EQ(UiDriver::dump(push).find("focusrect"), std::string::npos);
    SendMessage(push, WM_CHANGEUISTATE, MAKEWPARAM(7, UISF_HIDEFOCUS), 0);  // no such action: nothing
    EXPECT_EQ(cues(dlg_), UISF_HIDEFOCUS);

    // Opened after a key: shown from the start.
    HWND keyed = open(340);
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(cues(keyed), 0);
    DestroyWindow(keyed);
}

// Every keyboard move of the dialog manager shows the focus mark on the control it reaches, in a
// dialog opened after a mouse click (its cues hidden, the focus put on the start control by the
// program): Tab and Shift+Tab, an arrow in a radio group, a mnemonic with and without Alt. The mark
// is the dotted focus rectangle (in the dump and in the pixels).
TEST_F(ButtonTest, EveryKeyboardMoveShowsTheFocusRectangle) {
    const struct {
        const char* what;
        int from;
        std::function<void(UiDriver&)> keys;
        int to;
    } moves[] = {
        {"Tab onto the check box", 1010, [](UiDriver& d) { d.tab(); }, 1011},
        {"Shift+Tab onto the push button", 1011, [](UiDriver& d) { d.tab(1, true); }, 1010},
        {"Down in the radio group", 1021, [](UiDriver& d) { d.press(VK_DOWN); }, 1023},
        {"Alt+G: the radio button's mnemonic", 1010, [](UiDriver& d) { d.alt('G'); }, 1023},
        {"S alone: a mnemonic from a push button", 1010, [](UiDriver& d) { d.type("s"); }, 1031},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.what);
        driver_.click_control(item(1012));  // the last input: the mouse (a plain check box: no change)
        driver_.pump();
        DestroyWindow(dlg_);
        dlg_ = open(300);
        ASSERT_NE(dlg_, nullptr);
        SetFocus(item(m.from));
        driver_.pump();
        ASSERT_EQ(SendMessage(dlg_, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS, UISF_HIDEFOCUS);
        const rwd::ui::SnapshotPixels hidden = rwd::ui::snapshot_pixels(item(m.to));
        m.keys(driver_);
        driver_.pump();
        ASSERT_EQ(GetFocus(), item(m.to)) << id_of_focus();
        EXPECT_EQ(SendMessage(item(m.to), WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS, 0);
        EXPECT_NE(UiDriver::dump(item(m.to)).find("focus"), std::string::npos);
        EXPECT_NE(UiDriver::dump(item(m.to)).find("focusrect"), std::string::npos) << UiDriver::dump(item(m.to));
        EXPECT_NE(rwd::ui::snapshot_pixels(item(m.to)).pixels, hidden.pixels);
    }
    UiDriver::snapshot(dlg_, "button_focus_after_mnemonic");
}

TEST_F(ButtonTest, EveryControlPaintsAndASnapshotIsWritten) {
    CheckDlgButton(dlg_, 1011, BST_CHECKED);
    CheckDlgButton(dlg_, 1013, BST_INDETERMINATE);
    CheckRadioButton(dlg_, 1021, 1023, 1023);
    CheckRadioButton(dlg_, 1031, 1032, 1031);
    driver_.tab();
    driver_.pump();
    for (HWND c = GetWindow(dlg_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (!IsWindowVisible(c)) continue;
        const auto p = rwd::ui::snapshot_pixels(c);
        ASSERT_FALSE(p.pixels.empty());
        bool varied = false;
        for (uint32_t v : p.pixels) varied = varied || v != p.pixels[0];
        EXPECT_TRUE(varied) << "control " << GetDlgCtrlID(c) << " drew nothing";
    }
    const std::string path = out_dir() + "/dialog_fixture.png";
    ASSERT_TRUE(rwd::ui::snapshot(dlg_, path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(png);
}

}  // namespace
