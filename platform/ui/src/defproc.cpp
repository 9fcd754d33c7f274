// DefWindowProc: the default handling of the messages the window system itself relies on.
#include "base/sync.h"
#include "gdi_internal.h"
#include "menu/menu_internal.h"
#include "ui/scrollbar.h"

using namespace rwd::ui::detail;

namespace {

thread_local bool t_alt_armed = false;  // Alt's key-down reached DefWindowProc
thread_local bool t_wheel_redirected = false;  // the wheel is on its way to the window under the pointer

void set_text(HWND hwnd, LPCSTR text) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    if (Window* w = find_locked(hwnd)) w->text = text && !is_int_name(text) ? text : "";
}

// Every message but WM_NOTIFY (see DefWindowProc).
[[gnu::noinline]] LRESULT default_procedure(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_NCCREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
            if (cs) set_text(hWnd, cs->lpszName);
            return TRUE;
        }
        case WM_NCCALCSIZE: {
            if (wParam || !lParam) return 0;
            DWORD style, exstyle;
            {
                System& s = sys();
                std::lock_guard<std::mutex> g(s.lock);
                Window* w = find_locked(hWnd);
                if (!w) return 0;
                style = w->style;
                exstyle = w->exstyle;
            }
            auto* r = reinterpret_cast<RECT*>(lParam);
            RECT in;
            nonclient_insets(style, exstyle, false, &in);
            in.top += menu_bar_height(hWnd, r->right - r->left);
            if (style & WS_VSCROLL) in.right += GetSystemMetrics(SM_CXVSCROLL);
            if (style & WS_HSCROLL) in.bottom += GetSystemMetrics(SM_CYHSCROLL);
            r->left += in.left;
            r->top += in.top;
            r->right = std::max(r->left, r->right - in.right);
            r->bottom = std::max(r->top, r->bottom - in.bottom);
            return 0;
        }
        case WM_NCHITTEST:
            return default_hit_test(hWnd, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        case WM_NCLBUTTONDOWN:
        case WM_NCLBUTTONDBLCLK: {
            // The menu bar opens from a press on it, the caption moves the window (a double click
            // maximises or restores it), an edge or corner sizes it, the caption buttons do their
            // command when the button is released over them, the icon opens the window menu (a double
            // click on it closes); the scroll bars track presses on their strips.
            const bool top = !(GetWindowLongPtr(hWnd, GWL_STYLE) & WS_CHILD);
            const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hWnd, GWL_STYLE));
            if (Msg == WM_NCLBUTTONDBLCLK && wParam == HTCAPTION) {
                if (style & WS_MINIMIZE) SendMessage(hWnd, WM_SYSCOMMAND, SC_RESTORE, lParam);
                else if (style & WS_MAXIMIZEBOX)
                    SendMessage(hWnd, WM_SYSCOMMAND, (style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, lParam);
            } else if (Msg == WM_NCLBUTTONDBLCLK && wParam == HTSYSMENU) {
                SendMessage(hWnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
            } else if (Msg == WM_NCLBUTTONDBLCLK) {
                if (wParam == HTHSCROLL || wParam == HTVSCROLL) scroll_bar_press(hWnd, wParam, lParam);
            } else if (wParam == HTMENU) {
                SendMessage(hWnd, WM_SYSCOMMAND, SC_MOUSEMENU, lParam);
            } else if (wParam == HTCAPTION) {
                if (top && GetActiveWindow() != hWnd) SetActiveWindow(hWnd);
                SendMessage(hWnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            } else if (wParam >= HTLEFT && wParam <= HTBOTTOMRIGHT) {
                if (top && GetActiveWindow() != hWnd) SetActiveWindow(hWnd);
                SendMessage(hWnd, WM_SYSCOMMAND, SC_SIZE | (wParam - HTLEFT + WMSZ_LEFT), lParam);
            } else if (wParam == HTCLOSE || wParam == HTMINBUTTON || wParam == HTMAXBUTTON) {
                press_caption_button(hWnd, static_cast<LRESULT>(wParam));
            } else if (wParam == HTSYSMENU) {
                if (top && GetActiveWindow() != hWnd) SetActiveWindow(hWnd);
                SendMessage(hWnd, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, lParam);
            } else {
                scroll_bar_press(hWnd, wParam, lParam);
            }
            return 0;
        }
        case WM_GETMINMAXINFO:
            return 0;  // the defaults the window system filled in stand
        case WM_MOUSEWHEEL: {
            // A wheel nobody took goes up to the parent (a list inside a page, a view in a frame).
            HWND parent = (GetWindowLongPtr(hWnd, GWL_STYLE) & WS_CHILD) ? GetParent(hWnd) : nullptr;
            if (parent) return SendMessage(parent, Msg, wParam, lParam);
            // At the top with nobody along the focus's line taking it: the window under the pointer
            // gets it (a list a person points at scrolls without a click first), once.
            if (!t_wheel_redirected) {
                const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
                HWND under = WindowFromPoint(at);
                HWND focus = GetFocus();
                if (under && GetWindowThreadProcessId(under, nullptr) == GetCurrentThreadId() && under != focus &&
                    !IsChild(under, focus) && IsWindowEnabled(under)) {
                    t_wheel_redirected = true;
                    SendMessage(under, Msg, wParam, lParam);
                    t_wheel_redirected = false;
                }
            }
            return 0;
        }
        case WM_SETTEXT:
            set_text(hWnd, reinterpret_cast<LPCSTR>(lParam));
            frame_changed(hWnd);
            return TRUE;
        case WM_SYSCOMMAND: {
            // The window commands (the caption, its buttons, the edges, the window menu, the window
            // manager's close request); the menu bar from the keyboard (lParam: the mnemonic typed
            // with Alt, 0 for Alt or F10 alone) or the mouse; Alt+Space and the icon open the window menu.
            const UINT command = static_cast<UINT>(wParam & 0xFFF0);
            if ((command == SC_KEYMENU && lParam == ' ') || (command == SC_MOUSEMENU && (wParam & 0x000F) == HTSYSMENU)) {
                RECT r{};
                GetWindowRect(hWnd, &r);
                // Under the icon: the frame and the caption's height below the window's top-left corner.
                RECT in;
                nonclient_insets(static_cast<DWORD>(GetWindowLongPtr(hWnd, GWL_STYLE)),
                                 static_cast<DWORD>(GetWindowLongPtr(hWnd, GWL_EXSTYLE)) & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE),
                                 false, &in);
                // A minimised window's menu opens upwards from its top (see track_system_menu).
                const bool iconic = IsIconic(hWnd) != FALSE;
                track_system_menu(hWnd, POINT{r.left + std::max<LONG>(in.left, 0), iconic ? r.top : r.top + std::max<LONG>(in.top, 0)});
            } else if (command == SC_KEYMENU) {
                track_bar_keys(hWnd, static_cast<char>(lParam));
            } else if (command == SC_MOUSEMENU) {
                track_bar_mouse(hWnd, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            } else {
                window_command(hWnd, wParam, lParam);
            }
            return 0;
        }
        case WM_QUERYUISTATE: {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            Window* w = find_locked(hWnd);
            return w ? w->ui_state : 0;
        }
        case WM_CHANGEUISTATE: {
            // Up to the top-level window, which updates its tree when its bits change.
            UINT action = LOWORD(wParam);
            const WORD flags = HIWORD(wParam) & (UISF_HIDEFOCUS | UISF_HIDEACCEL);
            if (action < UIS_SET || action > UIS_INITIALIZE || !flags) return 0;
            HWND parent = nullptr;
            WORD now = 0;
            {
                System& s = sys();
                std::lock_guard<std::mutex> g(s.lock);
                Window* w = find_locked(hWnd);
                if (!w) return 0;
                if ((w->style & WS_CHILD) && w->parent && w->parent != &s.desktop) parent = w->parent->hwnd;
                now = w->ui_state;
            }
            if (parent) return SendMessage(parent, WM_CHANGEUISTATE, wParam, lParam);
            if (action == UIS_INITIALIZE) action = ui_last_input_was_key() ? UIS_CLEAR : UIS_SET;
            const WORD next = action == UIS_SET ? (now | flags) : (now & ~flags);
            if (next != now) SendMessage(hWnd, WM_UPDATEUISTATE, MAKEWPARAM(action, flags), 0);
            return 0;
        }
        case WM_UPDATEUISTATE: {
            const UINT action = LOWORD(wParam);
            const WORD flags = HIWORD(wParam) & (UISF_HIDEFOCUS | UISF_HIDEACCEL);
            if (action != UIS_SET && action != UIS_CLEAR) return 0;
            std::vector<HWND> children;
            bool changed = false;
            {
                System& s = sys();
                std::lock_guard<std::mutex> g(s.lock);
                Window* w = find_locked(hWnd);
                if (!w) return 0;
                const WORD next = action == UIS_SET ? (w->ui_state | flags) : (w->ui_state & ~flags);
                changed = next != w->ui_state;
                w->ui_state = next;
                for (Window* c : w->children) children.push_back(c->hwnd);
            }
            for (HWND c : children) SendMessage(c, WM_UPDATEUISTATE, wParam, lParam);
            // The controls draw the cues; a window with children (a dialog, a page) is not repainted,
            // so its background never goes over a control that has already painted.
            if (changed && children.empty()) InvalidateRect(hWnd, nullptr, TRUE);
            return 0;
        }
        case WM_SYSCHAR:
            // Alt+letter: the top-level window's bar item with that mnemonic; Alt+Space its window menu.
            SendMessage(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wParam & 0xFF));
            return 0;
        case WM_SYSKEYUP:
            // Alt pressed and released with no other key between: the bar, first item highlighted.
            if (wParam == VK_MENU && t_alt_armed && last_key_down() == VK_MENU)
                SendMessage(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
            t_alt_armed = false;
            return 0;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            // The classic dialog's colours: window-coloured edits and lists, button-face the rest.
            const HDC dc = reinterpret_cast<HDC>(wParam);
            const bool window = Msg == WM_CTLCOLOREDIT || Msg == WM_CTLCOLORLISTBOX;
            const int back = window ? COLOR_WINDOW : COLOR_BTNFACE;
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(back));
            SetBkMode(dc, OPAQUE);
            return reinterpret_cast<LRESULT>(GetSysColorBrush(back));
        }
        case WM_GETTEXT: {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            Window* w = find_locked(hWnd);
            if (!w) return 0;
            return copy_text(w->text, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
        }
        case WM_GETTEXTLENGTH: {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            Window* w = find_locked(hWnd);
            return w ? static_cast<LRESULT>(w->text.size()) : 0;
        }
        case WM_CLOSE:
            DestroyWindow(hWnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush = nullptr;
            RECT rc{};
            {
                System& s = sys();
                std::lock_guard<std::mutex> g(s.lock);
                Window* w = find_locked(hWnd);
                if (!w || !w->cls) return 0;
                brush = w->cls->background;
                rc = client_size_rect(w);
            }
            if (!brush) return 0;
            FillRect(reinterpret_cast<HDC>(wParam), &rc, brush);
            return 1;
        }
        case WM_WINDOWPOSCHANGED: {
            const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (!wp) return 0;
            RECT client;
            WPARAM kind = SIZE_RESTORED;
            {
                System& s = sys();
                std::lock_guard<std::mutex> g(s.lock);
                Window* w = find_locked(hWnd);
                if (!w) return 0;
                client = w->client;
                if (w->style & WS_MINIMIZE) kind = SIZE_MINIMIZED;
                if (w->style & WS_MAXIMIZE) kind = SIZE_MAXIMIZED;
            }
            if (!(wp->flags & SWP_NOCLIENTSIZE)) {
                const LPARAM size = kind == SIZE_MINIMIZED
                                        ? 0
                                        : MAKELPARAM(client.right - client.left, client.bottom - client.top);
                send_local(hWnd, WM_SIZE, kind, size);
            }
            if (!(wp->flags & SWP_NOCLIENTMOVE)) send_local(hWnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
            return 0;
        }
        case WM_ACTIVATE:
            if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hWnd);
            return 0;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: {
            // F1 asks for help on the window with the key; Shift+F10 and the context-menu key ask
            // for its context menu (lParam -1: from the keyboard).
            const bool ctrl = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0,
                       alt = GetKeyState(VK_MENU) < 0;
            if (Msg == WM_KEYDOWN && wParam == VK_F1 && !ctrl && !alt && !shift) {
                HELPINFO hi{};
                hi.cbSize = sizeof hi;
                hi.iContextType = HELPINFO_WINDOW;
                hi.iCtrlId = GetDlgCtrlID(hWnd);
                hi.hItemHandle = hWnd;
                GetCursorPos(&hi.MousePos);
                SendMessage(hWnd, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
            } else if ((wParam == VK_F10 && shift && !ctrl && !alt) || (Msg == WM_KEYDOWN && wParam == VK_APPS)) {
                SendMessage(hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), -1);
            } else if (Msg == WM_SYSKEYDOWN && wParam == VK_F10 && !shift && !ctrl) {
                SendMessage(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
            } else if (Msg == WM_SYSKEYDOWN && wParam == VK_F4 && alt && !shift && !ctrl) {
                SendMessage(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);  // Alt+F4
            }
            // A window procedure that takes Alt's key-down keeps it from the menu bar.
            t_alt_armed = Msg == WM_SYSKEYDOWN && wParam == VK_MENU;
            return 0;
        }
        case WM_RBUTTONUP: {
            // The right button asks for the context menu at the screen point.
            POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ClientToScreen(hWnd, &p);
            SendMessage(hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hWnd), MAKELPARAM(p.x, p.y));
            return 0;
        }
        case WM_HELP:
        case WM_CONTEXTMENU: {
            // A child passes these up to its parent.
            HWND parent = nullptr;
            {
                System& s = sys();
                std::lock_guard<std::mutex> g(s.lock);
                Window* w = find_locked(hWnd);
                if (w && (w->style & WS_CHILD) && w->parent && w->parent != &s.desktop) parent = w->parent->hwnd;
            }
            return parent ? SendMessage(parent, Msg, wParam, lParam) : 0;
        }
        default:
            if (Msg < 0xC000) return 0;  // the live display's two messages are registered ones
            if (Msg == activate_message()) {
                // The live display asks the window's own thread to activate it (focus in on X). A
                // disabled window (the owner of a modal box) is not activated: its enabled popup is,
                // as a click on it does. The X focus event can arrive after the box was shown, and
                // the owner taking the activation back would leave the box without the keyboard.
                HWND target = hWnd;
                while (target && !IsWindowEnabled(target)) target = GetWindow(target, GW_ENABLEDPOPUP);
                if (target) SetActiveWindow(target);
                return 0;
            }
            if (Msg == configure_message()) {
                // The X window was moved or sized from outside: the window takes that place and size
                // (within its limits; sizes it refuses go back to X), lays itself out and paints.
                const int x = static_cast<short>(LOWORD(wParam)), y = static_cast<short>(HIWORD(wParam));
                int cx = LOWORD(lParam), cy = HIWORD(lParam);
                const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hWnd, GWL_STYLE));
                if (style & WS_MINIMIZE) return 0;
                if (style & WS_THICKFRAME) {
                    MINMAXINFO limits;
                    minmax_info(hWnd, &limits);
                    cx = std::clamp<int>(cx, limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x);
                    cy = std::clamp<int>(cy, limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y);
                }
                if (style & WS_MAXIMIZE) {
                    // A window maximised and sized from outside is no longer maximised.
                    RECT now;
                    GetWindowRect(hWnd, &now);
                    if (now.right - now.left != cx || now.bottom - now.top != cy) {
                        SetWindowLongPtr(hWnd, GWL_STYLE, static_cast<LONG_PTR>(style & ~static_cast<DWORD>(WS_MAXIMIZE)));
                    }
                }
                SetWindowPos(hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
                return 0;
            }
            return 0;
        case WM_QUERYENDSESSION:
        case WM_QUERYOPEN:
            return TRUE;
    }
}

}  // namespace

extern "C" LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // The notifications of its controls are what a parent passes on most (one per item a list
    // inserts or deletes), and nothing is done with them: 0 before the rest is entered.
    if (Msg == WM_NOTIFY) return 0;
    return default_procedure(hWnd, Msg, wParam, lParam);
}

namespace rwd::ui::detail {

UINT activate_message() {
    static const UINT m = RegisterWindowMessage("RwdUiActivate");
    return m;
}

UINT configure_message() {
    static const UINT m = RegisterWindowMessage("RwdUiConfigure");
    return m;
}

}  // namespace rwd::ui::detail
