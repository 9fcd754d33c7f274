// The drop-down ComboBox (CBS_DROPDOWN): its edit part takes the focus and the typing, the selection
// follows the text, the list's keys and picks write the edit, Esc puts back what the list changed,
// a program's text and selection go through the edit without notifications, and the snapshots.
#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {

class DropDownTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        dlg_ = open(341);
        ASSERT_NE(dlg_, nullptr) << GetLastError();
        combo_ = GetDlgItem(dlg_, 1111);
        ASSERT_NE(combo_, nullptr);
        edit_ = GetDlgItem(combo_, 1001);
        ASSERT_NE(edit_, nullptr) << UiDriver::dump(dlg_);
        for (const char* s : {"Alpha", "Bravo", "Charlie", "Delta"})
            SendMessage(combo_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        driver_.pump();
        take();
    }
    std::vector<std::string> notes() {
        static const char* const cbn[] = {"", "SELCHANGE", "DBLCLK", "SETFOCUS", "KILLFOCUS", "EDITCHANGE",
                                          "EDITUPDATE", "DROPDOWN", "CLOSEUP", "SELENDOK", "SELENDCANCEL"};
        std::vector<std::string> out;
        for (const std::string& l : take()) {
            if (l.rfind("WM_COMMAND 1111 ", 0) != 0) {
                // The buttons' commands (Enter, Esc reaching the dialog) are named in full.
                if (l.rfind("WM_COMMAND 1 ", 0) == 0 || l.rfind("WM_COMMAND 2 ", 0) == 0) out.push_back(l);
                continue;
            }
            const int code = std::stoi(l.substr(16));
            out.push_back(code >= 0 && code <= 10 ? cbn[code] : std::to_string(code));
        }
        return out;
    }
    std::string text() {
        char t[64] = {};
        GetWindowText(combo_, t, sizeof t);
        return t;
    }
    int sel() { return static_cast<int>(SendMessage(combo_, CB_GETCURSEL, 0, 0)); }
    std::pair<int, int> edit_sel() {
        DWORD a = 0, b = 0;
        SendMessage(combo_, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        return {static_cast<int>(a), static_cast<int>(b)};
    }
    UiDriver driver_;
    HWND dlg_ = nullptr, combo_ = nullptr, edit_ = nullptr;
};

using Notes = std::vector<std::string>;

TEST_F(DropDownTest, TheEditTakesFocusAndTypingAndTheSelectionFollowsTheText) {
    // The edit lies inside the box, left of the drop button, with no frame of its own.
    RECT box, part;
    GetWindowRect(combo_, &box);
    GetWindowRect(edit_, &part);
    EXPECT_TRUE(part.left > box.left && part.top > box.top && part.bottom < box.bottom &&
                part.right < box.right - GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_EQ(GetWindowLongPtr(edit_, GWL_STYLE) & (WS_BORDER | WS_TABSTOP), 0);

    SetFocus(GetDlgItem(dlg_, 1110));
    driver_.pump();
    take();
    ASSERT_TRUE(driver_.tab());
    driver_.pump();
    EXPECT_EQ(GetFocus(), edit_);
    EXPECT_EQ(notes(), Notes{"SETFOCUS"});  // once, though the box passed the focus on to its edit

    ASSERT_TRUE(driver_.type("bra"));
    driver_.pump();
    EXPECT_EQ(text(), "bra");
    EXPECT_EQ(sel(), -1);
    EXPECT_EQ(notes(), (Notes{"EDITUPDATE", "EDITCHANGE", "EDITUPDATE", "EDITCHANGE", "EDITUPDATE", "EDITCHANGE"}));
    ASSERT_TRUE(driver_.type("vo"));
    driver_.pump();
    EXPECT_EQ(sel(), 1);  // the equal item, case ignored; the text stays as typed
    EXPECT_EQ(text(), "bravo");
    take();

    // Up and Down with the list closed choose the neighbours and show them, all selected.
    ASSERT_TRUE(driver_.press(VK_DOWN));
    driver_.pump();
    EXPECT_EQ(sel(), 2);
    EXPECT_EQ(text(), "Charlie");
    EXPECT_EQ(edit_sel(), std::make_pair(0, 7));
    EXPECT_EQ(notes(), Notes{"SELCHANGE"});
    ASSERT_TRUE(driver_.press(VK_UP));
    driver_.pump();
    EXPECT_EQ(text(), "Bravo");
    take();

    // F4 opens; Enter and Esc belong to the open list. Esc puts back what the list's keys changed.
    ASSERT_TRUE(driver_.press(VK_F4));
    driver_.pump();
    EXPECT_TRUE(SendMessage(combo_, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(SendMessage(edit_, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
    EXPECT_EQ(GetFocus(), edit_);
    ASSERT_TRUE(driver_.press(VK_DOWN));
    driver_.pump();
    EXPECT_EQ(text(), "Charlie");
    ASSERT_TRUE(driver_.press_escape());
    driver_.pump();
    EXPECT_EQ(text(), "Bravo");
    EXPECT_EQ(sel(), 1);
    EXPECT_EQ(notes(), (Notes{"DROPDOWN", "SELCHANGE", "SELENDCANCEL", "CLOSEUP"}));
    ASSERT_TRUE(driver_.press(VK_F4));
    ASSERT_TRUE(driver_.press(VK_DOWN));
    ASSERT_TRUE(driver_.press_enter());
    driver_.pump();
    EXPECT_EQ(text(), "Charlie");
    EXPECT_EQ(notes(), (Notes{"DROPDOWN", "SELCHANGE", "SELENDOK", "CLOSEUP"}));

    // What the user typed while the list was open stays when it closes as a cancel.
    ASSERT_TRUE(driver_.press(VK_F4));
    driver_.pump();
    ASSERT_TRUE(driver_.press(VK_BACK));
    ASSERT_TRUE(driver_.type("Zulu"));
    ASSERT_TRUE(driver_.press_escape());
    driver_.pump();
    EXPECT_EQ(text(), "Zulu");
    EXPECT_EQ(sel(), -1);
    take();

    // Tab leaves the combo: one KILLFOCUS.
    ASSERT_TRUE(driver_.tab());
    driver_.pump();
    EXPECT_EQ(notes(), Notes{"KILLFOCUS"});
    EXPECT_NE(GetFocus(), edit_);
}

TEST_F(DropDownTest, AProgramsTextAndSelectionGoThroughTheEditWithoutNotifications) {
    struct Row {
        const char* what;
        std::function<LRESULT()> act;
        LRESULT result;
        std::string text;
        int sel;
    };
    auto send = [&](UINT m, WPARAM w, const char* s) {
        return [=, this] { return SendMessage(combo_, m, w, reinterpret_cast<LPARAM>(s)); };
    };
    const Row rows[] = {
        {"WM_SETTEXT of an item, case ignored", send(WM_SETTEXT, 0, "delta"), TRUE, "delta", 3},
        {"WM_SETTEXT of no item", send(WM_SETTEXT, 0, "Zulu"), TRUE, "Zulu", -1},
        {"CB_SETCURSEL", send(CB_SETCURSEL, 0, nullptr), 0, "Alpha", 0},
        {"CB_SETCURSEL -1 empties the edit", send(CB_SETCURSEL, static_cast<WPARAM>(-1), nullptr), CB_ERR, "", -1},
        {"CB_SELECTSTRING by prefix", send(CB_SELECTSTRING, static_cast<WPARAM>(-1), "ch"), 2, "Charlie", 2},
        {"CB_SELECTSTRING of nothing changes nothing", send(CB_SELECTSTRING, static_cast<WPARAM>(-1), "zz"), CB_ERR,
         "Charlie", 2},
        {"CB_FINDSTRINGEXACT only finds", send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "bravo"), 1, "Charlie", 2},
        {"CB_FINDSTRINGEXACT of a prefix", send(CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), "Bra"), CB_ERR, "Charlie", 2},
        {"CB_RESETCONTENT empties the edit", send(CB_RESETCONTENT, 0, nullptr), CB_OKAY, "", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.act(), r.result);
        driver_.pump();
        EXPECT_EQ(text(), r.text);
        EXPECT_EQ(GetWindowTextLength(combo_), static_cast<int>(r.text.size()));
        EXPECT_EQ(sel(), r.sel);
        EXPECT_EQ(notes(), Notes{});
    }

    // The edit's limit and selection, through the combo.
    EXPECT_EQ(SendMessage(combo_, CB_LIMITTEXT, 4, 0), TRUE);
    ASSERT_TRUE(driver_.type_into(combo_, "Foxtrot"));
    EXPECT_EQ(text(), "Foxt");
    EXPECT_EQ(SendMessage(combo_, CB_SETEDITSEL, 0, MAKELPARAM(1, 3)), TRUE);
    EXPECT_EQ(edit_sel(), std::make_pair(1, 3));
    EXPECT_EQ(SendMessage(combo_, CB_SETEDITSEL, 0, MAKELPARAM(0, 0xFFFF)), TRUE);  // -1: to the end
    EXPECT_EQ(edit_sel(), std::make_pair(0, 4));

    // Disabled with its box; a drop-down list refuses the edit's messages.
    EnableWindow(combo_, FALSE);
    EXPECT_FALSE(IsWindowEnabled(edit_));
    EnableWindow(combo_, TRUE);
    EXPECT_TRUE(IsWindowEnabled(edit_));
    HWND list = CreateWindowEx(0, "ComboBox", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 80, 60, dlg_, nullptr, nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetWindow(list, GW_CHILD), nullptr);
    EXPECT_EQ(SendMessage(list, CB_LIMITTEXT, 4, 0), CB_ERR);
    EXPECT_EQ(SendMessage(list, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("x")), CB_ERR);
    // An always open list (CBS_SIMPLE) is not built.
    EXPECT_EQ(CreateWindowEx(0, "ComboBox", "", WS_CHILD | CBS_SIMPLE, 0, 0, 80, 60, dlg_, nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(DropDownTest, TheMouseOpensFromTheButtonAndAPickWritesTheEdit) {
    // A click on the edit part only gives it the focus.
    ASSERT_TRUE(driver_.click_control(edit_));
    driver_.pump();
    EXPECT_EQ(GetFocus(), edit_);
    EXPECT_FALSE(SendMessage(combo_, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(notes(), Notes{"SETFOCUS"});
    ASSERT_TRUE(driver_.type_into(combo_, "Char"));
    take();

    ASSERT_TRUE(driver_.pick_item(combo_, 3)) << UiDriver::dump(dlg_);
    EXPECT_EQ(text(), "Delta");
    EXPECT_EQ(sel(), 3);
    EXPECT_EQ(GetFocus(), edit_);
    EXPECT_EQ(notes(), (Notes{"DROPDOWN", "SELCHANGE", "SELENDOK", "CLOSEUP"}));

    // The dump shows the edit part under its box; the pictures are for people.
    const std::string dump = UiDriver::dump(dlg_);
    EXPECT_NE(dump.find("text=\"Delta\""), std::string::npos) << dump;
    EXPECT_NE(dump.find("sel=3"), std::string::npos) << dump;
    UiDriver::snapshot(dlg_, "dropdown_combo");
    RECT c;
    GetClientRect(combo_, &c);
    ASSERT_TRUE(driver_.click(combo_, POINT{c.right - 6, c.bottom / 2}));  // on the drop button
    driver_.pump();
    ASSERT_TRUE(SendMessage(combo_, CB_GETDROPPEDSTATE, 0, 0));
    RECT dr, lr, both;
    GetWindowRect(dlg_, &dr);
    SendMessage(combo_, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&lr));
    UnionRect(&both, &dr, &lr);
    UiDriver::snapshot_screen(both, "dropdown_combo_open");
    EXPECT_TRUE(driver_.click(dlg_, POINT{2, 2}));  // outside: a cancel, the text stays
    driver_.pump();
    EXPECT_EQ(text(), "Delta");
    EXPECT_FALSE(SendMessage(combo_, CB_GETDROPPEDSTATE, 0, 0));
}

}  // namespace
