// The ComboBox (drop-down list) and the ListBox in the entry fixture dialog: picking by mouse and
// by keys, Esc, the notification orders, item data across inserts and deletes, the silent CB_/LB_
// messages and their errors, the scroll bar, and the snapshot with the list open.
#include <cstring>

#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {

class ListTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        dlg_ = open(340);
        ASSERT_NE(dlg_, nullptr) << GetLastError();
        combo_ = GetDlgItem(dlg_, 1104);
        list_ = GetDlgItem(dlg_, 1105);
        for (const char* s : {"Alpha", "Bravo", "Charlie", "Delta"}) {
            SendMessage(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            SendMessage(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        }
        driver_.pump();
        take();
    }
    // CBN_ names for the combo box, LBN_ names for the list box.
    std::vector<std::string> notes(int id) {
        static const char* const cbn[] = {"", "SELCHANGE", "DBLCLK", "SETFOCUS", "KILLFOCUS", "EDITCHANGE",
                                          "EDITUPDATE", "DROPDOWN", "CLOSEUP", "SELENDOK", "SELENDCANCEL"};
        static const char* const lbn[] = {"", "SELCHANGE", "DBLCLK", "SELCANCEL", "SETFOCUS", "KILLFOCUS",
                                          "6", "7", "8", "9", "10"};
        const char* const* names = id == 1105 ? lbn : cbn;
        std::vector<std::string> out;
        const std::string prefix = "WM_COMMAND " + std::to_string(id) + " ";
        for (const std::string& l : take()) {
            if (l.rfind(prefix, 0) != 0) continue;
            const int code = std::stoi(l.substr(prefix.size()));
            out.push_back(code >= 0 && code <= 10 ? names[code] : std::to_string(code));
        }
        return out;
    }
    HWND dropped_list() {
        HWND l = FindWindowEx(nullptr, nullptr, "ListBox", nullptr);
        return l && IsWindowVisible(l) ? l : nullptr;
    }
    // Opens the combo with a click and clicks item i in its list.
    void pick_by_mouse(int i) { ASSERT_TRUE(driver_.pick_item(combo_, i)) << UiDriver::dump(); }
    UiDriver driver_;
    HWND dlg_ = nullptr, combo_ = nullptr, list_ = nullptr;
};

TEST_F(ListTest, PickingByMouseOpensAPopupListAndNotifiesInOrder) {
    ASSERT_TRUE(driver_.click_control(combo_));
    driver_.pump();
    HWND l = dropped_list();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(GetWindowLongPtr(l, GWL_STYLE) & WS_POPUP, WS_POPUP);
    EXPECT_EQ(GetCapture(), l);
    EXPECT_EQ(SendMessage(combo_, CB_GETDROPPEDSTATE, 0, 0), TRUE);
    EXPECT_NE(UiDriver::dump(combo_).find("dropped"), std::string::npos);
    // Enter and Esc belong to the open list, not the dialog.
    EXPECT_EQ(SendMessage(combo_, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
    // On the screen the open list lies over the dialog: its pixels there are the list's own.
    RECT dr, lr, both;
    GetWindowRect(dlg_, &dr);
    GetWindowRect(l, &lr);
    UnionRect(&both, &dr, &lr);
    UiDriver::snapshot_screen(both, "entry_combo_open");
    const rwd::ui::SnapshotPixels screen = rwd::ui::snapshot_screen_pixels(both), own = rwd::ui::snapshot_pixels(l);
    ASSERT_FALSE(screen.empty());
    ASSERT_FALSE(own.empty());
    bool same = true;
    for (int y = 0; y < own.height && same; ++y)
        for (int x = 0; x < own.width && same; ++x)
            same = own.pixels[static_cast<size_t>(y) * own.width + x] ==
                   screen.pixels[static_cast<size_t>(lr.top - both.top + y) * screen.width + (lr.left - both.left + x)];
    EXPECT_TRUE(same);
    take();
    RECT r;
    SendMessage(l, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r));
    ASSERT_TRUE(driver_.click(l, POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
    driver_.pump();
    EXPECT_EQ(notes(1104), (std::vector<std::string>{"SELCHANGE", "SELENDOK", "CLOSEUP"}));
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(dropped_list(), nullptr);
    EXPECT_EQ(GetCapture(), nullptr);
    char t[32] = {};
    GetWindowText(combo_, t, sizeof t);
    EXPECT_STREQ(t, "Charlie");

    // The whole order from a closed box.
    pick_by_mouse(1);
    EXPECT_EQ(notes(1104), (std::vector<std::string>{"DROPDOWN", "SELCHANGE", "SELENDOK", "CLOSEUP"}));
}

TEST_F(ListTest, KeysWithTheListClosedAndEscWithItOpen) {
    SetFocus(combo_);
    driver_.pump();
    take();
    driver_.press(VK_DOWN);
    driver_.press(VK_DOWN);
    driver_.type("d");
    driver_.pump();
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(notes(1104), (std::vector<std::string>{"SELCHANGE", "SELCHANGE", "SELCHANGE"}));
    EXPECT_EQ(dropped_list(), nullptr);

    // Open (F4), move, Esc: the old selection comes back, and the dialog hears no IDCANCEL.
    driver_.press(VK_F4);
    driver_.pump();
    ASSERT_NE(dropped_list(), nullptr);
    driver_.press(VK_UP);
    driver_.pump();
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), 2);
    driver_.press_escape();
    driver_.pump();
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(notes(1104), (std::vector<std::string>{"DROPDOWN", "SELCHANGE", "SELENDCANCEL", "CLOSEUP"}));
    EXPECT_EQ(take(), std::vector<std::string>{});

    // Enter picks and does not reach the dialog either.
    driver_.press(VK_F4);
    driver_.press(VK_UP);
    driver_.press_enter();
    driver_.pump();
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(notes(1104), (std::vector<std::string>{"DROPDOWN", "SELCHANGE", "SELENDOK", "CLOSEUP"}));

    // A click outside the open list closes it as a cancel.
    driver_.press(VK_F4);
    driver_.pump();
    ASSERT_NE(dropped_list(), nullptr);
    ASSERT_TRUE(driver_.click(dlg_, POINT{5, 5}));
    driver_.pump();
    EXPECT_EQ(dropped_list(), nullptr);
    EXPECT_EQ(notes(1104), (std::vector<std::string>{"DROPDOWN", "SELENDCANCEL", "CLOSEUP"}));
}

TEST_F(ListTest, ItemsDataAndErrorsWithoutNotifications) {
    SendMessage(combo_, CB_SETITEMDATA, 1, 0xB0B);
    SendMessage(combo_, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>("Zero"));
    EXPECT_EQ(SendMessage(combo_, CB_GETITEMDATA, 2, 0), 0xB0B);  // Bravo moved down with its data
    EXPECT_EQ(SendMessage(combo_, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(SendMessage(combo_, CB_DELETESTRING, 0, 0), 4);
    EXPECT_EQ(SendMessage(combo_, CB_GETITEMDATA, 1, 0), 0xB0B);
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), 1);  // the selection follows its item
    EXPECT_EQ(SendMessage(combo_, CB_DELETESTRING, 1, 0), 3);
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), CB_ERR);  // the selected item went
    // Out of range: CB_ERR and nothing changed (a missing index clears the selection).
    EXPECT_EQ(SendMessage(combo_, CB_GETITEMDATA, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessage(combo_, CB_DELETESTRING, 7, 0), CB_ERR);
    EXPECT_EQ(SendMessage(combo_, CB_INSERTSTRING, 9, reinterpret_cast<LPARAM>("x")), CB_ERR);
    EXPECT_EQ(SendMessage(combo_, CB_GETLBTEXTLEN, 3, 0), CB_ERR);
    SendMessage(combo_, CB_SETCURSEL, 0, 0);
    EXPECT_EQ(SendMessage(combo_, CB_SETCURSEL, 5, 0), CB_ERR);
    EXPECT_EQ(SendMessage(combo_, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessage(combo_, CB_GETCOUNT, 0, 0), 3);
    // Exact search ignores case and wraps after the start.
    EXPECT_EQ(SendMessage(combo_, CB_FINDSTRINGEXACT, 2, reinterpret_cast<LPARAM>("alpha")), 0);
    EXPECT_EQ(SendMessage(combo_, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>("DELTA")), 2);
    EXPECT_EQ(SendMessage(combo_, CB_FINDSTRINGEXACT, -1, reinterpret_cast<LPARAM>("Delt")), CB_ERR);
    EXPECT_EQ(SendMessage(combo_, CB_SELECTSTRING, -1, reinterpret_cast<LPARAM>("ch")), 1);
    EXPECT_NE(UiDriver::dump(combo_).find("items=[\"Alpha\",\"Charlie\",\"Delta\"] sel=1"), std::string::npos)
        << UiDriver::dump(combo_);
    SendMessage(combo_, CB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendMessage(combo_, CB_GETCOUNT, 0, 0), 0);
    EXPECT_EQ(SendMessage(list_, LB_SETCURSEL, 1, 0), 1);
    EXPECT_EQ(SendMessage(list_, LB_GETTEXTLEN, 9, 0), LB_ERR);
    driver_.pump();
    EXPECT_EQ(take(), std::vector<std::string>{});  // no notification from any of it
}

TEST_F(ListTest, ListBoxSelectsByClickKeysAndScrolls) {
    for (const char* s : {"Echo", "Foxtrot", "Golf", "Hotel", "India"})
        SendMessage(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    driver_.pump();
    take();
    RECT r;
    SendMessage(list_, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    ASSERT_TRUE(driver_.click(list_, POINT{r.left + 5, (r.top + r.bottom) / 2}));
    ASSERT_TRUE(driver_.click(list_, POINT{r.left + 5, (r.top + r.bottom) / 2}));
    driver_.pump();
    EXPECT_EQ(SendMessage(list_, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(notes(1105), (std::vector<std::string>{"SETFOCUS", "SELCHANGE", "DBLCLK"}));
    driver_.press(VK_END);
    driver_.pump();
    EXPECT_EQ(SendMessage(list_, LB_GETCURSEL, 0, 0), 8);
    EXPECT_GT(SendMessage(list_, LB_GETTOPINDEX, 0, 0), 0);  // scrolled to show it
    // The scroll bar's up arrow scrolls one line.
    const LRESULT top = SendMessage(list_, LB_GETTOPINDEX, 0, 0);
    RECT c;
    GetClientRect(list_, &c);
    ASSERT_TRUE(driver_.click(list_, POINT{c.right - 3, 3}));
    driver_.pump();
    EXPECT_EQ(SendMessage(list_, LB_GETTOPINDEX, 0, 0), top - 1);
    EXPECT_EQ(SendMessage(list_, LB_GETCURSEL, 0, 0), 8);
    UiDriver::snapshot(dlg_, "entry_dialog");
}

// A list box with WS_HSCROLL shows the window's horizontal bar while LB_SETHORIZONTALEXTENT is
// wider than its items; the bar's arrows, track and thumb scroll the items across by pixels.
TEST_F(ListTest, AListBoxWiderThanItsExtentScrollsAcross) {
    HWND lb = CreateWindowEx(0, "ListBox", "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL, 10, 10, 160, 90,
                             dlg_, reinterpret_cast<HMENU>(1190), nullptr, nullptr);
    ASSERT_NE(lb, nullptr);
    // Alone in the dialog, in the dialog's font, so that the picture shows only the list.
    for (HWND c = GetWindow(dlg_, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (c != lb) ShowWindow(c, SW_HIDE);
    SendMessage(lb, WM_SETFONT, static_cast<WPARAM>(SendMessage(dlg_, WM_GETFONT, 0, 0)), FALSE);
    const char* outcome = "dmi1.site.example: the deployment finished; MainTU.log holds the whole account";
    for (const char* t : {"Deployed:", outcome}) SendMessage(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    driver_.pump();
    EXPECT_EQ(GetWindowLongPtr(lb, GWL_STYLE) & WS_HSCROLL, 0) << "no extent: no bar";
    EXPECT_EQ(SendMessage(lb, LB_GETHORIZONTALEXTENT, 0, 0), 0);
    RECT c;
    GetClientRect(lb, &c);
    const LONG full_height = c.bottom;
    // The extent a program gives for its longest line: that line's width and the items' margin.
    HDC dc = GetDC(lb);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessage(lb, WM_GETFONT, 0, 0)));
    SIZE line{};
    GetTextExtentPoint32(dc, outcome, static_cast<int>(std::strlen(outcome)), &line);
    SelectObject(dc, old);
    ReleaseDC(lb, dc);
    const int extent = static_cast<int>(line.cx) + 4;
    ASSERT_GT(extent, 300) << "wider than two lists";
    SendMessage(lb, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(extent), 0);
    driver_.pump();
    EXPECT_EQ(SendMessage(lb, LB_GETHORIZONTALEXTENT, 0, 0), extent);
    ASSERT_NE(GetWindowLongPtr(lb, GWL_STYLE) & WS_HSCROLL, 0);
    GetClientRect(lb, &c);
    const int cy = GetSystemMetrics(SM_CYHSCROLL);
    EXPECT_EQ(c.bottom, full_height - cy) << "the bar takes its strip below the items";
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(lb, SB_HORZ, &si));
    EXPECT_EQ(si.nMax, extent - 1);
    EXPECT_EQ(si.nPage, static_cast<UINT>(c.right));
    const int most = extent - c.right, bar_y = c.bottom + cy / 2;
    auto left = [&] {
        const std::string d = UiDriver::dump(lb);
        const size_t at = d.find(" left=");
        return at == std::string::npos ? 0 : std::stoi(d.substr(at + 6));
    };
    struct Press {
        const char* what;
        POINT at;
        int low, high;  // the position after the press lies in low .. high
    };
    const Press presses[] = {
        {"the right arrow: a line", POINT{c.right - 3, bar_y}, 1, 19},
        {"the track right of the thumb: a page", POINT{c.right - cy - 3, bar_y}, 1 + c.right, 19 + c.right},
        {"the left arrow: a line back", POINT{3, bar_y}, c.right, c.right},
        {"the thumb dragged to the end", POINT{-1, bar_y}, most, most},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(p.what);
        if (p.at.x < 0) {
            SendMessage(lb, WM_HSCROLL, SB_LEFT, 0);
            const int thumb = std::max(SB_MIN_THUMB, static_cast<int>((c.right - 2 * cy) * c.right / extent));
            ASSERT_TRUE(driver_.mouse(lb, WM_LBUTTONDOWN, POINT{cy + thumb / 2, bar_y}));
            driver_.mouse(lb, WM_MOUSEMOVE, POINT{c.right + 80, bar_y});
            driver_.mouse(lb, WM_LBUTTONUP, POINT{c.right + 80, bar_y});
        } else {
            ASSERT_TRUE(driver_.click(lb, p.at));
        }
        driver_.pump();
        EXPECT_GE(GetScrollPos(lb, SB_HORZ), p.low);
        EXPECT_LE(GetScrollPos(lb, SB_HORZ), p.high);
        EXPECT_EQ(left(), GetScrollPos(lb, SB_HORZ));
    }
    UiDriver::snapshot(dlg_, "list_box_scrolled_across");
    // An extent that fits: the bar goes and the items come back to the left edge.
    SendMessage(lb, LB_SETHORIZONTALEXTENT, 40, 0);
    driver_.pump();
    EXPECT_EQ(GetWindowLongPtr(lb, GWL_STYLE) & WS_HSCROLL, 0);
    EXPECT_EQ(left(), 0);
}

// The driver's picks, by mouse and by keys, on both kinds of list; a pick that cannot happen does nothing.
TEST_F(ListTest, TheDriverPicksByMouseAndByKeys) {
    struct Row {
        const char* what;
        std::function<bool()> act;
        bool done;
        HWND target;
        int sel;                         // the selection after
        std::vector<std::string> notes;  // of the target, in order
    };
    const Row rows[] = {
        {"combo by index", [&] { return driver_.pick_item(combo_, 2); }, true, combo_, 2,
         {"SETFOCUS", "DROPDOWN", "SELCHANGE", "SELENDOK", "CLOSEUP"}},
        {"combo by text, case ignored", [&] { return driver_.pick_item(combo_, std::string("bravo")); }, true, combo_, 1,
         {"DROPDOWN", "SELCHANGE", "SELENDOK", "CLOSEUP"}},
        {"combo by keys, list closed", [&] { return driver_.select_by_keys(combo_, 3); }, true, combo_, 3,
         {"SELCHANGE", "SELCHANGE"}},
        {"combo by keys upwards", [&] { return driver_.select_by_keys(combo_, 0); }, true, combo_, 0,
         {"SELCHANGE", "SELCHANGE", "SELCHANGE"}},
        {"list by text", [&] { return driver_.pick_item(list_, std::string("Charlie")); }, true, list_, 2,
         {"SETFOCUS", "SELCHANGE"}},
        {"list by keys", [&] { return driver_.select_by_keys(list_, 3); }, true, list_, 3, {"SELCHANGE"}},
        {"no such text", [&] { return driver_.pick_item(list_, std::string("Zulu")); }, false, list_, 3, {}},
        {"index past the end", [&] { return driver_.select_by_keys(combo_, 4) || driver_.pick_item(combo_, 9); },
         false, combo_, 0, {"SETFOCUS", "DROPDOWN"}},  // the click opened the list; the item is not there
        {"not a list", [&] { return driver_.pick_item(dlg_, 0) || driver_.select_by_keys(dlg_, 0); }, false, combo_, 0, {}},
        {"disabled", [&] {
             EnableWindow(list_, FALSE);
             const bool r = driver_.pick_item(list_, 0) || driver_.select_by_keys(list_, 0);
             EnableWindow(list_, TRUE);
             return r;
         }, false, list_, 3, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.act(), r.done);
        driver_.pump();
        const int id = GetDlgCtrlID(r.target);
        EXPECT_EQ(SendMessage(r.target, id == 1104 ? CB_GETCURSEL : LB_GETCURSEL, 0, 0), r.sel);
        EXPECT_EQ(notes(id), r.notes);
        if (dropped_list()) driver_.press_escape();
        driver_.pump();
        take();
    }
}

// A dropped list scrolls only as far as it must to show the selection: when every item fits it shows
// them from the first, otherwise the selection is at most on its last row. Every selection of a list
// that fits and of one that does not, set before the first drop (a new box each time, whose list has
// never been shown): the top index, what a click on each visible row picks, and a picture of each drop.
TEST_F(ListTest, ADroppedListShowsTheSelectionScrollingOnlyAsFarAsItMust) {
    static const char* const kNames[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta",
                                         "Eta", "Theta", "Iota", "Kappa", "Lambda", "Mu"};
    // In place of the entry dialog's box, as its template makes it (100 x 60 dialog units).
    RECT at{40, 40, 140, 100};
    MapDialogRect(dlg_, &at);
    ShowWindow(combo_, SW_HIDE);
    constexpr int kId = 1120;
    struct Shape {
        const char* name;
        int items;
        bool fits;
    };
    for (const Shape& shape : {Shape{"fits", 3, true}, Shape{"scrolls", 12, false}}) {
        for (int sel = 0; sel < shape.items; ++sel) {
            SCOPED_TRACE(std::string(shape.name) + ", selection " + std::to_string(sel));
            HWND box = nullptr;
            // A new box with the selection set, dropped by a click: its list.
            auto open_new = [&]() -> HWND {
                if (box) DestroyWindow(box);
                box = CreateWindowEx(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                                     at.left, at.top, at.right - at.left, at.bottom - at.top, dlg_,
                                     reinterpret_cast<HMENU>(static_cast<intptr_t>(kId)), nullptr, nullptr);
                if (!box) return nullptr;
                SendMessage(box, WM_SETFONT, SendMessage(dlg_, WM_GETFONT, 0, 0), FALSE);
                for (int i = 0; i < shape.items; ++i) SendMessage(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kNames[i]));
                SendMessage(box, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
                driver_.pump();
                if (!driver_.click_control(box)) return nullptr;
                driver_.pump();
                return dropped_list();
            };
            HWND l = open_new();
            ASSERT_NE(l, nullptr) << "the list did not drop\n" << UiDriver::dump();
            RECT c;
            GetClientRect(l, &c);
            const int ih = static_cast<int>(SendMessage(l, LB_GETITEMHEIGHT, 0, 0));
            const int rows = c.bottom / ih;
            EXPECT_EQ(rows >= shape.items, shape.fits) << rows << " rows";
            const int top = static_cast<int>(SendMessage(l, LB_GETTOPINDEX, 0, 0));
            EXPECT_EQ(top, shape.fits ? 0 : std::max(0, sel - rows + 1));
            EXPECT_GE(sel, top);
            EXPECT_LT(sel, top + rows) << "the selection is shown";
            RECT dr, lr, both;
            GetWindowRect(dlg_, &dr);
            GetWindowRect(l, &lr);
            UnionRect(&both, &dr, &lr);
            UiDriver::snapshot_screen(both, std::string("combo_drop_") + shape.name + "_sel" + std::to_string(sel));
            // A click on each visible row picks that row's item.
            const int shown = std::min(rows, shape.items - top);
            for (int row = 0; row < shown; ++row) {
                l = open_new();
                ASSERT_NE(l, nullptr);
                take();
                ASSERT_TRUE(driver_.click(l, POINT{c.right / 2, row * ih + ih / 2}));
                driver_.pump();
                EXPECT_EQ(SendMessage(box, CB_GETCURSEL, 0, 0), top + row) << "row " << row;
                char t[32] = {};
                GetWindowText(box, t, sizeof t);
                EXPECT_STREQ(t, kNames[top + row]) << "row " << row;
                const std::vector<std::string> picked = top + row == sel
                                                            ? std::vector<std::string>{"SELENDOK", "CLOSEUP"}
                                                            : std::vector<std::string>{"SELCHANGE", "SELENDOK", "CLOSEUP"};
                EXPECT_EQ(notes(kId), picked) << "row " << row;
            }
            DestroyWindow(box);
        }
    }
}

// The simple kind is not built: a style of it (CBS_SIMPLE, or no type at all, which the platform takes
// as CBS_SIMPLE) is refused by name, and GetLastError says ERROR_INVALID_PARAMETER.
TEST_F(ListTest, ASimpleComboBoxIsRefusedByNameWithInvalidParameter) {
    struct Case {
        DWORD type;
        const char* cls;
        const char* named;  // nullptr: made
    };
    const Case cases[] = {
        {0, "ComboBox", "style 0x50000000 is without a type, so CBS_SIMPLE, refused"},
        {CBS_SIMPLE, "COMBOBOX", "style 0x50000001 is CBS_SIMPLE, refused"},
        {CBS_DROPDOWN, "combobox", nullptr},
        {CBS_DROPDOWNLIST, "ComboBox", nullptr},
    };
    for (const Case& c : cases) {
        driver_.take_service_log();
        SetLastError(0);
        HWND h = CreateWindowEx(0, c.cls, "", WS_CHILD | WS_VISIBLE | c.type, 0, 0, 80, 60, dlg_, nullptr, nullptr, nullptr);
        const DWORD err = GetLastError();
        const auto log = driver_.take_service_log();
        if (!c.named) {
            EXPECT_NE(h, nullptr) << c.type;
            DestroyWindow(h);
            continue;
        }
        EXPECT_EQ(h, nullptr) << c.type;
        EXPECT_EQ(err, static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.type;
        ASSERT_EQ(log.dialog_errors.size(), 1u) << c.type;
        EXPECT_NE(log.dialog_errors[0].find(c.named), std::string::npos) << log.dialog_errors[0];
        EXPECT_NE(log.dialog_errors[0].find("only drop-downs (CBS_DROPDOWN, CBS_DROPDOWNLIST) are built"), std::string::npos)
            << log.dialog_errors[0];
    }
}

}  // namespace
