// CWnd's modal loop: RunModalLoop, ContinueModal, EndModalLoop.
#include "afx/thread.h"
#include "afx/wnd.h"
#include "base/errors.h"
#include "module_internal.h"
#include "ui/class_library.h"

// Pumps the thread's messages for one window until its modal state ends, then returns the stored
// result. EndModalLoop only records the result and clears a flag, so the message in progress
// finishes before the loop notices. When the queue is empty, the loop shows the window if asked,
// sends idle messages and then waits.
int CWnd::RunModalLoop(DWORD dwFlags) {
    HWND h = m_hWnd;
    if (!h || !::IsWindow(h) || (m_nFlags & WF_MODALLOOP) ||
        GetWindowThreadProcessId(h, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    bool show_on_idle = (dwFlags & MLF_SHOWONIDLE) && !::IsWindowVisible(h);
    HWND idle_target = ::GetWindow(h, GW_OWNER);
    if (!idle_target) idle_target = h;
    m_nFlags = (m_nFlags & ~static_cast<DWORD>(WF_MODALSHOWN)) | WF_MODALLOOP | WF_CONTINUEMODAL;
    // The result if the window is destroyed without EndModalLoop being called.
    m_nModalResult = -1;
    auto running = [&] {
        if (!::IsWindow(h)) return false;
        if (::IsWindowVisible(h)) m_nFlags |= WF_MODALSHOWN;
        return (m_nFlags & WF_CONTINUEMODAL) && ContinueModal();
    };
    LONG lIdleCount = 0;
    BOOL bQuit = FALSE;
    WPARAM quitCode = 0;
    while (running()) {
        MSG msg;
        // Peeks without removing, so idle work runs only while the queue is empty.
        if (!::PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (show_on_idle) {
                show_on_idle = false;
                ::ShowWindow(h, SW_SHOWNORMAL);
                ::UpdateWindow(h);
                // Showing the window may have queued messages, so the queue is checked again
                // before idling.
                continue;
            }
            if (!(dwFlags & MLF_NOIDLEMSG)) {
                ::SendMessage(idle_target, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(h));
                // The handler may have ended the loop; without this check WaitMessage could block
                // with nothing left to wait for.
                if (!running()) break;
            }
            if (!(dwFlags & MLF_NOKICKIDLE)) {
                ::SendMessage(h, WM_KICKIDLE, MSGF_DIALOGBOX, lIdleCount++);
                if (!running()) break;
            }
            if (!rwd::ui::run_modal_idle(h)) ::WaitMessage();
            continue;
        }
        const BOOL got = ::GetMessage(&msg, nullptr, 0, 0);
        if (got <= 0) {
            bQuit = TRUE;
            // GetMessage returns 0 for a quit message, whose code is kept, and -1 for an error.
            quitCode = got == 0 ? msg.wParam : static_cast<WPARAM>(-1);
            break;
        }
        // Dropped before the reset below, so a queued idle kick does not restart the idle count.
        if (msg.message == WM_KICKIDLE) continue;
        rwd::afx::guarded_dispatch(msg, [&]() -> LRESULT {
            if (!AfxPreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
            return 0;
        });
        lIdleCount = 0;
    }
    m_nFlags &= ~static_cast<DWORD>(WF_MODALLOOP | WF_CONTINUEMODAL | WF_MODALSHOWN);
    if (bQuit) {
        // The quit message was consumed here, so it is posted again to end the outer loop too.
        PostQuitMessage(static_cast<int>(quitCode));
        return -1;
    }
    return m_nModalResult;
}

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

void CWnd::EndModalLoop(int nResult) {
    m_nModalResult = nResult;
    m_nFlags &= ~static_cast<DWORD>(WF_CONTINUEMODAL);
}
