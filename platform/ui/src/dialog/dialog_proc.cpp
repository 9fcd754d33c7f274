// The dialog window class #32770's procedure, DefDlgProc: the dialog procedure first, then the
// defaults (font, colours, the default button id, WM_NEXTDLGCTL, the focus kept across activation,
// Esc from the close box), and the dialog manager's per-dialog state.
#include <map>
#include <memory>
#include <mutex>

#include "dialog_internal.h"

namespace rwd::ui::detail {

namespace {

struct States {
    std::mutex lock;
    std::map<HWND, std::unique_ptr<DialogState>> map;
};

States& states() {
    static States* s = new States;
    return *s;
}

// Messages whose answer is the dialog procedure's return value itself, not DWLP_MSGRESULT.
bool returns_directly(UINT msg) {
    return (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || msg == WM_INITDIALOG;
}

void next_control(HWND dlg, WPARAM wparam, LPARAM lparam) {
    HWND target;
    if (LOWORD(lparam)) {
        target = reinterpret_cast<HWND>(wparam);
    } else {
        HWND focus = GetFocus();
        if (focus && focus != dlg && !IsChild(dlg, focus)) focus = nullptr;
        target = GetNextDlgTabItem(dlg, focus, wparam != 0);
    }
    if (target && IsWindow(target)) dialog_set_focus(dlg, target);
}

}  // namespace

DialogState* dialog_state(HWND hwnd) {
    States& s = states();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.map.find(hwnd);
    return it == s.map.end() ? nullptr : it->second.get();
}

DialogState& add_dialog_state(HWND hwnd) {
    States& s = states();
    std::lock_guard<std::mutex> g(s.lock);
    auto& p = s.map[hwnd];
    p = std::make_unique<DialogState>();
    return *p;
}

void remove_dialog_state(HWND hwnd) {
    std::unique_ptr<DialogState> gone;
    {
        States& s = states();
        std::lock_guard<std::mutex> g(s.lock);
        auto it = s.map.find(hwnd);
        if (it == s.map.end()) return;
        gone = std::move(it->second);
        s.map.erase(it);
    }
    if (gone->own_font) DeleteObject(gone->font);
    if (gone->menu) DestroyMenu(gone->menu);
}

HWND root_dialog(HWND hwnd) {
    HWND h = hwnd;
    while (h) {
        const LONG_PTR style = GetWindowLongPtr(h, GWL_STYLE);
        const LONG_PTR ex = GetWindowLongPtr(h, GWL_EXSTYLE);
        if (!(style & WS_CHILD) || !(ex & WS_EX_CONTROLPARENT)) return h;
        HWND p = GetParent(h);
        if (!p) return h;
        h = p;
    }
    return hwnd;
}

HWND default_button(HWND dlg) {
    const LRESULT r = SendMessage(dlg, DM_GETDEFID, 0, 0);
    if (HIWORD(r) != DC_HASDEFID) return nullptr;
    return GetDlgItem(dlg, LOWORD(r));
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

HWND rwd::ui::dialog_of(HWND hwnd) {
    HWND found = nullptr;
    for (HWND h = hwnd; h && h != GetDesktopWindow(); h = GetAncestor(h, GA_PARENT))
        if (dialog_state(h)) found = h;
    return found;
}

extern "C" LRESULT CALLBACK DefDlgProc(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(hDlg, DWLP_DLGPROC));
    if (proc) {
        const INT_PTR r = CallWindowProc(reinterpret_cast<WNDPROC>(proc), hDlg, Msg, wParam, lParam);
        if (returns_directly(Msg)) {
            if (r || Msg == WM_INITDIALOG) return r;
        } else if (r) {
            return IsWindow(hDlg) ? GetWindowLongPtr(hDlg, DWLP_MSGRESULT) : 0;
        }
    } else if (Msg == WM_INITDIALOG) {
        return TRUE;  // no procedure: the first tab stop gets the focus
    }
    // The dialog's own state is looked up by the messages that use it: any other message (a
    // notification no procedure took, one for each item of an emptying tree) passes straight on.
    switch (Msg) {
        case WM_SETFONT:
            if (DialogState* st = dialog_state(hDlg)) st->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        case WM_GETFONT: {
            DialogState* st = dialog_state(hDlg);
            return st ? reinterpret_cast<LRESULT>(st->font) : 0;
        }
        case DM_GETDEFID: {
            DialogState* st = dialog_state(hDlg);
            if (st && st->defid) return MAKELONG(st->defid, DC_HASDEFID);
            return 0;
        }
        case DM_SETDEFID:
            if (DialogState* st = dialog_state(hDlg)) {
                st->defid = static_cast<WORD>(wParam);
                HWND focus = GetFocus();
                update_default_look(hDlg, focus && IsChild(hDlg, focus) ? focus : nullptr);
            }
            return TRUE;
        case WM_NEXTDLGCTL: next_control(hDlg, wParam, lParam); return 0;
        case WM_ACTIVATE: {
            DialogState* st = dialog_state(hDlg);
            if (!st) break;
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(hDlg, focus)) st->saved_focus = focus;
            } else {
                HWND f = st->saved_focus;
                if (!f || !IsWindow(f) || !IsChild(hDlg, f)) f = GetNextDlgTabItem(hDlg, nullptr, FALSE);
                HWND now = GetFocus();
                if (now && IsChild(hDlg, now)) return 0;  // the focus is already inside (set in WM_INITDIALOG)
                if (f) dialog_set_focus(hDlg, f);
                else SetFocus(hDlg);
            }
            return 0;
        }
        case WM_SETFOCUS:
            if (DialogState* st = dialog_state(hDlg)) {
                HWND f = st->saved_focus;
                if (!f || !IsWindow(f) || !IsChild(hDlg, f)) f = GetNextDlgTabItem(hDlg, nullptr, FALSE);
                if (f) dialog_set_focus(hDlg, f);
            }
            return 0;
        case WM_CLOSE: {
            // The close box acts as Esc: IDCANCEL to the procedure, which decides.
            HWND cancel = GetDlgItem(hDlg, IDCANCEL);
            if (cancel && !IsWindowEnabled(cancel)) return 0;
            PostMessage(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
            return 0;
        }
        case WM_NCDESTROY:
            remove_dialog_state(hDlg);
            break;
        default: break;
    }
    return DefWindowProc(hDlg, Msg, wParam, lParam);
}
