// Painting: update regions, BeginPaint / EndPaint, window and memory DCs with their visible region,
// the drawing records.
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>

#include "base/sync.h"
#include "gdi_internal.h"

using namespace rwd::ui::detail;
using rwd::ui::DrawRecord;

namespace {

// An inverted rectangle counts as empty too, which lets intersect signal a miss without a separate
// overlap test.
bool empty_rect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Writes *out even when it returns false. For x ranges 0..10 and 20..30 it stores left 20 and
// right 10, and empty_rect then reports the miss, so callers must not use *out after false.
bool intersect(const RECT& a, const RECT& b, RECT* out) {
    *out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return !empty_rect(*out);
}

}  // namespace

namespace rwd::ui::detail {

// Keeps q.paint_count equal to the number of windows counted as needing a paint. paint_counted
// remembers whether this window is already in the count, so three invalidations in a row add 1
// once, and the count drops when the region becomes empty again. Call it after every change to
// w->update, with the system lock held; the queue mutex is taken inside that lock.
void update_paint_count_locked(Window* w) {
    const bool need = !w->update.empty();
    if (need == w->paint_counted || !w->queue) return;
    w->paint_counted = need;
    Queue& q = *w->queue;
    std::shared_ptr<rwd::base::Waker> waiter;
    {
        std::lock_guard<std::mutex> g(q.m);
        q.paint_count += need ? 1 : -1;
        if (need) {
            q.change |= QS_PAINT;
            ++q.seq;
            // The waker is copied while q.m is held, but the wake itself happens after the mutex
            // is released, so the woken thread does not run straight into a held q.m.
            waiter = q.waiting;
        }
    }
    if (need) wake_queue(q, waiter);
}

void invalidate_locked(Window* w, const RECT* r, bool erase) {
    // A window that cannot be seen collects no update region, so it does not raise its queue's
    // paint count.
    if (w == &sys().desktop || w->state == Window::State::gone || !visible_locked(w)) return;
    const RECT c = client_size_rect(w);
    RECT x = c;
    if (r && !intersect(*r, c, &x)) return;
    if (empty_rect(x)) return;
    w->update.add(x);
    // The erase request is sticky: a later invalidation with erase false adds area but does not
    // cancel it. It goes away when the region is emptied by validation or taken by BeginPaint.
    if (erase) w->erase = true;
    update_paint_count_locked(w);
}

// InvalidateRect's rule for children: a window without WS_CLIPCHILDREN paints over its children
// (its DC is not clipped by them), so the part of each visible child that the area covers is made
// invalid with it, down the tree by the same rule.
void invalidate_with_children_locked(Window* w, const RECT* r, bool erase) {
    invalidate_locked(w, r, erase);
    if ((w->style & WS_CLIPCHILDREN) || w->children.empty()) return;
    const RECT area = r ? *r : client_size_rect(w);
    const POINT wo = client_origin_locked(w);
    for (Window* c : w->children) {
        // Skipping a hidden child here skips its whole subtree as well.
        if (!(c->style & WS_VISIBLE)) continue;
        RECT part;
        // A child's rect is in its parent's client coordinates, the same space as area, so the two
        // can be intersected directly.
        if (!intersect(area, c->rect, &part)) continue;
        const POINT co = client_origin_locked(c);
        // Moves the part from the parent's client space to the child's. With the parent's client
        // origin at (100,100) and the child's at (120,130), the shift is (-20,-30), so the point
        // (25,40) becomes (5,10).
        OffsetRect(&part, wo.x - co.x, wo.y - co.y);
        invalidate_with_children_locked(c, &part, erase);
    }
}

void validate_locked(Window* w, const RECT* r) {
    if (r) {
        w->update.subtract(*r);
    } else {
        w->update.clear();
    }
    if (w->update.empty()) w->erase = false;
    // Set even when part of the region is still invalid: it tells paint_now that the handler dealt
    // with the update region itself, so the remainder must be kept.
    w->validated = true;
    update_paint_count_locked(w);
}

// Unlike invalidate_with_children_locked, this marks the full client area of each visible
// descendant, whatever WS_CLIPCHILDREN says.
void invalidate_tree_locked(Window* w, bool erase) {
    invalidate_locked(w, nullptr, erase);
    for (Window* c : w->children) {
        if (c->style & WS_VISIBLE) invalidate_tree_locked(c, erase);
    }
}

// Descends into hidden children too, and leaves the validated flag alone.
void validate_tree_locked(Window* w) {
    w->update.clear();
    w->erase = false;
    update_paint_count_locked(w);
    for (Window* c : w->children) validate_tree_locked(c);
}

// Sends WM_PAINT directly if the window is visible and has something to paint. The system lock is
// dropped around the send because the handler calls back into functions such as BeginPaint that
// take the same non-recursive mutex.
void paint_now(HWND hwnd) {
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w || w->update.empty() || !visible_locked(w)) return;
        w->validated = false;
    }
    send_local(hwnd, WM_PAINT, 0, 0);
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    // The handler may have destroyed the window, so the earlier pointer is not reused and the
    // handle is looked up again.
    Window* w = find_locked(hwnd);
    // A handler that neither began a paint nor validated would leave the window counted as needing
    // paint, so the region is dropped for it. If it did validate and then invalidated again, the
    // new region stays for the next paint.
    if (w && !w->validated && !w->update.empty()) validate_locked(w, nullptr);
}

}  // namespace rwd::ui::detail


// ---- Device contexts ----

namespace {

// Where a window DC draws, computed under the system lock.
struct Place {
    HWND hwnd = nullptr;
    // Stays null for the desktop, and window_dc then attaches no surface.
    HWND top = nullptr;
    bool top_visible = false;
    SIZE top_size{};
    POINT origin{};  // client (device) coordinates to the top-level surface
    Region visible;  // client coordinates
};

// Builds the visible region in screen coordinates, where ancestors, siblings and children can be
// compared, and shifts it to client coordinates at the end. The caller holds the system lock.
Place place_locked(Window* w) {
    System& s = sys();
    Place p;
    p.hwnd = w->hwnd;
    const RECT client = client_size_rect(w);
    if (w == &s.desktop) {
        p.visible = Region(client);
        return p;
    }
    Window* root = root_locked(w);
    const RECT root_screen = screen_rect_locked(root);
    const POINT co = client_origin_locked(w);
    p.top = root->hwnd;
    p.top_visible = visible_locked(root);
    p.top_size = SIZE{root_screen.right - root_screen.left, root_screen.bottom - root_screen.top};
    // With the client origin at screen (130,90) and the root window at (100,50), the DC origin on
    // the root's surface is (30,40).
    p.origin = POINT{co.x - root_screen.left, co.y - root_screen.top};
    RECT cs = client;
    OffsetRect(&cs, co.x, co.y);
    Region vis(cs);
    // Climbs from the window to its root: each step clips to the parent's client area, so a
    // grandchild cannot draw outside any ancestor in between.
    for (Window* a = w; a && a != root && a->parent; a = a->parent) {
        Window* parent = a->parent;
        RECT pc = client_size_rect(parent);
        const POINT po = client_origin_locked(parent);
        OffsetRect(&pc, po.x, po.y);
        vis.clip(pc);
        if (a->style & WS_CLIPSIBLINGS) {
            for (Window* sib : parent->children) {
                // Siblings listed before this one are treated as lying above it and are cut out;
                // stopping here keeps those listed after it from removing anything.
                if (sib == a) break;
                if (sib->style & WS_VISIBLE) vis.subtract(screen_rect_locked(sib));
            }
        }
    }
    if (w->style & WS_CLIPCHILDREN) {
        for (Window* c : w->children) {
            if (c->style & WS_VISIBLE) vis.subtract(screen_rect_locked(c));
        }
    }
    vis.offset(-co.x, -co.y);
    p.visible = std::move(vis);
    return p;
}

// A window DC; update: the paint's region (client coordinates) the DC is also clipped to.
HDC window_dc(HWND hwnd, const Region* update, bool in_paint) {
    Place p;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        p = place_locked(w);
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc d;
    d.hwnd = hwnd;
    d.in_paint = in_paint;
    d.origin = p.origin;
    d.system_clip = std::move(p.visible);
    // A null update leaves the full visible region, while an empty one clips everything away, as
    // when BeginPaint is called with nothing invalid.
    if (update) d.system_clip.intersect(*update);
    if (p.top && p.top_visible && p.top_size.cx > 0 && p.top_size.cy > 0) {
        d.surface = surface_for_locked(g, p.top, p.top_size.cx, p.top_size.cy);
    }
    return make_dc(g, d);
}

void set_dc_erase(HDC hdc, bool on) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    if (Dc* d = dc_locked(g, hdc)) d->erase = on;
}

// Under the GDI lock: a DC goes; returns what it drew into a surface, for presentation.
std::pair<HWND, RECT> erase_dc_locked(Gdi& g, std::unordered_map<HDC, Dc>::iterator it) {
    Dc& d = it->second;
    reset_cairo(d);
    std::pair<HWND, RECT> drawn{nullptr, RECT{}};
    if (d.surface && !IsRectEmpty(&d.drawn)) {
        // Copied out before the erase below, since d refers to the map element that is about to
        // go.
        drawn = {d.surface->top, d.drawn};
        UnionRect(&d.surface->dirty, &d.surface->dirty, &d.drawn);
    }
    // A memory DC holds one count on its selected bitmap, so that count is given back before the
    // DC disappears. CreateCompatibleDC takes such a count for the default bitmap.
    if (d.memory) {
        if (GdiObject* o = object_locked(g, d.st.bitmap, OBJ_BITMAP)) {
            if (o->bitmap && o->bitmap->selected > 0) --o->bitmap->selected;
        }
    }
    g.dcs.erase(it);
    return drawn;
}

// COLORREF keeps red in its low byte, so 0x000000FF comes out as "#FF0000", not "#0000FF".
std::string hex_color(COLORREF c) {
    char b[16];
    std::snprintf(b, sizeof b, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return b;
}

std::string quoted(const std::string& s) { return "\"" + rwd::ui::detail::escaped_text(s) + "\""; }

std::string rect_text(const RECT& r) {
    char b[80];
    std::snprintf(b, sizeof b, "(%d,%d)-(%d,%d)", r.left, r.top, r.right, r.bottom);
    return b;
}

std::string points_text(const std::vector<POINT>& pts) {
    std::string s;
    char b[40];
    for (const POINT& p : pts) {
        std::snprintf(b, sizeof b, "%s(%d,%d)", s.empty() ? "" : " ", p.x, p.y);
        s += b;
    }
    return s;
}

// Leaves out the defaults, a solid style and width 1. A black PS_DASH pen of width 3 reads "pen
// #000000 style 1 width 3".
std::string pen_text(const DrawRecord& r) {
    if (r.pen_style == PS_NULL) return "no pen";
    std::string s = "pen " + hex_color(r.pen_color);
    if (r.pen_style == PS_DOT) s += " dot";
    else if (r.pen_style != PS_SOLID) s += " style " + std::to_string(r.pen_style);
    if (r.pen_width != 1) s += " width " + std::to_string(r.pen_width);
    return s;
}

std::string hex(DWORD v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

}  // namespace

namespace rwd::ui::detail {

// A child's rect is relative to its parent's client area and needs that origin added; a window
// without a parent already has screen coordinates.
RECT screen_rect_locked(const Window* w) {
    RECT r = w->rect;
    if (w->parent) {
        const POINT o = client_origin_locked(w->parent);
        OffsetRect(&r, o.x, o.y);
    }
    return r;
}

// Discards every DC of the window without presenting what was drawn. The DCs go before the surface
// because erase_dc_locked still updates the dirty rectangle of d.surface.
void forget_window_dcs(HWND hwnd) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    for (auto it = g.dcs.begin(); it != g.dcs.end();) {
        // The successor is fetched first because erasing invalidates the iterator to the erased
        // element; iterators to other elements of an unordered_map stay valid.
        auto next = std::next(it);
        if (it->second.hwnd == hwnd) erase_dc_locked(g, it);
        it = next;
    }
    g.surfaces.erase(hwnd);
}

}  // namespace rwd::ui::detail

extern "C" {

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    // For a null handle or the desktop, lpRect is in screen coordinates and is applied to each
    // entry of s.windows. That loop visits windows directly, so it uses the variant that does not
    // descend into children.
    if (!hWnd || hWnd == s.desktop.hwnd) {
        for (auto& [h, w] : s.windows) {
            if (!lpRect) {
                invalidate_locked(w.get(), nullptr, bErase != FALSE);
                continue;
            }
            const POINT o = client_origin_locked(w.get());
            RECT r = *lpRect;
            // Screen to client: a left edge of 150 with the client origin at x 100 becomes 50. The
            // result may lie outside the window, and invalidate_locked then ignores it.
            OffsetRect(&r, -o.x, -o.y);
            invalidate_locked(w.get(), &r, bErase != FALSE);
        }
        return TRUE;
    }
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    invalidate_with_children_locked(w, lpRect, bErase != FALSE);
    return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w || w == &s.desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    validate_locked(w, lpRect);
    return TRUE;
}

// Paints synchronously and must run on the window's own thread. It returns TRUE even when there
// was nothing to paint, since paint_now simply returns in that case.
BOOL UpdateWindow(HWND hWnd) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hWnd);
        if (w && w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return FALSE;
        }
    }
    paint_now(hWnd);
    return TRUE;
}

// Reports the update region without validating it, in contrast to BeginPaint, so the window still
// needs painting afterwards.
BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
    bool erase = false;
    RECT b;
    Region update;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        b = w->update.bounds();
        update = w->update;
        // The background is erased here just when the caller asks for it, an erase is pending, the
        // region is not empty and the caller is on the window's thread.
        erase = bErase && w->erase && !w->update.empty() && w->tid == GetCurrentThreadId();
    }
    if (lpRect) *lpRect = b;
    if (erase) {
        const HDC dc = window_dc(hWnd, &update, false);
        set_dc_erase(dc, true);
        const LRESULT r = send_local(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ReleaseDC(hWnd, dc);
        // A nonzero result means the handler erased the background. On zero the pending flag
        // stays, so the next BeginPaint sends WM_ERASEBKGND again.
        if (r) {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            if (Window* w = find_locked(hWnd)) w->erase = false;
        }
    }
    return !empty_rect(b);
}

// Takes the update region over as the DC's clip and marks the window valid, all under one lock.
// The erase message follows once the lock is released, because its handler may call back into this
// code.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT bounds;
    bool erase;
    Region update;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return nullptr;
        if (w == &s.desktop || w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return nullptr;
        }
        bounds = w->update.bounds();
        update = w->update;
        erase = w->erase;
        // Cleared before any drawing, so areas invalidated during the paint gather in a fresh
        // region and cause another WM_PAINT instead of being lost in EndPaint.
        w->update.clear();
        w->erase = false;
        w->validated = true;
        update_paint_count_locked(w);
    }
    const HDC dc = window_dc(hWnd, &update, true);
    if (!dc) return nullptr;
    std::memset(lpPaint, 0, sizeof *lpPaint);
    lpPaint->hdc = dc;
    lpPaint->rcPaint = bounds;
    if (erase) {
        set_dc_erase(dc, true);
        const LRESULT r = send_local(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        // The caller goes on drawing with this DC, so the erase mark must end with the handler.
        // GetUpdateRect can skip this step because it releases its DC at once.
        set_dc_erase(dc, false);
        // fErase is TRUE when the handler did not erase, which leaves the background to the
        // caller. The window's own erase flag was already cleared above and is not set again.
        lpPaint->fErase = r ? FALSE : TRUE;
    }
    return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Releasing the DC is what presents the painted area; the update region was already emptied in
    // BeginPaint.
    ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}

HDC GetDC(HWND hWnd) {
    HWND target = hWnd;
    if (!hWnd) {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        target = s.desktop.hwnd;
    }
    return window_dc(target, nullptr, false);
}

int ReleaseDC(HWND, HDC hDC) {
    std::pair<HWND, RECT> drawn;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        auto it = g.dcs.find(hDC);
        // Memory DCs are refused with 0 and must go through DeleteDC, which accepts both kinds.
        if (it == g.dcs.end() || it->second.memory) return 0;
        drawn = erase_dc_locked(g, it);
    }
    // Runs after the block above has released the GDI lock.
    if (drawn.first) present_surface(drawn.first, drawn.second);
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc d;
    d.memory = true;
    HDC h = make_dc(g, d);
    // Counts the new DC as a user of the default bitmap; erase_dc_locked lowers the count of
    // whichever bitmap is selected when the DC goes.
    if (GdiObject* o = object_locked(g, g.default_bitmap, OBJ_BITMAP)) ++o->bitmap->selected;
    return h;
}

BOOL DeleteDC(HDC hdc) {
    std::pair<HWND, RECT> drawn;
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        auto it = g.dcs.find(hdc);
        if (it == g.dcs.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        drawn = erase_dc_locked(g, it);
    }
    if (drawn.first) present_surface(drawn.first, drawn.second);
    return TRUE;
}

HWND WindowFromDC(HDC hDC) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hDC);
    return d ? d->hwnd : nullptr;
}

}  // extern "C"

namespace rwd::ui {

// Removes the records it returns, so a second call yields just what was drawn since. A null handle
// takes the records of all windows; otherwise the others are kept, and both groups stay in drawing
// order.
std::vector<DrawRecord> take_draw_records(HWND hWnd) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    std::vector<DrawRecord> out;
    if (!hWnd) {
        out.assign(std::make_move_iterator(g.records.begin()), std::make_move_iterator(g.records.end()));
        g.records.clear();
        return out;
    }
    std::deque<DrawRecord> keep;
    for (DrawRecord& r : g.records) {
        if (r.hwnd == hWnd) out.push_back(std::move(r));
        else keep.push_back(std::move(r));
    }
    // The old deque now holds moved-from records, so it must be replaced as a whole.
    g.records.swap(keep);
    return out;
}

// Gives one line per record: the kind's own fields first, then the clip, then "erase" if set.
// Optional fields appear just when they differ from their default, which keeps common records
// short.
std::string describe(const DrawRecord& r) {
    char b[200];
    std::string s;
    using K = DrawRecord::Kind;
    switch (r.kind) {
        case K::fill:
            std::snprintf(b, sizeof b, "fill (%d,%d)-(%d,%d) %s", r.rect.left, r.rect.top, r.rect.right, r.rect.bottom,
                          hex_color(r.color).c_str());
            s = b;
            break;
        case K::text:
            // A zero-size rectangle without format flags stands for text placed at a point, so one
            // coordinate pair is enough, as in "text (5,7)".
            if (r.rect.left == r.rect.right && r.rect.top == r.rect.bottom && !r.format) {
                std::snprintf(b, sizeof b, "text (%d,%d) ", r.rect.left, r.rect.top);
            } else {
                std::snprintf(b, sizeof b, "text (%d,%d)-(%d,%d) format=0x%X ", r.rect.left, r.rect.top, r.rect.right,
                              r.rect.bottom, r.format);
            }
            s = b + quoted(r.text) + " " + hex_color(r.color);
            if (r.back_mode == OPAQUE) s += " on " + hex_color(r.back_color);
            if (r.align) s += " align=" + hex(r.align);
            break;
        case K::bitmap:
            if (r.deleted) {
                s = "bitmap " + rect_text(r.rect) + " deleted";
                break;
            }
            std::snprintf(b, sizeof b, "bitmap (%d,%d)-(%d,%d) from (%d,%d) of %dx%d", r.rect.left, r.rect.top,
                          r.rect.right, r.rect.bottom, r.source.x, r.source.y, r.bitmap_size.cx, r.bitmap_size.cy);
            s = b;
            // The source size is printed when either dimension is nonzero, so 0x0 adds nothing to
            // the line.
            if (r.source_size.cx || r.source_size.cy) {
                std::snprintf(b, sizeof b, " size %dx%d", r.source_size.cx, r.source_size.cy);
                s += b;
            }
            if (r.rop != SRCCOPY) s += " rop=" + hex(r.rop);
            if (r.flags & 1) s += " transparent " + hex_color(r.color);
            break;
        case K::line: s = "line " + points_text(r.points) + " " + pen_text(r); break;
        case K::polyline: s = "polyline " + points_text(r.points) + " " + pen_text(r); break;
        case K::polygon:
            s = "polygon " + points_text(r.points) + " " + pen_text(r) + (r.brush ? " brush " + hex_color(r.color) : " no brush");
            break;
        case K::rectangle:
        case K::ellipse:
            s = std::string(r.kind == K::rectangle ? "rectangle " : "ellipse ") + rect_text(r.rect) + " " + pen_text(r) +
                (r.brush ? " brush " + hex_color(r.color) : " no brush");
            break;
        case K::frame: s = "frame " + rect_text(r.rect) + " " + hex_color(r.color); break;
        case K::invert: s = "invert " + rect_text(r.rect); break;
        case K::focus: s = "focus " + rect_text(r.rect); break;
        case K::edge: s = "edge " + rect_text(r.rect) + " edge=" + hex(r.edge) + " flags=" + hex(r.flags); break;
        case K::frame_control:
            // This kind reuses two fields: edge carries the control type and flags its state.
            s = "frame-control " + rect_text(r.rect) + " type=" + std::to_string(r.edge) + " state=" + hex(r.flags);
            break;
        case K::icon:
            std::snprintf(b, sizeof b, "icon (%d,%d)-(%d,%d) flags=0x%X", r.rect.left, r.rect.top, r.rect.right,
                          r.rect.bottom, r.flags);
            s = b;
            break;
        case K::pattern: s = "pattern " + rect_text(r.rect) + " rop=" + hex(r.rop) + " " + hex_color(r.color); break;
        case K::pixel: s = "pixel " + rect_text(r.rect) + " " + hex_color(r.color); break;
    }
    std::snprintf(b, sizeof b, " clip (%d,%d)-(%d,%d)", r.clip.left, r.clip.top, r.clip.right, r.clip.bottom);
    s += b;
    if (r.erase) s += " erase";
    return s;
}

// Joins the lines with " | ", as in (0,0)-(40,16) "Open" _0 for one with a rectangle and an
// underline index of 0. line_rects and underline may be shorter than lines, hence the index
// checks; a negative underline value means none.
std::string describe_lines(const DrawRecord& r) {
    std::string s;
    for (size_t i = 0; i < r.lines.size(); ++i) {
        if (i) s += " | ";
        if (i < r.line_rects.size()) s += rect_text(r.line_rects[i]) + " ";
        s += quoted(r.lines[i]);
        if (i < r.underline.size() && r.underline[i] >= 0) s += " _" + std::to_string(r.underline[i]);
    }
    return s;
}

}  // namespace rwd::ui
