// DefWindowProc: the default handling of the messages the window system itself relies on.
#include "base/sync.h"
#include "internal.h"

using namespace rwd::ui::detail;

namespace {

void set_text(HWND hwnd, LPCSTR text) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    if (Window* w = find_locked(hwnd)) w->text = text && !is_int_name(text) ? text : "";
}

}  // namespace

extern "C" LRESULT DefWindowProc(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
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
            if (style & WS_VSCROLL) in.right += GetSystemMetrics(SM_CXVSCROLL);
            if (style & WS_HSCROLL) in.bottom += GetSystemMetrics(SM_CYHSCROLL);
            r->left += in.left;
            r->top += in.top;
            r->right = std::max(r->left, r->right - in.right);
            r->bottom = std::max(r->top, r->bottom - in.bottom);
            return 0;
        }
        case WM_SETTEXT:
            set_text(hWnd, reinterpret_cast<LPCSTR>(lParam));
            return TRUE;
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
        case WM_QUERYENDSESSION:
        case WM_QUERYOPEN:
            return TRUE;
        default:
            return 0;
    }
}
