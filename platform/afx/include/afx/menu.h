// CMenu: a thin object over a menu handle (ui/menu.h).
//
// Decisions: there is no handle map for menus. The class library hands a handler a CMenu that
// wraps the handle for the length of the call only (OnInitMenuPopup, the menu form of CCmdUI's
// m_pMenu); code that keeps a menu keeps its handle. A CMenu destroys its menu only when it made
// or loaded it itself (CreateMenu, CreatePopupMenu, LoadMenu) and still holds it.
#pragma once

#include <memory>
#include <vector>

#include "afx/string.h"
#include "ui/menu.h"

class CWnd;
HWND AfxSafeHwnd(const CWnd* pWnd);

class CMenu {
public:
    CMenu() = default;
    explicit CMenu(HMENU hMenu) : m_hMenu(hMenu) {}
    ~CMenu() {
        if (m_bOwned && m_hMenu) ::DestroyMenu(m_hMenu);
    }
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const { return m_hMenu; }

    BOOL Attach(HMENU hMenu) {
        if (m_hMenu || !hMenu) return FALSE;
        m_hMenu = hMenu;
        m_bOwned = TRUE;
        return TRUE;
    }
    HMENU Detach() {
        HMENU h = m_hMenu;
        m_hMenu = nullptr;
        m_bOwned = FALSE;
        return h;
    }
    BOOL CreateMenu() { return Attach(::CreateMenu()); }
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL LoadMenu(UINT nIDResource);  // from the resource chain
    BOOL DestroyMenu() {
        if (!m_hMenu) return FALSE;
        BOOL done = ::DestroyMenu(Detach());
        return done;
    }

    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    UINT GetMenuItemID(int nPos) const { return ::GetMenuItemID(m_hMenu, nPos); }
    UINT GetMenuState(UINT nID, UINT nFlags) const { return ::GetMenuState(m_hMenu, nID, nFlags); }
    int GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const;
    int GetMenuString(UINT nIDItem, LPSTR lpString, int nMaxCount, UINT nFlags) const {
        return ::GetMenuString(m_hMenu, nIDItem, lpString, nMaxCount, nFlags);
    }
    // The submenu at nPos (NULL when the item opens none), as an object that wraps it for as long
    // as this object lives.
    CMenu* GetSubMenu(int nPos);
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable) { return ::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable); }
    UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck) { return ::CheckMenuItem(m_hMenu, nIDCheckItem, nCheck); }
    BOOL ModifyMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr) {
        return ::ModifyMenu(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
    }
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr) {
        return ::AppendMenu(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    }
    BOOL InsertMenu(UINT nPosition, UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR lpszNewItem = nullptr) {
        return ::InsertMenu(m_hMenu, nPosition, nFlags, nIDNewItem, lpszNewItem);
    }
    BOOL DeleteMenu(UINT nPosition, UINT nFlags) { return ::DeleteMenu(m_hMenu, nPosition, nFlags); }
    BOOL RemoveMenu(UINT nPosition, UINT nFlags) { return ::RemoveMenu(m_hMenu, nPosition, nFlags); }
    BOOL GetMenuItemInfo(UINT uItem, LPMENUITEMINFO lpMenuItemInfo, BOOL fByPos = FALSE) {
        return ::GetMenuItemInfo(m_hMenu, uItem, fByPos, lpMenuItemInfo);
    }
    BOOL SetMenuItemInfo(UINT uItem, LPCMENUITEMINFO lpMenuItemInfo, BOOL fByPos = FALSE) {
        return ::SetMenuItemInfo(m_hMenu, uItem, fByPos, lpMenuItemInfo);
    }
    BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr) {
        return ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, AfxSafeHwnd(pWnd), lpRect);
    }

private:
    BOOL m_bOwned = FALSE;
    std::vector<std::unique_ptr<CMenu>> m_subMenus;  // wrappers GetSubMenu handed out
};

// void OnInitMenuPopup(CMenu* pPopupMenu, UINT nIndex, BOOL bSysMenu): the popup wrapped for the call.
#define ON_WM_INITMENUPOPUP()                                                                          \
    RWD_ON_WM(WM_INITMENUPOPUP, CMenu _popup(reinterpret_cast<HMENU>(call.wParam));                   \
              pThis->OnInitMenuPopup(&_popup, LOWORD(call.lParam), HIWORD(call.lParam) ? TRUE : FALSE); \
              return TRUE;)
// void OnMenuSelect(UINT nItemID, UINT nFlags, HMENU hSysMenu)
#define ON_WM_MENUSELECT()                                                                                 \
    RWD_ON_WM(WM_MENUSELECT, pThis->OnMenuSelect(LOWORD(call.wParam), HIWORD(call.wParam),                  \
                                                 reinterpret_cast<HMENU>(call.lParam)); return TRUE;)
// void OnExitMenuLoop(BOOL bIsTrackPopupMenu)
#define ON_WM_EXITMENULOOP() \
    RWD_ON_WM(WM_EXITMENULOOP, pThis->OnExitMenuLoop(static_cast<BOOL>(call.wParam)); return TRUE;)
