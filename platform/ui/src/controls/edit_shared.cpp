// What both kinds of Edit share (edit_shared.h).
#include "edit_shared.h"

#include "../internal.h"
#include "controls_internal.h"

namespace rwd::ui::detail::edit_shared {

void keep_text(HWND h, const std::string& text) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    // The lock covers both the lookup and the write; a handle with no Window is ignored.
    if (Window* w = find_locked(h)) w->text = text;
}

bool can_change(HWND h) {
    if (GetWindowLongPtr(h, GWL_STYLE) & ES_READONLY) {
        MessageBeep(MB_OK);
        return false;
    }
    return true;
}

void announce_change(HWND h) {
    notify_parent(h, EN_UPDATE);
    // The EN_UPDATE handler may have destroyed the control, so nothing more is sent to a dead
    // handle.
    if (!IsWindow(h)) return;
    UpdateWindow(h);
    notify_parent(h, EN_CHANGE);
}

void put_clipboard(HWND h, const std::string& text) {
    if (!OpenClipboard(h)) return;
    EmptyClipboard();
    SetClipboardData(CF_TEXT, const_cast<char*>(text.c_str()));
    CloseClipboard();
}

bool clipboard_text(HWND h, std::string& out) {
    out.clear();
    if (!OpenClipboard(h)) return false;
    // An open clipboard without CF_TEXT leaves out empty and still gives true. The copy is made
    // before CloseClipboard, after which the pointer must not be used.
    if (auto* p = static_cast<const char*>(GetClipboardData(CF_TEXT))) out = p;
    CloseClipboard();
    return true;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // The text a"b becomes "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

}  // namespace rwd::ui::detail::edit_shared
