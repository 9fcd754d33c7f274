// Modal dialogs: DialogBox* disables the owner, shows the dialog, pumps with IsDialogMessage until
// EndDialog, enables the owner before the dialog hides, destroys it and returns the result.
#include <mutex>

#include "base/sync.h"

#include "dialog_internal.h"

namespace rwd::ui::detail {
namespace {

// Carries a modal dialog from the caller's request to its result. dialog_box checks the parent,
// has a callback create the dialog and passes it to run_modal, which pumps messages until the
// dialog's state is marked ended or gone. EndDialog only records the flag and the result there, so
// the loop has to read the result before it destroys the window. The idle handler is shared by all
// threads, and this lock guards each access to it.
std::mutex g_idle_lock;
ModalIdleHandler& idle_handler() {
    // Never deleted, so it remains usable while static objects are being destroyed.
    static ModalIdleHandler* h = new ModalIdleHandler;
    return *h;
}

bool call_idle(HWND dlg) {
    ModalIdleHandler h;
    {
        // The handler is copied under the lock and called outside it, so it may install another
        // handler or open a dialog without deadlocking.
        std::lock_guard<std::mutex> g(g_idle_lock);
        h = idle_handler();
    }
    return h && h(dlg);
}

bool ended(HWND dlg) {
    // A missing state counts as ended, so the loop also stops when the dialog was destroyed
    // directly.
    DialogState* st = dialog_state(dlg);
    return !st || st->ended;
}

}  // namespace

INT_PTR run_modal(HWND dlg, HWND owner, BOOL (*is_dialog_message)(HWND, MSG*)) {
    // An owner that was already disabled is left disabled afterwards.
    const bool owner_was_enabled = owner && IsWindowEnabled(owner);
    if (owner_was_enabled) EnableWindow(owner, FALSE);
    // EndDialog may have been called in WM_INITDIALOG; the dialog is then never shown and the loop
    // does not run.
    if (!ended(dlg)) ShowWindow(dlg, SW_SHOWNORMAL);
    const bool idle_messages = !(GetWindowLongPtr(dlg, GWL_STYLE) & DS_NOIDLEMSG);
    bool quit = false;
    WPARAM quit_code = 0;
    while (!ended(dlg)) {
        MSG m;
        if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit = true;
                quit_code = m.wParam;
                break;
            }
            if (!is_dialog_message(dlg, &m)) {
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
            // The queue is emptied before any idle work is done.
            continue;
        }
        if (idle_messages) SendMessage(owner ? owner : dlg, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(dlg));
        // The WM_ENTERIDLE handler may have ended the dialog, and waiting then could block with
        // nothing left to arrive.
        if (ended(dlg)) break;
        // A handler that did some work is called again as soon as the queue is empty; the thread
        // sleeps only when there was none.
        if (!call_idle(dlg)) WaitMessage();
    }
    INT_PTR result = 0;
    if (DialogState* st = dialog_state(dlg)) result = st->result;
    // The owner first, so that activation returns to it when the dialog goes.
    if (owner_was_enabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(dlg)) {
        if (owner && IsWindow(owner) && GetActiveWindow() == dlg) SetActiveWindow(owner);
        ShowWindow(dlg, SW_HIDE);
        DestroyWindow(dlg);
    }
    // The loop took WM_QUIT off the queue, so it is posted again for the outer message loop, after
    // the cleanup.
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    return result;
}

namespace {

INT_PTR dialog_box(HWND parent, const std::function<HWND(HWND owner)>& make) {
    // An invalid parent returns 0, while the later failures return -1.
    if (parent && !IsWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    if (owner && GetWindowThreadProcessId(owner, nullptr) != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return -1;
    }
    HWND dlg = make(owner);
    if (!dlg) return -1;
    return run_modal(dlg, owner, IsDialogMessage);
}

}  // namespace
}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

bool rwd::ui::detail::call_modal_idle(HWND window) { return call_idle(window); }

rwd::ui::ModalIdleHandler rwd::ui::set_modal_idle_handler(ModalIdleHandler handler) {
    std::lock_guard<std::mutex> g(g_idle_lock);
    ModalIdleHandler old = std::move(idle_handler());
    idle_handler() = std::move(handler);
    return old;
}

extern "C" {

INT_PTR DialogBoxParam(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                       LPARAM dwInitParam) {
    // Capturing by reference works because dialog_box calls this before it returns. The dialog
    // gets the root owner, not the window the caller passed.
    return dialog_box(hWndParent, [&](HWND owner) {
        return create_dialog_by_name(hInstance, lpTemplateName, owner, lpDialogFunc, dwInitParam, true);
    });
}

INT_PTR DialogBox(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc) {
    return DialogBoxParam(hInstance, lpTemplateName, hWndParent, lpDialogFunc, 0);
}

INT_PTR DialogBoxIndirectParam(HINSTANCE hInstance, LPCDLGTEMPLATE hDialogTemplate, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return dialog_box(hWndParent, [&](HWND owner) {
        return create_dialog_indirect(hInstance, hDialogTemplate, owner, lpDialogFunc, dwInitParam, true);
    });
}

BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    DialogState* st = dialog_state(hDlg);
    if (!st || !IsWindow(hDlg)) {
        SetLastError(IsWindow(hDlg) ? ERROR_WINDOW_NOT_DIALOG : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    st->ended = true;
    st->result = nResult;
    // A modeless dialog is hidden, not destroyed; a modal one ends when control returns to its loop.
    if (!st->modal) ShowWindow(hDlg, SW_HIDE);
    return TRUE;
}

}  // extern "C"
