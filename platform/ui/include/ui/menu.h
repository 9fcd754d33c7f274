// Menus and accelerator tables: the platform's constants as plain #define lines (the MF_* flags
// that menu data carries and ACCEL stay in base/resource.h), MENUITEMINFO, TPMPARAMS, and the calls.
// Menus are the window system's own objects; their handles, like windows', are never reused, so a
// destroyed menu's handle stays invalid (IsMenu FALSE, ERROR_INVALID_MENU_HANDLE).
#pragma once

#include "base/resource.h"
#include "ui/ui_constants.h"
#include "ui/ui_types.h"

#define MF_INSERT 0x00000000L
#define MF_CHANGE 0x00000080L
#define MF_APPEND 0x00000100L
#define MF_DELETE 0x00000200L
#define MF_REMOVE 0x00001000L
#define MF_BYCOMMAND 0x00000000L
#define MF_BYPOSITION 0x00000400L
#define MF_ENABLED 0x00000000L
#define MF_UNCHECKED 0x00000000L
#define MF_USECHECKBITMAPS 0x00000200L
#define MF_STRING 0x00000000L
#define MF_BITMAP 0x00000004L
#define MF_OWNERDRAW 0x00000100L
#define MF_UNHILITE 0x00000000L
#define MF_HILITE 0x00000080L
#define MF_DEFAULT 0x00001000L
#define MF_SYSMENU 0x00002000L
#define MF_RIGHTJUSTIFY 0x00004000L
#define MF_MOUSESELECT 0x00008000L

#define MFT_STRING MF_STRING
#define MFT_BITMAP MF_BITMAP
#define MFT_MENUBARBREAK MF_MENUBARBREAK
#define MFT_MENUBREAK MF_MENUBREAK
#define MFT_OWNERDRAW MF_OWNERDRAW
#define MFT_RADIOCHECK 0x00000200L
#define MFT_SEPARATOR MF_SEPARATOR
#define MFT_RIGHTORDER 0x00002000L
#define MFT_RIGHTJUSTIFY MF_RIGHTJUSTIFY

#define MFS_GRAYED 0x00000003L
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED MF_CHECKED
#define MFS_HILITE MF_HILITE
#define MFS_ENABLED MF_ENABLED
#define MFS_UNCHECKED MF_UNCHECKED
#define MFS_UNHILITE MF_UNHILITE
#define MFS_DEFAULT MF_DEFAULT

#define MIIM_STATE 0x00000001
#define MIIM_ID 0x00000002
#define MIIM_SUBMENU 0x00000004
#define MIIM_CHECKMARKS 0x00000008
#define MIIM_TYPE 0x00000010
#define MIIM_DATA 0x00000020
#define MIIM_STRING 0x00000040
#define MIIM_BITMAP 0x00000080
#define MIIM_FTYPE 0x00000100

#define TPM_LEFTBUTTON 0x0000L
#define TPM_RIGHTBUTTON 0x0002L
#define TPM_LEFTALIGN 0x0000L
#define TPM_CENTERALIGN 0x0004L
#define TPM_RIGHTALIGN 0x0008L
#define TPM_TOPALIGN 0x0000L
#define TPM_VCENTERALIGN 0x0010L
#define TPM_BOTTOMALIGN 0x0020L
#define TPM_HORIZONTAL 0x0000L
#define TPM_VERTICAL 0x0040L
#define TPM_NONOTIFY 0x0080L
#define TPM_RETURNCMD 0x0100L

// The two WM_SYSCOMMAND requests that start tracking a window's bar (the non-client mouse messages
// and the bar's hit code HTMENU are in ui/ui_constants.h).
#define SC_MOUSEMENU 0xF090
#define SC_KEYMENU 0xF100

#define WM_MENUCHAR 0x0120
#define WM_UNINITMENUPOPUP 0x0125
// Asked of a popup menu window (class #32768): the menu it shows (NULL when it shows none).
#define MN_GETHMENU 0x01E1
#define MSGF_MENU 2

struct HACCEL__;
using HACCEL = HACCEL__*;

struct MENUITEMINFO {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    ULONG_PTR dwItemData;
    LPSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
using LPMENUITEMINFO = MENUITEMINFO*;
using LPCMENUITEMINFO = const MENUITEMINFO*;

struct TPMPARAMS {
    UINT cbSize;
    RECT rcExclude;
};
using LPTPMPARAMS = TPMPARAMS*;

extern "C" {

HMENU CreateMenu();
HMENU CreatePopupMenu();
// Destroys the menu and its submenus (a submenu detached with RemoveMenu first is not touched).
BOOL DestroyMenu(HMENU hMenu);
BOOL IsMenu(HMENU hMenu);
// From the module's RT_MENU data (rwd::base::load_menu_data).
HMENU LoadMenu(HINSTANCE hInstance, LPCSTR lpMenuName);
// From the module's compact menu data in memory (what LoadMenu reads from RT_MENU). The data carries
// no length: it is read as far as its own structure goes and at most 64 KiB, as the caller's buffer
// must hold it whole; NULL (ERROR_INVALID_PARAMETER) for no data, NULL (ERROR_INVALID_DATA) for
// damaged data.
HMENU LoadMenuIndirect(const void* lpMenuTemplate);
BOOL AppendMenu(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL InsertMenu(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL InsertMenuItem(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFO lpmi);
BOOL ModifyMenu(HMENU hMnu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCSTR lpNewItem);
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags);
// The previous state (MF_GRAYED | MF_DISABLED bits), or -1 when there is no such item.
UINT EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);
// The previous MF_CHECKED bit, or -1.
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck);
BOOL CheckMenuRadioItem(HMENU hmenu, UINT first, UINT last, UINT check, UINT flags);
int GetMenuItemCount(HMENU hMenu);
UINT GetMenuItemID(HMENU hMenu, int nPos);  // -1 for a popup or no item
HMENU GetSubMenu(HMENU hMenu, int nPos);
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags);
int GetMenuString(HMENU hMenu, UINT uIDItem, LPSTR lpString, int cchMax, UINT flags);
BOOL GetMenuItemInfo(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFO lpmii);
BOOL SetMenuItemInfo(HMENU hmenu, UINT item, BOOL fByPositon, LPCMENUITEMINFO lpmii);
// A window's menu. Child windows cannot have one (ERROR_CHILD_WINDOW_MENU).
BOOL SetMenu(HWND hWnd, HMENU hMenu);
HMENU GetMenu(HWND hWnd);
// Lays the bar out again (its height may change: WM_NCCALCSIZE) and redraws it.
BOOL DrawMenuBar(HWND hWnd);
// A minimal window menu: Close (SC_CLOSE). bRevert: back to the default.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
// Runs the popup's modal loop on the calling thread. TPM_RETURNCMD: the chosen id (0 when
// cancelled), no WM_COMMAND; otherwise TRUE / FALSE and WM_COMMAND(id, 0) posted to hWnd after
// the loop. A menu that is not a popup: FALSE, ERROR_INVALID_MENU_HANDLE.
BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int nReserved, HWND hWnd, const RECT* prcRect);
BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS lptpm);
BOOL EndMenu();
// The screen rectangle of item uItem (a position) of a menu that is showing: hWnd's menu bar, or
// a popup (or cascaded submenu) tracked on the calling thread (hWnd then not used). FALSE with
// ERROR_INVALID_MENU_HANDLE when hMenu is not showing, ERROR_MENU_ITEM_NOT_FOUND past its end.
BOOL GetMenuItemRect(HWND hWnd, HMENU hMenu, UINT uItem, LPRECT lprcItem);

HACCEL LoadAccelerators(HINSTANCE hInstance, LPCSTR lpTableName);
HACCEL CreateAcceleratorTable(LPACCEL paccel, int cAccel);
BOOL DestroyAcceleratorTable(HACCEL hAccel);
// lpAccelDst NULL: the number of entries; else copies up to cAccelEntries and returns how many.
int CopyAcceleratorTable(HACCEL hAccelSrc, LPACCEL lpAccelDst, int cAccelEntries);
// Takes WM_KEYDOWN / WM_SYSKEYDOWN (FVIRTKEY entries, Shift / Ctrl / Alt compared exactly with the
// key state) and WM_CHAR / WM_SYSCHAR (character entries); on a match sends WM_INITMENU and
// WM_INITMENUPOPUP for the popup holding the command (when hWnd has a menu with that item), then
// WM_COMMAND(MAKEWPARAM(cmd, 1), 0) — unless the item is disabled or grayed, hWnd is disabled, the
// mouse is captured or a menu is being tracked. Returns TRUE when the message matched an entry (also
// when the command was then withheld: the key is used up), else FALSE.
int TranslateAccelerator(HWND hWnd, HACCEL hAccTable, LPMSG lpMsg);

}  // extern "C"
