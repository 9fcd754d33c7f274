// The multi-line Edit: a text of 400 lines scrolled by keys, by its scroll bar and by EM_LINESCROLL,
// its line messages, CR LF and LF lines kept as given, a read-only edit refusing the editing keys,
// and lines longer than the control wrapped at blanks.
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>

#include "commctrl_fixture.h"

using namespace cc_test;

namespace {

class MultiLineEditTest : public CcTest {
protected:
    HWND edit(DWORD style, int w, int h, const std::string& text = "") {
        HWND e = child("Edit", WS_VSCROLL | ES_MULTILINE | style, 7, 10, 10, w, h);
        SendMessage(e, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
        SetWindowText(e, text.c_str());
        driver_.pump();
        return e;
    }
    static LRESULT msg(HWND e, UINT m, WPARAM w = 0, LPARAM l = 0) { return SendMessage(e, m, w, l); }
    static int first(HWND e) { return static_cast<int>(msg(e, EM_GETFIRSTVISIBLELINE)); }
    static int caret_line(HWND e) { return static_cast<int>(msg(e, EM_LINEFROMCHAR, static_cast<WPARAM>(-1))); }
    static std::pair<int, int> sel(HWND e) {
        DWORD a = 0, b = 0;
        msg(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        return {static_cast<int>(a), static_cast<int>(b)};
    }
    static std::string line(HWND e, int i) {
        char buf[512] = {};
        const WORD size = sizeof buf - 1;
        std::memcpy(buf, &size, sizeof size);
        const auto n = msg(e, EM_GETLINE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
        return std::string(buf, static_cast<size_t>(n));
    }
    static std::string whole_text(HWND e) {
        std::string s(static_cast<size_t>(GetWindowTextLength(e)) + 1, '\0');
        s.resize(static_cast<size_t>(GetWindowText(e, s.data(), static_cast<int>(s.size()))));
        return s;
    }
    static int line_height(HWND e) {
        const int second = static_cast<int>(msg(e, EM_LINEINDEX, 1));
        return static_cast<short>(HIWORD(msg(e, EM_POSFROMCHAR, static_cast<WPARAM>(second)))) -
               static_cast<short>(HIWORD(msg(e, EM_POSFROMCHAR, 0)));
    }
    static SCROLLINFO bar(HWND e) {
        SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
        EXPECT_TRUE(GetScrollInfo(e, SB_VERT, &si));
        return si;
    }
    static int text_width(HWND e, const std::string& s) {
        HDC dc = GetDC(e);
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SIZE sz{};
        GetTextExtentPoint32(dc, s.data(), static_cast<int>(s.size()), &sz);
        SelectObject(dc, old);
        ReleaseDC(e, dc);
        return sz.cx;
    }
    void keys(std::initializer_list<UINT> vks, bool ctrl = false) {
        if (ctrl) driver_.key_down(VK_CONTROL);
        for (UINT vk : vks) driver_.press(vk);
        if (ctrl) driver_.key_up(VK_CONTROL);
        driver_.pump();
    }
};

// "Line 000" .. "Line 399", CR LF between them: 10 characters a line, 3998 in all.
std::string four_hundred_lines() {
    std::string s;
    for (int i = 0; i < 400; ++i) {
        char b[16];
        std::snprintf(b, sizeof b, "Line %03d", i);
        if (i) s += "\r\n";
        s += b;
    }
    return s;
}

TEST_F(MultiLineEditTest, FourHundredLinesScrollByKeysBarAndLineScroll) {
    HWND e = edit(ES_AUTOVSCROLL, 300, 160, four_hundred_lines());
    EXPECT_EQ(msg(e, EM_GETLINECOUNT), 400);
    EXPECT_EQ(whole_text(e), four_hundred_lines());
    EXPECT_EQ(msg(e, EM_LINEINDEX, 10), 100);
    EXPECT_EQ(msg(e, EM_LINEINDEX, 399), 3990);
    EXPECT_EQ(msg(e, EM_LINEINDEX, 400), -1);
    EXPECT_EQ(msg(e, EM_LINELENGTH, 105), 8);
    EXPECT_EQ(line(e, 123), "Line 123");
    RECT c;
    GetClientRect(e, &c);
    const int lh = line_height(e);
    ASSERT_GT(lh, 0);
    const int page = c.bottom / lh;
    ASSERT_GT(page, 2);
    SCROLLINFO si = bar(e);
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 399);
    EXPECT_EQ(si.nPage, static_cast<UINT>(page));
    EXPECT_EQ(si.nPos, 0);

    SetFocus(e);
    driver_.pump();
    keys({VK_NEXT});
    EXPECT_EQ(first(e), page);
    EXPECT_EQ(caret_line(e), page);
    EXPECT_EQ(bar(e).nPos, page);
    keys({VK_DOWN, VK_DOWN});
    EXPECT_EQ(caret_line(e), page + 2);
    EXPECT_EQ(first(e), page);  // still in view: the view stays
    keys({VK_PRIOR});
    EXPECT_EQ(first(e), 0);
    EXPECT_EQ(caret_line(e), 2);

    keys({VK_END}, true);
    EXPECT_EQ(first(e), 400 - page);
    EXPECT_EQ(sel(e), std::make_pair(3998, 3998));
    EXPECT_EQ(bar(e).nPos, 400 - page);
    keys({VK_HOME}, true);
    EXPECT_EQ(first(e), 0);
    EXPECT_EQ(sel(e), std::make_pair(0, 0));

    // The bar's track below the thumb pages down, its down arrow a line.
    const int cx = GetSystemMetrics(SM_CXVSCROLL);
    driver_.click(e, POINT{c.right + cx / 2, c.bottom - cx - 3});
    driver_.pump();
    EXPECT_EQ(first(e), page);
    EXPECT_EQ(bar(e).nPos, page);
    driver_.click(e, POINT{c.right + cx / 2, c.bottom - cx / 2});
    driver_.pump();
    EXPECT_EQ(first(e), page + 1);
    // Scrolling moves the view, not the caret.
    EXPECT_EQ(sel(e), std::make_pair(0, 0));
    const auto notes = parent_log().lines;
    EXPECT_NE(std::find(notes.begin(), notes.end(), "WM_COMMAND 7 " + std::to_string(EN_VSCROLL)), notes.end());

    EXPECT_EQ(msg(e, EM_LINESCROLL, 0, 5), TRUE);
    EXPECT_EQ(first(e), page + 6);
    msg(e, EM_LINESCROLL, 0, -1000);
    EXPECT_EQ(first(e), 0);
    msg(e, EM_LINESCROLL, 0, 1000);
    EXPECT_EQ(first(e), 400 - page);
    EXPECT_EQ(bar(e).nPos, 400 - page);

    // EM_SCROLLCARET brings the caret's line back; EM_SETSEL alone does not scroll.
    msg(e, EM_SETSEL, 2000, 2000);
    EXPECT_EQ(first(e), 400 - page);
    msg(e, EM_SCROLLCARET);
    EXPECT_EQ(first(e), 200);
    EXPECT_EQ(caret_line(e), 200);
    EXPECT_EQ(rwd::ui::testing::UiDriver::dump(e).find("multiline lines=400 first=200") != std::string::npos, true)
        << rwd::ui::testing::UiDriver::dump(e);
}

TEST_F(MultiLineEditTest, CrLfAndLfLinesAreKeptAsGiven) {
    const std::string text = "one\r\ntwo\nthree\r\n\nfive";
    HWND e = edit(0, 300, 100, text);
    EXPECT_EQ(whole_text(e), text);
    EXPECT_EQ(msg(e, EM_GETLINECOUNT), 5);
    struct Case {
        int line, index, length;
        const char* shown;
    } cases[] = {{0, 0, 3, "one"}, {1, 5, 3, "two"}, {2, 9, 5, "three"}, {3, 16, 0, ""}, {4, 17, 4, "five"}};
    for (const Case& c : cases) {
        EXPECT_EQ(msg(e, EM_LINEINDEX, static_cast<WPARAM>(c.line)), c.index) << c.line;
        EXPECT_EQ(msg(e, EM_LINELENGTH, static_cast<WPARAM>(c.index)), c.length) << c.line;
        EXPECT_EQ(line(e, c.line), c.shown);
        EXPECT_EQ(msg(e, EM_LINEFROMCHAR, static_cast<WPARAM>(c.index)), c.line);
    }
    // The caret steps over a CR LF as one, over an LF alone.
    SetFocus(e);
    msg(e, EM_SETSEL, 3, 3);
    keys({VK_RIGHT});
    EXPECT_EQ(sel(e).first, 5);
    keys({VK_LEFT});
    EXPECT_EQ(sel(e).first, 3);
    msg(e, EM_SETSEL, 8, 8);
    keys({VK_RIGHT});
    EXPECT_EQ(sel(e).first, 9);
    // A position between CR and LF is taken as the CR's.
    msg(e, EM_SETSEL, 4, 4);
    EXPECT_EQ(sel(e).first, 3);
    // A text ending in a line break has an empty last line.
    SetWindowText(e, "a\r\nb\r\n");
    EXPECT_EQ(msg(e, EM_GETLINECOUNT), 3);
    SetWindowText(e, "");
    EXPECT_EQ(msg(e, EM_GETLINECOUNT), 1);
}

TEST_F(MultiLineEditTest, ReadOnlyRefusesTheEditingKeysAndMovesTheCaret) {
    const std::string text = "first line\r\nsecond line";
    HWND e = edit(ES_READONLY, 300, 100, text);
    SetFocus(e);
    driver_.pump();
    driver_.take_service_log();
    msg(e, EM_SETSEL, 2, 2);
    driver_.type("xy");
    keys({VK_BACK, VK_DELETE, VK_RETURN});
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    SetClipboardData(CF_TEXT, const_cast<char*>("pasted"));
    CloseClipboard();
    keys({'V', 'X', 'Z'}, true);
    EXPECT_EQ(whole_text(e), text);
    EXPECT_EQ(msg(e, EM_GETMODIFY), 0);
    EXPECT_GE(driver_.take_service_log().beeps.size(), 6u);
    // Moving and copying still work.
    keys({VK_DOWN});
    EXPECT_EQ(caret_line(e), 1);
    msg(e, EM_SETSEL, 14, 14);
    driver_.key_down(VK_SHIFT);
    keys({VK_END});
    driver_.key_up(VK_SHIFT);
    EXPECT_EQ(sel(e), std::make_pair(14, 23));
    keys({'C'}, true);
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_STREQ(static_cast<const char*>(GetClipboardData(CF_TEXT)), "cond line");
    CloseClipboard();

    // Without ES_READONLY the same keys edit, Enter makes a CR LF line.
    msg(e, EM_SETREADONLY, FALSE);
    msg(e, EM_SETSEL, 5, 5);
    msg(e, WM_CHAR, '\r');
    EXPECT_EQ(whole_text(e), "first\r\n line\r\nsecond line");
    EXPECT_EQ(msg(e, EM_GETLINECOUNT), 3);
    keys({VK_BACK});
    EXPECT_EQ(whole_text(e), text);
}

TEST_F(MultiLineEditTest, LongLinesWrapAtBlanksAndLongWordsBetweenCharacters) {
    HWND probe = edit(0, 100, 50);
    int widest = 0;
    for (const char* pair : {"aaaa bbbb", "bbbb cccc", "cccc dddd", "dddd eeee"}) widest = std::max(widest, text_width(probe, pair));
    DestroyWindow(probe);
    const int scroll_cx = GetSystemMetrics(SM_CXVSCROLL);
    // Room for two of the words and a little, not for a third: the window is the text, the margins
    // (2 pixels each side) and the bar.
    const int width = widest + 4 + 2 + scroll_cx;
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"aaaa bbbb cccc dddd", {"aaaa bbbb", "cccc dddd"}},
        {"aaaa bbbb    cccc", {"aaaa bbbb", "cccc"}},       // the blanks at the wrap hang off the line
        {"aaaa\r\nbbbb cccc dddd eeee", {"aaaa", "bbbb cccc", "dddd eeee"}},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {}},    // one word wider than the control
    };
    for (const Case& c : cases) {
        HWND e = edit(0, width, 100, c.text);
        const int n = static_cast<int>(msg(e, EM_GETLINECOUNT));
        std::vector<std::string> got;
        for (int i = 0; i < n; ++i) got.push_back(line(e, i));
        RECT rc;
        GetClientRect(e, &rc);
        for (int i = 0; i < n; ++i) EXPECT_LE(text_width(e, got[static_cast<size_t>(i)]) + 4, rc.right) << c.text << " line " << i;
        if (!c.lines.empty()) {
            EXPECT_EQ(got, c.lines) << c.text;
        } else {
            EXPECT_GT(n, 2);
            EXPECT_EQ(std::accumulate(got.begin(), got.end(), std::string()), c.text);
        }
        // The text itself is not changed by the wrap.
        EXPECT_EQ(whole_text(e), c.text);
        DestroyWindow(e);
    }
    // A picture of a wrapped read-only text with a selection.
    HWND e = edit(ES_READONLY, 220, 120,
                  "The quick brown fox jumps over the lazy dog.\r\nA second paragraph that is long enough to wrap "
                  "onto a few lines of this narrow control.\nAnd an LF line.");
    SetFocus(e);
    msg(e, EM_SETSEL, 4, 15);
    driver_.pump();
    EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, "ui_edit_multiline").empty());
}

// At widths that end lines at every place in a run of characters, each shown line fits and holds as
// many words as fit: the next line's first word would not have fitted after it.
TEST_F(MultiLineEditTest, EachWrappedLineHoldsTheWordsThatFit) {
    const std::string text =
        "Section 12. The licensee may use the software on the servers named in the order, and on no "
        "others; a copy kept for backup is no use of it. Wrapping continues at each blank that fits.";
    for (int width = 100; width <= 300; width += 7) {  // every word fits a line
        SCOPED_TRACE(width);
        HWND e = edit(0, width, 100, text);
        RECT rc;
        GetClientRect(e, &rc);
        const int n = static_cast<int>(msg(e, EM_GETLINECOUNT));
        ASSERT_GT(n, 1);
        std::string joined;
        for (int i = 0; i < n; ++i) {
            const std::string l = line(e, i);
            const bool one_word = l.find(' ') == std::string::npos;
            if (!one_word) {
                EXPECT_LE(text_width(e, l) + 4, rc.right) << l;
            }
            if (i + 1 < n) {
                const std::string next = line(e, i + 1);
                EXPECT_GT(text_width(e, l + " " + next.substr(0, next.find(' '))) + 4, rc.right) << l << " | " << next;
            }
            joined += (i ? " " : "") + l;
        }
        EXPECT_EQ(joined, text);
        DestroyWindow(e);
    }
}

// Over texts of words of every length up to 13, a few wider than the control, between runs of
// blanks and tabs, at many widths: the shown lines are those of a plain wrap that adds one character
// at a time while it fits (one at least), moves a word that does not fit down whole after the last
// blank (its blanks hang off the line above), and breaks a word wider than the line between characters.
TEST_F(MultiLineEditTest, WrappedLinesAreThoseOfAPlainWrap) {
    std::mt19937 random(64);
    const char* const gaps[] = {" ", " ", " ", "  ", "\t", " \t ", "   "};
    std::string text;
    while (text.size() < 1500) {
        const int pick = static_cast<int>(random() % 40);
        const size_t length = pick == 0 ? 31 : 1 + static_cast<size_t>(pick) % 13;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + random() % 26);
        text += random() % 17 == 0 ? "\n" : gaps[random() % std::size(gaps)];
    }
    HWND probe = edit(0, 100, 50);
    int advance[128] = {};
    for (int c = 1; c < 128; ++c) advance[c] = text_width(probe, std::string(1, static_cast<char>(c)));
    DestroyWindow(probe);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (int width = 60; width <= 280; width += 11) {
        SCOPED_TRACE(width);
        HWND e = edit(0, width, 100, text);
        RECT rc;
        GetClientRect(e, &rc);
        const int avail = rc.right - 4;
        std::vector<std::string> expected;
        for (size_t ls = 0;;) {
            const size_t lf = text.find('\n', ls);
            const size_t le = lf == std::string::npos ? text.size() : lf;
            size_t pos = ls;
            bool ended = false;
            while (pos < le) {
                size_t brk = pos;
                for (int x = 0; brk < le && (brk == pos || x + advance[static_cast<int>(text[brk])] <= avail); ++brk)
                    x += advance[static_cast<int>(text[brk])];
                if (brk >= le) break;
                size_t end = brk, next = brk;
                if (blank(text[brk])) {
                    while (next < le && blank(text[next])) ++next;
                } else {
                    size_t b = brk;
                    while (b > pos && !blank(text[b - 1])) --b;
                    if (b > pos) end = next = b;
                }
                while (end > pos && blank(text[end - 1])) --end;
                expected.push_back(text.substr(pos, end - pos));
                if (next >= le) {
                    ended = true;
                    break;
                }
                pos = next;
            }
            if (!ended) expected.push_back(text.substr(pos, le - pos));
            if (lf == std::string::npos) break;
            ls = lf + 1;
        }
        std::vector<std::string> got;
        for (int i = 0, n = static_cast<int>(msg(e, EM_GETLINECOUNT)); i < n; ++i) got.push_back(line(e, i));
        EXPECT_EQ(got, expected);
        DestroyWindow(e);
    }
}

// Long lines (ES_AUTOHSCROLL or WS_HSCROLL) scroll across: the caret kept in view as it moves and as
// text is typed at the end of a line, and with WS_HSCROLL the window's horizontal bar, whose arrow
// scrolls a line.
TEST_F(MultiLineEditTest, LongLinesScrollAcrossToTheCaretAndByTheBar) {
    const std::string long_line = "Orvik Corporation, Baseboard Temperature Probe 2 reads 41 degrees";
    struct Kind {
        const char* what;
        DWORD style;
    } kinds[] = {{"ES_AUTOHSCROLL", ES_AUTOHSCROLL}, {"WS_HSCROLL", WS_HSCROLL}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        HWND e = edit(k.style, 160, 80, "Short\r\n" + long_line);
        ASSERT_EQ(msg(e, EM_GETLINECOUNT), 2) << "long lines are not wrapped";
        EXPECT_EQ((GetWindowLongPtr(e, GWL_STYLE) & WS_HSCROLL) != 0, (k.style & WS_HSCROLL) != 0);
        RECT c;
        GetClientRect(e, &c);
        auto x_of = [&](int ch) { return static_cast<int>(static_cast<short>(LOWORD(msg(e, EM_POSFROMCHAR, static_cast<WPARAM>(ch))))); };
        const int line_start = static_cast<int>(msg(e, EM_LINEINDEX, 1));
        const int line_end = line_start + static_cast<int>(long_line.size());
        SetFocus(e);
        msg(e, EM_SETSEL, 0, 0);
        driver_.press(VK_DOWN);
        driver_.press(VK_END);
        driver_.pump();
        EXPECT_EQ(sel(e), std::make_pair(line_end, line_end));
        EXPECT_GT(x_of(line_end), c.right / 2) << "the caret near the right edge";
        EXPECT_LT(x_of(line_end), c.right);
        EXPECT_LT(x_of(line_start), 0) << "the line's start scrolled off";
        driver_.type("!");
        driver_.pump();
        EXPECT_LT(x_of(line_end + 1), c.right) << "typing at the end keeps the caret in view";
        EXPECT_FALSE(rwd::ui::testing::UiDriver::snapshot(parent_, std::string("edit_long_line_") + (k.style & WS_HSCROLL ? "bar" : "auto")).empty());
        driver_.press(VK_HOME);
        driver_.pump();
        EXPECT_EQ(x_of(line_start), 2) << "back to the margin";
        if (k.style & WS_HSCROLL) {
            SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
            ASSERT_TRUE(GetScrollInfo(e, SB_HORZ, &si));
            EXPECT_EQ(si.nPage, static_cast<UINT>(c.right));
            EXPECT_GT(si.nMax + 1, c.right);
            const int cy = GetSystemMetrics(SM_CYHSCROLL);
            ASSERT_TRUE(driver_.click(e, POINT{c.right - 3, c.bottom + cy / 2}));
            driver_.pump();
            const int moved = 2 - x_of(line_start);
            EXPECT_GT(moved, 0) << "the right arrow: a line";
            EXPECT_LT(moved, 20);
            EXPECT_EQ(GetScrollPos(e, SB_HORZ), moved);
        }
        DestroyWindow(e);
    }
}

}  // namespace
