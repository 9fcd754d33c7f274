// The forms semantics the wizard's pages share.
#include "form.h"

#include "afx/afx.h"
#include "ui/ui.h"

namespace maintu {

// Runs an already created page as if it were modal, and drains the message queue for code that is
// busy outside a modal loop. ShowModal leaves the page's window in place for its next showing.
INT_PTR ShowModal(CDialog& page) {
    HWND h = page.GetSafeHwnd();
    if (!h || !::IsWindow(h)) return -1;
    HWND backdrop = ::GetWindow(h, GW_OWNER);
    const bool disabled = backdrop && ::IsWindowEnabled(backdrop);
    if (disabled) ::EnableWindow(backdrop, FALSE);
    page.ShowWindow(SW_SHOWNORMAL);
    HWND focus = ::GetFocus();
    if (!focus || (focus != h && !::IsChild(h, focus)))
        if (HWND first = ::GetNextDlgTabItem(h, nullptr, FALSE)) page.GotoDlgCtrl(CWnd::FromHandle(first));
    const INT_PTR result = page.RunModalLoop();
    // The owner is enabled before the page is hidden; otherwise Windows could activate another
    // program's window. An owner that was already disabled stays so.
    if (disabled && ::IsWindow(backdrop)) ::EnableWindow(backdrop, TRUE);
    if (::IsWindow(h)) {
        if (backdrop && ::GetActiveWindow() == h) ::SetActiveWindow(backdrop);
        ::SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return result;
}

bool PumpEvents() {
    MSG msg;
    while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Stops at once, leaving later messages queued.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (!AfxPreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessage(&msg);
        }
    }
    return true;
}

}  // namespace maintu
