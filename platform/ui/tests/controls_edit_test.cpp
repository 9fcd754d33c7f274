// The Edit class in the entry fixture dialog, driven like a user: typing into a number edit, the
// limit, the caret and the selection by keys and mouse over multi-byte UTF-8 text, the clipboard,
// the EN_UPDATE / EN_CHANGE table, a handler that puts the text back, focus notifications and the
// colours a read-only edit asks for.
#include <thread>

#include "dialog_fixture.h"

using namespace dialog_test;
using rwd::ui::testing::UiDriver;

namespace {

// Each test starts with dialog 340 open and the recorded log drained, so a later take() or notes()
// reports only what the test itself caused.
class EditTest : public DialogTest {
protected:
    // The base fixture is set up first, because open() belongs to it. A failed assertion here
    // keeps the test body from running, so tests use dlg_ without checking it.
    void SetUp() override {
        DialogTest::SetUp();
        dlg_ = open(340);
        ASSERT_NE(dlg_, nullptr) << GetLastError();
        driver_.pump();
        take();
    }
    HWND item(int id) { return GetDlgItem(dlg_, id); }
    // Returns bytes, not characters, and at most 255 of them, which is ample for the texts used
    // here.
    std::string text(int id) {
        char b[256] = {};
        GetDlgItemText(dlg_, id, b, sizeof b);
        return b;
    }
    // The EN_ notifications of one control since the last take, by name.
    std::vector<std::string> notes(int id) {
        // take() empties the whole log, so lines of other controls are dropped as well. A test
        // that compares two controls has to read take() itself.
        std::vector<std::string> out;
        // The space at the end keeps an id from matching a longer one that begins with the same
        // digits.
        const std::string prefix = "WM_COMMAND " + std::to_string(id) + " ";
        for (const std::string& l : take()) {
            // rfind from position 0 can match only at the start of the line, so this is a "starts
            // with" test.
            if (l.rfind(prefix, 0) != 0) continue;
            const int code = std::stoi(l.substr(prefix.size()));
            out.push_back(code == EN_UPDATE     ? "EN_UPDATE"
                          : code == EN_CHANGE   ? "EN_CHANGE"
                          : code == EN_MAXTEXT  ? "EN_MAXTEXT"
                          : code == EN_SETFOCUS ? "EN_SETFOCUS"
                          : code == EN_KILLFOCUS ? "EN_KILLFOCUS"
                                                 : std::to_string(code));
        }
        return out;
    }
    // The two pointers receive full 32-bit positions, whereas the message's return value has only
    // 16 bits for each. The lower end comes first whichever way the selection was made, so this
    // does not tell where the caret is.
    std::pair<int, int> sel(int id) {
        DWORD a = 0, b = 0;
        SendDlgItemMessage(dlg_, id, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        return {static_cast<int>(a), static_cast<int>(b)};
    }
    // Drains the log after the focus has moved, so that EN_SETFOCUS does not turn up in the test's
    // next notes().
    void focus(int id) {
        SetFocus(item(id));
        driver_.pump();
        take();
    }
    // The string pointer itself is handed over as the clipboard handle. The assertion leaves only
    // this helper, so the calling test carries on after a failure here.
    static void set_clipboard(const char* t) {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        SetClipboardData(CF_TEXT, const_cast<char*>(t));
        CloseClipboard();
    }
    UiDriver driver_;
    HWND dlg_ = nullptr;
};

TEST_F(EditTest, NumberEditTakesDigitsAndTheLimitStopsTyping) {
    ASSERT_TRUE(driver_.type_into(item(1102), "12a3"));
    EXPECT_EQ(text(1102), "123");
    const auto n = notes(1102);
    // One change for each digit accepted. Only EN_CHANGE is counted, so notifications about the
    // focus do not matter here.
    EXPECT_EQ(std::count(n.begin(), n.end(), "EN_CHANGE"), 3);
    EXPECT_EQ(driver_.take_service_log().beeps.size(), 1u);  // for the 'a' only

    // Paste is not filtered, as on the platform.
    set_clipboard("x9");
    ASSERT_TRUE(driver_.key_down(VK_CONTROL) && driver_.press('V') && driver_.key_up(VK_CONTROL));
    driver_.pump();
    EXPECT_EQ(text(1102), "123x9");

    // The limit stops typing (EN_MAXTEXT, no EN_CHANGE) but never cuts a program's text.
    SetDlgItemText(dlg_, 1102, "12");
    SendDlgItemMessage(dlg_, 1102, EM_LIMITTEXT, 3, 0);
    SendDlgItemMessage(dlg_, 1102, EM_SETSEL, 2, 2);
    // Setting the text from the program announces changes too, and these must not mix with those
    // of the typing below.
    take();
    // '3' fills the edit to its limit of 3 and gives the first two notifications; '4' is refused
    // and gives EN_MAXTEXT alone.
    ASSERT_TRUE(driver_.type("34"));
    driver_.pump();
    EXPECT_EQ(text(1102), "123");
    EXPECT_EQ(notes(1102), (std::vector<std::string>{"EN_UPDATE", "EN_CHANGE", "EN_MAXTEXT"}));
    SetDlgItemText(dlg_, 1102, "98765");
    EXPECT_EQ(text(1102), "98765");
    // Paste is cut at the limit.
    SetDlgItemText(dlg_, 1102, "1");
    SendDlgItemMessage(dlg_, 1102, EM_SETSEL, 1, 1);
    set_clipboard("2345");
    // One character is there and the limit is 3, so two of the four pasted characters fit: "1" and
    // "23".
    SendDlgItemMessage(dlg_, 1102, WM_PASTE, 0, 0);
    EXPECT_EQ(text(1102), "123");
    // A limit of 0 is the control's own maximum, not "no characters".
    SendDlgItemMessage(dlg_, 1102, EM_LIMITTEXT, 0, 0);
    EXPECT_EQ(SendDlgItemMessage(dlg_, 1102, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
    // The paste left the caret behind its last character and set the modified flag, which
    // SetDlgItemText had cleared. 2147483646 is the 0x7FFFFFFE from above.
    EXPECT_NE(UiDriver::dump(item(1102)).find("text=\"123\" sel=3..3 caret=3 modified limit=2147483646 number"),
              std::string::npos)
        << UiDriver::dump(item(1102));
}

// "Größe 𝄞 ok": ten characters, of one to four bytes.
const char kText[] = "Gr\xC3\xB6\xC3\x9F" "e \xF0\x9D\x84\x9E ok";

// Positions count characters, not bytes: "Größe" is 0 to 4, the spaces are 5 and 7, the four-byte
// character is 6 and "ok" is 8 and 9. The end is therefore 10, although the text has 15 bytes.
TEST_F(EditTest, CaretAndSelectionMoveByCharacters) {
    SetDlgItemText(dlg_, 1101, kText);
    focus(1101);
    SendDlgItemMessage(dlg_, 1101, EM_SETSEL, 0, 0);
    // The rows run in order, and each starts from the selection the one before it left, so a row
    // cannot be moved or removed alone.
    struct Row {
        const char* what;
        std::function<void()> act;
        std::pair<int, int> sel;
        int caret;
    };
    const auto shift = [&](UINT vk, int times) {
        driver_.key_down(VK_SHIFT);
        for (int i = 0; i < times; ++i) driver_.press(vk);
        driver_.key_up(VK_SHIFT);
    };
    const auto ctrl = [&](UINT vk) {
        driver_.key_down(VK_CONTROL);
        driver_.press(vk);
        driver_.key_up(VK_CONTROL);
    };
    // From 0, Ctrl+Right passes "Größe" and its space to 6, then the four-byte character and its
    // space to 8. Left goes to 7, and Shift+Left extends over the whole four-byte character to 6.
    const Row rows[] = {
        {"End", [&] { driver_.press(VK_END); }, {10, 10}, 10},
        {"Shift+Left x2", [&] { shift(VK_LEFT, 2); }, {8, 10}, 8},
        {"Home", [&] { driver_.press(VK_HOME); }, {0, 0}, 0},
        {"Ctrl+Right", [&] { ctrl(VK_RIGHT); }, {6, 6}, 6},
        {"Ctrl+Right again", [&] { ctrl(VK_RIGHT); }, {8, 8}, 8},
        {"Left, Shift+Left over the 4-byte character", [&] { driver_.press(VK_LEFT); shift(VK_LEFT, 1); }, {6, 7}, 6},
    };
    for (const Row& r : rows) {
        r.act();
        driver_.pump();
        EXPECT_EQ(sel(1101), r.sel) << r.what;
        // The dump also names the caret, which EM_GETSEL leaves open: after Shift+Left twice the
        // selection is 8..10 with the caret at its lower end, 8.
        const std::string model = "sel=" + std::to_string(r.sel.first) + ".." + std::to_string(r.sel.second) +
                                  " caret=" + std::to_string(r.caret);
        EXPECT_NE(UiDriver::dump(item(1101)).find(model), std::string::npos) << r.what << "\n" << UiDriver::dump(item(1101));
    }

    // Backspace over a selection of multi-byte characters.
    SendDlgItemMessage(dlg_, 1101, EM_SETSEL, 1, 4);  // "röß"
    driver_.press(VK_BACK);
    driver_.pump();
    EXPECT_EQ(text(1101), "Ge \xF0\x9D\x84\x9E ok");
    EXPECT_EQ(sel(1101), (std::pair<int, int>{1, 1}));
    // One undo brings back all three deleted characters.
    driver_.key_down(VK_CONTROL);
    driver_.press('Z');
    driver_.key_up(VK_CONTROL);
    driver_.pump();
    EXPECT_EQ(text(1101), kText);

    // The mouse: a double click selects the word, a drag selects from the press to the release.
    const auto x_of = [&](int i) {
        // The low word is a signed 16-bit x. Going through short keeps a position left of the edit
        // negative; -10 would otherwise read as 65526.
        return static_cast<int>(static_cast<short>(LOWORD(SendDlgItemMessage(dlg_, 1101, EM_POSFROMCHAR, i, 0))));
    };
    RECT rc;
    GetClientRect(item(1101), &rc);
    const int y = rc.bottom / 2;
    // Two clicks at one point with no clock advance between them make the double click. The word
    // found runs from 0 to 5, without the space after it.
    ASSERT_TRUE(driver_.click(item(1101), POINT{x_of(2), y}));
    ASSERT_TRUE(driver_.click(item(1101), POINT{x_of(2), y}));
    driver_.pump();
    EXPECT_EQ(sel(1101), (std::pair<int, int>{0, 5}));  // "Größe"
    driver_.clock().advance(1000);                      // no double click from here
    ASSERT_TRUE(driver_.mouse(item(1101), WM_LBUTTONDOWN, POINT{x_of(1), y}));
    ASSERT_TRUE(driver_.mouse(item(1101), WM_MOUSEMOVE, POINT{x_of(7), y}));
    ASSERT_TRUE(driver_.mouse(item(1101), WM_LBUTTONUP, POINT{x_of(7), y}));
    driver_.pump();
    EXPECT_EQ(sel(1101), (std::pair<int, int>{1, 7}));
    POINT caret{};
    GetCaretPos(&caret);
    // The caret stays at the end where the button was released, not where the drag began.
    EXPECT_EQ(caret.x, x_of(7));

    // Copy and paste through the clipboard carry whole characters.
    SendDlgItemMessage(dlg_, 1101, WM_COPY, 0, 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and 'e' is one.
    EXPECT_STREQ(static_cast<const char*>(GetClipboardData(CF_TEXT)), "r\xC3\xB6\xC3\x9F" "e \xF0\x9D\x84\x9E");
    CloseClipboard();
}

TEST_F(EditTest, ChangeNotificationsAndTheModifyFlag) {
    const std::vector<std::string> both{"EN_UPDATE", "EN_CHANGE"};
    // Creation text: nothing announced.
    EXPECT_EQ(text(1103), "read only");
    EXPECT_EQ(notes(1103), std::vector<std::string>{});
    focus(1101);
    const auto keys = [&](std::initializer_list<UINT> ks) {
        for (UINT k : ks) driver_.press(k);
        driver_.pump();
    };
    const auto ctrl = [&](UINT vk) {
        driver_.key_down(VK_CONTROL);
        driver_.press(vk);
        driver_.key_up(VK_CONTROL);
        driver_.pump();
    };
    // Each row states the exact notifications, the modify flag and the text after its action. The
    // rows build on one another: "paste" needs what "cut" put on the clipboard, and "undo" takes
    // back that paste.
    struct Row {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> notes;
        bool modified;
        const char* text;
    };
    // User edits and EM_REPLACESEL set the modify flag, while setting the text clears it and still
    // announces both notifications, even for equal text. EM_SETMODIFY clears the flag first so
    // that EM_REPLACESEL can be seen to set it again.
    const Row rows[] = {
        {"typing", [&] { driver_.type("ab"); driver_.pump(); }, {"EN_UPDATE", "EN_CHANGE", "EN_UPDATE", "EN_CHANGE"}, true, "ab"},
        {"Backspace", [&] { keys({VK_BACK}); }, both, true, "a"},
        {"SetWindowText, other text", [&] { SetWindowText(item(1101), "hello"); }, both, false, "hello"},
        {"SetWindowText, same text", [&] { SetWindowText(item(1101), "hello"); }, both, false, "hello"},
        {"SetDlgItemText", [&] { SetDlgItemText(dlg_, 1101, "hello world"); }, both, false, "hello world"},
        {"cut", [&] { SendDlgItemMessage(dlg_, 1101, EM_SETSEL, 5, 11); ctrl('X'); }, both, true, "hello"},
        {"paste", [&] { driver_.press(VK_END); ctrl('V'); }, both, true, "hello world"},
        {"undo", [&] { ctrl('Z'); }, both, true, "hello"},
        {"EM_SETMODIFY(FALSE)", [&] { SendDlgItemMessage(dlg_, 1101, EM_SETMODIFY, FALSE, 0); }, {}, false, "hello"},
        {"EM_REPLACESEL", [&] { SendDlgItemMessage(dlg_, 1101, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>("!")); }, both, true, "hello!"},
        {"Home (no change)", [&] { keys({VK_HOME}); }, {}, true, "hello!"},
    };
    for (const Row& r : rows) {
        r.act();
        // Reading the log also empties it, so the next row starts with none of this row's
        // notifications.
        EXPECT_EQ(notes(1101), r.notes) << r.what;
        EXPECT_EQ(SendDlgItemMessage(dlg_, 1101, EM_GETMODIFY, 0, 0) != 0, r.modified) << r.what;
        EXPECT_EQ(text(1101), r.text) << r.what;
    }
}

TEST_F(EditTest, AHandlerPuttingTheTextBackRunsTwiceNotInALoop) {
    int changes = 0;
    // Typing "x" gives the first change, and the handler's "ok" gives the second. That text has no
    // 'x', so the handler sets nothing more and the count stays at 2. The test for 'x' is what
    // ends it, since setting even the same text announces a change.
    rec().hook = [&](HWND, UINT m, WPARAM wp, LPARAM lp) -> std::optional<INT_PTR> {
        if (m == WM_COMMAND && LOWORD(wp) == 1101 && HIWORD(wp) == EN_CHANGE) {
            ++changes;
            char b[64] = {};
            GetWindowText(reinterpret_cast<HWND>(lp), b, sizeof b);
            if (std::string(b).find('x') != std::string::npos) SetWindowText(reinterpret_cast<HWND>(lp), "ok");
            return TRUE;
        }
        return std::nullopt;
    };
    focus(1101);
    driver_.type("x");
    driver_.pump();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(text(1101), "ok");
}

TEST_F(EditTest, FocusNotificationsComeInOrderAndTabSelectsAll) {
    SetDlgItemText(dlg_, 1102, "42");
    focus(1101);
    driver_.tab();
    driver_.pump();
    // The raw lines are compared because the order across two controls matters; notes() would keep
    // only one control's lines and drop the rest.
    const std::vector<std::string> lines = take();
    const std::vector<std::string> expected{"WM_COMMAND 1101 " + std::to_string(EN_KILLFOCUS),
                                            "WM_COMMAND 1102 " + std::to_string(EN_SETFOCUS)};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(sel(1102), (std::pair<int, int>{0, 2}));
    // Typing over the selection replaces it.
    driver_.type("7");
    driver_.pump();
    EXPECT_EQ(text(1102), "7");
}

TEST_F(EditTest, ReadOnlyRefusesKeysAndAsksForStaticColours) {
    std::vector<UINT> asked;
    // The hook only watches: it records each colour request of this one control and returns
    // nullopt. The range takes in WM_CTLCOLOREDIT too, so a request made as an ordinary edit would
    // be recorded and fail the check at the end.
    rec().hook = [&](HWND, UINT m, WPARAM, LPARAM lp) -> std::optional<INT_PTR> {
        if (m >= WM_CTLCOLORMSGBOX && m <= WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lp) == GetDlgItem(dlg_, 1103))
            asked.push_back(m);
        return std::nullopt;
    };
    focus(1103);
    driver_.press(VK_END);
    driver_.type("z");
    driver_.press(VK_BACK);
    driver_.pump();
    EXPECT_EQ(text(1103), "read only");
    EXPECT_EQ(sel(1103), (std::pair<int, int>{9, 9}));  // the caret moves
    // One beep for 'z' and one for Backspace; End is allowed and makes none.
    EXPECT_EQ(driver_.take_service_log().beeps.size(), 2u);
    EXPECT_EQ(notes(1103), std::vector<std::string>{});
    // WM_SETTEXT still works.
    SetDlgItemText(dlg_, 1103, "new");
    EXPECT_EQ(text(1103), "new");
    InvalidateRect(item(1103), nullptr, TRUE);
    // UpdateWindow paints at once, so the colour request is recorded before the checks without
    // pumping messages.
    UpdateWindow(item(1103));
    // Without this, the loop below would pass even if no colour had been asked for.
    ASSERT_FALSE(asked.empty());
    for (UINT m : asked) EXPECT_EQ(m, static_cast<UINT>(WM_CTLCOLORSTATIC));
}

TEST_F(EditTest, WithoutAutoScrollTypingStopsAtTheWidth) {
    focus(1106);
    driver_.type("mmmmmmmmmmmmmmmmmmmm");
    driver_.pump();
    const std::string t = text(1106);
    // Fewer than the 20 characters typed were kept, and the next check makes sure that some were.
    EXPECT_LT(t.size(), 20u);
    EXPECT_FALSE(t.empty());
    const auto n = notes(1106);
    // The last 'm' no longer fits, so the run ends with a refusal rather than a change.
    EXPECT_EQ(n.back(), "EN_MAXTEXT");
}

TEST(Clipboard, OpenByOneThreadAtATime) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(SetClipboardData(2, const_cast<char*>("x")), nullptr);  // CF_TEXT only
    // Starts as true so that only a refused open in the thread can make the check below pass.
    bool other_opened = true;
    DWORD other_error = 0;
    std::thread t([&] {
        other_opened = OpenClipboard(nullptr) != FALSE;
        // The last error is kept per thread, so it has to be read here and not after the join.
        other_error = GetLastError();
    });
    // The join comes before the checks because the thread writes to this function's locals.
    t.join();
    EXPECT_FALSE(other_opened);
    EXPECT_EQ(other_error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
}

}  // namespace
