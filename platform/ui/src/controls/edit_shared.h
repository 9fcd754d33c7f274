// What the single-line and the multi-line Edit share: the window system's copy of the text, the
// read-only refusal, the clipboard's text, the dump's quoting, and the messages both answer alike
// (clipboard, undo, limit, modify flag, read-only, EM_GETSEL).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/controls/edit.h"
#include "ui/ui.h"

namespace rwd::ui::detail::edit_shared {

constexpr int kMaxLimit = 0x7FFFFFFE;

// The text GetWindowText of another thread reads.
void keep_text(HWND h, const std::string& text);
// False (and a beep) for a read-only edit.
bool can_change(HWND h);
// EN_UPDATE, the repaint, EN_CHANGE (the handlers may change or destroy the control).
void announce_change(HWND h);
void put_clipboard(HWND h, const std::string& text);
// The clipboard's text; false when the clipboard cannot be opened.
bool clipboard_text(HWND h, std::string& out);
// "text" with " and \ escaped.
std::string quoted(std::string_view s);

// The messages both kinds answer alike; nullopt for the others. State has has_undo, limit,
// modified; Ops has cut(), copy(), paste(), undo(), clear() and the selection's ends sel_a(), sel_b()
// in characters.
template <class State, class Ops>
std::optional<LRESULT> common_message(HWND h, UINT msg, WPARAM wparam, LPARAM lparam, State& e, Ops& ops) {
    switch (msg) {
        case WM_CUT: ops.cut(); return 0;
        case WM_COPY: ops.copy(); return 0;
        case WM_PASTE: ops.paste(); return 0;
        case WM_CLEAR: ops.clear(); return 0;
        case WM_UNDO:
        case EM_UNDO: {
            const bool had = e.has_undo;
            if (!(GetWindowLongPtr(h, GWL_STYLE) & ES_READONLY)) ops.undo();
            return had;
        }
        case EM_CANUNDO: return e.has_undo;
        case EM_EMPTYUNDOBUFFER: e.has_undo = false; return 0;
        case EM_GETSEL: {
            const int a = ops.sel_a(), b = ops.sel_b();
            if (wparam) *reinterpret_cast<DWORD*>(wparam) = static_cast<DWORD>(a);
            if (lparam) *reinterpret_cast<DWORD*>(lparam) = static_cast<DWORD>(b);
            return MAKELONG(a < 0xFFFF ? a : 0xFFFF, b < 0xFFFF ? b : 0xFFFF);
        }
        case EM_LIMITTEXT:
            e.limit = (wparam == 0 || wparam > static_cast<WPARAM>(kMaxLimit)) ? kMaxLimit : static_cast<int>(wparam);
            return 0;
        case EM_GETLIMITTEXT: return e.limit;
        case EM_GETMODIFY: return e.modified;
        case EM_SETMODIFY: e.modified = wparam != 0; return 0;
        case EM_SETREADONLY: {
            const auto style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
            SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(wparam ? (style | ES_READONLY) : (style & ~ES_READONLY)));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        default: return std::nullopt;
    }
}

}  // namespace rwd::ui::detail::edit_shared
