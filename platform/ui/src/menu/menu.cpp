// Menu objects: items (text, id, type, state, submenu, data), their handles (never reused), loading
// from menu data, the search by command (depth first) or by position, and a window's menu.
#include "menu_internal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "base/errors.h"
#include "base/menu_template.h"

namespace rwd::ui::detail {

namespace {

struct Menus {
    // Guards the maps and the counter. It is not recursive, so it must be released before calling
    // DestroyMenu, AppendMenu or anything else that takes it.
    std::mutex m;
    // Shared ownership keeps an object alive for a caller that already fetched it, even if its
    // handle is erased meanwhile.
    std::map<HMENU, std::shared_ptr<MenuObject>> all;
    // An entry can outlast its menu, because DestroyMenu does not touch this map. GetSystemMenu
    // checks the handle against the other map before using it.
    std::map<HWND, HMENU> system_of_window;
    uintptr_t next = 0x30010;
};

Menus& menus() {
    static Menus* m = new Menus;
    return *m;
}

HMENU make(bool popup) {
    Menus& ms = menus();
    std::lock_guard<std::mutex> g(ms.m);
    auto h = reinterpret_cast<HMENU>(ms.next);
    ms.next += 4;
    auto obj = std::make_shared<MenuObject>();
    obj->popup = popup;
    ms.all[h] = std::move(obj);
    return h;
}

// Returns false so that a BOOL function can fail in one statement. Functions with another failure
// value, such as -1, call it and then return their own.
bool bad_handle() {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return false;
}

// The item by position in menu h, or by command anywhere below h (depth first, the first match).
struct Found {
    // Shared with the menu table, so a change made through it changes the real menu. The index
    // holds only until that menu's item list is next changed.
    std::shared_ptr<MenuObject> menu;
    HMENU handle = nullptr;
    size_t index = 0;
};

// A command search runs in two passes: ids first, here and below, then submenu handles of this
// menu's own items. The depth limit ends the recursion when a menu has been linked into itself.
std::optional<Found> find_item(HMENU h, UINT which, bool by_position, int depth = 0) {
    auto m = menu_object(h);
    if (!m || depth > 32) return std::nullopt;
    if (by_position) {
        // Covers negative positions too: callers cast them to UINT, which makes them far larger
        // than the item count.
        if (which >= m->items.size()) return std::nullopt;
        return Found{m, h, which};
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem& it = m->items[i];
        // Separators are passed over because they usually carry id 0, which would otherwise answer
        // a search for command 0. Items with a submenu are searched through, not matched by id.
        if (!it.sub && it.id == which && !(it.type & MFT_SEPARATOR)) return Found{m, h, i};
        if (it.sub) {
            // Descends at the item's own place, so a match inside an earlier popup wins over a
            // later item of this menu with the same id.
            if (auto f = find_item(it.sub, which, false, depth + 1)) return f;
        }
    }
    // A popup item may be named by its submenu handle as its id.
    for (size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].sub && reinterpret_cast<UINT_PTR>(m->items[i].sub) == which) return Found{m, h, i};
    return std::nullopt;
}

// An item from the old-style flags (MF_STRING / MF_SEPARATOR / MF_POPUP, state bits).
MenuItem item_from_flags(UINT flags, UINT_PTR id, LPCSTR text) {
    MenuItem it;
    // Type and state arrive in one flags word and are stored apart. Bits in neither mask, such as
    // MF_BYPOSITION and MF_POPUP, are dropped; a popup is recognised later by its submenu handle.
    it.type = flags & (MFT_SEPARATOR | MFT_MENUBARBREAK | MFT_MENUBREAK | MFT_RIGHTJUSTIFY);
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    // With MF_POPUP the id argument is really the submenu handle, and the item's own id keeps its
    // default.
    if (flags & MF_POPUP) it.sub = reinterpret_cast<HMENU>(id);
    else it.id = static_cast<UINT>(id);
    // A value that fits in 16 bits is an integer, not a pointer, and reading it as a string would
    // fault.
    if (!(flags & MF_SEPARATOR) && text && !IS_INTRESOURCE(text)) it.text = text;
    return it;
}

// Builds from the leaves up: a submenu must exist before its item is added, since AppendMenu
// rejects an unknown handle. Nesting deeper than 32 gives null, which passes up through each
// level.
HMENU build(const std::vector<rwd::base::MenuItemData>& items, bool popup, int depth) {
    if (depth > 32) return nullptr;
    HMENU h = make(popup);
    for (const auto& d : items) {
        UINT_PTR id = d.id;
        if (d.flags & MF_POPUP) {
            HMENU sub = build(d.items, true, depth + 1);
            if (!sub) {
                // Frees this menu together with the submenus already attached, so a failed build
                // leaves no handles behind.
                DestroyMenu(h);
                return nullptr;
            }
            id = reinterpret_cast<UINT_PTR>(sub);
        }
        AppendMenu(h, d.flags, id, d.text.c_str());
    }
    return h;
}

// Erases the handle first and walks the children afterwards, so a menu reached a second time is
// simply not found and the walk ends. The local pointer keeps the items alive after the erase, and
// the lock is released before recursing because each level takes it again.
void destroy_tree(HMENU h, int depth) {
    std::shared_ptr<MenuObject> m;
    {
        Menus& ms = menus();
        std::lock_guard<std::mutex> g(ms.m);
        auto it = ms.all.find(h);
        if (it == ms.all.end()) return;
        m = it->second;
        ms.all.erase(it);
    }
    if (depth < 32)
        for (const MenuItem& it : m->items)
            if (it.sub) destroy_tree(it.sub, depth + 1);
}

}  // namespace

// Null means an unknown or destroyed handle, and the functions here use that as their validity
// test. The result is the live object, not a copy.
std::shared_ptr<MenuObject> menu_object(HMENU h) {
    Menus& ms = menus();
    std::lock_guard<std::mutex> g(ms.m);
    auto it = ms.all.find(h);
    return it == ms.all.end() ? nullptr : it->second;
}

// Gives the popup on the bar itself, with its position, even when the command lies deeper. If File
// is at position 0 and its Recent submenu holds command 70, the result is File's submenu and 0. A
// command placed directly on the bar gives nothing. TranslateAccelerator uses the pair for
// WM_INITMENUPOPUP.
std::optional<std::pair<HMENU, int>> popup_holding(HMENU bar, UINT cmd) {
    auto m = menu_object(bar);
    if (!m) return std::nullopt;
    for (size_t i = 0; i < m->items.size(); ++i) {
        if (m->items[i].sub && find_item(m->items[i].sub, cmd, false)) return std::make_pair(m->items[i].sub, static_cast<int>(i));
    }
    return std::nullopt;
}

// Returns a copy: writing to it does not change the menu, and later changes to the menu do not
// show in it. Code that edits an item uses find_item instead.
std::optional<MenuItem> menu_item(HMENU h, UINT which, bool by_position) {
    auto f = find_item(h, which, by_position);
    if (!f) return std::nullopt;
    return f->menu->items[f->index];
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

extern "C" {

HMENU CreateMenu() { return make(false); }
HMENU CreatePopupMenu() { return make(true); }

BOOL IsMenu(HMENU hMenu) { return menu_object(hMenu) != nullptr; }

BOOL DestroyMenu(HMENU hMenu) {
    // Checked here because destroy_tree passes over a missing handle without setting an error.
    if (!menu_object(hMenu)) return bad_handle();
    destroy_tree(hMenu, 0);
    return TRUE;
}

HMENU LoadMenu(HINSTANCE hInstance, LPCSTR lpMenuName) {
    auto data = rwd::base::load_menu_data(reinterpret_cast<HMODULE>(hInstance), lpMenuName);
    if (!data) return nullptr;  // the loader set the error
    return build(data->items, false, 0);
}

HMENU LoadMenuIndirect(const void* lpMenuTemplate) {
    // The caller gives no length, so the parser gets 64 << 10 = 65536 bytes as its upper bound.
    constexpr size_t kMaxMenuTemplate = size_t{64} << 10;
    if (!lpMenuTemplate) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto data = rwd::base::parse_menu_template(static_cast<const BYTE*>(lpMenuTemplate), kMaxMenuTemplate);
    if (!data) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    return build(data->items, false, 0);
}

BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
    auto m = menu_object(hMenu);
    if (!m) return bad_handle();
    // The submenu is checked before anything is added, so a failed call leaves the menu as it was.
    if ((uFlags & MF_POPUP) && !menu_object(reinterpret_cast<HMENU>(uIDNewItem))) return bad_handle();
    m->items.push_back(item_from_flags(uFlags, uIDNewItem, lpNewItem));
    return TRUE;
}

BOOL InsertMenu(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
    auto m = menu_object(hMenu);
    if (!m) return bad_handle();
    if ((uFlags & MF_POPUP) && !menu_object(reinterpret_cast<HMENU>(uIDNewItem))) return bad_handle();
    MenuItem it = item_from_flags(uFlags, uIDNewItem, lpNewItem);
    if (uFlags & MF_BYPOSITION) {
        // Position -1, or one past the end, appends: in a menu of 3 items, 10 becomes 3.
        const size_t at = uPosition == static_cast<UINT>(-1) ? m->items.size() : std::min<size_t>(uPosition, m->items.size());
        m->items.insert(m->items.begin() + static_cast<long>(at), std::move(it));
        return TRUE;
    }
    // By command, the new item goes just before the one found, in whichever menu holds it. That
    // may be a submenu of hMenu.
    auto f = find_item(hMenu, uPosition, false);
    if (!f) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    f->menu->items.insert(f->menu->items.begin() + static_cast<long>(f->index), std::move(it));
    return TRUE;
}

BOOL InsertMenuItem(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFO lpmi) {
    // The size field tells which layout of the structure the caller filled in; only an exact match
    // is accepted.
    if (!lpmi || lpmi->cbSize != sizeof(MENUITEMINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto m = menu_object(hmenu);
    if (!m) return bad_handle();
    // Starts at the end, which is what position -1 keeps.
    size_t at = m->items.size();
    std::shared_ptr<MenuObject> target = m;
    if (fByPosition) {
        if (item != static_cast<UINT>(-1)) at = std::min<size_t>(item, m->items.size());
    } else {
        auto f = find_item(hmenu, item, false);
        if (!f) {
            SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
            return FALSE;
        }
        // From here the work is on the menu that holds the command, which need not be the one
        // passed in.
        target = f->menu;
        at = f->index;
    }
    target->items.insert(target->items.begin() + static_cast<long>(at), MenuItem{});
    // Fill the new item as SetMenuItemInfo does.
    MenuItem& it = target->items[at];
    apply_item_info(it, *lpmi);
    return TRUE;
}

BOOL ModifyMenu(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem) {
    if (!menu_object(hMnu)) return bad_handle();
    auto f = find_item(hMnu, uPosition, (uFlags & MF_BYPOSITION) != 0);
    if (!f) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    MenuItem& it = f->menu->items[f->index];
    if ((uFlags & MF_POPUP) && !menu_object(reinterpret_cast<HMENU>(uIDNewItem))) return bad_handle();
    // Saved because the item is rebuilt whole below, and these flags and arguments carry no item
    // data.
    const ULONG_PTR data = it.data;
    // Kept to compare with the new submenu: passing the same handle again must not destroy it.
    HMENU old_sub = it.sub;
    it = item_from_flags(uFlags, uIDNewItem, lpNewItem);
    it.data = data;
    // A replaced popup's submenu is destroyed, as on the platform.
    if (old_sub && old_sub != it.sub) DestroyMenu(old_sub);
    return TRUE;
}

// Only detaches the item. Its submenu keeps a valid handle and can be added elsewhere, whereas
// DeleteMenu destroys it.
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
    if (!menu_object(hMenu)) return bad_handle();
    auto f = find_item(hMenu, uPosition, (uFlags & MF_BYPOSITION) != 0);
    if (!f) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    f->menu->items.erase(f->menu->items.begin() + static_cast<long>(f->index));
    return TRUE;
}

BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) {
    if (!menu_object(hMenu)) return bad_handle();
    auto f = find_item(hMenu, uPosition, (uFlags & MF_BYPOSITION) != 0);
    if (!f) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // Read before the erase, after which the item no longer exists.
    HMENU sub = f->menu->items[f->index].sub;
    f->menu->items.erase(f->menu->items.begin() + static_cast<long>(f->index));
    if (sub) DestroyMenu(sub);
    return TRUE;
}

UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
    if (!menu_object(hMenu)) {
        bad_handle();
        return static_cast<UINT>(-1);
    }
    auto f = find_item(hMenu, uIDEnableItem, (uEnable & MF_BYPOSITION) != 0);
    // Failure is -1 because 0 is a real answer: the item was enabled before.
    if (!f) return static_cast<UINT>(-1);
    MenuItem& it = f->menu->items[f->index];
    const UINT previous = it.state & (MF_GRAYED | MF_DISABLED);
    // Both bits are cleared before the requested ones are set, so MF_ENABLED, which is 0, enables.
    // A state of MF_CHECKED | MF_GRAYED (0x9) becomes 0x8, and the call returns 1.
    it.state = (it.state & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return previous;
}

DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
    // An unknown menu and an unknown item both end here with -1.
    auto f = find_item(hMenu, uIDCheckItem, (uCheck & MF_BYPOSITION) != 0);
    if (!f) return static_cast<DWORD>(-1);
    MenuItem& it = f->menu->items[f->index];
    const DWORD previous = it.state & MF_CHECKED;
    it.state = (it.state & ~static_cast<UINT>(MF_CHECKED)) | (uCheck & MF_CHECKED);
    return previous;
}

BOOL CheckMenuRadioItem(HMENU hmenu, UINT first, UINT last, UINT check, UINT flags) {
    const bool by_position = (flags & MF_BYPOSITION) != 0;
    std::shared_ptr<MenuObject> m;
    size_t a = 0, b = 0, c = 0;
    if (by_position) {
        m = menu_object(hmenu);
        if (!m) return bad_handle();
        // The range must be ordered, lie inside the menu and include the item to check. Otherwise
        // nothing is changed.
        if (first > last || last >= m->items.size() || check < first || check > last) return FALSE;
        a = first, b = last, c = check;
    } else {
        // By command: the menu holding the checked item, over the items whose ids are in range.
        auto f = find_item(hmenu, check, false);
        if (!f || check < first || check > last) return FALSE;
        m = f->menu;
        c = f->index;
        // Ids need not be in order within a menu, so the whole menu is scanned and the loop picks
        // items by id. Items in other menus are left alone, even if their ids are in range.
        a = 0, b = m->items.empty() ? 0 : m->items.size() - 1;
    }
    for (size_t i = a; i <= b && i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        // Popup items and ids outside the range keep their state.
        if (!by_position && (it.sub || it.id < first || it.id > last)) continue;
        if (i == c) {
            it.state |= MF_CHECKED;
            // Only the chosen item gains the radio type; the others lose the check mark and keep
            // their type. With ids 10 to 12 and 11 chosen, 10 and 12 are unchecked.
            it.type |= MFT_RADIOCHECK;
        } else {
            it.state &= ~static_cast<UINT>(MF_CHECKED);
        }
    }
    return TRUE;
}

int GetMenuItemCount(HMENU hMenu) {
    auto m = menu_object(hMenu);
    if (!m) {
        bad_handle();
        return -1;
    }
    return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU hMenu, int nPos) {
    auto it = menu_item(hMenu, static_cast<UINT>(nPos), true);
    // An item that opens a submenu has no command to report, so it gives -1 just as a missing one
    // does.
    if (!it || it->sub) return static_cast<UINT>(-1);
    return it->id;
}

HMENU GetSubMenu(HMENU hMenu, int nPos) {
    auto it = menu_item(hMenu, static_cast<UINT>(nPos), true);
    // Null stands both for a missing item and for one without a submenu.
    return it ? it->sub : nullptr;
}

UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
    auto it = menu_item(hMenu, uId, (uFlags & MF_BYPOSITION) != 0);
    if (!it) return static_cast<UINT>(-1);
    UINT state = it->state | it->type;
    if (it->sub) {
        auto sub = menu_object(it->sub);
        // For a popup, the low byte keeps the flags and the bits above it hold the submenu's item
        // count. A grayed popup with 5 items gives 0x1 | 0x10 | 0x500 = 0x511.
        state = (state & 0xFF) | MF_POPUP | (sub ? static_cast<UINT>(sub->items.size()) << 8 : 0);
    }
    return state;
}

int GetMenuString(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags) {
    auto it = menu_item(hMenu, uIDItem, (flags & MF_BYPOSITION) != 0);
    if (!it) return 0;
    const int n = static_cast<int>(it->text.size());
    // Without a usable buffer the result is the full length, not counting the terminator.
    if (!lpString || cchMax <= 0) return n;
    // One place is kept for the terminator: a text of 10 characters with cchMax 5 copies 4 and
    // returns 4.
    const int k = std::min(n, cchMax - 1);
    std::memcpy(lpString, it->text.data(), static_cast<size_t>(k));
    lpString[k] = 0;
    return k;
}

BOOL GetMenuItemInfo(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFO lpmii) {
    if (!lpmii || lpmii->cbSize != sizeof(MENUITEMINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!menu_object(hmenu)) return bad_handle();
    auto it = menu_item(hmenu, item, fByPosition != 0);
    if (!it) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    const UINT mask = lpmii->fMask;
    if (mask & (MIIM_FTYPE | MIIM_TYPE)) lpmii->fType = it->type;
    if (mask & MIIM_STATE) lpmii->fState = it->state;
    // A popup reports its submenu handle as its id, the same value by which find_item can find it
    // again.
    if (mask & MIIM_ID) lpmii->wID = it->sub ? static_cast<UINT>(reinterpret_cast<UINT_PTR>(it->sub)) : it->id;
    if (mask & MIIM_SUBMENU) lpmii->hSubMenu = it->sub;
    if (mask & MIIM_DATA) lpmii->dwItemData = it->data;
    if (mask & (MIIM_STRING | MIIM_TYPE)) {
        if (lpmii->dwTypeData && lpmii->cch > 0) {
            // cch is the buffer size on entry and the copied length on return, so it must be set
            // again before the structure is reused.
            const size_t k = std::min<size_t>(it->text.size(), lpmii->cch - 1);
            std::memcpy(lpmii->dwTypeData, it->text.data(), k);
            lpmii->dwTypeData[k] = 0;
            lpmii->cch = static_cast<UINT>(k);
        } else {
            // With no buffer, cch receives the full length. A caller can ask first, then allocate
            // cch + 1 and call again.
            lpmii->cch = static_cast<UINT>(it->text.size());
        }
    }
    return TRUE;
}

BOOL SetMenuItemInfo(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFO lpmii) {
    if (!lpmii || lpmii->cbSize != sizeof(MENUITEMINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!menu_object(hmenu)) return bad_handle();
    auto f = find_item(hmenu, item, fByPositon != 0);
    if (!f) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // Tested before any field is written, so a bad handle leaves the item unchanged. A null
    // submenu is allowed and detaches the current one without destroying it.
    if ((lpmii->fMask & MIIM_SUBMENU) && lpmii->hSubMenu && !menu_object(lpmii->hSubMenu)) return bad_handle();
    apply_item_info(f->menu->items[f->index], *lpmii);
    return TRUE;
}

HMENU GetSystemMenu(HWND hWnd, BOOL bRevert) {
    if (!IsWindow(hWnd)) return nullptr;
    HMENU existing = nullptr;
    {
        Menus& ms = menus();
        std::lock_guard<std::mutex> g(ms.m);
        auto it = ms.system_of_window.find(hWnd);
        // The recorded handle counts only while its menu still exists. If the program destroyed
        // it, a new one is built below.
        if (it != ms.system_of_window.end() && ms.all.count(it->second)) existing = it->second;
    }
    if (bRevert) {
        // Done outside the lock, since DestroyMenu takes the same mutex.
        if (existing) DestroyMenu(existing);
        Menus& ms = menus();
        std::lock_guard<std::mutex> g(ms.m);
        ms.system_of_window.erase(hWnd);
        // Reverting returns no handle; the next call without bRevert builds a fresh menu.
        return nullptr;
    }
    // The same handle comes back on each call, so items the program added or removed stay that way
    // until it reverts.
    if (existing) return existing;
    // The window menu of the window's styles: a window that can be sized, minimised or maximised has
    // the whole menu, others Move and Close (each enabled as the state allows when it opens).
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hWnd, GWL_STYLE));
    HMENU h = CreatePopupMenu();
    if (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
        AppendMenu(h, MF_STRING, SC_RESTORE, "&Restore");
        AppendMenu(h, MF_STRING, SC_MOVE, "&Move");
        AppendMenu(h, MF_STRING, SC_SIZE, "&Size");
        AppendMenu(h, MF_STRING, SC_MINIMIZE, "Mi&nimize");
        AppendMenu(h, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    } else {
        AppendMenu(h, MF_STRING, SC_MOVE, "&Move");
    }
    AppendMenu(h, MF_SEPARATOR, 0, nullptr);
    AppendMenu(h, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    // The lock is taken only now because CreatePopupMenu and AppendMenu above each take it
    // themselves.
    Menus& ms = menus();
    std::lock_guard<std::mutex> g(ms.m);
    ms.system_of_window[hWnd] = h;
    return h;
}

}  // extern "C"

namespace rwd::ui::detail {

// Writes only the fields the mask names and leaves the rest, so it serves both a blank new item
// and an existing one. It does no checks on the submenu handle; SetMenuItemInfo makes its own
// beforehand.
void apply_item_info(MenuItem& it, const MENUITEMINFO& mi) {
    const UINT mask = mi.fMask;
    // The bitmap and owner-draw bits are dropped, so an item is never stored with either type by
    // this path.
    if (mask & (MIIM_FTYPE | MIIM_TYPE)) it.type = mi.fType & ~static_cast<UINT>(MFT_BITMAP | MFT_OWNERDRAW);
    if (mask & MIIM_STATE) it.state = mi.fState;
    if (mask & MIIM_ID) it.id = mi.wID;
    if (mask & MIIM_SUBMENU) it.sub = mi.hSubMenu;
    if (mask & MIIM_DATA) it.data = mi.dwItemData;
    // Tests the type as just updated above: an item turned into a separator by the same call keeps
    // its old text. A null string clears the text.
    if ((mask & (MIIM_STRING | MIIM_TYPE)) && !(it.type & MFT_SEPARATOR))
        it.text = mi.dwTypeData ? mi.dwTypeData : "";
}

}  // namespace rwd::ui::detail
