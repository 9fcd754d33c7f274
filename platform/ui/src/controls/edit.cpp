// The built-in Edit class, single line: UTF-8 text edited by characters (the caret and the
// selection never fall inside one), the caret, the selection by keys and mouse, the process
// clipboard, a one-level undo, the limit, ES_NUMBER, ES_READONLY, ES_PASSWORD, ES_AUTOHSCROLL and
// the alignment styles, EN_UPDATE / EN_CHANGE for every change of the text (also a program's
// WM_SETTEXT and EM_REPLACESEL; never the creation text).
#include <algorithm>
#include <memory>
#include <string>

#include "../gdi_internal.h"
#include "controls_internal.h"
#include "edit_shared.h"
#include "ui/caret.h"
#include "ui/controls/edit.h"

namespace rwd::ui::detail {

namespace {

// The byte offset in the window's extra bytes where the Edit pointer is kept.
constexpr int kStateSlot = 0;
using edit_shared::can_change;
using edit_shared::keep_text;
using edit_shared::kMaxLimit;
constexpr int kMargin = 2;  // pixels between the client edge and the text

// The state of one single-line edit, made in WM_NCCREATE and deleted in WM_NCDESTROY. Its
// positions all count characters, so they go through utf8_offset before they index text.
struct Edit {
    std::string text;
    // The anchor stays put while the caret moves, so it may be the larger of the two; sel_start
    // and sel_end put them in order.
    int anchor = 0, caret = 0;  // characters; the selection runs between them
    int limit = kMaxLimit;
    bool modified = false;
    int scroll = 0;  // the first character shown (ES_AUTOHSCROLL)
    // Null until WM_SETFONT, and then SYSTEM_FONT is drawn and measured. The control never deletes
    // this font.
    HFONT font = nullptr;
    // True while a mouse selection is being dragged: set on button down, cleared by
    // WM_CAPTURECHANGED.
    bool captured = false;
    // While this is false the undo fields below mean nothing and undo does nothing.
    bool has_undo = false;
    std::string undo_text;
    int undo_anchor = 0, undo_caret = 0;
};

// Null until WM_NCCREATE has stored the state and again once WM_NCDESTROY has cleared the slot.
Edit* edit_of(HWND h) { return reinterpret_cast<Edit*>(GetWindowLongPtr(h, kStateSlot)); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
int sel_start(const Edit& e) { return std::min(e.anchor, e.caret); }
int sel_end(const Edit& e) { return std::max(e.anchor, e.caret); }
bool shift_down() { return GetKeyState(VK_SHIFT) < 0; }
bool ctrl_down() { return GetKeyState(VK_CONTROL) < 0; }

// What is drawn: the text, or one '*' per character for ES_PASSWORD.
std::string shown(HWND h, const Edit& e) {
    // One star for each character, not each byte, keeps character positions the same in the masked
    // string and in the real text.
    if (style_of(h) & ES_PASSWORD) return std::string(static_cast<size_t>(utf8_length(e.text)), '*');
    return e.text;
}

// Pixel width of the first `chars` characters of s from character `from`.
class Measure {
public:
    // Holds a DC with the control's font selected for as long as the object lives, so several
    // widths can be taken from one DC and agree with what paint draws.
    explicit Measure(HWND h) : h_(h), dc_(GetDC(h)) {
        Edit* e = edit_of(h);
        old_ = SelectObject(dc_, e && e->font ? static_cast<HGDIOBJ>(e->font) : GetStockObject(SYSTEM_FONT));
    }
    // The old font goes back before the DC is released, so the control's font is not left selected
    // in it.
    ~Measure() {
        SelectObject(dc_, old_);
        ReleaseDC(h_, dc_);
    }
    // A copy would release the same DC twice.
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    int width(const std::string& s, int from, int to) const {
        const size_t a = utf8_offset(s, from), b = utf8_offset(s, to);
        // A range that is empty or runs backwards measures 0, never a negative width; a caller
        // that needs a distance to the left has to swap the ends.
        if (b <= a) return 0;
        SIZE sz{};
        GetTextExtentPoint32(dc_, s.data() + a, static_cast<int>(b - a), &sz);
        return sz.cx;
    }
    int height() const {
        TEXTMETRIC tm{};
        GetTextMetrics(dc_, &tm);
        return tm.tmHeight;
    }

private:
    HWND h_;
    HDC dc_;
    HGDIOBJ old_;
};

// A client width of 100 leaves 96 pixels between the two margins; a client narrower than both
// margins gives 0.
int avail_width(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    return std::max(0, static_cast<int>(rc.right) - 2 * kMargin);
}

// The x of the text's first shown character, after alignment.
int text_origin(HWND h, const Edit& e, const Measure& m) {
    const std::string s = shown(h, e);
    // Only the part from the scroll position on is measured, since that is what gets drawn and
    // aligned.
    const int total = m.width(s, e.scroll, utf8_length(s));
    const int avail = avail_width(h);
    const DWORD align = style_of(h) & (ES_CENTER | ES_RIGHT);
    // With 96 pixels available and a text 40 wide, right alignment starts at 2 + 96 - 40 = 58 and
    // centring at 2 + 28 = 30. A text that fills the width or exceeds it starts at the left
    // margin.
    if (total < avail && align == ES_RIGHT) return kMargin + avail - total;
    if (total < avail && align == ES_CENTER) return kMargin + (avail - total) / 2;
    return kMargin;
}

int text_top(HWND h, const Measure& m) {
    RECT rc;
    GetClientRect(h, &rc);
    // Centred vertically; a font taller than the client area starts at 0, so its top stays
    // visible.
    return std::max(0, (static_cast<int>(rc.bottom) - m.height()) / 2);
}

// Keeps the caret in view (ES_AUTOHSCROLL) and moves the caret there.
void place_caret(HWND h) {
    Edit* e = edit_of(h);
    if (!e) return;
    Measure m(h);
    const std::string s = shown(h, *e);
    // A caret left of the view pulls the scroll back to it; one too far right pushes it on a
    // character at a time. With 10-pixel characters, 96 pixels and the caret at the end of 20
    // characters, the scroll stops at 11 (90 pixels). The last loop moves back only while the
    // whole rest of the text still fits, so it cannot push the caret out of view.
    if (style_of(h) & ES_AUTOHSCROLL) {
        const int avail = avail_width(h);
        if (e->caret < e->scroll) e->scroll = e->caret;
        while (e->scroll < e->caret && m.width(s, e->scroll, e->caret) > avail) ++e->scroll;
        // Text removed at the end: show as much as fits.
        while (e->scroll > 0 && m.width(s, e->scroll - 1, utf8_length(s)) <= avail) --e->scroll;
    } else {
        e->scroll = 0;
    }
    // The system has one caret for the thread's windows, so it is moved only while this control
    // has the focus.
    if (GetFocus() == h) SetCaretPos(text_origin(h, *e, m) + m.width(s, e->scroll, e->caret), text_top(h, m));
}

void redraw(HWND h) {
    // Placing the caret may change the scroll position, which the repaint and every hit test
    // depend on.
    place_caret(h);
    InvalidateRect(h, nullptr, TRUE);
}

// Both ends are clamped to the text, so callers may pass positions out of range. The state must
// exist: it is not tested here.
void set_sel(HWND h, int anchor, int caret) {
    Edit* e = edit_of(h);
    const int n = utf8_length(e->text);
    e->anchor = std::clamp(anchor, 0, n);
    e->caret = std::clamp(caret, 0, n);
    redraw(h);
}

// EN_UPDATE (the text is changed, not yet drawn), the repaint, then EN_CHANGE. The handlers may
// change or destroy the control.
void announce_change(HWND h) {
    // Done before the notifications, because it needs the window and its state, and a handler may
    // destroy both.
    redraw(h);
    edit_shared::announce_change(h);
}

// Overwrites the one saved level. The text and its two positions are saved together, because the
// positions are valid only for that text.
void save_undo(Edit& e) {
    e.has_undo = true;
    e.undo_text = e.text;
    e.undo_anchor = e.anchor;
    e.undo_caret = e.caret;
}

// Replaces the selection with ins as typing, paste or EM_REPLACESEL do: cut at the limit (EN_MAXTEXT
// when anything was refused), refused without ES_AUTOHSCROLL when the text would not fit the width.
// Returns false when nothing changed.
bool replace_selection(HWND h, std::string ins, bool limit_applies) {
    Edit* e = edit_of(h);
    if (!e) return false;
    const int a = sel_start(*e), b = sel_end(*e);
    const int kept = utf8_length(e->text) - (b - a);
    // With a limit of 10, a text of 8 characters and 3 of them selected, 5 are kept and 5 more
    // fit. A text set by WM_SETTEXT can already exceed the limit, hence the floor of 0.
    const int fits = limit_applies ? std::max(0, e->limit - kept) : kMaxLimit;
    bool refused = false;
    if (utf8_length(ins) > fits) {
        // The cut is made at a character's byte offset, so no UTF-8 sequence is split.
        ins.resize(utf8_offset(ins, fits));
        refused = true;
    }
    // Nothing to insert and nothing to remove. An empty ins with a selection goes on, since that
    // is how cut, Delete and Backspace remove text.
    if (ins.empty() && a == b) {
        if (refused) notify_parent(h, EN_MAXTEXT);
        return false;
    }
    const size_t ba = utf8_offset(e->text, a), bb = utf8_offset(e->text, b);
    std::string next = e->text.substr(0, ba) + ins + e->text.substr(bb);
    // A removal skips the width test, so a text that is already too wide can still be shortened.
    if (limit_applies && !(style_of(h) & ES_AUTOHSCROLL) && !ins.empty()) {
        Measure m(h);
        // The candidate text is measured in a copy, so that shown can mask it for a password while
        // the real state stays as it was until the text is accepted.
        Edit probe = *e;
        probe.text = next;
        if (m.width(shown(h, probe), 0, utf8_length(next)) > avail_width(h)) {
            notify_parent(h, EN_MAXTEXT);
            return false;
        }
    }
    // Must come before the text and the positions change, since it records them as they are now.
    save_undo(*e);
    e->text = std::move(next);
    // The selection collapses behind the inserted text: 2 characters put in at 3 leave both ends
    // at 5.
    e->caret = e->anchor = a + utf8_length(ins);
    e->modified = true;
    keep_text(h, e->text);
    if (refused) notify_parent(h, EN_MAXTEXT);
    // An EN_MAXTEXT handler may have destroyed the control, so e is not used from here on.
    if (IsWindow(h)) announce_change(h);
    // True says that the text was changed, not that the window still exists; a caller that goes on
    // to use the state has to test that itself.
    return true;
}

// Only blanks and tabs separate words. The position after the last character counts as no space.
bool is_space(const std::string& s, int i) {
    const size_t o = utf8_offset(s, i);
    return o < s.size() && (s[o] == ' ' || s[o] == '\t');
}

// Passes the rest of the word, then the blanks after it: in "ab  cd" position 0 leads to 4, the
// start of the next word.
int word_right(const std::string& s, int i) {
    const int n = utf8_length(s);
    while (i < n && !is_space(s, i)) ++i;
    while (i < n && is_space(s, i)) ++i;
    return i;
}

// The reverse order, blanks first and then the word: in "ab  cd" position 4 leads to 0.
int word_left(const std::string& s, int i) {
    while (i > 0 && is_space(s, i - 1)) --i;
    while (i > 0 && !is_space(s, i - 1)) --i;
    return i;
}

// The character position nearest to client x.
int char_at(HWND h, int x) {
    Edit* e = edit_of(h);
    Measure m(h);
    const std::string s = shown(h, *e);
    const int n = utf8_length(s);
    const int origin = text_origin(h, *e, m);
    int best = e->scroll, best_d = 1 << 30;
    // Runs up to n inclusive, because the place after the last character is a caret position too.
    // Characters scrolled out on the left are not candidates, so an x left of the text gives the
    // first shown character.
    for (int i = e->scroll; i <= n; ++i) {
        const int d = std::abs(origin + m.width(s, e->scroll, i) - x);
        // The strict comparison gives a tie to the earlier position: with edges at 2 and 12, x = 7
        // gives the first and x = 8 the second.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

void copy_selection(HWND h) {
    Edit* e = edit_of(h);
    // A password is never put on the clipboard, and without a selection the clipboard keeps what
    // it has.
    if (sel_start(*e) == sel_end(*e) || (style_of(h) & ES_PASSWORD)) return;
    const size_t a = utf8_offset(e->text, sel_start(*e)), b = utf8_offset(e->text, sel_end(*e));
    edit_shared::put_clipboard(h, e->text.substr(a, b - a));
}

void paste(HWND h) {
    if (!can_change(h)) return;
    std::string text;
    if (!edit_shared::clipboard_text(h, text)) return;
    // A single line takes the text up to its first line break.
    text.resize(std::min(text.size(), text.find_first_of("\r\n")));
    // A text that began with a line break is empty by now; stopping here keeps the selection from
    // being deleted by an empty paste.
    if (!text.empty()) replace_selection(h, text, true);
}

void cut(HWND h) {
    Edit* e = edit_of(h);
    // Everything that could prevent the removal is tested before the copy, so a refused cut leaves
    // the clipboard alone.
    if (sel_start(*e) == sel_end(*e) || (style_of(h) & ES_PASSWORD) || !can_change(h)) return;
    copy_selection(h);
    replace_selection(h, {}, true);
}

void undo(HWND h) {
    Edit* e = edit_of(h);
    if (!e->has_undo) return;
    // Swapping instead of copying makes the undone text the new undo level, so a second undo
    // brings the change back. The scroll position is not saved; place_caret adjusts it to the
    // restored caret.
    std::swap(e->text, e->undo_text);
    std::swap(e->anchor, e->undo_anchor);
    std::swap(e->caret, e->undo_caret);
    e->modified = true;
    keep_text(h, e->text);
    announce_change(h);
}

void move_caret(HWND h, int to) {
    Edit* e = edit_of(h);
    // With Shift the anchor stays and the selection grows or shrinks; without it both ends meet at
    // the new position.
    set_sel(h, shift_down() ? e->anchor : to, to);
}

// The editing keys; false for the others (which go to DefWindowProc: F1, Shift+F10 ...).
bool key_down(HWND h, WPARAM vk) {
    Edit* e = edit_of(h);
    const int n = utf8_length(e->text);
    switch (vk) {
        case VK_LEFT:
            // Without Shift a selection collapses to its left edge, with no further step and
            // whether or not Ctrl is held.
            if (!shift_down() && e->anchor != e->caret) set_sel(h, sel_start(*e), sel_start(*e));
            else move_caret(h, ctrl_down() ? word_left(e->text, e->caret) : std::max(0, e->caret - 1));
            break;
        case VK_RIGHT:
            // The mirror of VK_LEFT: the selection collapses to its right edge.
            if (!shift_down() && e->anchor != e->caret) set_sel(h, sel_end(*e), sel_end(*e));
            else move_caret(h, ctrl_down() ? word_right(e->text, e->caret) : std::min(n, e->caret + 1));
            break;
        case VK_HOME: move_caret(h, 0); break;
        case VK_END: move_caret(h, n); break;
        case VK_DELETE:
            if (shift_down()) {
                cut(h);
            } else if (can_change(h)) {
                // Without a selection the next character is selected first, so that
                // replace_selection does the removal, the undo and the notifications. At the end
                // of the text there is nothing to remove.
                if (e->anchor == e->caret) {
                    if (e->caret >= n) break;
                    e->anchor = e->caret + 1;
                }
                replace_selection(h, {}, true);
            }
            break;
        // Insert alone does nothing but still counts as handled, so it does not reach
        // DefWindowProc.
        case VK_INSERT:
            if (shift_down()) paste(h);
            else if (ctrl_down()) copy_selection(h);
            break;
        default: return false;
    }
    return true;
}

void character(HWND h, WPARAM ch) {
    Edit* e = edit_of(h);
    // Ctrl with a letter arrives as the letter's place in the alphabet: C is 3 and V is 22 (0x16).
    // These cases must precede the test below that drops control characters.
    switch (ch) {
        case 3: copy_selection(h); return;     // Ctrl+C
        case 0x16: paste(h); return;           // Ctrl+V
        case 0x18: cut(h); return;             // Ctrl+X
        case 0x1A:                             // Ctrl+Z
            if (can_change(h)) undo(h);
            return;
        case 8:  // Backspace
            if (!can_change(h)) return;
            if (e->anchor == e->caret) {
                if (e->caret == 0) return;
                // Selects the character before the caret and removes it as a selection. The undo
                // is saved with that selection, so undoing in "abc" after a Backspace at 3 brings
                // the "c" back selected.
                e->anchor = e->caret - 1;
            }
            replace_selection(h, {}, true);
            return;
        default: break;
    }
    if (ch < 0x20 || ch == 0x7F) return;  // Tab, Enter, Esc and the other controls: not text
    if (!can_change(h)) return;
    // Only typed characters meet this digit test; paste and EM_REPLACESEL go to replace_selection
    // directly.
    if ((style_of(h) & ES_NUMBER) && !(ch >= '0' && ch <= '9')) {
        MessageBeep(MB_OK);
        return;
    }
    // Characters arrive as code points (ASCII from the keyboard; any from the live display).
    std::string s = utf8_encode(static_cast<unsigned>(ch));
    // A value that is no valid code point encodes to nothing; without this return it would delete
    // the selection.
    if (s.empty()) return;
    if (style_of(h) & ES_UPPERCASE) std::transform(s.begin(), s.end(), s.begin(), ::toupper);
    if (style_of(h) & ES_LOWERCASE) std::transform(s.begin(), s.end(), s.begin(), ::tolower);
    replace_selection(h, s, true);
}

void paint(HWND h) {
    Edit* e = edit_of(h);
    const bool focused = GetFocus() == h;
    // The caret is drawn on the same pixels, so it is hidden while they change. Hides add up, so
    // the ShowCaret at the end has to be under the same condition.
    if (focused) HideCaret(h);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (dc) {
        RECT rc;
        GetClientRect(h, &rc);
        const DWORD style = style_of(h);
        const bool disabled = (style & WS_DISABLED) != 0;
        HGDIOBJ old = SelectObject(dc, e->font ? static_cast<HGDIOBJ>(e->font) : GetStockObject(SYSTEM_FONT));
        // Read-only and disabled edits ask for the static colours.
        HBRUSH brush =
            control_brush(h, dc, (disabled || (style & ES_READONLY)) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
        if (brush) FillRect(dc, &rc, brush);
        // Set after the colour message, because the parent may choose a text colour in its answer
        // and grey has to win for a disabled control.
        if (disabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        SetBkMode(dc, TRANSPARENT);
        Measure m(h);
        const std::string s = shown(h, *e);
        const int n = utf8_length(s);
        const int x0 = text_origin(h, *e, m);
        const int y = text_top(h, m);
        const size_t from = utf8_offset(s, e->scroll);
        TextOut(dc, x0, y, s.data() + from, static_cast<int>(s.size() - from));
        // The selection is cut to the part that is shown: 2..8 with the scroll at 5 is painted as
        // 5..8.
        const int a = std::max(sel_start(*e), e->scroll), b = std::min(sel_end(*e), n);
        // The selection is painted only with the focus, which is why both focus messages
        // invalidate the whole control.
        if (focused && a < b) {
            // The selection: highlighted text over the highlight colour.
            const int xa = x0 + m.width(s, e->scroll, a), xb = x0 + m.width(s, e->scroll, b);
            RECT sel{xa, y, xb, y + m.height()};
            FillRect(dc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            const size_t ba = utf8_offset(s, a), bb = utf8_offset(s, b);
            TextOut(dc, xa, y, s.data() + ba, static_cast<int>(bb - ba));
        }
        // The font must be out of the DC before EndPaint gives the DC back.
        SelectObject(dc, old);
    }
    EndPaint(h, &ps);
    if (focused) ShowCaret(h);
}

}  // namespace

bool is_multiline_edit(HWND h);  // edit_multiline.cpp
std::string multiline_edit_inspect(HWND h);
LRESULT CALLBACK multiline_edit_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam);

std::string edit_inspect(HWND h) {
    // Asked first, because edit_of reads the slot as a single-line Edit and a multi-line control
    // has a state of its own kind.
    if (is_multiline_edit(h)) return multiline_edit_inspect(h);
    Edit* e = edit_of(h);
    if (!e) return {};
    const DWORD style = style_of(h);
    // A password appears here as stars, so the real text does not get into the description.
    std::string out = "text=" + edit_shared::quoted((style & ES_PASSWORD) ? shown(h, *e) : e->text) + " sel=" +
                      std::to_string(sel_start(*e)) + ".." + std::to_string(sel_end(*e)) +
                      " caret=" + std::to_string(e->caret);
    if (e->modified) out += " modified";
    out += " limit=" + std::to_string(e->limit);
    if (style & ES_READONLY) out += " readonly";
    if (style & ES_NUMBER) out += " number";
    if (style & ES_PASSWORD) out += " password";
    return out;
}

// A message passes three stages: a multi-line control is handed on whole, then common_message may
// answer, and what is left reaches the switch.
LRESULT CALLBACK edit_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    // ES_MULTILINE is decided at creation (as on the platform): such an edit has its own state.
    if (msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
        if (cs && (cs->style & ES_MULTILINE)) return multiline_edit_proc(h, msg, wparam, lparam);
    } else if (is_multiline_edit(h)) {
        return multiline_edit_proc(h, msg, wparam, lparam);
    }
    Edit* e = edit_of(h);
    // From here on e is null only for WM_NCCREATE, so the other cases of the switch use it without
    // a test.
    if (!e && msg != WM_NCCREATE) return DefWindowProc(h, msg, wparam, lparam);
    if (e) {
        // Gives the shared message code this control's own editing functions. The member names
        // hide the free functions of the same name, so those calls need the detail:: prefix.
        struct Ops {
            HWND h;
            Edit& e;
            void cut() { detail::cut(h); }
            void copy() { copy_selection(h); }
            void paste() { detail::paste(h); }
            void undo() { detail::undo(h); }
            void clear() {
                if (sel_start(e) != sel_end(e) && can_change(h)) replace_selection(h, {}, true);
            }
            int sel_a() const { return sel_start(e); }
            int sel_b() const { return sel_end(e); }
        } ops{h, *e};
        // An empty result means that the message was not handled there, and the switch takes it.
        if (auto r = edit_shared::common_message(h, msg, wparam, lparam, *e, ops)) return *r;
    }
    switch (msg) {
        case WM_NCCREATE: {
            const LRESULT r = DefWindowProc(h, msg, wparam, lparam);
            // A failed creation returns before any state is made, so there is nothing to free.
            if (!r) return r;
            auto state = std::make_unique<Edit>();
            const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
            // The name can be a resource ordinal instead of a pointer, and then it must not be
            // read as a string.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
                state->text = cs->lpszName;
                // A single line keeps its first line.
                state->text.resize(std::min(state->text.size(), state->text.find_first_of("\r\n")));
            }
            keep_text(h, state->text);
            // Ownership passes from the unique_ptr to the window's slot; WM_NCDESTROY takes it
            // back.
            SetWindowLongPtr(h, kStateSlot, reinterpret_cast<LONG_PTR>(state.release()));
            return r;
        }
        case WM_NCDESTROY: {
            if (GetFocus() == h) DestroyCaret();
            // The slot is cleared before the delete, so a later message finds null and goes to
            // DefWindowProc.
            SetWindowLongPtr(h, kStateSlot, 0);
            delete e;
            return DefWindowProc(h, msg, wparam, lparam);
        }
        // Claims characters and arrow keys from the dialog manager but not Tab or Enter, which go
        // on moving the focus and pressing the default button.
        case WM_GETDLGCODE: return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
        case WM_SETTEXT: {
            // A program's text: not limited, not filtered; the selection goes to the start, the
            // modify flag and the undo are cleared, and the change is announced.
            std::string text = lparam && !IS_INTRESOURCE(reinterpret_cast<LPCSTR>(lparam))
                                   ? reinterpret_cast<LPCSTR>(lparam)
                                   : "";
            // Without a line break find_first_of answers npos and min keeps the full size;
            // "one\r\ntwo" becomes "one".
            text.resize(std::min(text.size(), text.find_first_of("\r\n")));
            e->text = std::move(text);
            // The old positions may lie beyond the new text, so they are reset before anything
            // measures or draws.
            e->anchor = e->caret = e->scroll = 0;
            e->modified = false;
            e->has_undo = false;
            keep_text(h, e->text);
            // Comes last, since a handler may destroy the control; e is not used afterwards.
            announce_change(h);
            return TRUE;
        }
        case WM_SETFONT:
            e->font = reinterpret_cast<HFONT>(wparam);
            // The caret's height follows the font. CreateCaret replaces the old caret with a
            // hidden one, so it has to be shown again.
            if (GetFocus() == h) {
                Measure m(h);
                CreateCaret(h, nullptr, 1, m.height());
                ShowCaret(h);
            }
            place_caret(h);
            if (LOWORD(lparam)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(e->font);
        case WM_ENABLE:
        // The width decides alignment and scrolling, and the enabled state decides the colours, so
        // both messages need a fresh layout and repaint.
        case WM_SIZE: redraw(h); return 0;
        case WM_ERASEBKGND: return 1;  // WM_PAINT fills with the parent's brush
        case WM_PAINT: paint(h); return 0;
        case WM_SETFOCUS: {
            Measure m(h);
            // The caret must exist before it can be placed, and it is placed before it is shown so
            // that it does not appear at an old position.
            CreateCaret(h, nullptr, 1, m.height());
            place_caret(h);
            ShowCaret(h);
            InvalidateRect(h, nullptr, TRUE);  // the selection shows
            notify_parent(h, EN_SETFOCUS);
            return 0;
        }
        case WM_KILLFOCUS:
            DestroyCaret();
            InvalidateRect(h, nullptr, TRUE);
            notify_parent(h, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != h) SetFocus(h);
            // SetFocus sends EN_SETFOCUS to the parent, whose handler may destroy the control; e
            // would then be gone.
            if (!IsWindow(h)) return 0;
            const int at = char_at(h, static_cast<short>(LOWORD(lparam)));
            // A click with Shift extends the selection from the existing anchor; a plain click
            // starts a new one.
            set_sel(h, (wparam & MK_SHIFT) ? e->anchor : at, at);
            SetCapture(h);
            e->captured = true;
            return 0;
        }
        case WM_MOUSEMOVE:
            // The x is read as a signed 16-bit value, because with the capture the mouse can be
            // left of the client area: 65531 means -5.
            if (e->captured) set_sel(h, e->anchor, char_at(h, static_cast<short>(LOWORD(lparam))));
            return 0;
        case WM_LBUTTONUP:
            // Releasing the capture sends WM_CAPTURECHANGED, which clears the flag. Losing the
            // capture to another window ends the drag in the same way.
            if (e->captured) ReleaseCapture();
            return 0;
        case WM_CAPTURECHANGED: e->captured = false; return 0;
        case WM_LBUTTONDBLCLK: {
            // The word under the mouse (with the blanks after it, as Ctrl+Right steps).
            const int at = char_at(h, static_cast<short>(LOWORD(lparam)));
            int a = at;
            while (a > 0 && !is_space(e->text, a - 1)) --a;
            // In "ab  cd" a double click at 1 gives a = 0 and b = 4, and the loop below trims the
            // blanks so that only "ab" is selected. Between two blanks the selection comes out
            // empty.
            const int b = is_space(e->text, at) ? at : word_right(e->text, at);
            int end = b;
            while (end > a && is_space(e->text, end - 1)) --end;
            set_sel(h, a, end);
            return 0;
        }
        // Keys that key_down does not know keep their default handling.
        case WM_KEYDOWN: return key_down(h, wparam) ? 0 : DefWindowProc(h, msg, wparam, lparam);
        case WM_CHAR: character(h, wparam); return 0;
        case EM_SETSEL: {
            const int n = utf8_length(e->text);
            int a = static_cast<int>(wparam), b = static_cast<int>(lparam);
            if (a == -1) {  // no selection: the caret stays
                set_sel(h, e->caret, e->caret);
                return TRUE;
            }
            // A negative or too large position means the end of the text: 0 and -1 on 5 characters
            // select 0..5, with the caret at the end.
            if (b < 0 || b > n) b = n;
            if (a < 0 || a > n) a = n;
            set_sel(h, a, b);
            return TRUE;
        }
        case EM_REPLACESEL: {
            std::string text = lparam ? reinterpret_cast<LPCSTR>(lparam) : "";
            text.resize(std::min(text.size(), text.find_first_of("\r\n")));
            const bool undoable = wparam != 0;
            const bool had = e->has_undo;
            const std::string saved_text = e->undo_text;
            // False means that the text and the saved undo are both untouched, so nothing has to
            // be put back.
            if (!replace_selection(h, text, true)) return 0;
            // The notifications sent during the replacement may have destroyed the control, so the
            // window is tested and the state fetched again.
            if (!undoable && IsWindow(h)) {
                Edit* now = edit_of(h);
                now->has_undo = had;
                now->undo_text = saved_text;
            }
            return 0;
        }
        // The whole text is the one line, and its length is given in characters, not bytes.
        case EM_LINELENGTH: return utf8_length(e->text);
        case EM_SCROLLCARET: place_caret(h); InvalidateRect(h, nullptr, TRUE); return TRUE;
        // For a single line the answer is the first shown character, not a line number.
        case EM_GETFIRSTVISIBLELINE: return e->scroll;
        case EM_POSFROMCHAR: {
            Measure m(h);
            const std::string s = shown(h, *e);
            const int i = std::clamp(static_cast<int>(wparam), 0, utf8_length(s));
            // A character left of the view gets an x before the origin. Width answers 0 for a
            // backward range, so the ends are swapped and the result negated: scroll 5, character
            // 3 and 10-pixel characters give origin - 20.
            const int x = text_origin(h, *e, m) + (i >= e->scroll ? m.width(s, e->scroll, i) : -m.width(s, i, e->scroll));
            return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(text_top(h, m)));
        }
        // The low word is the character; the high word, the line, is 0 because there is only one.
        case EM_CHARFROMPOS: return MAKELONG(static_cast<WORD>(char_at(h, static_cast<short>(LOWORD(lparam)))), 0);
        default: return DefWindowProc(h, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail
