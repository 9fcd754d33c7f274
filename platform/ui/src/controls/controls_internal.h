// What the built-in controls share: notifying the parent, asking it for the background brush,
// reading a window's text, stepping through UTF-8 text by characters, and the combo box's link to
// its drop-down list.
#pragma once

#include <string>
#include <string_view>

#include "ui/ui.h"

namespace rwd::ui::detail {

// WM_COMMAND(MAKEWPARAM(id, code), hwnd) to the control's parent (nothing without one).
void notify_parent(HWND control, WORD code);
// The brush the parent answers to msg (WM_CTLCOLOR...), or DefWindowProc's when it answers none.
HBRUSH control_brush(HWND control, HDC dc, UINT msg);
std::string window_text(HWND hwnd);
// WM_NCCALCSIZE for a control that draws its own scroll bar (or, for a combo box, whose WS_VSCROLL
// is its list's): the default frame without the window system's scroll-bar strip.
LRESULT calc_size_without_scroll_bar(HWND control, WPARAM wparam, LPARAM lparam);

// UTF-8 by characters: a character starts at every byte that is not a continuation byte (so a
// damaged sequence counts byte by byte and a position never falls inside a character).
int utf8_length(std::string_view s);
size_t utf8_offset(std::string_view s, int chars);  // byte offset of character `chars` (clamped)
std::string utf8_encode(unsigned code_point);

// The ListBox's state, for the combo box whose drop-down list it is.
void list_set_combo(HWND list, HWND combo);
// The combo box hears from its list: the user picked `index` (a click), or cancelled (a click outside,
// the capture lost).
void combo_list_picked(HWND combo, int index);
void combo_list_cancelled(HWND combo);

}  // namespace rwd::ui::detail
