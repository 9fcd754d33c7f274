// CMenu's calls that are more than one platform call.
#include "afx/menu.h"

#include "afx/module_state.h"

// Loads menus through the resource lookup, reads item texts and hands out submenu objects. A
// failed load reaches Attach as a null handle.
BOOL CMenu::LoadMenu(UINT nIDResource) {
    LPCSTR name = MAKEINTRESOURCE(nIDResource);
    return Attach(::LoadMenu(AfxFindResourceHandle(name, RT_MENU), name));
}

int CMenu::GetMenuString(UINT nIDItem, CString& rString, UINT nFlags) const {
    // The first call only measures; the extra byte below is for the terminator.
    const int n = ::GetMenuString(m_hMenu, nIDItem, nullptr, 0, nFlags);
    if (n <= 0) {
        rString.Empty();
        return 0;
    }
    LPSTR buffer = rString.GetBuffer(n + 1);
    const int got = ::GetMenuString(m_hMenu, nIDItem, buffer, n + 1, nFlags);
    rString.ReleaseBuffer(got > 0 ? got : 0);
    return got;
}

CMenu* CMenu::GetSubMenu(int nPos) {
    HMENU hSub = ::GetSubMenu(m_hMenu, nPos);
    if (!hSub) return nullptr;
    // Reuses the wrapper made earlier, so repeated calls give the same pointer. m_subMenus owns
    // it.
    for (auto& sub : m_subMenus) {
        if (sub->m_hMenu == hSub) return sub.get();
    }
    m_subMenus.push_back(std::make_unique<CMenu>(hSub));
    return m_subMenus.back().get();
}
