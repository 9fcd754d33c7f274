// Dialog keys in a window that is not a dialog: an application's own class holding the controls of
// the dialog navigation tests gets the same keyboard selection through IsDialogMessage (Tab and
// Shift+Tab along GetNextDlgTabItem, arrows in a group, Enter, Esc, mnemonics), with no
// WM_NEXTDLGCTL sent to its procedure; Enter asks it DM_GETDEFID for its default button.
#include "base/resource.h"
#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {


std::vector<std::string>& asked() {  // the dialog manager's messages the plain window was sent
    static auto* v = new std::vector<std::string>;
    return *v;
}

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COMMAND)
        rec().lines.push_back("WM_COMMAND " + std::to_string(LOWORD(wp)) + " " + std::to_string(HIWORD(wp)) +
                              (lp ? "" : " null"));
    if (m == WM_NEXTDLGCTL) asked().push_back("WM_NEXTDLGCTL");
    if (m == DM_GETDEFID) asked().push_back("DM_GETDEFID");
    return DefWindowProc(h, m, wp, lp);
}

class PlainWindowKeys : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        asked().clear();
        WNDCLASS wc{};
        wc.lpfnWndProc = plain_proc;
        wc.lpszClassName = "RwdPlainHost";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        RegisterClass(&wc);  // once per process; a second registration fails harmlessly
    }
    // A window of the application's class (top-level, or a control parent inside `parent`) holding
    // the controls of dialog template `id`, placed in the template's dialog units (6 x 13).
    HWND plain(int id, HWND parent = nullptr, POINT at = {}) {
        const std::optional<rwd::base::DialogData> d = rwd::base::load_dialog_data(lrc_, MAKEINTRESOURCE(id));
        EXPECT_TRUE(d.has_value());
        if (!d) return nullptr;
        const int w = MulDiv(d->cx, 6, 4), h = MulDiv(d->cy, 13, 8);
        HWND host = parent ? CreateWindowEx(WS_EX_CONTROLPARENT, "RwdPlainHost", "", WS_CHILD | WS_VISIBLE, at.x, at.y,
                                            w, h, parent, nullptr, nullptr, nullptr)
                           : CreateWindowEx(0, "RwdPlainHost", "Plain", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10, 10,
                                            w + 6, h + 25, nullptr, nullptr, nullptr, nullptr);
        for (const rwd::base::DialogControlData& c : d->controls) {
            const std::string text = c.text.is_ordinal() ? "" : c.text.text;
            HWND ctl = CreateWindowEx(c.ex_style, c.window_class.c_str(), text.c_str(), c.style | WS_CHILD,
                                      MulDiv(c.x, 6, 4), MulDiv(c.y, 13, 8), MulDiv(c.cx, 6, 4), MulDiv(c.cy, 13, 8),
                                      host, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id == 0xFFFF ? -1 : c.id)),
                                      lrc_, nullptr);
            EXPECT_NE(ctl, nullptr) << c.window_class << " " << c.id;
            SendMessage(ctl, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        }
        return host;
    }
};

TEST_F(PlainWindowKeys, TabAndShiftTabVisitTheStopsOfTheDialogInItsOrderAndWrap) {
    UiDriver driver;
    HWND win = plain(300);
    ASSERT_NE(win, nullptr);
    driver.route_dialog_keys(win);
    driver.pump();
    EXPECT_EQ(rwd::ui::dialog_of(GetDlgItem(win, 1010)), nullptr) << "not a dialog";
    SetFocus(GetNextDlgTabItem(win, nullptr, FALSE));
    EXPECT_EQ(walk_tabs(driver, kStops.size(), false), kStops) << "hidden, disabled, non-tab-stop windows skipped";
    EXPECT_EQ(id_of_focus(), "1010") << "wraps at the end";
    EXPECT_EQ(walk_tabs(driver, kStops.size(), true), kStops) << "Shift+Tab walks back and wraps at the start";
    // Arrows move inside a group and click the auto radio button they land on, as in the dialog.
    SetFocus(GetDlgItem(win, 1021));
    driver.press(VK_DOWN);
    driver.pump();
    EXPECT_EQ(id_of_focus(), "1023");
    EXPECT_EQ(IsDlgButtonChecked(win, 1023), BST_CHECKED);
    for (int i = 0; i < 2; ++i) {
        driver.press(VK_UP);
        driver.pump();
    }
    EXPECT_EQ(id_of_focus(), "1022") << "wraps inside the group";
    EXPECT_EQ(asked(), std::vector<std::string>{}) << "no WM_NEXTDLGCTL (nor DM_GETDEFID) for Tab and arrows";
}

TEST_F(PlainWindowKeys, EnterEscAndMnemonicsAsInTheDialog) {
    UiDriver driver;
    HWND win = plain(300);
    ASSERT_NE(win, nullptr);
    driver.route_dialog_keys(win);
    driver.pump();
    struct Row {
        const char* what;
        int focus;
        UINT key;  // or a mnemonic letter with Alt
        bool alt;
        std::vector<std::string> commands;
    };
    const std::vector<Row> rows = {
        {"Enter on a check box: IDOK", 1011, VK_RETURN, false, {"WM_COMMAND 1 0"}},
        {"Enter on a push button: that button", 1010, VK_RETURN, false, {"WM_COMMAND 1010 0"}},
        {"Enter on Cancel: Cancel", 2, VK_RETURN, false, {"WM_COMMAND 2 0"}},
        {"Esc: IDCANCEL", 1011, VK_ESCAPE, false, {"WM_COMMAND 2 0"}},
        {"Alt+A clicks \"Push &A\"", 2, 'a', true, {"WM_COMMAND 1010 0"}},
    };
    for (const Row& row : rows) {
        SetFocus(GetDlgItem(win, row.focus));
        driver.pump();
        take();
        if (row.alt) driver.alt(static_cast<char>(row.key));
        else driver.press(row.key);
        driver.pump();
        EXPECT_EQ(take(), row.commands) << row.what;
    }
    driver.alt('l');
    driver.pump();
    EXPECT_EQ(id_of_focus(), "1010") << "\"&Label:\" leads to the stop after it";
    EXPECT_EQ(asked(), std::vector<std::string>{"DM_GETDEFID"}) << "Enter off a push button asks for the default id, once";
}

TEST_F(PlainWindowKeys, EnterGoesToTheIdTheWindowAnswersToDmGetDefIdAndNotToADisabledOne) {
    UiDriver driver;
    HWND win = plain(300);
    ASSERT_NE(win, nullptr);
    // The window names "Push &A" (1010) its default button.
    SetWindowLongPtr(win, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == DM_GETDEFID) return MAKELRESULT(1010, DC_HASDEFID);
        return plain_proc(h, m, wp, lp);
    }));
    driver.route_dialog_keys(win);
    driver.pump();
    const struct {
        const char* what;
        bool default_enabled;
        std::vector<std::string> commands;
    } cases[] = {
        {"Enter on a check box: the default button's id", true, {"WM_COMMAND 1010 0"}},
        {"its default button disabled: nothing", false, {}},
    };
    for (const auto& c : cases) {
        EnableWindow(GetDlgItem(win, 1010), c.default_enabled);
        SetFocus(GetDlgItem(win, 1011));
        driver.pump();
        take();
        driver.press(VK_RETURN);
        driver.pump();
        EXPECT_EQ(take(), c.commands) << c.what;
    }
}

TEST_F(PlainWindowKeys, TabDescendsIntoControlParentsAndSelectsAnEditsText) {
    UiDriver driver;
    // The sheet's buttons, then two pages (plain control parents) of the sheet test, then the entry
    // dialog's edits: the same order as the dialog's.
    HWND win = plain(320);
    ASSERT_NE(win, nullptr);
    HWND p1 = plain(310, win, {0, 0});
    HWND p2 = plain(310, win, {100, 0});
    driver.route_dialog_keys(win);
    driver.pump();
    std::vector<HWND> seen;
    HWND h = nullptr;
    for (int i = 0; i < 6; ++i) seen.push_back(h = GetNextDlgTabItem(win, h, FALSE));
    const std::vector<HWND> expected{GetDlgItem(win, 1), GetDlgItem(win, 2), GetDlgItem(p1, 2001),
                                     GetDlgItem(p1, 2002), GetDlgItem(p2, 2001), GetDlgItem(p2, 2002)};
    EXPECT_EQ(seen, expected);
    SetFocus(GetDlgItem(p1, 2002));
    driver.tab();
    driver.pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(p2, 2001)) << "Tab from one page into the next";
    driver.tab(2);
    driver.pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(win, 1)) << "wraps from the last page to the first stop";
    driver.tab(1, true);
    driver.pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(p2, 2002)) << "Shift+Tab wraps back into the last page";
    SetFocus(GetDlgItem(win, 2));
    driver.alt('t');
    driver.pump();
    EXPECT_EQ(GetFocus(), GetDlgItem(p1, 2001)) << "the page's \"&Timeout\" label leads to its check box";

    HWND entry = plain(340);
    ASSERT_NE(entry, nullptr);
    driver.route_dialog_keys(entry);
    SetWindowText(GetDlgItem(entry, 1102), "42");
    SetFocus(GetDlgItem(entry, 1101));
    driver.pump();
    driver.tab();
    driver.pump();
    EXPECT_EQ(id_of_focus(), "1102");
    EXPECT_EQ(SendMessage(GetDlgItem(entry, 1102), EM_GETSEL, 0, 0), MAKELONG(0, 2)) << "the edit's text selected";
    EXPECT_EQ(asked(), std::vector<std::string>{});
}

}  // namespace
