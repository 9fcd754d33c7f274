// The built-in ComboBox class as a drop-down list (CBS_DROPDOWNLIST): a box showing the selected
// item and a drop button; the items live in a ListBox-class popup window (WS_POPUP, owned by the
// combo's top-level window) that drops below the box, takes the mouse while open and closes on a
// pick, a click outside, Esc, Enter, CB_SHOWDROPDOWN(FALSE) or the focus leaving. CBS_DROPDOWN and
// CBS_SIMPLE (an edit part) are not built: such a box fails to be made (a log line says why).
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

namespace {

constexpr int kStateSlot = 0;

struct Combo {
    HWND list = nullptr;
    HFONT font = nullptr;
    int dropped_height = 100;  // the list's height when dropped (the template's height)
    bool dropped = false;
    int saved_sel = -1;  // the selection when the list dropped, for Esc
};

Combo* combo_of(HWND h) { return reinterpret_cast<Combo*>(GetWindowLongPtr(h, kStateSlot)); }
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
LRESULT to_list(HWND h, UINT m, WPARAM w = 0, LPARAM l = 0) {
    Combo* c = combo_of(h);
    return c && c->list ? SendMessage(c->list, m, w, l) : CB_ERR;
}
int cur_sel(HWND h) { return static_cast<int>(to_list(h, LB_GETCURSEL)); }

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
    int height = c->dropped_height - (r.bottom - r.top);
    height = std::max(ih, std::min(height, std::max(1, n) * ih)) + 2;
    int y = r.bottom;
    if (y + height > GetSystemMetrics(SM_CYSCREEN)) y = r.top - height;  // no room below: above the box
    c->saved_sel = cur_sel(h);
    c->dropped = true;
    SetWindowPos(c->list, HWND_TOP, r.left, y, r.right - r.left, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    if (c->saved_sel >= 0) to_list(h, LB_SETCURSEL, c->saved_sel);
    SetCapture(c->list);
    InvalidateRect(h, nullptr, TRUE);
}

// Closes the list: picked (CBN_SELENDOK) or cancelled (the old selection back, CBN_SELENDCANCEL),
// then CBN_CLOSEUP. notify false: CB_SHOWDROPDOWN(FALSE), only CBN_CLOSEUP.
void close_up(HWND h, bool ok, bool notify_end = true) {
    Combo* c = combo_of(h);
    if (!c || !c->dropped) return;
    c->dropped = false;
    if (!ok) to_list(h, LB_SETCURSEL, c->saved_sel);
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
    InvalidateRect(h, nullptr, TRUE);
    notify_parent(h, CBN_SELCHANGE);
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
    HGDIOBJ old = SelectObject(dc, c->font ? static_cast<HGDIOBJ>(c->font) : GetStockObject(SYSTEM_FONT));
    HBRUSH brush = control_brush(h, dc, disabled ? WM_CTLCOLORSTATIC : WM_CTLCOLORLISTBOX);
    if (brush) FillRect(dc, &rc, brush);
    RECT edge = rc;
    DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    RECT button = button_rect(h);
    DrawFrameControl(dc, &button, DFC_SCROLL, DFCS_SCROLLCOMBOBOX | (c->dropped ? DFCS_PUSHED : 0) |
                                                  (disabled ? DFCS_INACTIVE : 0));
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
            if ((cs->style & 3) != CBS_DROPDOWNLIST) {
                log_dialog_error("ComboBox: only drop-down lists (CBS_DROPDOWNLIST) are built; style 0x" +
                                 [&] {
                                     char b[16];
                                     std::snprintf(b, sizeof b, "%X", static_cast<unsigned>(cs->style));
                                     return std::string(b);
                                 }() + " refused");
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
            RECT r;
            GetWindowRect(h, &r);
            SetWindowPos(h, nullptr, 0, 0, r.right - r.left, box_height(h), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            if (c->list && IsWindow(c->list)) DestroyWindow(c->list);
            c->list = nullptr;
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtr(h, kStateSlot, 0);
            delete c;
            return DefWindowProc(h, msg, wparam, lparam);
        case WM_NCCALCSIZE: return calc_size_without_scroll_bar(h, wparam, lparam);
        case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS | (c->dropped ? DLGC_WANTALLKEYS : 0);
        case WM_SETFONT: {
            c->font = reinterpret_cast<HFONT>(wparam);
            if (c->list) SendMessage(c->list, WM_SETFONT, wparam, FALSE);
            RECT r;
            GetWindowRect(h, &r);
            SetWindowPos(h, nullptr, 0, 0, r.right - r.left, box_height(h), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            if (LOWORD(lparam)) InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_GETFONT: return reinterpret_cast<LRESULT>(c->font);
        case WM_GETTEXT: {
            // The closed box's text: the selected item.
            const std::string t = selected_text(h);
            if (!lparam || wparam == 0) return 0;
            const size_t n = std::min(t.size(), static_cast<size_t>(wparam) - 1);
            std::memcpy(reinterpret_cast<char*>(lparam), t.data(), n);
            reinterpret_cast<char*>(lparam)[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(selected_text(h).size());
        case WM_SETTEXT: return CB_ERR;  // a drop-down list's text is its selection
        case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: paint(h); return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            if (msg == WM_KILLFOCUS) close_up(h, false);
            InvalidateRect(h, nullptr, TRUE);
            notify_parent(h, msg == WM_SETFOCUS ? CBN_SETFOCUS : CBN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (GetFocus() != h) SetFocus(h);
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
            InvalidateRect(h, nullptr, TRUE);
            return CB_OKAY;
        case CB_GETCOUNT: return to_list(h, LB_GETCOUNT);
        case CB_GETCURSEL: return cur_sel(h);
        case CB_SETCURSEL: {
            const LRESULT r = to_list(h, LB_SETCURSEL, wparam);
            InvalidateRect(h, nullptr, TRUE);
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
            InvalidateRect(h, nullptr, TRUE);
            return r;
        }
        case CB_GETITEMHEIGHT: return to_list(h, LB_GETITEMHEIGHT);
        case CB_SETITEMHEIGHT: return to_list(h, LB_SETITEMHEIGHT, 0, lparam);
        case CB_SHOWDROPDOWN:
            if (wparam) drop(h);
            else close_up(h, true, false);
            return TRUE;
        case CB_GETDROPPEDSTATE: return c->dropped;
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
