// The non-client area, drawn by the system (not through WM_NCPAINT): frames, the caption bar with
// the window text in the bold face and the close box; what follows a window's frame changes; the hit
// test behind WindowFromPoint; and the mouse on a frame: WM_NCHITTEST's default answer, the
// non-client form of mouse input, the move by the caption and the close box.
#include <cstring>
#include <strings.h>

#include "gdi_internal.h"

using namespace rwd::ui::detail;

namespace rwd::ui::detail {
void start_snapshot_socket();
bool call_modal_idle(HWND window);  // the modal loops' idle hook (the test driver's while_modal)
}

namespace {

struct Frame {
    HWND hwnd = nullptr;
    RECT window{};  // in the top-level window's coordinates
    RECT client{};  // the same
    DWORD style = 0, exstyle = 0;
    std::string text;
    bool active = false;
    bool bar = false;  // a menu bar under the caption
    RECT limit{};      // the ancestors' client areas (top-level coordinates): a child's frame stays inside
};

void collect_locked(Window* w, POINT top_origin, bool active, const RECT& limit, std::vector<Frame>& out) {
    if (!(w->style & WS_VISIBLE) || w->state != Window::State::alive) return;
    RECT in;
    nonclient_insets(w->style, w->exstyle, false, &in);
    Frame f;
    f.hwnd = w->hwnd;
    f.window = screen_rect_locked(w);
    OffsetRect(&f.window, -top_origin.x, -top_origin.y);
    f.client = w->client;
    if (w->parent) {
        const POINT o = client_origin_locked(w->parent);
        OffsetRect(&f.client, o.x - top_origin.x, o.y - top_origin.y);
    }
    f.style = w->style;
    f.exstyle = w->exstyle;
    f.text = w->text;
    f.active = active;
    f.bar = w->menu && !(w->style & WS_CHILD);
    f.limit = limit;
    if (in.left || in.top || in.right || in.bottom || f.bar || has_scroll_bar_strip(w->style)) out.push_back(f);
    RECT inside{};  // what the children may draw on: this window's client area within the limit
    IntersectRect(&inside, &limit, &f.client);
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) collect_locked(*it, top_origin, false, inside, out);
}

HFONT caption_font() {
    static HFONT f = CreateFont(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
    return f;
}

void draw_frame(HDC dc, const Frame& f) {
    RECT r{0, 0, f.window.right - f.window.left, f.window.bottom - f.window.top};
    if (f.style & WS_THICKFRAME) {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        for (int i = 0; i < 2; ++i) {
            FrameRect(dc, &r, GetSysColorBrush(f.active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER));
            InflateRect(&r, -1, -1);
        }
    } else if ((f.style & WS_DLGFRAME) || (f.exstyle & WS_EX_DLGMODALFRAME)) {
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_ADJUST);
        FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        InflateRect(&r, -1, -1);
    } else if (f.style & WS_BORDER) {
        FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    if ((f.style & WS_CAPTION) == WS_CAPTION) {
        const int h = GetSystemMetrics((f.exstyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
        RECT bar{r.left, r.top, r.right, r.top + h - 1};
        FillRect(dc, &bar, GetSysColorBrush(f.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        RECT line{r.left, r.top + h - 1, r.right, r.top + h};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
        RECT text = bar;
        text.left += 4;
        if (f.style & WS_SYSMENU) {
            RECT box{bar.right - 2 - (h - 5) - 2, bar.top + 2, bar.right - 2, bar.bottom - 2};
            DrawFrameControl(dc, &box, DFC_CAPTION, DFCS_CAPTIONCLOSE);
            text.right = box.left - 2;
        }
        HGDIOBJ old = SelectObject(dc, caption_font());
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(f.active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
        DrawText(dc, f.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        SelectObject(dc, old);
        r.top += h;
    }
    RECT client = f.client;
    OffsetRect(&client, -f.window.left, -f.window.top);
    RECT edge = client;
    if (f.exstyle & WS_EX_CLIENTEDGE) {
        InflateRect(&edge, 2, 2);
        if (f.exstyle & WS_EX_STATICEDGE) InflateRect(&edge, 1, 1);
        RECT e = edge;
        DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
    } else if (f.exstyle & WS_EX_STATICEDGE) {
        InflateRect(&edge, 1, 1);
        DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    }
    if (f.bar && edge.top > r.top) draw_menu_bar(dc, f.hwnd, RECT{r.left, r.top, r.right, edge.top});
}

}  // namespace

namespace rwd::ui::detail {

void draw_nonclient(HWND top) {
    std::vector<Frame> frames;
    {
        System& s = sys();
        std::lock_guard<std::mutex> l(s.lock);
        Window* w = find_locked(top);
        if (!w || w->parent != &s.desktop || !visible_locked(w)) return;
        const bool active = w->queue && w->queue->active == w->hwnd;
        const RECT whole{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
        collect_locked(w, POINT{w->rect.left, w->rect.top}, active, whole, frames);
    }
    if (frames.empty()) return;
    std::vector<HDC> dcs;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        auto it = g.surfaces.find(top);
        if (it == g.surfaces.end()) return;
        for (const Frame& f : frames) {
            Dc d;
            d.hwnd = nullptr;
            d.quiet = true;
            d.surface = it->second;
            d.origin = POINT{f.window.left, f.window.top};
            RECT whole{0, 0, f.window.right - f.window.left, f.window.bottom - f.window.top};
            RECT client = f.client;
            OffsetRect(&client, -f.window.left, -f.window.top);
            d.system_clip = Region(whole);
            d.system_clip.subtract(client);
            RECT limit = f.limit;
            OffsetRect(&limit, -f.window.left, -f.window.top);
            d.system_clip.clip(limit);
            dcs.push_back(make_dc(g, d));
        }
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        draw_frame(dcs[i], frames[i]);
        {
            RECT window{0, 0, frames[i].window.right - frames[i].window.left, frames[i].window.bottom - frames[i].window.top};
            RECT client = frames[i].client;
            OffsetRect(&client, -frames[i].window.left, -frames[i].window.top);
            draw_scroll_bars(dcs[i], frames[i].hwnd, window, client, frames[i].style);
        }
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        auto it = g.dcs.find(dcs[i]);
        if (it != g.dcs.end()) {
            reset_cairo(it->second);
            g.dcs.erase(it);
        }
    }
}

void frame_changed(HWND hwnd) {
    HWND top = nullptr;
    bool visible = false;
    {
        System& s = sys();
        std::lock_guard<std::mutex> l(s.lock);
        Window* w = find_locked(hwnd);
        if (!w || w == &s.desktop) return;
        Window* root = root_locked(w);
        top = root->hwnd;
        visible = visible_locked(root) && root->state == Window::State::alive;
    }
    if (!visible) {
        drop_surface(top);
    } else {
        start_snapshot_socket();
    }
    display_window_changed(top);
}

Window* window_at_locked(Window* w, POINT screen, bool skip_disabled) {
    for (Window* c : w->children) {
        if (!(c->style & WS_VISIBLE) || c->state != Window::State::alive) continue;
        const RECT r = screen_rect_locked(c);
        if (screen.x < r.left || screen.x >= r.right || screen.y < r.top || screen.y >= r.bottom) continue;
        // A group box answers its hit test with HTTRANSPARENT: the point goes to the siblings beneath
        // it (the controls it frames), or to the parent.
        if (c->cls && strcasecmp(c->cls->name.c_str(), "Button") == 0 && (c->style & BS_TYPEMASK) == BS_GROUPBOX) continue;
        if (skip_disabled && (c->style & WS_DISABLED)) return nullptr;
        // Inside the child's client area, its own children come first.
        RECT cr = c->client;
        if (c->parent) {
            const POINT o = client_origin_locked(c->parent);
            OffsetRect(&cr, o.x, o.y);
        }
        if (screen.x >= cr.left && screen.x < cr.right && screen.y >= cr.top && screen.y < cr.bottom) {
            return window_at_locked(c, screen, skip_disabled);
        }
        return c;
    }
    return w;
}

LRESULT default_hit_test(HWND hwnd, POINT p) {
    const int cx_vscroll = GetSystemMetrics(SM_CXVSCROLL), cy_hscroll = GetSystemMetrics(SM_CYHSCROLL);
    const int caption = GetSystemMetrics(SM_CYCAPTION), small_caption = GetSystemMetrics(SM_CYSMCAPTION);
    System& s = sys();
    std::lock_guard<std::mutex> l(s.lock);
    Window* w = find_locked(hwnd);
    if (!w || w == &s.desktop) return HTNOWHERE;
    const RECT win = screen_rect_locked(w);
    if (!PtInRect(&win, p)) return HTNOWHERE;
    RECT client = w->client;
    if (w->parent) {
        const POINT o = client_origin_locked(w->parent);
        OffsetRect(&client, o.x, o.y);
    }
    if (PtInRect(&client, p)) return HTCLIENT;
    RECT bar;
    if (bar_rect_locked(w, &bar) && PtInRect(&bar, p)) return HTMENU;
    if ((w->style & WS_VSCROLL) && p.x >= client.right && p.x < client.right + cx_vscroll && p.y >= client.top &&
        p.y < client.bottom)
        return HTVSCROLL;
    if ((w->style & WS_HSCROLL) && p.y >= client.bottom && p.y < client.bottom + cy_hscroll && p.x >= client.left &&
        p.x < client.right)
        return HTHSCROLL;
    if ((w->style & WS_CAPTION) == WS_CAPTION) {
        // The caption bar inside the frame, and its close box, where draw_frame puts them.
        RECT in;
        nonclient_insets(w->style & ~static_cast<DWORD>(WS_CAPTION),
                         w->exstyle & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false, &in);
        const int h = (w->exstyle & WS_EX_TOOLWINDOW) ? small_caption : caption;
        const int x = p.x - win.left, y = p.y - win.top, right = win.right - win.left - in.right;
        if (y >= in.top && y < in.top + h && x >= in.left && x < right) {
            if ((w->style & WS_SYSMENU) && y >= in.top + 2 && y < in.top + h - 3 && x >= right - 2 - (h - 5) - 2 &&
                x < right - 2)
                return HTCLOSE;
            return HTCAPTION;
        }
    }
    return HTBORDER;  // sizing by the user is not built: the frame's edges are all border
}

bool nonclient_mouse(const MSG& m) {
    if (m.message < WM_MOUSEMOVE || m.message > WM_MBUTTONDBLCLK || !m.hwnd || GetCapture()) return false;
    POINT p{static_cast<short>(LOWORD(m.lParam)), static_cast<short>(HIWORD(m.lParam))};
    RECT c;
    if (!GetClientRect(m.hwnd, &c) || PtInRect(&c, p)) return false;
    ClientToScreen(m.hwnd, &p);
    const LRESULT hit = SendMessage(m.hwnd, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    if (hit == HTCLIENT || hit == HTNOWHERE || !IsWindow(m.hwnd)) return false;
    SendMessage(m.hwnd, m.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE, static_cast<WPARAM>(hit), MAKELPARAM(p.x, p.y));
    return true;
}

namespace {

// A loop of the caller's own that holds the mouse (capture) until the left button is released:
// on_move sees each move's screen point, the release's point is returned. Esc or the capture lost
// end it with false. Other messages are dispatched; input for other windows is dropped.
template <typename OnMove>
bool track_left_button(HWND hwnd, OnMove on_move, POINT* released) {
    SetCapture(hwnd);
    bool ok = false;
    for (;;) {
        if (GetCapture() != hwnd || !IsWindow(hwnd)) break;
        MSG m;
        if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (!call_modal_idle(hwnd)) WaitMessage();
            continue;
        }
        if (m.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (m.message == WM_MOUSEMOVE) {
            on_move(m.pt);
            continue;
        }
        if (m.message == WM_LBUTTONUP) {
            *released = m.pt;
            ok = true;
            break;
        }
        if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) break;
        if ((m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) || (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST))
            continue;
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    if (IsWindow(hwnd) && GetCapture() == hwnd) ReleaseCapture();
    return ok;
}

}  // namespace

void move_by_mouse(HWND hwnd, POINT start) {
    RECT from;
    if (!GetWindowRect(hwnd, &from)) return;
    HWND parent = GetAncestor(hwnd, GA_PARENT);
    if (parent == GetDesktopWindow()) parent = nullptr;
    RECT at = from;
    auto move_to = [&](POINT pt) {
        RECT r = from;
        OffsetRect(&r, pt.x - start.x, pt.y - start.y);
        // The window may keep the rectangle where it likes (screen coordinates).
        SendMessage(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
        if (EqualRect(&r, &at)) return;
        at = r;
        POINT tl{r.left, r.top};
        if (parent) ScreenToClient(parent, &tl);
        SetWindowPos(hwnd, nullptr, tl.x, tl.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    SendMessage(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    POINT end{};
    if (track_left_button(hwnd, move_to, &end)) {
        move_to(end);
    } else if (IsWindow(hwnd)) {
        move_to(start);  // Esc: back where it was
    }
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

void press_close_box(HWND hwnd) {
    POINT end{};
    if (!track_left_button(hwnd, [](POINT) {}, &end)) return;
    if (IsWindow(hwnd) && SendMessage(hwnd, WM_NCHITTEST, 0, MAKELPARAM(end.x, end.y)) == HTCLOSE)
        SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(end.x, end.y));
}

}  // namespace rwd::ui::detail

extern "C" {

HWND WindowFromPoint(POINT Point) {
    System& s = sys();
    std::lock_guard<std::mutex> l(s.lock);
    Window* w = window_at_locked(&s.desktop, Point, false);
    return w && w != &s.desktop ? w->hwnd : nullptr;
}

HWND ChildWindowFromPointEx(HWND hwnd, POINT pt, UINT flags) {
    System& s = sys();
    std::lock_guard<std::mutex> l(s.lock);
    Window* w = window_locked(hwnd);
    if (!w) return nullptr;
    const POINT o = client_origin_locked(w);
    const POINT screen{pt.x + o.x, pt.y + o.y};
    const RECT c = client_size_rect(w);
    if (pt.x < c.left || pt.x >= c.right || pt.y < c.top || pt.y >= c.bottom) return nullptr;
    for (Window* k : w->children) {
        if ((flags & CWP_SKIPINVISIBLE) && !(k->style & WS_VISIBLE)) continue;
        if ((flags & CWP_SKIPDISABLED) && (k->style & WS_DISABLED)) continue;
        const RECT r = screen_rect_locked(k);
        if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom) return k->hwnd;
    }
    return hwnd;
}

HWND ChildWindowFromPoint(HWND hWndParent, POINT Point) { return ChildWindowFromPointEx(hWndParent, Point, CWP_ALL); }

}  // extern "C"
