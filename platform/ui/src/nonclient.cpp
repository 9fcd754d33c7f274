// The non-client area, drawn by the system (not through WM_NCPAINT): frames, the caption bar with
// the window text in the bold face and the close box; what follows a window's frame changes; the hit
// test behind WindowFromPoint.
#include <cstring>

#include "gdi_internal.h"

using namespace rwd::ui::detail;

namespace rwd::ui::detail {
void start_snapshot_socket();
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
