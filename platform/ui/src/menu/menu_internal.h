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
// True while a popup menu is tracked on the calling thread.
bool menu_tracking();

}  // namespace rwd::ui::detail
