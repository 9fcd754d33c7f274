// What the menu sources share: the menu objects behind the handles.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/menu.h"
#include "ui/ui.h"

namespace rwd::ui::detail {

struct MenuItem {
    UINT type = MFT_STRING;  // MFT_*
    UINT state = 0;          // MFS_* / MF_GRAYED, MF_DISABLED, MF_CHECKED
    UINT id = 0;
    HMENU sub = nullptr;  // a popup item's submenu
    std::string text;
    ULONG_PTR data = 0;  // the application's, never interpreted
};

struct MenuObject {
    bool popup = false;
    std::vector<MenuItem> items;
};

std::shared_ptr<MenuObject> menu_object(HMENU h);
// A copy of the item by position in h, or by command anywhere below h.
std::optional<MenuItem> menu_item(HMENU h, UINT which, bool by_position);
// The bar's popup (and its position) that holds command cmd somewhere below it.
std::optional<std::pair<HMENU, int>> popup_holding(HMENU bar, UINT cmd);
void apply_item_info(MenuItem& it, const MENUITEMINFO& mi);
// True while a popup menu or a menu bar is tracked on the calling thread.
bool menu_tracking();

// The menu bar (menu_bar.cpp). Item rectangles relative to the bar's top left for a bar this wide;
// the item at a screen point (-1: none) and an item's screen rectangle; the highlight the bar is
// drawn with (hot -1: none; open: its popup is showing).
std::vector<RECT> bar_layout(HMENU bar, int width);
int bar_item_at(HWND hwnd, POINT screen);
bool bar_item_rect(HWND hwnd, int pos, RECT* screen);
void set_bar_highlight(HWND frame, int hot, bool open);
void bar_highlight(HWND frame, int* hot, bool* open);
// Tracks hwnd's menu bar (menu_track.cpp), from WM_SYSCOMMAND: SC_KEYMENU with the mnemonic
// typed with Alt (0: Alt or F10 alone), SC_MOUSEMENU with the screen point pressed.
void track_bar_keys(HWND hwnd, char letter);
void track_bar_mouse(HWND hwnd, POINT screen);
// The lines of a window's menu bar for the window dump ("" without one).
std::string bar_inspect(HWND hwnd);

}  // namespace rwd::ui::detail
