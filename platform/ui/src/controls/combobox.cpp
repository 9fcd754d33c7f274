// The built-in ComboBox class as a drop-down list (CBS_DROPDOWNLIST: a box showing the selected
// item) or a drop-down (CBS_DROPDOWN: an Edit child, id 1001, in place of the shown item), with a
// drop button; the items live in a ListBox-class popup window (WS_POPUP, owned by the combo's
// top-level window) that drops below the box, takes the mouse while open and closes on a pick, a
// click outside, Esc, Enter, CB_SHOWDROPDOWN(FALSE) or the focus leaving. A drop-down's edit keeps
// the focus; the combo filters its keys (Up/Down, F4, Enter/Esc while open) and turns its changes into
// CBN_EDITUPDATE / CBN_EDITCHANGE. CBS_SIMPLE (an always open list) is not built: such a box fails to
// be made (a log line says why).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "../gdi_internal.h"
#include "controls_internal.h"
#include "ui/controls/combobox.h"
#include "ui/controls/listbox.h"

namespace rwd::ui::detail {

LRESULT CALLBACK edit_proc(HWND, UINT, WPARAM, LPARAM);

namespace {

constexpr int kStateSlot = 0;

constexpr int kEditId = 1001;  // the platform's id of a combo box's edit

struct Combo {
    HWND list = nullptr;
    HWND edit = nullptr;  // CBS_DROPDOWN: the edit part
    WNDPROC edit_next = nullptr;  // the edit's procedure before the combo's filter
    HFONT font = nullptr;
    int dropped_height = 100;  // the list's height when dropped (the template's height)
    bool dropped = false;
    int saved_sel = -1;  // the selection when the list dropped, for Esc
    // CBS_DROPDOWN: the edit's text when the list dropped, and whether the list's keys or a pick moved
    // the selection since (Esc and a click outside then put both back; what the user typed stays).
    std::string saved_text;
    bool navigated = false;
    bool writing = false;  // the combo itself writes the edit: no CBN_EDIT... notifications
    bool focused = false;  // the focus is in the box or its edit (CBN_SETFOCUS / CBN_KILLFOCUS once each)
};

Combo* combo_of(HWND h) { return reinterpret_cast<Combo*>(GetWindowLongPtr(h, kStateSlot)); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
LRESULT to_list(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) {
    Combo* c = combo_of(h);
    return c && c->list ? SendMessage(c->list, m, w, l) : CB_ERR;
}
int cur_sel(HWND h) { return static_cast<int>(to_list(h, LB_GETCURSEL)); }
HWND edit_of(HWND h) {
    Combo* c = combo_of(h);
    return c ? c->edit : nullptr;
}

int font_height(HWND h, HFONT font) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return tm.tmHeight;
}

// The closed box's height: one line of the font and the edge.
int box_height(HWND h) { return font_height(h, combo_of(h)->font) + 8; }

std::string selected_text(HWND h) {
    const int i = cur_sel(h);
    if (i < 0) return {};
    std::string t(static_cast<size_t>(std::max<LRESULT>(0, to_list(h, LB_GETTEXTLEN, i))) + 1, '\0');
    t.resize(static_cast<size_t>(std::max<LRESULT>(0, to_list(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data())))));
    return t;
}

// The text of a drop-down's edit.
std::string edit_text(HWND h) {
    HWND e = edit_of(h);
    if (!e) return {};
    std::string t(static_cast<size_t>(std::max<LRESULT>(0, SendMessage(e, WM_GETTEXTLENGTH, 0, 0))) + 1, '\0');
    t.resize(static_cast<size_t>(std::max<LRESULT>(0, SendMessage(e, WM_GETTEXT, t.size(), reinterpret_cast<LPARAM>(t.data())))));
    return t;
}

// The window system's copy of the combo's text follows its edit (what another thread reads).
void mirror_text(HWND h, const std::string& t) { DefWindowProc(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str())); }

// The combo writes its edit (a selection shown, a program's text): the edit's own notifications are
// not passed on; with the focus in the edit the whole text is selected.
void write_edit(HWND h, const std::string& t) {
    Combo* c = combo_of(h);
    if (!c || !c->edit) return;
    if (edit_text(h) != t) {
        c->writing = true;
        SendMessage(c->edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
        if ((c = combo_of(h)) == nullptr) return;
        c->writing = false;
        mirror_text(h, t);
    }
    if (GetFocus() == c->edit) SendMessage(c->edit, EM_SETSEL, 0, -1);
}

// After the selection changed: a drop-down shows the selected item's text in its edit (none: empty).
void show_selection(HWND h) {
    if (edit_of(h)) write_edit(h, selected_text(h));
    InvalidateRect(h, nullptr, TRUE);
}

// The selection follows the edit's text: the item equal to it (case ignored), else none.
void follow_text(HWND h) {
    const std::string t = edit_text(h);
    const LRESULT i = to_list(h, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t.c_str()));
    to_list(h, LB_SETCURSEL, static_cast<WPARAM>(i < 0 ? -1 : i));
}

void drop(HWND h) {
    Combo* c = combo_of(h);
    if (!c || c->dropped || !c->list) return;
    notify_parent(h, CBN_DROPDOWN);
    if (!IsWindow(h)) return;
    c = combo_of(h);
    RECT r;
    GetWindowRect(h, &r);
    const int n = static_cast<int>(to_list(h, LB_GETCOUNT));
    const int ih = static_cast<int>(to_list(h, LB_GETITEMHEIGHT));
    // Whole rows only (the platform's integral height): as many as the template's height holds below
    // the box, at least one, at most one for each item.
    const int room = (c->dropped_height - (r.bottom - r.top) - 2) / std::max(1, ih);
    int height = std::max(1, std::min(room, std::max(1, n))) * ih + 2;
    int y = r.bottom;
    if (y + height > GetSystemMetrics(SM_CYSCREEN)) y = r.top - height;  // no room below: above the box
    c->saved_sel = cur_sel(h);
    c->saved_text = edit_text(h);
    c->navigated = false;
    c->dropped = true;
    SetWindowPos(c->list, HWND_TOP, r.left, y, r.right - r.left, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (c->saved_sel >= 0) to_list(h, LB_SETCURSEL, c->saved_sel);
    // The list scrolls only as far as it must to show the selection: from the first item when every
    // item fits, else with the selection on the last row at most (a top index from while the list was
    // closed, when it showed no rows, would hide the items above the selection).
    RECT lc;
    GetClientRect(c->list, &lc);
    const int rows = std::max(1, static_cast<int>(lc.bottom) / std::max(1, ih));
    to_list(h, LB_SETTOPINDEX, static_cast<WPARAM>(std::max(0, c->saved_sel - rows + 1)));
    SetCapture(c->list);
    InvalidateRect(h, nullptr, TRUE);
}

// Closes the list: picked (CBN_SELENDOK) or cancelled (the old selection back, CBN_SELENDCANCEL),
// then CBN_CLOSEUP. notify false: CB_SHOWDROPDOWN(FALSE), only CBN_CLOSEUP.
void close_up(HWND h, bool ok, bool notify_end = true) {
    Combo* c = combo_of(h);
    if (!c || !c->dropped) return;
    c->dropped = false;
    if (!c->edit) {
        if (!ok) to_list(h, LB_SETCURSEL, c->saved_sel);
    } else if (!ok && c->navigated) {
        to_list(h, LB_SETCURSEL, c->saved_sel);
        write_edit(h, c->saved_text);
    } else if (ok && cur_sel(h) >= 0) {
        write_edit(h, selected_text(h));  // Enter on the highlighted item takes it
    } else {
        follow_text(h);  // the pointer's highlight is not a choice
    }
    if (!(c = combo_of(h))) return;
    ShowWindow(c->list, SW_HIDE);
    if (GetCapture() == c->list) ReleaseCapture();
    InvalidateRect(h, nullptr, TRUE);
    if (notify_end) notify_parent(h, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
    if (IsWindow(h)) notify_parent(h, CBN_CLOSEUP);
}

// The user moved the selection with the list closed (or by keys in the open list).
void user_select(HWND h, int i) {
    const int n = static_cast<int>(to_list(h, LB_GETCOUNT));
    if (n == 0) return;
    i = std::clamp(i, 0, n - 1);
    if (i == cur_sel(h)) return;
    to_list(h, LB_SETCURSEL, i);
    if (Combo* c = combo_of(h)) c->navigated = true;
    show_selection(h);
    if (IsWindow(h)) notify_parent(h, CBN_SELCHANGE);
}

RECT button_rect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    InflateRect(&rc, -2, -2);
    rc.left = std::max(rc.left, rc.right - GetSystemMetrics(SM_CXVSCROLL));
    return rc;
}

void paint(HWND h) {
    Combo* c = combo_of(h);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    RECT rc;
    GetClientRect(h, &rc);
    const bool disabled = (style_of(h) & WS_DISABLED) != 0;
    if (c->edit) {  // the edit paints its own part (the box has no WS_CLIPCHILDREN)
        RECT er;
        GetWindowRect(c->edit, &er);
        MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&er), 2);
        ExcludeClipRect(dc, er.left, er.top, er.right, er.bottom);
    }
    HGDIOBJ old = SelectObject(dc, c->font ? static_cast<HGDIOBJ>(c->font) : GetStockObject(SYSTEM_FONT));
    HBRUSH brush = control_brush(h, dc, disabled ? WM_CTLCOLORSTATIC : WM_CTLCOLORLISTBOX);
    if (brush) FillRect(dc, &rc, brush);
    RECT edge = rc;
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    RECT button = button_rect(h);
    DrawFrameControl(dc, &button, DFC_SCROLL, DFCS_SCROLLCOMBOBOX | (c->dropped ? DFCS_PUSHED : 0) |
                                                  (disabled ? DFCS_INACTIVE : 0));
    if (c->edit) {  // the edit draws the text
        SelectObject(dc, old);
        EndPaint(h, &ps);
        return;
    }
    RECT text{rc.left + 3, rc.top + 3, button.left - 1, rc.bottom - 3};
    const bool focused = GetFocus() == h && !c->dropped;
    if (focused) FillRect(dc, &text, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(disabled ? COLOR_GRAYTEXT : focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    const std::string t = selected_text(h);
    RECT tr = text;
    tr.left += 2;
    DrawText(dc, t.c_str(), static_cast<int>(t.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    if (focused && !(SendMessage(h, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) DrawFocusRect(dc, &text);
    SelectObject(dc, old);
    EndPaint(h, &ps);
}

bool key_down(HWND h, WPARAM vk) {
    Combo* c = combo_of(h);
    const bool alt = GetKeyState(VK_MENU) < 0;
    if (vk == VK_F4 || (alt && (vk == VK_DOWN || vk == VK_UP))) {
        if (c->dropped) close_up(h, true);
        else drop(h);
        return true;
    }
    if (c->dropped && (vk == VK_RETURN || vk == VK_ESCAPE)) {
        close_up(h, vk == VK_RETURN);
        return true;
    }
    const int n = static_cast<int>(to_list(h, LB_GETCOUNT));
    const int sel = cur_sel(h);
    switch (vk) {
        case VK_UP:
        case VK_LEFT: user_select(h, sel < 0 ? 0 : sel - 1); break;
        case VK_DOWN:
        case VK_RIGHT: user_select(h, sel < 0 ? 0 : sel + 1); break;
        case VK_HOME: user_select(h, 0); break;
        case VK_END: user_select(h, n - 1); break;
        case VK_PRIOR: user_select(h, sel - 8); break;
        case VK_NEXT: user_select(h, sel + 8); break;
        default: return false;
    }
    return true;
}

// Whether w is the combo box h or a window of it (its edit, its list).
bool within(HWND h, HWND w) {
    Combo* c = combo_of(h);
    return w && (w == h || (c && (w == c->edit || w == c->list)));
}

void focus_in(HWND h) {
    Combo* c = combo_of(h);
    if (!c || c->focused) return;
    c->focused = true;
    InvalidateRect(h, nullptr, TRUE);
    notify_parent(h, CBN_SETFOCUS);
}

// The focus went to next: when that is outside the combo, the list closes as a cancel.
void focus_out(HWND h, HWND next) {
    Combo* c = combo_of(h);
    if (!c || within(h, next)) return;
    close_up(h, false);
    if (!(c = combo_of(h)) || !c->focused) return;
    c->focused = false;
    InvalidateRect(h, nullptr, TRUE);
    notify_parent(h, CBN_KILLFOCUS);
}

// Where a drop-down's edit lies: the box inside its edge, left of the button.
RECT edit_rect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    const RECT b = button_rect(h);
    return RECT{rc.left + 3, rc.top + 3, std::max(rc.left + 3, b.left - 1), std::max(rc.top + 3, rc.bottom - 3)};
}

void fit_box(HWND h) {
    RECT r;
    GetWindowRect(h, &r);
    SetWindowPos(h, nullptr, 0, 0, r.right - r.left, box_height(h), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The filter on a drop-down's edit: the combo's keys, the dialog code while the list is open, and
// the focus entering or leaving the combo.
LRESULT CALLBACK combo_edit_proc(HWND e, UINT msg, WPARAM wparam, LPARAM lparam) {
    HWND h = GetParent(e);
    Combo* c = h ? combo_of(h) : nullptr;
    if (!c || c->edit != e) return CallWindowProc(&edit_proc, e, msg, wparam, lparam);
    const WNDPROC next = c->edit_next;
    switch (msg) {
        case WM_GETDLGCODE: {
            const LRESULT r = CallWindowProc(next, e, msg, wparam, lparam);
            return c->dropped ? (r | DLGC_WANTALLKEYS) : r;
        }
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            const bool arrow = wparam == VK_UP || wparam == VK_DOWN;
            const bool ours = msg == WM_SYSKEYDOWN ? arrow
                                                   : (wparam == VK_F4 || arrow || wparam == VK_PRIOR || wparam == VK_NEXT ||
                                                      (c->dropped && (wparam == VK_RETURN || wparam == VK_ESCAPE)));
            if (ours && key_down(h, wparam)) return 0;
            break;
        }
        case WM_CHAR:
            if (wparam == '\r' || wparam == 0x1B) return 0;  // Enter and Esc are never text
            break;
        case WM_SETFOCUS: {
            const LRESULT r = CallWindowProc(next, e, msg, wparam, lparam);
            if (IsWindow(h)) focus_in(h);
            return r;
        }
        case WM_KILLFOCUS: {
            const LRESULT r = CallWindowProc(next, e, msg, wparam, lparam);
            if (IsWindow(h)) focus_out(h, reinterpret_cast<HWND>(wparam));
            return r;
        }
        default: break;
    }
    return CallWindowProc(next, e, msg, wparam, lparam);
}

// A drop-down's edit: a borderless Edit over the box's text area, filtered by combo_edit_proc.
bool make_edit(HWND h, const CREATESTRUCT* cs) {
    Combo* c = combo_of(h);
    const DWORD style = style_of(h);
    const RECT r = edit_rect(h);
    const char* text = cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName) ? cs->lpszName : "";
    c->edit = CreateWindowEx(0, "Edit", text,
                             WS_CHILD | WS_VISIBLE | ((style & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0) |
                                 ((style & CBS_LOWERCASE) ? ES_LOWERCASE : 0) | ((style & CBS_UPPERCASE) ? ES_UPPERCASE : 0),
                             r.left, r.top, r.right - r.left, r.bottom - r.top, h,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
    if (!c->edit) return false;
    c->edit_next = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(c->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&combo_edit_proc)));
    mirror_text(h, text);
    return true;
}

}  // namespace

std::string list_model(const std::vector<std::string>& texts, const std::vector<ULONG_PTR>& data, int sel);

std::string combobox_inspect(HWND h) {
    Combo* c = combo_of(h);
    if (!c || !c->list) return {};
    const int n = static_cast<int>(to_list(h, LB_GETCOUNT));
    std::vector<std::string> texts;
    std::vector<ULONG_PTR> data;
    for (int i = 0; i < n; ++i) {
        std::string t(static_cast<size_t>(to_list(h, LB_GETTEXTLEN, i)) + 1, '\0');
        t.resize(static_cast<size_t>(to_list(h, LB_GETTEXT, i, reinterpret_cast<LPARAM>(t.data()))));
        texts.push_back(std::move(t));
        data.push_back(static_cast<ULONG_PTR>(to_list(h, LB_GETITEMDATA, i)));
    }
    std::string out = list_model(texts, data, cur_sel(h));
    if (c->dropped) out += " dropped";
    return out;
}

void combo_list_picked(HWND h, int index) {
    Combo* c = combo_of(h);
    if (!c || !c->dropped) return;
    if (index != c->saved_sel) {
        c->saved_sel = index;  // what stays after the close
        to_list(h, LB_SETCURSEL, index);
        show_selection(h);
        if (!IsWindow(h)) return;
        notify_parent(h, CBN_SELCHANGE);
        if (!IsWindow(h)) return;
    }
    close_up(h, true);
}

void combo_list_cancelled(HWND h) { close_up(h, false); }

LRESULT CALLBACK combobox_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    Combo* c = combo_of(h);
    if (!c && msg != WM_NCCREATE) return DefWindowProc(h, msg, wparam, lparam);
    switch (msg) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lparam);
            // The simple kind (CBS_SIMPLE, and a style without a type, which the platform takes as
            // CBS_SIMPLE: the list always shown under the box) is not built: nothing in the system asks
            // for it. Its style is refused by name.
            if ((cs->style & 3) != CBS_DROPDOWNLIST && (cs->style & 3) != CBS_DROPDOWN) {
                char b[16];
                std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(cs->style));
                log_dialog_error(std::string("ComboBox: style 0x") + b + " is " +
                                 ((cs->style & 3) == CBS_SIMPLE ? "CBS_SIMPLE" : "without a type, so CBS_SIMPLE") +
                                 ", refused: only drop-downs (CBS_DROPDOWN, CBS_DROPDOWNLIST) are built (error 87)");
                SetLastError(ERROR_INVALID_PARAMETER);
                return FALSE;
            }
            const LRESULT r = DefWindowProc(h, msg, wparam, lparam);
            if (r) {
                auto* state = new Combo;
                state->dropped_height = cs->cy;
                SetWindowLongPtr(h, kStateSlot, reinterpret_cast<LONG_PTR>(state));
            }
            return r;
        }
        case WM_CREATE: {
            HWND top = GetAncestor(h, GA_ROOT);
            c->list = CreateWindowEx(WS_EX_TOOLWINDOW, "ListBox", "",
                                     WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_COMBOBOX |
                                         ((style_of(h) & CBS_SORT) ? LBS_SORT : 0),
                                     0, 0, 10, 10, top, nullptr, nullptr, nullptr);
            if (!c->list) return -1;
            list_set_combo(c->list, h);
            if ((style_of(h) & 3) == CBS_DROPDOWN && !make_edit(h, reinterpret_cast<const CREATESTRUCT*>(lparam)))
                return -1;
            fit_box(h);
            return 0;
        }
        case WM_DESTROY:
            if (c->list && IsWindow(c->list)) DestroyWindow(c->list);
            c->list = nullptr;
            c->edit = nullptr;  // it goes with the box, as every child
            return 0;
        case WM_SIZE:
            if (c->edit) {
                const RECT r = edit_rect(h);
                MoveWindow(c->edit, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
            }
            return 0;
        case WM_COMMAND:
            // The edit's changes: the user's (typing, paste, undo) are the combo's CBN_EDIT... ones.
            if (c->edit && reinterpret_cast<HWND>(lparam) == c->edit) {
                if (c->writing) return 0;
                if (HIWORD(wparam) == EN_UPDATE) {
                    notify_parent(h, CBN_EDITUPDATE);
                } else if (HIWORD(wparam) == EN_CHANGE) {
                    c->navigated = false;
                    mirror_text(h, edit_text(h));
                    follow_text(h);
                    notify_parent(h, CBN_EDITCHANGE);
                }
                return 0;
            }
            return DefWindowProc(h, msg, wparam, lparam);
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORSTATIC:
            // The edit asks the combo; the combo's parent answers for both.
            if (c->edit && reinterpret_cast<HWND>(lparam) == c->edit && GetParent(h))
                return SendMessage(GetParent(h), msg, wparam, lparam);
            return DefWindowProc(h, msg, wparam, lparam);
        case WM_NCDESTROY:
            SetWindowLongPtr(h, kStateSlot, 0);
            delete c;
            return DefWindowProc(h, msg, wparam, lparam);
        case WM_NCCALCSIZE: return calc_size_without_scroll_bar(h, wparam, lparam);
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | (c->dropped ? DLGC_WANTALLKEYS : 0);
        case WM_SETFONT: {
            c->font = reinterpret_cast<HFONT>(wparam);
            if (c->list) SendMessage(c->list, WM_SETFONT, wparam, FALSE);
            if (c->edit) SendMessage(c->edit, WM_SETFONT, wparam, lparam);
            fit_box(h);
            if (LOWORD(lparam)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_GETFONT: return reinterpret_cast<LRESULT>(c->font);
        case WM_GETTEXT: {
            // A drop-down's text is its edit's; a drop-down list's the selected item.
            if (c->edit) return SendMessage(c->edit, msg, wparam, lparam);
            const std::string t = selected_text(h);
            if (!lparam || wparam == 0) return 0;
            const size_t n = std::min(t.size(), static_cast<size_t>(wparam) - 1);
            std::memcpy(reinterpret_cast<char*>(lparam), t.data(), n);
            reinterpret_cast<char*>(lparam)[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH:
            if (c->edit) return SendMessage(c->edit, msg, wparam, lparam);
            return static_cast<LRESULT>(selected_text(h).size());
        case WM_SETTEXT:
            // A drop-down list's text is its selection; a drop-down's goes into the edit, and the
            // selection follows it (the equal item, else none).
            if (!c->edit) return CB_ERR;
            write_edit(h, lparam && !IS_INTRESOURCE(reinterpret_cast<LPCSTR>(lparam)) ? reinterpret_cast<LPCSTR>(lparam) : "");
            if (IsWindow(h)) follow_text(h);
            return TRUE;
        case WM_ENABLE:
            if (c->edit) EnableWindow(c->edit, static_cast<BOOL>(wparam));
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: paint(h); return 0;
        case WM_SETFOCUS:
            if (c->edit) {  // a drop-down's focus is in its edit, the whole text selected
                SetFocus(c->edit);
                if (IsWindow(h) && GetFocus() == edit_of(h)) SendMessage(edit_of(h), EM_SETSEL, 0, -1);
                return 0;
            }
            focus_in(h);
            return 0;
        case WM_KILLFOCUS: focus_out(h, reinterpret_cast<HWND>(wparam)); return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (c->edit) {
                const RECT b = button_rect(h);
                const POINT p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
                if (!within(h, GetFocus())) SetFocus(h);
                if (!IsWindow(h) || !PtInRect(&b, p)) return 0;  // the edge: only the focus
            } else if (GetFocus() != h) {
                SetFocus(h);
            }
            if (!IsWindow(h)) return 0;
            if (combo_of(h)->dropped) close_up(h, true);
            else drop(h);
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (msg == WM_SYSKEYDOWN && !(wparam == VK_DOWN || wparam == VK_UP))
                return DefWindowProc(h, msg, wparam, lparam);
            return key_down(h, wparam) ? 0 : DefWindowProc(h, msg, wparam, lparam);
        case WM_CHAR: {
            if (c->edit) return SendMessage(c->edit, msg, wparam, lparam);
            // A letter selects the next item starting with it.
            if (wparam < 0x20) return 0;
            const char s[2] = {static_cast<char>(wparam), 0};
            const int i = static_cast<int>(to_list(h, LB_FINDSTRING, cur_sel(h), reinterpret_cast<LPARAM>(s)));
            if (i >= 0) user_select(h, i);
            return 0;
        }
        case WM_MOUSEWHEEL:
            if (!c->dropped) user_select(h, cur_sel(h) - static_cast<short>(HIWORD(wparam)) / 120);
            return 0;
        case CB_ADDSTRING: return to_list(h, LB_ADDSTRING, 0, lparam);
        case CB_INSERTSTRING: return to_list(h, LB_INSERTSTRING, wparam, lparam);
        case CB_DELETESTRING: {
            const LRESULT r = to_list(h, LB_DELETESTRING, wparam);
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case CB_RESETCONTENT:
            to_list(h, LB_RESETCONTENT);
            show_selection(h);  // a drop-down's edit is emptied too
            return CB_OKAY;
        case CB_GETCOUNT: return to_list(h, LB_GETCOUNT);
        case CB_GETCURSEL: return cur_sel(h);
        case CB_SETCURSEL: {
            const LRESULT r = to_list(h, LB_SETCURSEL, wparam);
            show_selection(h);  // -1: a drop-down's edit is emptied
            return r;
        }
        case CB_GETLBTEXT: return to_list(h, LB_GETTEXT, wparam, lparam);
        case CB_GETLBTEXTLEN: return to_list(h, LB_GETTEXTLEN, wparam);
        case CB_GETITEMDATA: return to_list(h, LB_GETITEMDATA, wparam);
        case CB_SETITEMDATA: return to_list(h, LB_SETITEMDATA, wparam, lparam);
        case CB_FINDSTRING: return to_list(h, LB_FINDSTRING, wparam, lparam);
        case CB_FINDSTRINGEXACT: return to_list(h, LB_FINDSTRINGEXACT, wparam, lparam);
        case CB_SELECTSTRING: {
            const LRESULT r = to_list(h, LB_SELECTSTRING, wparam, lparam);
            if (r != LB_ERR) show_selection(h);
            return r;
        }
        case CB_GETITEMHEIGHT: return to_list(h, LB_GETITEMHEIGHT);
        case CB_SETITEMHEIGHT: return to_list(h, LB_SETITEMHEIGHT, 0, lparam);
        case CB_SHOWDROPDOWN:
            if (wparam) drop(h);
            else close_up(h, true, false);
            return TRUE;
        case CB_GETDROPPEDSTATE: return c->dropped;
        case CB_LIMITTEXT:
            if (!c->edit) return CB_ERR;
            SendMessage(c->edit, EM_LIMITTEXT, wparam, 0);
            return TRUE;
        case CB_GETEDITSEL: return c->edit ? SendMessage(c->edit, EM_GETSEL, wparam, lparam) : CB_ERR;
        case CB_SETEDITSEL:
            // LOWORD the start, HIWORD the end; -1 as the start takes the selection away, as the end
            // runs to the end of the text.
            if (!c->edit) return CB_ERR;
            SendMessage(c->edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lparam))),
                        static_cast<LPARAM>(static_cast<short>(HIWORD(lparam))));
            return TRUE;
        case CB_GETDROPPEDCONTROLRECT: {
            if (!lparam) return CB_ERR;
            RECT r;
            GetWindowRect(h, &r);
            r.bottom = r.top + c->dropped_height;
            *reinterpret_cast<RECT*>(lparam) = r;
            return TRUE;
        }
        default: return DefWindowProc(h, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail
