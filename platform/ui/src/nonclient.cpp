// The non-client area, drawn by the system (not through WM_NCPAINT): frames, the caption bar with
// the window's icon, its text in the bold face and the caption buttons of its styles (minimise,
// maximise or restore, close); what follows a window's frame changes; the hit test behind
// WindowFromPoint; and the mouse on a frame: WM_NCHITTEST's default answer, the non-client form of
// mouse input, the move by the caption, the sizing by the edges and corners, the caption buttons and
// the window menu.
#include <cstring>
#include <strings.h>

#include "gdi_internal.h"
#include "ui/menu.h"

using namespace rwd::ui::detail;

namespace rwd::ui::detail {
void start_snapshot_socket();
bool call_modal_idle(HWND window);  // the modal loops' idle hook (the test driver's while_modal)
}

namespace {

// Where the caption's parts lie, in the window's own coordinates (0,0 its top-left corner); one
// layout for drawing and for the hit test.
struct CaptionParts {
    bool caption = false;
    RECT bar{};    // the caption bar, without the line under it
    RECT icon{};   // the window menu's icon (empty: none)
    RECT close{};  // the close box (empty: none)
    RECT max{};    // the maximise (or restore) box
    RECT min{};    // the minimise (or restore) box
};

CaptionParts caption_parts(DWORD style, DWORD exstyle, int width) {
    CaptionParts p;
    if ((style & WS_CAPTION) != WS_CAPTION) return p;
    RECT in;
    nonclient_insets(style & ~static_cast<DWORD>(WS_CAPTION), exstyle & ~static_cast<DWORD>(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE),
                     false, &in);
    const bool tool = (exstyle & WS_EX_TOOLWINDOW) != 0;
    const int h = GetSystemMetrics(tool ? SM_CYSMCAPTION : SM_CYCAPTION);
    p.caption = true;
    p.bar = RECT{in.left, in.top, width - in.right, in.top + h - 1};
    if (!(style & WS_SYSMENU)) return p;
    const RECT& b = p.bar;
    p.close = RECT{b.right - 2 - (h - 5) - 2, b.top + 2, b.right - 2, b.bottom - 2};
    const int bw = p.close.right - p.close.left;
    // Either box brings both (the one the styles lack is drawn disabled), as the platform shows them.
    if (!tool && (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX))) {
        p.max = RECT{p.close.left - 2 - bw, p.close.top, p.close.left - 2, p.close.bottom};
        p.min = RECT{p.max.left - bw, p.close.top, p.max.left, p.close.bottom};
    }
    // Dialogs with a modal frame and tool windows show no icon; the window menu is still there.
    if (!tool && !(exstyle & WS_EX_DLGMODALFRAME)) p.icon = RECT{b.left + 2, b.top + 1, b.left + 2 + 16, b.top + 1 + 16};
    return p;
}

struct Frame {
    HWND hwnd = nullptr;
    RECT window{};  // in the top-level window's coordinates
    RECT client{};  // the same
    DWORD style = 0, exstyle = 0;
    std::string text;
    bool active = false;
    bool bar = false;  // a menu bar under the caption
    HICON icon = nullptr;  // the class's small icon, else its icon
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
    if (w->cls) f.icon = w->cls->icon_small ? w->cls->icon_small : w->cls->icon;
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
    CaptionParts parts = caption_parts(f.style, f.exstyle, f.window.right - f.window.left);
    if (parts.caption) {
        const RECT& bar = parts.bar;
        const int h = bar.bottom - bar.top + 1;
        FillRect(dc, &bar, GetSysColorBrush(f.active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        RECT line{bar.left, bar.bottom, bar.right, bar.bottom + 1};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
        RECT text = bar;
        text.left += 4;
        if (!IsRectEmpty(&parts.close)) {
            DrawFrameControl(dc, &parts.close, DFC_CAPTION, DFCS_CAPTIONCLOSE);
            text.right = parts.close.left - 2;
        }
        if (!IsRectEmpty(&parts.max)) {
            const bool zoomed = (f.style & WS_MAXIMIZE) != 0, iconic = (f.style & WS_MINIMIZE) != 0;
            DrawFrameControl(dc, &parts.max, DFC_CAPTION,
                             (zoomed ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) | ((f.style & WS_MAXIMIZEBOX) ? 0 : DFCS_INACTIVE));
            DrawFrameControl(dc, &parts.min, DFC_CAPTION,
                             (iconic ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMIN) | ((f.style & WS_MINIMIZEBOX) ? 0 : DFCS_INACTIVE));
            text.right = parts.min.left - 2;
        }
        if (!IsRectEmpty(&parts.icon)) {
            const RECT& i = parts.icon;
            if (f.icon) {
                DrawIconEx(dc, i.left, i.top, f.icon, 16, 16, 0, nullptr, DI_NORMAL);
            } else {
                // No icon of the class: a small window, so that a person sees where the menu opens.
                RECT outer{i.left + 1, i.top + 2, i.right - 1, i.bottom - 2};
                FillRect(dc, &outer, GetSysColorBrush(COLOR_WINDOWFRAME));
                RECT inner{outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1};
                FillRect(dc, &inner, GetSysColorBrush(COLOR_WINDOW));
                RECT title{inner.left, inner.top, inner.right, inner.top + 3};
                FillRect(dc, &title, GetSysColorBrush(COLOR_ACTIVECAPTION));
            }
            text.left = i.right + 3;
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
    const int x = p.x - win.left, y = p.y - win.top, width = win.right - win.left, height = win.bottom - win.top;
    // The sizing border of a window that is neither maximised nor minimised: the edges, and near each
    // corner the corner (a caption button's width along either edge).
    if ((w->style & WS_THICKFRAME) && !(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) {
        const int f = GetSystemMetrics(SM_CXFRAME), corner = f + GetSystemMetrics(SM_CXSIZE);
        const bool left = x < f, right = x >= width - f, top = y < f, bottom = y >= height - f;
        if (left || right || top || bottom) {
            const bool near_left = x < corner, near_right = x >= width - corner;
            const bool near_top = y < corner, near_bottom = y >= height - corner;
            if ((left && near_top) || (top && near_left)) return HTTOPLEFT;
            if ((right && near_top) || (top && near_right)) return HTTOPRIGHT;
            if ((left && near_bottom) || (bottom && near_left)) return HTBOTTOMLEFT;
            if ((right && near_bottom) || (bottom && near_right)) return HTBOTTOMRIGHT;
            return left ? HTLEFT : right ? HTRIGHT : top ? HTTOP : HTBOTTOM;
        }
    }
    const CaptionParts parts = caption_parts(w->style, w->exstyle, width);
    if (parts.caption) {
        const POINT at{x, y};
        RECT bar = parts.bar;
        bar.bottom += 1;  // the line under the bar is the caption's too
        if (PtInRect(&bar, at)) {
            if (PtInRect(&parts.close, at)) return HTCLOSE;
            if (PtInRect(&parts.max, at)) return HTMAXBUTTON;
            if (PtInRect(&parts.min, at)) return HTMINBUTTON;
            if (PtInRect(&parts.icon, at)) return HTSYSMENU;
            return HTCAPTION;
        }
    }
    return HTBORDER;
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

// The modal loops that hold the mouse (a drag, a keyboard move or size) take their messages here:
// false once the window has lost the capture or is gone, or on WM_QUIT (posted again for the outer
// loop); while the queue is empty the test driver's idle hook runs, or the loop waits.
bool next_captured_message(HWND hwnd, MSG& m) {
    for (;;) {
        if (GetCapture() != hwnd || !IsWindow(hwnd)) return false;
        if (!PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (!call_modal_idle(hwnd)) WaitMessage();
            continue;
        }
        if (m.message != WM_QUIT) return true;
        PostQuitMessage(static_cast<int>(m.wParam));
        return false;
    }
}

// What such a loop did not take: input is dropped (it would reach other windows mid-drag), the rest
// (paints, timers, posted work) is dispatched.
void dispatch_unless_input(const MSG& m) {
    if ((m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) || (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST))
        return;
    TranslateMessage(&m);
    DispatchMessage(&m);
}

// A loop of the caller's own that holds the mouse (capture) until the left button is released:
// on_move sees each move's screen point, the release's point is returned. Esc or the capture lost
// end it with false. Other messages are dispatched; input for other windows is dropped.
template <typename OnMove>
bool track_left_button(HWND hwnd, OnMove on_move, POINT* released) {
    SetCapture(hwnd);
    bool ok = false;
    for (;;) {
        MSG m;
        if (!next_captured_message(hwnd, m)) break;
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
        dispatch_unless_input(m);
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

void size_by_mouse(HWND hwnd, int wmsz, POINT start) {
    RECT from;
    if (!GetWindowRect(hwnd, &from)) return;
    HWND parent = GetAncestor(hwnd, GA_PARENT);
    if (parent == GetDesktopWindow()) parent = nullptr;
    MINMAXINFO limits;
    minmax_info(hwnd, &limits);
    const bool left = wmsz == WMSZ_LEFT || wmsz == WMSZ_TOPLEFT || wmsz == WMSZ_BOTTOMLEFT;
    const bool right = wmsz == WMSZ_RIGHT || wmsz == WMSZ_TOPRIGHT || wmsz == WMSZ_BOTTOMRIGHT;
    const bool top = wmsz == WMSZ_TOP || wmsz == WMSZ_TOPLEFT || wmsz == WMSZ_TOPRIGHT;
    const bool bottom = wmsz == WMSZ_BOTTOM || wmsz == WMSZ_BOTTOMLEFT || wmsz == WMSZ_BOTTOMRIGHT;
    RECT at = from;
    auto size_to = [&](POINT pt) {
        RECT r = from;
        const int dx = pt.x - start.x, dy = pt.y - start.y;
        if (left) r.left += dx;
        if (right) r.right += dx;
        if (top) r.top += dy;
        if (bottom) r.bottom += dy;
        // The limits hold the dragged edge; the opposite one stays where it is.
        const int w = std::clamp<int>(r.right - r.left, limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x);
        const int h = std::clamp<int>(r.bottom - r.top, limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y);
        if (left) r.left = r.right - w;
        else r.right = r.left + w;
        if (top) r.top = r.bottom - h;
        else r.bottom = r.top + h;
        // The window may keep the rectangle where it likes (screen coordinates).
        SendMessage(hwnd, WM_SIZING, static_cast<WPARAM>(wmsz), reinterpret_cast<LPARAM>(&r));
        if (EqualRect(&r, &at)) return;
        at = r;
        POINT tl{r.left, r.top};
        if (parent) ScreenToClient(parent, &tl);
        SetWindowPos(hwnd, nullptr, tl.x, tl.y, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    SendMessage(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    POINT end{};
    if (track_left_button(hwnd, size_to, &end)) {
        size_to(end);
    } else if (IsWindow(hwnd)) {
        size_to(start);  // Esc: back as it was
    }
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

void move_or_size_by_keys(HWND hwnd, bool size) {
    RECT from;
    if (!GetWindowRect(hwnd, &from)) return;
    HWND parent = GetAncestor(hwnd, GA_PARENT);
    if (parent == GetDesktopWindow()) parent = nullptr;
    MINMAXINFO limits;
    minmax_info(hwnd, &limits);
    constexpr int kStep = 8;  // pixels an arrow moves the window or its edge
    RECT at = from;
    int edge_x = 0, edge_y = 0;  // sizing: the edges the first arrows chose (-1 left/top, 1 right/bottom)
    auto place = [&](RECT r) {
        SendMessage(hwnd, size ? WM_SIZING : WM_MOVING, size ? WMSZ_BOTTOMRIGHT : 0, reinterpret_cast<LPARAM>(&r));
        if (EqualRect(&r, &at)) return;
        at = r;
        POINT tl{r.left, r.top};
        if (parent) ScreenToClient(parent, &tl);
        SetWindowPos(hwnd, nullptr, tl.x, tl.y, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | (size ? 0u : static_cast<UINT>(SWP_NOSIZE)));
    };
    auto step = [&](UINT vk) {
        const int dx = vk == VK_LEFT ? -kStep : vk == VK_RIGHT ? kStep : 0;
        const int dy = vk == VK_UP ? -kStep : vk == VK_DOWN ? kStep : 0;
        RECT r = at;
        if (!size) {
            OffsetRect(&r, dx, dy);
        } else {
            if (dx && !edge_x) edge_x = dx < 0 ? -1 : 1;
            if (dy && !edge_y) edge_y = dy < 0 ? -1 : 1;
            if (edge_x < 0) r.left += dx;
            if (edge_x > 0) r.right += dx;
            if (edge_y < 0) r.top += dy;
            if (edge_y > 0) r.bottom += dy;
            const int w = std::clamp<int>(r.right - r.left, limits.ptMinTrackSize.x, limits.ptMaxTrackSize.x);
            const int h = std::clamp<int>(r.bottom - r.top, limits.ptMinTrackSize.y, limits.ptMaxTrackSize.y);
            if (edge_x < 0) r.left = r.right - w;
            else r.right = r.left + w;
            if (edge_y < 0) r.top = r.bottom - h;
            else r.bottom = r.top + h;
        }
        place(r);
    };
    SendMessage(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    SetCapture(hwnd);
    bool keep = false;
    for (;;) {
        MSG m;
        if (!next_captured_message(hwnd, m)) break;
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
            if (m.wParam == VK_RETURN) {
                keep = true;
                break;
            }
            if (m.wParam == VK_ESCAPE) break;
            if (m.wParam == VK_LEFT || m.wParam == VK_RIGHT || m.wParam == VK_UP || m.wParam == VK_DOWN)
                step(static_cast<UINT>(m.wParam));
            continue;
        }
        if (m.message == WM_LBUTTONDOWN || m.message == WM_RBUTTONDOWN) {
            keep = true;
            break;
        }
        dispatch_unless_input(m);
    }
    if (IsWindow(hwnd) && GetCapture() == hwnd) ReleaseCapture();
    if (!keep && IsWindow(hwnd)) {
        at = RECT{};  // put it back whatever the window made of the steps
        POINT tl{from.left, from.top};
        if (parent) ScreenToClient(parent, &tl);
        SetWindowPos(hwnd, nullptr, tl.x, tl.y, from.right - from.left, from.bottom - from.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (IsWindow(hwnd)) SendMessage(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

void press_caption_button(HWND hwnd, LRESULT hit) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    WPARAM command = 0;
    if (hit == HTCLOSE) command = SC_CLOSE;
    else if (hit == HTMAXBUTTON && (style & WS_MAXIMIZEBOX)) command = (style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE;
    else if (hit == HTMINBUTTON && (style & WS_MINIMIZEBOX)) command = (style & WS_MINIMIZE) ? SC_RESTORE : SC_MINIMIZE;
    if (!command) return;  // a disabled box
    POINT end{};
    if (!track_left_button(hwnd, [](POINT) {}, &end)) return;
    if (IsWindow(hwnd) && SendMessage(hwnd, WM_NCHITTEST, 0, MAKELPARAM(end.x, end.y)) == hit)
        SendMessage(hwnd, WM_SYSCOMMAND, command, MAKELPARAM(end.x, end.y));
}

void track_system_menu(HWND hwnd, POINT screen) {
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    if (!menu) return;
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    const bool zoomed = (style & WS_MAXIMIZE) != 0, iconic = (style & WS_MINIMIZE) != 0;
    const struct {
        UINT id;
        bool on;
    } states[] = {
        {SC_RESTORE, zoomed || iconic},
        {SC_MOVE, !zoomed},
        {SC_SIZE, (style & WS_THICKFRAME) && !zoomed && !iconic},
        {SC_MINIMIZE, (style & WS_MINIMIZEBOX) && !iconic},
        {SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) && !zoomed},
    };
    for (const auto& st : states) EnableMenuItem(menu, st.id, MF_BYCOMMAND | (st.on ? MF_ENABLED : MF_GRAYED));
    // A minimised window lies along the bottom of the screen: its menu opens upwards from its top.
    const UINT align = iconic ? TPM_BOTTOMALIGN : TPM_TOPALIGN;
    const UINT chosen =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_LEFTALIGN | align | TPM_RETURNCMD, screen.x, screen.y, 0, hwnd, nullptr));
    if (chosen && IsWindow(hwnd)) SendMessage(hwnd, WM_SYSCOMMAND, chosen, 0);
}

void window_command(HWND hwnd, WPARAM wparam, LPARAM lparam) {
    const UINT command = static_cast<UINT>(wparam & 0xFFF0);
    const POINT at{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    switch (command) {
        case SC_CLOSE: SendMessage(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MOVE:
            if (style & WS_MAXIMIZE) break;
            if ((wparam & 0x000F) == HTCAPTION) move_by_mouse(hwnd, at);
            else move_or_size_by_keys(hwnd, false);
            break;
        case SC_SIZE:
            if (!(style & WS_THICKFRAME) || (style & (WS_MAXIMIZE | WS_MINIMIZE))) break;
            if ((wparam & 0x000F) >= WMSZ_LEFT && (wparam & 0x000F) <= WMSZ_BOTTOMRIGHT)
                size_by_mouse(hwnd, static_cast<int>(wparam & 0x000F), at);
            else
                move_or_size_by_keys(hwnd, true);
            break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
    }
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
