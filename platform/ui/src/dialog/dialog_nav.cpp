// Dialog navigation: IsDialogMessage (Tab, arrows, Enter, Esc, mnemonics), GetNextDlgTabItem,
// GetNextDlgGroupItem and the default-push look that follows the focus.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "dialog_internal.h"
#include "ui/controls/static_constants.h"

namespace rwd::ui::detail {

namespace {

constexpr UINT kEmSetSel = 0x00B1;  // EM_SETSEL, the edit's select-all on a focus move

DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

// Visible and enabled as far as the dialog is concerned (the dialog itself may still be hidden).
bool shown_within(HWND dlg, HWND h) {
    for (HWND w = h; w && w != dlg; w = GetParent(w)) {
        const DWORD s = style_of(w);
        if (!(s & WS_VISIBLE) || (s & WS_DISABLED)) return false;
    }
    return true;
}

// The dialog's controls in tab order, descending into control parents (which are never stops).
void collect(HWND parent, std::vector<HWND>& out) {
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetWindowLongPtr(c, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) {
            collect(c, out);
        } else {
            out.push_back(c);
        }
    }
}

bool is_stop(HWND dlg, HWND h) { return (style_of(h) & WS_TABSTOP) && shown_within(dlg, h); }

// The entry of `list` that h is or lies inside, or -1.
int index_in(const std::vector<HWND>& list, HWND dlg, HWND h) {
    for (HWND w = h; w && w != dlg; w = GetParent(w))
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i] == w) return static_cast<int>(i);
    return -1;
}

UINT dlg_code(HWND h, const MSG* m) {
    return static_cast<UINT>(
        SendMessage(h, WM_GETDLGCODE, m ? m->wParam : 0, reinterpret_cast<LPARAM>(const_cast<MSG*>(m))));
}

bool is_push(UINT code) { return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0; }

// A dialog: one the dialog manager made, or a window of the dialog class. Any other window that
// holds controls (an application's own class) gets the same keys without WM_NEXTDLGCTL, which its
// procedure does not know; Enter asks it DM_GETDEFID as a dialog is asked.
bool is_dialog(HWND h) {
    if (dialog_state(h)) return true;
    char cls[8];
    return GetClassName(h, cls, sizeof cls) > 0 && std::strcmp(cls, "#32770") == 0;
}

std::string text_of(HWND h) {
    const int len = GetWindowTextLength(h);
    std::string t(static_cast<size_t>(len) + 1, '\0');
    t.resize(static_cast<size_t>(GetWindowText(h, t.data(), len + 1)));
    return t;
}

// The mnemonic letter of a text ("&Name" gives 'n'; "&&" is a literal '&'), or 0.
char mnemonic(const std::string& t) {
    for (size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i] != '&') continue;
        if (t[i + 1] == '&') {
            ++i;
            continue;
        }
        return static_cast<char>(std::tolower(static_cast<unsigned char>(t[i + 1])));
    }
    return 0;
}

// Alt+letter, or the letter alone: the control whose text has that mnemonic, searched after the
// focus in tab order. A button is clicked, a static or group box moves the focus to the next stop.
bool do_mnemonic(HWND dlg, HWND focus, char ch) {
    const char want = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (!want) return false;
    std::vector<HWND> list;
    collect(dlg, list);
    const int n = static_cast<int>(list.size());
    const int start = focus ? index_in(list, dlg, focus) : -1;
    for (int k = 1; k <= n; ++k) {
        HWND h = list[static_cast<size_t>(((start < 0 ? -1 : start) + k) % n)];
        if (!shown_within(dlg, h)) continue;
        const UINT code = dlg_code(h, nullptr);
        if (!(code & (DLGC_STATIC | DLGC_BUTTON | DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_RADIOBUTTON)))
            continue;
        if ((code & DLGC_STATIC) && (style_of(h) & SS_NOPREFIX)) continue;
        if (mnemonic(text_of(h)) != want) continue;
        if (code & DLGC_STATIC) {
            HWND next = GetNextDlgTabItem(dlg, h, FALSE);
            if (next) dialog_set_focus(dlg, next);
        } else {
            if (!is_push(code)) dialog_set_focus(dlg, h);
            SendMessage(h, BM_CLICK, 0, 0);
        }
        return true;
    }
    return false;
}

void press_enter(HWND dlg, HWND focus, UINT code) {
    int id;
    HWND button;
    if (focus && is_push(code)) {
        button = focus;
        id = GetDlgCtrlID(focus);
    } else {
        // Dialog or not, the window names its default button (a window that does not answer: IDOK).
        const LRESULT r = SendMessage(dlg, DM_GETDEFID, 0, 0);
        id = HIWORD(r) == DC_HASDEFID ? LOWORD(r) : IDOK;
        button = GetDlgItem(dlg, id);
    }
    if (button && (!IsWindowEnabled(button) || !IsWindowVisible(button))) {
        MessageBeep(0);  // a disabled default button: Enter does nothing
        return;
    }
    SendMessage(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

void dialog_set_focus(HWND dlg, HWND ctl) {
    const UINT code = dlg_code(ctl, nullptr);
    SetFocus(ctl);
    if (code & DLGC_HASSETSEL) SendMessage(ctl, kEmSetSel, 0, -1);
    // The default-push look follows the focus in dialogs only (it is the dialog's DM_GETDEFID).
    HWND root = root_dialog(dlg);
    if (is_dialog(root)) update_default_look(root, GetFocus());
}

void update_default_look(HWND dlg, HWND new_focus) {
    HWND target = nullptr;
    if (new_focus && IsChild(dlg, new_focus) && is_push(dlg_code(new_focus, nullptr))) target = new_focus;
    if (!target) target = default_button(dlg);
    std::vector<HWND> list;
    collect(dlg, list);
    for (HWND h : list) {
        const UINT code = dlg_code(h, nullptr);
        if ((code & DLGC_DEFPUSHBUTTON) && h != target) SendMessage(h, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if ((code & DLGC_UNDEFPUSHBUTTON) && h == target) SendMessage(h, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
    }
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

extern "C" {

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    if (!IsWindow(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    std::vector<HWND> list;
    collect(hDlg, list);
    const int n = static_cast<int>(list.size());
    const int start = hCtl && hCtl != hDlg ? index_in(list, hDlg, hCtl) : -1;
    if (start < 0) {
        for (int k = 0; k < n; ++k) {
            HWND h = list[static_cast<size_t>(bPrevious ? n - 1 - k : k)];
            if (is_stop(hDlg, h)) return h;
        }
        return nullptr;
    }
    for (int k = 1; k <= n; ++k) {
        const int i = bPrevious ? (start - k + n * 2) % n : (start + k) % n;
        HWND h = list[static_cast<size_t>(i)];
        if (is_stop(hDlg, h)) return h;
    }
    return nullptr;
}

HWND GetNextDlgGroupItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    if (!IsWindow(hDlg)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!hCtl || !IsChild(hDlg, hCtl)) return GetNextDlgTabItem(hDlg, nullptr, bPrevious);
    // The group: from the WS_GROUP sibling at or before the control to the next WS_GROUP sibling.
    std::vector<HWND> sibs;
    for (HWND c = GetWindow(GetParent(hCtl), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) sibs.push_back(c);
    int at = 0;
    for (size_t i = 0; i < sibs.size(); ++i)
        if (sibs[i] == hCtl) at = static_cast<int>(i);
    int first = at;
    while (first > 0 && !(style_of(sibs[static_cast<size_t>(first)]) & WS_GROUP)) --first;
    int last = at;
    while (last + 1 < static_cast<int>(sibs.size()) && !(style_of(sibs[static_cast<size_t>(last + 1)]) & WS_GROUP))
        ++last;
    const int n = last - first + 1;
    for (int k = 1; k < n; ++k) {
        const int i = first + (bPrevious ? (at - first - k + n * 2) % n : (at - first + k) % n);
        HWND h = sibs[static_cast<size_t>(i)];
        if (shown_within(hDlg, h)) return h;
    }
    return hCtl;
}

BOOL IsDialogMessage(HWND hDlg, MSG* lpMsg) {
    if (!lpMsg || !IsWindow(hDlg)) return FALSE;
    if (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd)) return FALSE;
    if (lpMsg->message < WM_KEYFIRST || lpMsg->message > WM_KEYLAST) return FALSE;
    HWND focus = lpMsg->hwnd;
    const UINT code = dlg_code(focus, lpMsg);
    auto dispatch = [&] {
        TranslateMessage(lpMsg);
        DispatchMessage(lpMsg);
        return TRUE;
    };
    // Alt shows the mnemonics' underlines; moving the focus by keys shows the focus rectangle too.
    auto show_cues = [&](WORD flags) { SendMessage(hDlg, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, flags), 0); };
    if ((lpMsg->message == WM_SYSKEYDOWN && lpMsg->wParam == VK_MENU) || lpMsg->message == WM_SYSCHAR)
        show_cues(UISF_HIDEACCEL);
    // A mnemonic moves the focus (or presses a button) by the keyboard: the focus rectangle shows
    // from then on, as after Tab (the dialog may be gone when the press closed it).
    auto mnemonic_by_key = [&] {
        if (!do_mnemonic(hDlg, focus, static_cast<char>(lpMsg->wParam))) return false;
        if (IsWindow(hDlg)) show_cues(UISF_HIDEFOCUS | UISF_HIDEACCEL);
        return true;
    };
    if (code & DLGC_WANTMESSAGE) return dispatch();
    switch (lpMsg->message) {
        case WM_KEYDOWN:
            switch (lpMsg->wParam) {
                case VK_TAB:
                    if (code & DLGC_WANTTAB) return dispatch();
                    show_cues(UISF_HIDEFOCUS | UISF_HIDEACCEL);
                    if (is_dialog(hDlg)) {
                        SendMessage(hDlg, WM_NEXTDLGCTL, GetKeyState(VK_SHIFT) < 0 ? 1 : 0, 0);
                    } else {
                        // A window that is not a dialog: the dialog manager moves the focus itself.
                        HWND now = GetFocus();
                        if (now == hDlg || (now && !IsChild(hDlg, now))) now = nullptr;
                        if (HWND next = GetNextDlgTabItem(hDlg, now, GetKeyState(VK_SHIFT) < 0))
                            dialog_set_focus(hDlg, next);
                    }
                    return TRUE;
                case VK_LEFT:
                case VK_RIGHT:
                case VK_UP:
                case VK_DOWN: {
                    if (code & DLGC_WANTARROWS) return dispatch();
                    show_cues(UISF_HIDEFOCUS | UISF_HIDEACCEL);
                    const BOOL prev = lpMsg->wParam == VK_LEFT || lpMsg->wParam == VK_UP;
                    HWND next = GetNextDlgGroupItem(hDlg, focus, prev);
                    if (next && next != focus) {
                        const UINT ncode = dlg_code(next, nullptr);
                        dialog_set_focus(hDlg, next);
                        // Moving onto an auto radio button clicks it.
                        if ((ncode & DLGC_RADIOBUTTON) && (style_of(next) & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                            SendMessage(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                }
                case VK_RETURN:
                    press_enter(hDlg, focus, code);
                    return TRUE;
                case VK_ESCAPE: {
                    HWND cancel = GetDlgItem(hDlg, IDCANCEL);
                    if (cancel && !IsWindowEnabled(cancel)) {
                        MessageBeep(0);
                        return TRUE;
                    }
                    SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
                    return TRUE;
                }
                default: return dispatch();
            }
        case WM_CHAR:
            if ((code & DLGC_WANTCHARS) || lpMsg->wParam < 0x20) return dispatch();
            if (mnemonic_by_key()) return TRUE;
            return dispatch();
        case WM_SYSCHAR:
            if (mnemonic_by_key()) return TRUE;
            return dispatch();
        default: return dispatch();
    }
}

}  // extern "C"
