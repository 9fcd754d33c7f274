// The layout of a window's bars and its left-over pane (afx/layout.h).
#include "afx/layout.h"
#include "afx/wnd.h"

namespace {
// What hDWP holds while the bars are to move (there are no deferred positions to collect).
HANDLE const kMoveNow = reinterpret_cast<HANDLE>(static_cast<intptr_t>(1));
}  // namespace

// Moves hWnd to lpRect, given in the parent's client coordinates. A layout with a null hDWP is
// only a query and moves nothing; without a layout the move goes ahead.
void AfxRepositionWindow(AFX_SIZEPARENTPARAMS* lpLayout, HWND hWnd, LPCRECT lpRect) {
    if (!hWnd || !lpRect) return;
    if (lpLayout && lpLayout->hDWP == nullptr) return;
    RECT now{};
    ::GetWindowRect(hWnd, &now);
    HWND parent = ::GetParent(hWnd);
    // GetWindowRect gives screen coordinates, so the two corners are mapped to the parent's before
    // comparing. A window without a parent stays in screen coordinates.
    if (parent) ::MapWindowPoints(nullptr, parent, reinterpret_cast<LPPOINT>(&now), 2);
    if (::EqualRect(&now, lpRect)) return;
    ::SetWindowPos(hWnd, nullptr, lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                   lpRect->bottom - lpRect->top, SWP_NOACTIVATE | SWP_NOZORDER);
}

void CWnd::RepositionBars(UINT nIDFirst, UINT nIDLast, UINT nIDLeftOver, UINT nFlag, LPRECT lpRectParam,
                          LPCRECT lpRectClient, BOOL bStretch) {
    if (!m_hWnd) return;
    // Removes the modifier bit so the rest can be compared with the single modes.
    const UINT kind = nFlag & ~static_cast<UINT>(reposNoPosLeftOver);
    AFX_SIZEPARENTPARAMS layout{};
    // The marker is only a non-null value, not a real deferred-position handle. Null tells the
    // receivers to measure without moving.
    layout.hDWP = kind == reposQuery ? nullptr : kMoveNow;
    layout.bStretch = bStretch;
    if (lpRectClient) layout.rect = *lpRectClient;
    else ::GetClientRect(m_hWnd, &layout.rect);

    HWND leftOver = nullptr;
    // Every bar gets the same layout in turn, so the order of the children decides who sees which
    // remaining area.
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        const UINT id = static_cast<UINT>(::GetDlgCtrlID(child));
        // Tested first, so a left-over pane whose id falls within the bar range is not laid out as
        // a bar.
        if (id == nIDLeftOver) leftOver = child;
        else if (id >= nIDFirst && id <= nIDLast) ::SendMessage(child, WM_SIZEPARENT, 0, reinterpret_cast<LPARAM>(&layout));
    }

    if (kind == reposQuery) {
        if (!lpRectParam) return;
        if (bStretch) *lpRectParam = layout.rect;
        else ::SetRect(lpRectParam, 0, 0, layout.sizeTotal.cx, layout.sizeTotal.cy);
        return;
    }
    // Here the parameter holds margins, not a position: {2, 3, 4, 5} turns {0, 0, 200, 100} into
    // {2, 3, 196, 95}.
    if (kind == reposExtra && lpRectParam) {
        layout.rect.left += lpRectParam->left;
        layout.rect.top += lpRectParam->top;
        layout.rect.right -= lpRectParam->right;
        layout.rect.bottom -= lpRectParam->bottom;
    }
    if (leftOver && !(nFlag & reposNoPosLeftOver)) {
        // Bars and margins may use up more than there is. Left 50 and right 40 become a width of 0
        // instead of -10.
        if (layout.rect.right < layout.rect.left) layout.rect.right = layout.rect.left;
        if (layout.rect.bottom < layout.rect.top) layout.rect.bottom = layout.rect.top;
        AfxRepositionWindow(&layout, leftOver, &layout.rect);
    }
}
