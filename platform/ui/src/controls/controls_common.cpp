// Helpers the built-in controls share.
#include "controls_internal.h"

#include "utf.h"

namespace rwd::ui::detail {

// The code reaches the parent in the high word of wParam beside the control's id, and the
// control's own handle travels in lParam.
void notify_parent(HWND control, WORD code) {
    HWND parent = GetParent(control);
    // For a popup window GetParent answers the owner, so the style test keeps an owner from
    // receiving a WM_COMMAND meant for a parent.
    if (parent && !(GetWindowLongPtr(control, GWL_STYLE) & WS_POPUP))
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                    reinterpret_cast<LPARAM>(control));
}

HBRUSH control_brush(HWND control, HDC dc, UINT msg) {
    HWND parent = GetParent(control);
    // Without a parent the control asks itself, so its own window procedure gets the colour
    // message.
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessage(parent ? parent : control, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    if (!brush)
        brush = reinterpret_cast<HBRUSH>(
            DefWindowProc(control, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
    return brush;
}

LRESULT calc_size_without_scroll_bar(HWND control, WPARAM wparam, LPARAM lparam) {
    const LRESULT r = DefWindowProc(control, WM_NCCALCSIZE, wparam, lparam);
    // With wparam FALSE lparam is a plain RECT whose right edge DefWindowProc moved in for the
    // bar; the width is added back. With wparam TRUE the default answer stands.
    if (!wparam && lparam && (GetWindowLongPtr(control, GWL_STYLE) & WS_VSCROLL))
        reinterpret_cast<RECT*>(lparam)->right += GetSystemMetrics(SM_CXVSCROLL);
    return r;
}

std::string window_text(HWND hwnd) {
    const int len = GetWindowTextLength(hwnd);
    // One byte more than the text leaves room for the terminator; the resize to the copied count
    // then drops it.
    std::string t(static_cast<size_t>(len) + 1, '\0');
    t.resize(static_cast<size_t>(GetWindowText(hwnd, t.data(), len + 1)));
    return t;
}

namespace {
// Continuation bytes have the form 10xxxxxx: in "é" (C3 A9) C3 starts a character and A9 does not.
bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
}  // namespace

int utf8_length(std::string_view s) {
    int n = 0;
    for (char c : s) n += starts_char(c) ? 1 : 0;
    return n;
}

size_t utf8_offset(std::string_view s, int chars) {
    if (chars <= 0) return 0;
    int n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // n counts the characters begun before this one: for character 1 of "éa" the second start
        // is at byte 2, so the answer is 2.
        if (starts_char(s[i]) && n++ == chars) return i;
    }
    return s.size();
}

std::string utf8_encode(unsigned cp) {
    std::string out;
    // Surrogates and values above 0x10FFFF leave the result empty, which a caller can test for.
    if (cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) rwd::utf::append_utf8(static_cast<char32_t>(cp), out);
    return out;
}

}  // namespace rwd::ui::detail
