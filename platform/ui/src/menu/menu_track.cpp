// Popup menus: TrackPopupMenu's modal loop on the caller's thread and the popup window (class
// #32768) that shows the items: the highlight, check and radio marks, separators, grayed text and
// the accelerator text after a tab.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

#include "base/errors.h"
#include "menu_internal.h"

namespace rwd::ui::detail {

bool call_modal_idle(HWND window);  // the modal loops' idle hook (the test driver's while_modal)

namespace {

constexpr int kItemHeight = 18, kSeparatorHeight = 8, kMarkWidth = 18;

struct Track {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    HWND popup = nullptr;
    UINT flags = 0;
    int hot = -1;
    UINT chosen = 0;
    bool done = false;
};

thread_local Track* t_track = nullptr;

std::vector<MenuItem> items_of(HMENU h) {
    auto m = menu_object(h);
    return m ? m->items : std::vector<MenuItem>{};
}

bool is_separator(const MenuItem& it) { return (it.type & MFT_SEPARATOR) != 0; }
int height_of(const MenuItem& it) { return is_separator(it) ? kSeparatorHeight : kItemHeight; }

HFONT menu_font() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

SIZE measure(const std::vector<MenuItem>& items) {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, menu_font());
    int label = 40, accel = 0, h = 0;
    for (const MenuItem& it : items) {
        h += height_of(it);
        if (is_separator(it)) continue;
        const size_t tab = it.text.find('\t');
        RECT r{0, 0, 0, 0};
        DrawText(dc, it.text.c_str(), static_cast<int>(std::min(tab, it.text.size())), &r, DT_SINGLELINE | DT_CALCRECT);
        label = std::max(label, static_cast<int>(r.right));
        if (tab != std::string::npos) {
            RECT a{0, 0, 0, 0};
            DrawText(dc, it.text.c_str() + tab + 1, -1, &a, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
            accel = std::max(accel, static_cast<int>(a.right));
        }
    }
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return SIZE{kMarkWidth + label + (accel ? 16 + accel : 0) + 12 + 2, h + 4};
}

int item_at(const std::vector<MenuItem>& items, POINT p, HWND popup) {
    RECT rc;
    GetClientRect(popup, &rc);
    if (!PtInRect(&rc, p)) return -1;
    int y = 2;
    for (size_t i = 0; i < items.size(); ++i) {
        const int h = height_of(items[i]);
        if (p.y >= y && p.y < y + h) return is_separator(items[i]) ? -1 : static_cast<int>(i);
        y += h;
    }
    return -1;
}

void paint(HWND h) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(h, &ps);
    if (!dc) return;
    RECT rc;
    GetClientRect(h, &rc);
    FillRect(dc, &rc, GetSysColorBrush(COLOR_MENU));
    DrawEdge(dc, &rc, EDGE_RAISED, BF_RECT);
    Track* t = t_track;
    if (t && t->popup == h) {
        HGDIOBJ old = SelectObject(dc, menu_font());
        SetBkMode(dc, TRANSPARENT);
        const std::vector<MenuItem> items = items_of(t->menu);
        int y = 2;
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuItem& it = items[i];
            RECT r{2, y, rc.right - 2, y + height_of(it)};
            y = r.bottom;
            if (is_separator(it)) {
                RECT line{r.left + 1, r.top + kSeparatorHeight / 2 - 1, r.right - 1, r.top + kSeparatorHeight / 2 + 1};
                DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
                continue;
            }
            const bool hot = static_cast<int>(i) == t->hot;
            const bool grayed = (it.state & (MF_GRAYED | MF_DISABLED)) != 0;
            if (hot) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
            if (it.state & MF_CHECKED) {
                // The mark in the text colour: a bullet for radio items, a tick for the others.
                const COLORREF ink = GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : grayed ? COLOR_GRAYTEXT : COLOR_MENUTEXT);
                const int cx = r.left + kMarkWidth / 2, cy = (r.top + r.bottom) / 2;
                HPEN pen = CreatePen(PS_SOLID, 2, ink);
                HBRUSH fill = CreateSolidBrush(ink);
                HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, fill);
                if (it.type & MFT_RADIOCHECK) {
                    Ellipse(dc, cx - 3, cy - 3, cx + 3, cy + 3);
                } else {
                    const POINT tick[] = {{cx - 4, cy}, {cx - 1, cy + 3}, {cx + 4, cy - 3}};
                    Polyline(dc, tick, 3);
                }
                SelectObject(dc, op);
                SelectObject(dc, ob);
                DeleteObject(pen);
                DeleteObject(fill);
            }
            RECT text{r.left + kMarkWidth, r.top, r.right - 8, r.bottom};
            const size_t tab = it.text.find('\t');
            const int len = static_cast<int>(std::min(tab, it.text.size()));
            auto draw = [&](COLORREF color, int dx) {
                SetTextColor(dc, color);
                RECT tr = text;
                OffsetRect(&tr, dx, dx);
                DrawText(dc, it.text.c_str(), len, &tr, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
                if (tab != std::string::npos)
                    DrawText(dc, it.text.c_str() + tab + 1, -1, &tr, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
            };
            if (grayed && !hot) draw(GetSysColor(COLOR_3DHILIGHT), 1);  // the etched look
            draw(GetSysColor(grayed ? COLOR_GRAYTEXT : hot ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT), 0);
        }
        SelectObject(dc, old);
    }
    EndPaint(h, &ps);
}

void select(Track& t, int i) {
    if (i == t.hot) return;
    t.hot = i;
    InvalidateRect(t.popup, nullptr, TRUE);
    if (i < 0 || (t.flags & TPM_NONOTIFY)) return;
    const std::vector<MenuItem> items = items_of(t.menu);
    const MenuItem& it = items[static_cast<size_t>(i)];
    const UINT flags = (it.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) | MF_HILITE | (it.sub ? MF_POPUP : 0);
    SendMessage(t.owner, WM_MENUSELECT, MAKEWPARAM(it.sub ? i : static_cast<int>(it.id), flags),
                reinterpret_cast<LPARAM>(t.menu));
}

void step(Track& t, int dir) {
    const std::vector<MenuItem> items = items_of(t.menu);
    const int n = static_cast<int>(items.size());
    if (n == 0) return;
    int i = t.hot;
    for (int k = 0; k < n; ++k) {
        i = ((i < 0 ? (dir > 0 ? -1 : 0) : i) + dir + n) % n;
        if (!is_separator(items[static_cast<size_t>(i)])) break;
    }
    if (!is_separator(items[static_cast<size_t>(i)])) select(t, i);
}

// Choosing an item: a grayed or disabled one (or a popup: cascades are not built) does nothing and
// the menu stays.
void choose(Track& t, int i) {
    const std::vector<MenuItem> items = items_of(t.menu);
    if (i < 0 || i >= static_cast<int>(items.size())) return;
    const MenuItem& it = items[static_cast<size_t>(i)];
    if (is_separator(it) || it.sub || (it.state & (MF_GRAYED | MF_DISABLED))) return;
    t.chosen = it.id;
    t.done = true;
}

char mnemonic(const std::string& s) {
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == '&') {
            if (s[i + 1] == '&') {
                ++i;
                continue;
            }
            return static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
        }
    }
    return 0;
}

// A message while the popup is up: keys and mouse belong to the menu; everything else is dispatched.
void handle(Track& t, MSG& m) {
    switch (m.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            switch (m.wParam) {
                case VK_UP: step(t, -1); return;
                case VK_DOWN: step(t, 1); return;
                case VK_RETURN: choose(t, t.hot); return;
                case VK_ESCAPE: t.done = true; return;
                case VK_F1: {
                    if (t.hot < 0) return;
                    const std::vector<MenuItem> items = items_of(t.menu);
                    HELPINFO hi{};
                    hi.cbSize = sizeof hi;
                    hi.iContextType = HELPINFO_MENUITEM;
                    hi.iCtrlId = static_cast<int>(items[static_cast<size_t>(t.hot)].id);
                    hi.hItemHandle = t.menu;
                    GetCursorPos(&hi.MousePos);
                    SendMessage(t.owner, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
                    return;
                }
                default: TranslateMessage(&m); return;  // letters come back as WM_CHAR
            }
        case WM_CHAR:
        case WM_SYSCHAR: {
            const char c = static_cast<char>(std::tolower(static_cast<int>(m.wParam)));
            const std::vector<MenuItem> items = items_of(t.menu);
            for (size_t i = 0; i < items.size(); ++i) {
                if (!is_separator(items[i]) && mnemonic(items[i].text) == c) {
                    select(t, static_cast<int>(i));
                    choose(t, static_cast<int>(i));
                    return;
                }
            }
            return;
        }
        case WM_KEYUP:
        case WM_SYSKEYUP: return;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK: {
            POINT p{static_cast<short>(LOWORD(m.lParam)), static_cast<short>(HIWORD(m.lParam))};
            if (m.hwnd != t.popup) MapWindowPoints(m.hwnd, t.popup, &p, 1);
            const int i = item_at(items_of(t.menu), p, t.popup);
            if (m.message == WM_MOUSEMOVE) {
                if (i >= 0) select(t, i);
                return;
            }
            const bool down = m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN ||
                              m.message == WM_LBUTTONDBLCLK || m.message == WM_RBUTTONDBLCLK;
            RECT rc;
            GetClientRect(t.popup, &rc);
            if (down && !PtInRect(&rc, p)) {
                t.done = true;  // a click outside closes the menu
                return;
            }
            const bool right = m.message == WM_RBUTTONUP;
            if (!down && i >= 0 && (!right || (t.flags & TPM_RIGHTBUTTON))) {
                select(t, i);
                choose(t, i);
            }
            return;
        }
        default:
            DispatchMessage(&m);
            return;
    }
}

}  // namespace

bool menu_tracking() { return t_track != nullptr; }

std::string popup_inspect(HWND h) {
    Track* t = t_track;
    if (!t || t->popup != h) return {};
    std::string out = "menu:";
    const std::vector<MenuItem> items = items_of(t->menu);
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = items[i];
        out += i ? " |" : "";
        if (is_separator(it)) {
            out += " ---";
            continue;
        }
        char id[16];
        std::snprintf(id, sizeof id, "0x%X", it.id);
        std::string text;
        for (char c : it.text) {
            if (c == '\t') text += "\\t";
            else if (c == '"' || c == '\\') text += std::string("\\") + c;
            else text += c;
        }
        out += " \"" + text + "\" (" + id + ")";
        if (it.state & (MF_GRAYED | MF_DISABLED)) out += " grayed";
        if (it.state & MF_CHECKED) out += " checked";
        if (it.type & MFT_RADIOCHECK) out += " radio";
        if (it.sub) out += " popup";
        if (static_cast<int>(i) == t->hot) out += " hot";
    }
    return out;
}

LRESULT CALLBACK popup_menu_proc(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    switch (msg) {
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: paint(h); return 0;
        case WM_MOUSEACTIVATE: return 3;  // MA_NOACTIVATE
        case MN_GETHMENU: return t_track && t_track->popup == h ? reinterpret_cast<LRESULT>(t_track->menu) : 0;
        default: return DefWindowProc(h, msg, wparam, lparam);
    }
}

}  // namespace rwd::ui::detail

using namespace rwd::ui::detail;

extern "C" {

BOOL GetMenuItemRect(HWND, HMENU hMenu, UINT uItem, LPRECT lprcItem) {
    Track* t = t_track;
    if (!t || t->menu != hMenu || !t->popup || !lprcItem) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    const std::vector<MenuItem> items = items_of(hMenu);
    if (uItem >= items.size()) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    RECT rc;
    GetClientRect(t->popup, &rc);
    int y = 2;
    for (UINT i = 0; i < uItem; ++i) y += height_of(items[i]);
    RECT r{2, y, rc.right - 2, y + height_of(items[uItem])};
    MapWindowPoints(t->popup, nullptr, reinterpret_cast<POINT*>(&r), 2);
    *lprcItem = r;
    return TRUE;
}

BOOL TrackPopupMenuEx(HMENU hMenu, UINT uFlags, int x, int y, HWND hwnd, LPTPMPARAMS) {
    auto m = menu_object(hMenu);
    if (!m || !m->popup) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (t_track) {  // one menu at a time per thread
        SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
        return FALSE;
    }
    Track t;
    t.menu = hMenu;
    t.owner = hwnd;
    t.flags = uFlags;
    const bool notify = !(uFlags & TPM_NONOTIFY);
    t_track = &t;
    if (notify) {
        SendMessage(hwnd, WM_ENTERMENULOOP, TRUE, 0);
        SendMessage(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu), MAKELPARAM(0, FALSE));
    }
    // The handlers may have changed the items: measure now, then place by the alignment flags and
    // keep the popup on the screen.
    const SIZE sz = measure(items_of(hMenu));
    int left = x, top = y;
    if (uFlags & TPM_RIGHTALIGN) left = x - sz.cx;
    else if (uFlags & TPM_CENTERALIGN) left = x - sz.cx / 2;
    if (uFlags & TPM_BOTTOMALIGN) top = y - sz.cy;
    else if (uFlags & TPM_VCENTERALIGN) top = y - sz.cy / 2;
    const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
    left = std::clamp(left, 0, std::max(0, sw - static_cast<int>(sz.cx)));
    top = std::clamp(top, 0, std::max(0, sh - static_cast<int>(sz.cy)));
    t.popup = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "#32768", "", WS_POPUP, left, top, sz.cx, sz.cy,
                             GetAncestor(hwnd, GA_ROOT), nullptr, nullptr, nullptr);
    if (!t.popup) {
        t_track = nullptr;
        return FALSE;
    }
    SetWindowPos(t.popup, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    SetCapture(t.popup);
    bool quit = false;
    WPARAM quit_code = 0;
    while (!t.done && IsWindow(hwnd)) {
        MSG msg;
        if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quit_code = msg.wParam;
                break;
            }
            handle(t, msg);
            continue;
        }
        if (IsWindow(hwnd)) SendMessage(hwnd, WM_ENTERIDLE, MSGF_MENU, reinterpret_cast<LPARAM>(t.popup));
        if (t.done) break;
        if (!call_modal_idle(t.popup)) WaitMessage();
    }
    if (GetCapture() == t.popup) ReleaseCapture();
    DestroyWindow(t.popup);
    t_track = nullptr;
    if (notify && IsWindow(hwnd)) {
        SendMessage(hwnd, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        SendMessage(hwnd, WM_UNINITMENUPOPUP, reinterpret_cast<WPARAM>(hMenu), 0);
        SendMessage(hwnd, WM_EXITMENULOOP, TRUE, 0);
    }
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
    if (uFlags & TPM_RETURNCMD) return static_cast<BOOL>(t.chosen);
    if (t.chosen && IsWindow(hwnd)) PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(t.chosen, 0), 0);
    return t.chosen != 0;
}

BOOL TrackPopupMenu(HMENU hMenu, UINT uFlags, int x, int y, int, HWND hWnd, const RECT*) {
    return TrackPopupMenuEx(hMenu, uFlags, x, y, hWnd, nullptr);
}

BOOL EndMenu() {
    if (!t_track) return FALSE;
    t_track->done = true;
    return TRUE;
}

}  // extern "C"
