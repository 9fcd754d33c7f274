// The built-in Edit class with ES_MULTILINE: the whole text kept as given (lines end at CR LF or at
// a lone LF), word wrap at blanks for a line wider than the control (unless ES_AUTOHSCROLL or
// WS_HSCROLL ask for long lines, which then scroll across: the caret kept in view, and with
// WS_HSCROLL the window's horizontal bar), the first visible line and the window's vertical scroll bar,
// the caret and the selection by keys and mouse, and the EM_ line messages.
//
// Positions seen from outside (EM_GETSEL, EM_SETSEL, EM_LINEINDEX ...) count characters, CR and LF
// one each, as the single-line edit counts; inside, positions are byte offsets that always fall
// on a character's first byte and never between the CR and the LF of a line break.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../gdi_internal.h"
#include "common.h"
#include "controls_internal.h"
#include "edit_shared.h"
#include "ui/caret.h"
#include "ui/controls/edit.h"
#include "ui/scrollbar.h"

namespace rwd::ui::detail {

namespace {

constexpr int kStateSlot = sizeof(LONG_PTR);  // the second pointer of the class's extra bytes
using edit_shared::announce_change;
using edit_shared::can_change;
using edit_shared::keep_text;
using edit_shared::kMaxLimit;
constexpr int kMargin = 2;  // pixels between the client's left and right edges and the text

// One line as shown: the bytes [start, end) are drawn; the line after it begins at next (after
// the line break, or after the blanks a wrap left hanging).
struct Line {
    size_t start, end, next;
};

struct MultiEdit {
    std::string text;
    size_t anchor = 0, caret = 0;
    bool ascii = true;  // every byte below 0x80: characters are bytes
    int limit = kMaxLimit;
    bool modified = false;
    std::vector<Line> lines;
    int top = 0;           // the first visible line
    int goal_x = -1;       // the x that Up, Down, PgUp and PgDn keep (-1: the caret's own)
    HFONT font = nullptr;
    bool captured = false;
    bool has_vbar = false;  // made with WS_VSCROLL
    bool has_hbar = false;  // made with WS_HSCROLL
    int left = 0;           // long lines: the pixels scrolled off to the left
    int widest = 0;         // long lines: the widest line's width in pixels
    bool has_undo = false;
    std::string undo_text;
    size_t undo_anchor = 0, undo_caret = 0;
    // Advances of the characters met, for the font they were measured in.
    std::array<int, 128> ascii_width{};
    std::map<std::string, int, std::less<>> other_width;
    int line_height = 0;
    bool measured = false;
};

MultiEdit* multi_of(HWND h) { return reinterpret_cast<MultiEdit*>(GetWindowLongPtr(h, kStateSlot)); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
size_t sel_start(const MultiEdit& e) { return std::min(e.anchor, e.caret); }
size_t sel_end(const MultiEdit& e) { return std::max(e.anchor, e.caret); }
bool shift_down() { return GetKeyState(VK_SHIFT) < 0; }
bool ctrl_down() { return GetKeyState(VK_CONTROL) < 0; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_break(char c) { return c == '\r' || c == '\n'; }
bool wraps(HWND h) { return !(style_of(h) & (ES_AUTOHSCROLL | WS_HSCROLL)); }

bool all_ascii(const std::string& s) {
    // Eight bytes at a time: their high bits or-ed together.
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, sizeof word);
        bits |= word;
    }
    for (; i < s.size(); ++i) bits |= static_cast<unsigned char>(s[i]);
    return (bits & 0x8080808080808080ull) == 0;
}

// The byte after the character at i.
size_t next_char(const std::string& s, size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

size_t prev_char(const std::string& s, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// Characters <-> bytes.
int chars_of(const MultiEdit& e, size_t byte) {
    byte = std::min(byte, e.text.size());
    return e.ascii ? static_cast<int>(byte) : utf8_length(std::string_view(e.text).substr(0, byte));
}

// A byte position from a character count, moved off the LF of a CR LF pair.
size_t byte_of(const MultiEdit& e, int chars) {
    size_t b = chars <= 0 ? 0 : e.ascii ? std::min(static_cast<size_t>(chars), e.text.size()) : utf8_offset(e.text, chars);
    if (b > 0 && b < e.text.size() && e.text[b] == '\n' && e.text[b - 1] == '\r') --b;
    return b;
}

// The font's advances, measured once per character on the control's DC.
class Widths {
public:
    explicit Widths(HWND h) : h_(h), e_(*multi_of(h)), dc_(GetDC(h)) {
        old_ = SelectObject(dc_, e_.font ? static_cast<HGDIOBJ>(e_.font) : GetStockObject(SYSTEM_FONT));
        if (!e_.measured) {
            e_.ascii_width.fill(-1);
            e_.other_width.clear();
            TEXTMETRIC tm{};
            GetTextMetrics(dc_, &tm);
            e_.line_height = std::max(1, static_cast<int>(tm.tmHeight));
            e_.measured = true;
        }
    }
    ~Widths() {
        SelectObject(dc_, old_);
        ReleaseDC(h_, dc_);
    }
    Widths(const Widths&) = delete;
    Widths& operator=(const Widths&) = delete;

    // Every ASCII advance (measured once per font).
    const std::array<int, 128>& ascii_table() {
        for (int c = 0; c < 128; ++c)
            if (e_.ascii_width[static_cast<size_t>(c)] < 0) ascii(static_cast<char>(c));
        return e_.ascii_width;
    }
    // The advance of an ASCII character.
    int ascii(char ch) {
        int& w = e_.ascii_width[static_cast<unsigned char>(ch) & 0x7F];
        if (w < 0) w = measure(&ch, 1);
        return w;
    }
    // The advance of the character at byte i of s.
    int of(const std::string& s, size_t i) {
        if (static_cast<unsigned char>(s[i]) < 0x80) return ascii(s[i]);
        const size_t j = next_char(s, i);
        const std::string_view key(s.data() + i, j - i);
        auto it = e_.other_width.find(key);
        if (it == e_.other_width.end()) it = e_.other_width.emplace(std::string(key), measure(key.data(), static_cast<int>(key.size()))).first;
        return it->second;
    }
    int span(const std::string& s, size_t a, size_t b) {
        int w = 0;
        for (size_t i = a; i < b; i = next_char(s, i)) w += of(s, i);
        return w;
    }

private:
    int measure(const char* p, int n) {
        if (is_break(*p)) return 0;
        SIZE sz{};
        GetTextExtentPoint32(dc_, p, n, &sz);
        return sz.cx;
    }
    HWND h_;
    MultiEdit& e_;
    HDC dc_;
    HGDIOBJ old_;
};

RECT client_of(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    return rc;
}

int wrap_width(HWND h) { return std::max(1, static_cast<int>(client_of(h).right) - 2 * kMargin); }

// Whole lines that fit the client area (at least one).
int visible_lines(HWND h, const MultiEdit& e) {
    return std::max(1, static_cast<int>(client_of(h).bottom) / std::max(1, e.line_height));
}

int max_top(HWND h, const MultiEdit& e) {
    return std::max(0, static_cast<int>(e.lines.size()) - visible_lines(h, e));
}

// The bytes of v (in memory order) that are zero: 0x80 in each, nothing elsewhere.
uint64_t zero_bytes(uint64_t v) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// The position after the last blank among the bytes [from, to); from when there is none. Eight
// bytes at a time from the end.
size_t after_last_blank(const std::string& s, size_t from, size_t to) {
    static_assert(std::endian::native == std::endian::little, "the last byte in memory is the highest");
    for (; to - from >= 8; to -= 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + to - 8, sizeof word);
        const uint64_t blanks = zero_bytes(word ^ 0x2020202020202020ull) | zero_bytes(word ^ 0x0909090909090909ull);
        if (blanks) return to - 8 + static_cast<size_t>(63 - std::countl_zero(blanks)) / 8 + 1;
    }
    while (to > from && !is_blank(s[to - 1])) --to;
    return to;
}

// Breaks the text into shown lines: at every line break, and where a line is wider than the
// control after the last blank that fits (the blanks stay hanging at the end of the upper line),
// or between characters for a word wider than the control.
void layout(HWND h) {
    MultiEdit& e = *multi_of(h);
    Widths w(h);
    const std::string& s = e.text;
    const bool wrap = wraps(h);
    const int avail = wrap_width(h);
    e.lines.clear();
    size_t breaks = 0;  // a shown line at least per line break: room for them at once
    for (size_t at = s.find('\n'); at != std::string::npos; at = s.find('\n', at + 1)) ++breaks;
    e.lines.reserve(breaks + 1);
    e.widest = 0;
    const std::array<int, 128>* table = nullptr;  // the ASCII advances, asked for when first needed
    bool by_runs = false;                          // no advance is negative: runs of 8 sum before they are tried
    size_t ls = 0;
    for (;;) {
        const size_t lf = s.find('\n', ls);
        const bool broken = lf != std::string::npos;
        const size_t after = broken ? lf + 1 : s.size();
        size_t le = broken ? lf : s.size();
        if (broken && le > ls && s[le - 1] == '\r') --le;
        size_t pos = ls;
        bool ended = false;
        while (wrap && pos < le) {
            int x = 0;
            size_t brk = pos;
            if (e.ascii) {  // a byte a character: the advances straight from the table
                if (!table) {
                    table = &w.ascii_table();
                    by_runs = std::all_of(table->begin(), table->end(), [](int a) { return a >= 0; });
                }
                // Eight characters at once while all eight fit: then no break falls among them.
                while (by_runs && le - brk >= 8) {
                    int run = 0;
                    for (size_t k = 0; k < 8; ++k) run += (*table)[static_cast<unsigned char>(s[brk + k])];
                    if (x + run > avail) break;
                    x += run;
                    brk += 8;
                }
                if (by_runs && le - brk >= 8) {
                    // Eight are more than fit: those that do counted without a branch a character
                    // (the advances add up, so the sums that fit come first).
                    const int room = avail - x;
                    int sum = 0;
                    size_t fit = 0;
                    for (size_t k = 0; k < 8; ++k) {
                        sum += (*table)[static_cast<unsigned char>(s[brk + k])];
                        fit += sum <= room ? 1 : 0;
                    }
                    brk += fit == 0 && brk == pos ? 1 : fit;  // a line holds one character at least
                } else {
                    while (brk < le) {
                        const int cw = (*table)[static_cast<unsigned char>(s[brk])];
                        if (x + cw > avail && brk > pos) break;
                        x += cw;
                        ++brk;
                    }
                }
            } else {
                while (brk < le) {
                    const int cw = w.of(s, brk);
                    if (x + cw > avail && brk > pos) break;
                    x += cw;
                    brk = next_char(s, brk);
                }
            }
            if (brk >= le) break;  // the rest fits
            size_t end = brk, next = brk;
            if (is_blank(s[brk])) {  // the blanks after a word that fits hang off the line
                while (next < le && is_blank(s[next])) ++next;
            } else {
                const size_t blank = after_last_blank(s, pos, brk);
                if (blank > pos) end = next = blank;  // the word moves down whole
                // else a word wider than the control, broken between characters
            }
            while (end > pos && is_blank(s[end - 1])) --end;
            if (next >= le) {  // only blanks were left: this line ends the text's line
                e.lines.push_back({pos, end, after});
                ended = true;
                break;
            }
            e.lines.push_back({pos, end, next});
            pos = next;
        }
        if (!ended) e.lines.push_back({pos, le, after});
        if (!wrap) e.widest = std::max(e.widest, w.span(s, pos, le));
        if (!broken) break;
        if (after >= s.size()) {  // a break at the very end: an empty last line
            e.lines.push_back({s.size(), s.size(), s.size()});
            break;
        }
        ls = after;
    }
}

// The line a byte position is on (a position at a wrap belongs to the line it begins).
int line_of(const MultiEdit& e, size_t pos) {
    auto it = std::upper_bound(e.lines.begin(), e.lines.end(), pos, [](size_t p, const Line& l) { return p < l.start; });
    return std::max(0, static_cast<int>(it - e.lines.begin()) - 1);
}

// The last position on a line that the caret may take.
size_t line_last(const MultiEdit& e, int i) { return e.lines[static_cast<size_t>(i)].end; }

// The position on line i nearest to x (client x, before the margin).
size_t pos_at_x(HWND h, int i, int x) {
    MultiEdit& e = *multi_of(h);
    Widths w(h);
    const Line& l = e.lines[static_cast<size_t>(i)];
    const size_t last = line_last(e, i);
    int at = kMargin - e.left;
    size_t p = l.start;
    while (p < last) {
        const int cw = w.of(e.text, p);
        if (x < at + cw / 2 + (cw & 1)) break;
        at += cw;
        p = next_char(e.text, p);
    }
    return p;
}

POINT point_of_pos(HWND h, size_t pos) {
    MultiEdit& e = *multi_of(h);
    Widths w(h);
    const int i = line_of(e, pos);
    const Line& l = e.lines[static_cast<size_t>(i)];
    return POINT{kMargin - e.left + w.span(e.text, l.start, pos), (i - e.top) * e.line_height};
}

// Long lines: the widest with both margins and the caret, and the client's width.
int content_width(const MultiEdit& e) { return e.widest + 2 * kMargin + 1; }
int across_page(HWND h) { return std::max(1, static_cast<int>(client_of(h).right)); }

void sync_bar(HWND h) {
    MultiEdit& e = *multi_of(h);
    if (e.has_hbar) {
        SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, content_width(e) - 1,
                      static_cast<UINT>(across_page(h)), e.left, 0};
        SetScrollInfo(h, SB_HORZ, &si, TRUE);
    }
    if (!e.has_vbar) return;
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0,
                  std::max(0, static_cast<int>(e.lines.size()) - 1), static_cast<UINT>(visible_lines(h, e)), e.top, 0};
    SetScrollInfo(h, SB_VERT, &si, TRUE);
}

void place_caret(HWND h) {
    if (GetFocus() != h) return;
    const POINT p = point_of_pos(h, multi_of(h)->caret);
    SetCaretPos(p.x, p.y);
}

// A scroll position (the first visible line, or the pixels scrolled across) moved to `to`, clamped
// to 0 .. most, the bars and the caret after it; how far it actually moved.
int move_view(HWND h, int& at, int to, int most) {
    to = std::clamp(to, 0, std::max(0, most));
    const int moved = to - at;
    if (moved != 0) {
        at = to;
        InvalidateRect(h, nullptr, TRUE);
    }
    sync_bar(h);
    place_caret(h);
    return moved;
}

// The first visible line moved (clamped); the lines it actually moved by.
int scroll_to(HWND h, int top) {
    MultiEdit& e = *multi_of(h);
    return move_view(h, e.top, top, max_top(h, e));
}

// Long lines: the horizontal position moved (clamped); the pixels it moved by.
int scroll_across_to(HWND h, int left) {
    MultiEdit& e = *multi_of(h);
    if (wraps(h)) return 0;
    return move_view(h, e.left, left, content_width(e) - across_page(h));
}

// Long lines: as little scrolling across as shows the caret between the margins.
void caret_across_into_view(HWND h) {
    MultiEdit& e = *multi_of(h);
    if (wraps(h)) return;
    const int x = point_of_pos(h, e.caret).x, width = across_page(h);
    if (x < kMargin) scroll_across_to(h, e.left + x - kMargin);
    else if (x > width - kMargin - 1) scroll_across_to(h, e.left + x - (width - kMargin - 1));
}

void scroll_caret_into_view(HWND h) {
    MultiEdit& e = *multi_of(h);
    caret_across_into_view(h);
    const int i = line_of(e, e.caret);
    const int page = visible_lines(h, e);
    if (i < e.top) scroll_to(h, i);
    else if (i >= e.top + page) scroll_to(h, i - page + 1);
    else place_caret(h);
}

// The whole state after a change of the text or the size.
void relayout(HWND h) {
    MultiEdit& e = *multi_of(h);
    layout(h);
    e.top = std::clamp(e.top, 0, max_top(h, e));
    e.left = wraps(h) ? 0 : std::clamp(e.left, 0, std::max(0, content_width(e) - across_page(h)));
    sync_bar(h);
    InvalidateRect(h, nullptr, TRUE);
    place_caret(h);
}

void set_sel(HWND h, size_t anchor, size_t caret, bool keep_goal = false) {
    MultiEdit& e = *multi_of(h);
    e.anchor = std::min(anchor, e.text.size());
    e.caret = std::min(caret, e.text.size());
    if (!keep_goal) e.goal_x = -1;
    InvalidateRect(h, nullptr, TRUE);
    place_caret(h);
}

// Replaces the selection with ins (its line feeds as CR LF when typed); cut at the limit.
bool replace_selection(HWND h, std::string ins, bool limit_applies, bool undoable = true) {
    MultiEdit& e = *multi_of(h);
    const size_t a = sel_start(e), b = sel_end(e);
    if (limit_applies) {
        const int kept = utf8_length(e.text) - utf8_length(std::string_view(e.text).substr(a, b - a));
        const int fits = std::max(0, e.limit - kept);
        if (utf8_length(ins) > fits) {
            ins.resize(utf8_offset(ins, fits));
            notify_parent(h, EN_MAXTEXT);
            if (!IsWindow(h)) return false;
        }
    }
    if (ins.empty() && a == b) return false;
    if (undoable) {
        e.has_undo = true;
        e.undo_text = e.text;
        e.undo_anchor = e.anchor;
        e.undo_caret = e.caret;
    }
    e.text.replace(a, b - a, ins);
    e.ascii = e.ascii && all_ascii(ins);
    e.anchor = e.caret = a + ins.size();
    e.modified = true;
    e.goal_x = -1;
    keep_text(h, e.text);
    relayout(h);
    scroll_caret_into_view(h);
    announce_change(h);
    return true;
}

// What a paste or typing puts in: a lone LF or CR becomes CR LF.
std::string as_lines(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r') {
            out += "\r\n";
            if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
        } else if (in[i] == '\n') {
            out += "\r\n";
        } else {
            out += in[i];
        }
    }
    return out;
}

// One step right or left, a CR LF pair taken as one.
size_t step_right(const MultiEdit& e, size_t p) {
    if (p + 1 < e.text.size() && e.text[p] == '\r' && e.text[p + 1] == '\n') return p + 2;
    return next_char(e.text, p);
}

size_t step_left(const MultiEdit& e, size_t p) {
    if (p >= 2 && e.text[p - 1] == '\n' && e.text[p - 2] == '\r') return p - 2;
    return prev_char(e.text, p);
}

size_t word_right(const MultiEdit& e, size_t p) {
    const std::string& s = e.text;
    if (p < s.size() && is_break(s[p])) return step_right(e, p);
    while (p < s.size() && !is_blank(s[p]) && !is_break(s[p])) p = next_char(s, p);
    while (p < s.size() && is_blank(s[p])) ++p;
    return p;
}

size_t word_left(const MultiEdit& e, size_t p) {
    const std::string& s = e.text;
    if (p > 0 && is_break(s[p - 1])) return step_left(e, p);
    while (p > 0 && is_blank(s[p - 1])) --p;
    while (p > 0 && !is_blank(s[p - 1]) && !is_break(s[p - 1])) p = prev_char(s, p);
    return p;
}

void move_caret(HWND h, size_t to, bool keep_goal = false) {
    MultiEdit& e = *multi_of(h);
    set_sel(h, shift_down() ? e.anchor : to, to, keep_goal);
    scroll_caret_into_view(h);
}

// Up and Down by `lines`, keeping the x the caret had when the vertical moves began.
void move_lines(HWND h, int lines) {
    MultiEdit& e = *multi_of(h);
    if (e.goal_x < 0) e.goal_x = point_of_pos(h, e.caret).x;
    const int goal = e.goal_x;
    const int i = std::clamp(line_of(e, e.caret) + lines, 0, static_cast<int>(e.lines.size()) - 1);
    move_caret(h, pos_at_x(h, i, goal), true);
    e.goal_x = goal;
}

void copy_selection(HWND h) {
    MultiEdit& e = *multi_of(h);
    if (sel_start(e) == sel_end(e)) return;
    edit_shared::put_clipboard(h, e.text.substr(sel_start(e), sel_end(e) - sel_start(e)));
}

void paste(HWND h) {
    if (!can_change(h)) return;
    std::string text;
    if (!edit_shared::clipboard_text(h, text)) return;
    if (!text.empty()) replace_selection(h, as_lines(text), true);
}

void cut(HWND h) {
    MultiEdit& e = *multi_of(h);
    if (sel_start(e) == sel_end(e) || !can_change(h)) return;
    copy_selection(h);
    replace_selection(h, {}, true);
}

void undo(HWND h) {
    MultiEdit& e = *multi_of(h);
    if (!e.has_undo) return;
    std::swap(e.text, e.undo_text);
    std::swap(e.anchor, e.undo_anchor);
    std::swap(e.caret, e.undo_caret);
    e.ascii = all_ascii(e.text);
    e.modified = true;
    keep_text(h, e.text);
    relayout(h);
    scroll_caret_into_view(h);
    announce_change(h);
}

// The keys; false for those the control leaves to DefWindowProc.
bool key_down(HWND h, WPARAM vk) {
    MultiEdit& e = *multi_of(h);
    const int page = visible_lines(h, e);
    switch (vk) {
        case VK_LEFT:
            if (!shift_down() && e.anchor != e.caret) move_caret(h, sel_start(e));
            else move_caret(h, ctrl_down() ? word_left(e, e.caret) : step_left(e, e.caret));
            break;
        case VK_RIGHT:
            if (!shift_down() && e.anchor != e.caret) move_caret(h, sel_end(e));
            else move_caret(h, ctrl_down() ? word_right(e, e.caret) : step_right(e, e.caret));
            break;
        case VK_UP: move_lines(h, -1); break;
        case VK_DOWN: move_lines(h, 1); break;
        case VK_PRIOR:
        case VK_NEXT: {
            // A page: the view and the caret move together.
            const int by = vk == VK_NEXT ? page : -page;
            scroll_to(h, e.top + by);
            move_lines(h, by);
            break;
        }
        case VK_HOME:
            move_caret(h, ctrl_down() ? 0 : e.lines[static_cast<size_t>(line_of(e, e.caret))].start);
            break;
        case VK_END:
            move_caret(h, ctrl_down() ? e.text.size() : line_last(e, line_of(e, e.caret)));
            break;
        case VK_DELETE:
            if (shift_down()) {
                cut(h);
            } else if (can_change(h)) {
                if (e.anchor == e.caret) {
                    if (e.caret >= e.text.size()) break;
                    e.anchor = step_right(e, e.caret);
                }
                replace_selection(h, {}, true);
            }
            break;
        case VK_INSERT:
            if (shift_down()) paste(h);
            else if (ctrl_down()) copy_selection(h);
            break;
        default: return false;
    }
    return true;
}

void character(HWND h, WPARAM ch) {
    MultiEdit& e = *multi_of(h);
    switch (ch) {
        case 1: set_sel(h, 0, e.text.size()); return;  // Ctrl+A
        case 3: copy_selection(h); return;             // Ctrl+C
        case 0x16: paste(h); return;                   // Ctrl+V
        case 0x18: cut(h); return;                     // Ctrl+X
        case 0x1A:                                     // Ctrl+Z
            if (can_change(h)) undo(h);
            return;
        case 8:  // Backspace
            if (!can_change(h)) return;
            if (e.anchor == e.caret) {
                if (e.caret == 0) return;
                e.anchor = step_left(e, e.caret);
            }
            replace_selection(h, {}, true);
            return;
        case '\r':
        case '\n':  // Enter (a dialog hands it over with ES_WANTRETURN) and Ctrl+Enter
            if (can_change(h)) replace_selection(h, "\r\n", true);
            return;
        default: break;
    }
    if (ch < 0x20 || ch == 0x7F) return;  // Tab, Esc and the other controls: not text
    if (!can_change(h)) return;
    std::string s = utf8_encode(static_cast<unsigned>(ch));
    if (!s.empty()) replace_selection(h, s, true);
}

// The position under a client point (lines above or below the view clamp to the first or last).
size_t pos_at_point(HWND h, POINT p) {
    MultiEdit& e = *multi_of(h);
    const int row = p.y < 0 ? -1 : p.y / std::max(1, e.line_height);
    const int i = std::clamp(e.top + row, 0, static_cast<int>(e.lines.size()) - 1);
    return pos_at_x(h, i, p.x);
}

void paint(HWND h) {
    MultiEdit& e = *multi_of(h);
    const bool focused = GetFocus() == h;
    if (focused) HideCaret(h);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc) {
        const RECT rc = client_of(h);
        const DWORD style = style_of(h);
        const bool disabled = (style & WS_DISABLED) != 0;
        HGDIOBJ old = SelectObject(dc, e.font ? static_cast<HGDIOBJ>(e.font) : GetStockObject(SYSTEM_FONT));
        HBRUSH brush = control_brush(h, dc, (disabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
        if (brush) FillRect(dc, &rc, brush);
        if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        const COLORREF text_colour = GetTextColor(dc);
        SetBkMode(dc, TRANSPARENT);
        Widths w(h);
        const size_t a = sel_start(e), b = sel_end(e);
        const bool show_sel = (focused || (style & ES_NOHIDESEL)) && a < b;
        const int last = std::min(static_cast<int>(e.lines.size()), e.top + visible_lines(h, e) + 1);
        for (int i = e.top; i < last; ++i) {
            const Line& l = e.lines[static_cast<size_t>(i)];
            const int y = (i - e.top) * e.line_height;
            if (y >= rc.bottom) break;
            SetTextColor(dc, text_colour);
            TextOut(dc, kMargin - e.left, y, e.text.data() + l.start, static_cast<int>(l.end - l.start));
            const size_t sa = std::max(a, l.start), sb = std::min(b, l.end);
            if (show_sel && sa < sb) {
                const int xa = kMargin - e.left + w.span(e.text, l.start, sa);
                const int xb = xa + w.span(e.text, sa, sb);
                RECT sel{xa, y, xb, y + e.line_height};
                FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
                SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
                TextOut(dc, xa, y, e.text.data() + sa, static_cast<int>(sb - sa));
            }
        }
        SelectObject(dc, old);
    }
    EndPaint(h, &ps);
    if (focused) ShowCaret(h);
}

// EM_LINELENGTH of -1: the characters of the selection's lines that are not selected.
int unselected_on_lines(const MultiEdit& e) {
    const int la = line_of(e, sel_start(e)), lb = line_of(e, sel_end(e));
    const Line& first = e.lines[static_cast<size_t>(la)];
    const Line& last = e.lines[static_cast<size_t>(lb)];
    return chars_of(e, sel_start(e)) - chars_of(e, first.start) + chars_of(e, last.end) -
           chars_of(e, std::min(sel_end(e), last.end));
}

// WM_HSCROLL (long lines): a line the width of an "x", a page the client's width.
void scroll_across_by_code(HWND h, WPARAM code) {
    MultiEdit& e = *multi_of(h);
    Widths w(h);
    const int line = std::max(1, w.ascii('x')), page = across_page(h);
    switch (LOWORD(code)) {
        case SB_LINELEFT: scroll_across_to(h, e.left - line); break;
        case SB_LINERIGHT: scroll_across_to(h, e.left + line); break;
        case SB_PAGELEFT: scroll_across_to(h, e.left - page); break;
        case SB_PAGERIGHT: scroll_across_to(h, e.left + page); break;
        case SB_LEFT: scroll_across_to(h, 0); break;
        case SB_RIGHT: scroll_across_to(h, content_width(e)); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: scroll_across_to(h, static_cast<short>(HIWORD(code))); break;
        default: break;
    }
}

int scroll_by_code(HWND h, WPARAM code) {
    MultiEdit& e = *multi_of(h);
    const int page = visible_lines(h, e);
    switch (LOWORD(code)) {
        case SB_LINEUP: return scroll_to(h, e.top - 1);
        case SB_LINEDOWN: return scroll_to(h, e.top + 1);
        case SB_PAGEUP: return scroll_to(h, e.top - page);
        case SB_PAGEDOWN: return scroll_to(h, e.top + page);
        case SB_TOP: return scroll_to(h, 0);
        case SB_BOTTOM: return scroll_to(h, max_top(h, e));
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: return scroll_to(h, static_cast<short>(HIWORD(code)));
        default: return 0;
    }
}

}  // namespace

bool is_multiline_edit(HWND h) { return multi_of(h) != nullptr; }

std::string multiline_edit_inspect(HWND h) {
    MultiEdit* e = multi_of(h);
    if (!e) return {};
    const DWORD style = style_of(h);
    const Line& l = e->lines[static_cast<size_t>(std::min<int>(e->top, static_cast<int>(e->lines.size()) - 1))];
    std::string out = "multiline lines=" + std::to_string(e->lines.size()) + " first=" + std::to_string(e->top) +
                      " length=" + std::to_string(chars_of(*e, e->text.size())) + " sel=" +
                      std::to_string(chars_of(*e, sel_start(*e))) + ".." + std::to_string(chars_of(*e, sel_end(*e))) +
                      " caret=" + std::to_string(chars_of(*e, e->caret));
    if (e->modified) out += " modified";
    out += " limit=" + std::to_string(e->limit);
    if (style & ES_READONLY) out += " readonly";
    if (e->left) out += " left=" + std::to_string(e->left);
    return out + " shown=" + edit_shared::quoted(std::string_view(e->text).substr(l.start, l.end - l.start));
}

LRESULT CALLBACK multiline_edit_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    MultiEdit* e = multi_of(h);
    if (!e && msg != WM_NCCREATE) return DefWindowProc(h, msg, wparam, lparam);
    if (e) {
        struct Ops {
            HWND h;
            MultiEdit& e;
            void cut() { detail::cut(h); }
            void copy() { copy_selection(h); }
            void paste() { detail::paste(h); }
            void undo() { detail::undo(h); }
            void clear() {
                if (sel_start(e) != sel_end(e) && can_change(h)) replace_selection(h, {}, true);
            }
            int sel_a() const { return chars_of(e, sel_start(e)); }
            int sel_b() const { return chars_of(e, sel_end(e)); }
        } ops{h, *e};
        if (auto r = edit_shared::common_message(h, msg, wparam, lparam, *e, ops)) return *r;
    }
    switch (msg) {
        case WM_NCCREATE: {
            const LRESULT r = DefWindowProc(h, msg, wparam, lparam);
            if (!r) return r;
            auto state = std::make_unique<MultiEdit>();
            const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) state->text = cs->lpszName;
            state->ascii = all_ascii(state->text);
            state->has_vbar = cs && (cs->style & WS_VSCROLL);
            state->has_hbar = cs && (cs->style & WS_HSCROLL);
            keep_text(h, state->text);
            state->lines.push_back({0, 0, 0});  // laid out at WM_CREATE, when the client area is known
            SetWindowLongPtr(h, kStateSlot, reinterpret_cast<LONG_PTR>(state.release()));
            return r;
        }
        case WM_CREATE: relayout(h); return 0;
        case WM_NCDESTROY: {
            if (GetFocus() == h) DestroyCaret();
            SetWindowLongPtr(h, kStateSlot, 0);
            delete e;
            return DefWindowProc(h, msg, wparam, lparam);
        }
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            const auto* m = reinterpret_cast<const MSG*>(lparam);
            if (m && (style_of(h) & ES_WANTRETURN) && (m->message == WM_KEYDOWN || m->message == WM_CHAR) &&
                m->wParam == VK_RETURN)
                code |= DLGC_WANTMESSAGE;
            return code;
        }
        case WM_SETTEXT: {
            // The whole text as given (its CR LF and LF lines kept); the view and the selection go
            // to the start, the modify flag and the undo are cleared.
            e->text = lparam && !IS_INTRESOURCE(reinterpret_cast<LPCSTR>(lparam)) ? reinterpret_cast<LPCSTR>(lparam) : "";
            e->ascii = all_ascii(e->text);
            e->anchor = e->caret = 0;
            e->top = 0;
            e->goal_x = -1;
            e->modified = false;
            e->has_undo = false;
            keep_text(h, e->text);
            relayout(h);
            announce_change(h);
            return TRUE;
        }
        case WM_SETFONT:
            e->font = reinterpret_cast<HFONT>(wparam);
            e->measured = false;
            {
                Widths w(h);  // the new font's height
            }
            if (GetFocus() == h) {
                CreateCaret(h, nullptr, 1, e->line_height);
                ShowCaret(h);
            }
            layout(h);
            e->top = std::clamp(e->top, 0, max_top(h, *e));
            sync_bar(h);
            place_caret(h);
            if (LOWORD(lparam)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(e->font);
        case WM_SIZE: relayout(h); return 0;
        case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: paint(h); return 0;
        case WM_SETFOCUS: {
            {
                Widths w(h);
            }
            CreateCaret(h, nullptr, 1, e->line_height);
            place_caret(h);
            ShowCaret(h);
            InvalidateRect(h, nullptr, TRUE);
            notify_parent(h, EN_SETFOCUS);
            return 0;
        }
        case WM_KILLFOCUS:
            DestroyCaret();
            InvalidateRect(h, nullptr, TRUE);
            notify_parent(h, EN_KILLFOCUS);
            return 0;
        case WM_VSCROLL:
            notify_parent(h, EN_VSCROLL);
            if (IsWindow(h)) scroll_by_code(h, wparam);
            return 0;
        case WM_MOUSEWHEEL: scroll_by_wheel(h, wparam, WM_VSCROLL); return 0;
        case WM_HSCROLL:
            notify_parent(h, EN_HSCROLL);
            if (IsWindow(h)) scroll_across_by_code(h, wparam);
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != h) SetFocus(h);
            if (!IsWindow(h)) return 0;
            const size_t at = pos_at_point(h, point_of(lparam));
            set_sel(h, (wparam & MK_SHIFT) ? e->anchor : at, at);
            scroll_caret_into_view(h);
            SetCapture(h);
            e->captured = true;
            return 0;
        }
        case WM_MOUSEMOVE:
            if (e->captured) {
                set_sel(h, e->anchor, pos_at_point(h, point_of(lparam)));
                scroll_caret_into_view(h);
            }
            return 0;
        case WM_LBUTTONUP:
            if (e->captured) ReleaseCapture();
            return 0;
        case WM_CAPTURECHANGED: e->captured = false; return 0;
        case WM_LBUTTONDBLCLK: {
            // The word under the mouse, within its line.
            const size_t at = pos_at_point(h, point_of(lparam));
            const Line& l = e->lines[static_cast<size_t>(line_of(*e, at))];
            size_t a = at, b = at;
            while (a > l.start && !is_blank(e->text[a - 1])) a = prev_char(e->text, a);
            while (b < l.end && !is_blank(e->text[b])) b = next_char(e->text, b);
            set_sel(h, a, b);
            return 0;
        }
        case WM_KEYDOWN: return key_down(h, wparam) ? 0 : DefWindowProc(h, msg, wparam, lparam);
        case WM_CHAR: character(h, wparam); return 0;
        case EM_SETSEL: {
            // As the platform: the view does not follow (EM_SCROLLCARET does).
            const int n = chars_of(*e, e->text.size());
            int a = static_cast<int>(wparam), b = static_cast<int>(lparam);
            if (a == -1) {
                set_sel(h, e->caret, e->caret);
                return TRUE;
            }
            if (b < 0 || b > n) b = n;
            if (a < 0 || a > n) a = n;
            set_sel(h, byte_of(*e, a), byte_of(*e, b));
            return TRUE;
        }
        case EM_REPLACESEL: {
            const std::string text = lparam ? as_lines(reinterpret_cast<LPCSTR>(lparam)) : "";
            replace_selection(h, text, true, wparam != 0);
            return 0;
        }
        case EM_GETLINECOUNT: return static_cast<LRESULT>(e->lines.size());
        case EM_GETFIRSTVISIBLELINE: return e->top;
        case EM_LINEINDEX: {
            const int i = static_cast<int>(wparam) == -1 ? line_of(*e, e->caret) : static_cast<int>(wparam);
            if (i < 0 || i >= static_cast<int>(e->lines.size())) return -1;
            return chars_of(*e, e->lines[static_cast<size_t>(i)].start);
        }
        case EM_LINEFROMCHAR: {
            const int c = static_cast<int>(wparam);
            return line_of(*e, c == -1 ? sel_start(*e) : byte_of(*e, c));
        }
        case EM_LINELENGTH: {
            if (static_cast<int>(wparam) == -1) return sel_start(*e) == sel_end(*e) ? chars_of(*e, e->lines[static_cast<size_t>(line_of(*e, e->caret))].end) - chars_of(*e, e->lines[static_cast<size_t>(line_of(*e, e->caret))].start) : unselected_on_lines(*e);
            const Line& l = e->lines[static_cast<size_t>(line_of(*e, byte_of(*e, static_cast<int>(wparam))))];
            return chars_of(*e, l.end) - chars_of(*e, l.start);
        }
        case EM_GETLINE: {
            // wParam the line, lParam a buffer whose first WORD is its size; no terminating NUL.
            const int i = static_cast<int>(wparam);
            auto* buffer = reinterpret_cast<char*>(lparam);
            if (!buffer || i < 0 || i >= static_cast<int>(e->lines.size())) return 0;
            WORD size = 0;
            std::memcpy(&size, buffer, sizeof size);
            const Line& l = e->lines[static_cast<size_t>(i)];
            const std::string_view line = cut_utf8(std::string_view(e->text).substr(l.start, l.end - l.start), size);
            std::memcpy(buffer, line.data(), line.size());
            return static_cast<LRESULT>(line.size());
        }
        case EM_LINESCROLL:
            // lParam lines down (negative: up); the horizontal count is not used.
            scroll_to(h, e->top + static_cast<int>(lparam));
            return TRUE;
        case EM_SCROLL: {
            if (LOWORD(wparam) != SB_LINEUP && LOWORD(wparam) != SB_LINEDOWN && LOWORD(wparam) != SB_PAGEUP &&
                LOWORD(wparam) != SB_PAGEDOWN)
                return FALSE;
            const int moved = scroll_by_code(h, wparam);
            return MAKELONG(static_cast<WORD>(static_cast<short>(moved)), TRUE);
        }
        case EM_SCROLLCARET: scroll_caret_into_view(h); return TRUE;
        case EM_POSFROMCHAR: {
            const POINT p = point_of_pos(h, byte_of(*e, static_cast<int>(wparam)));
            return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
        }
        case EM_CHARFROMPOS: {
            const size_t at = pos_at_point(h, point_of(lparam));
            return MAKELONG(static_cast<WORD>(chars_of(*e, at)), static_cast<WORD>(line_of(*e, at)));
        }
        default: return DefWindowProc(h, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail
