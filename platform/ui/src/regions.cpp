// Regions (sets of disjoint rectangles): the update region, HRGN objects, the DC's clip.
#include <algorithm>

#include "gdi_internal.h"

using namespace rwd::ui::detail;

namespace {

// Right and bottom edges are exclusive, so a rectangle of zero width or height, or one with
// swapped edges, counts as empty.
bool empty_rect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Writes *out even when it returns false. In that case the edges may be crossed, so callers use
// the result only after a true return.
bool intersect_rects(const RECT& a, const RECT& b, RECT* out) {
    *out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return !empty_rect(*out);
}

// a minus b, as up to four disjoint rectangles.
void minus(const RECT& a, const RECT& b, std::vector<RECT>& out) {
    // For a = (0,0,10,10) and b = (3,3,6,6) the pieces are (0,0,10,3), (0,6,10,10), (0,3,3,6) and
    // (6,3,10,6). Their areas are 30 + 40 + 9 + 12 = 91, which is 100 less the 9 cut out.
    RECT x;
    if (!intersect_rects(a, b, &x)) {
        // Nothing is shared, so a survives whole. This also covers an empty b, which removes
        // nothing.
        out.push_back(a);
        return;
    }
    // The top and bottom strips take the full width of a. The left and right ones are held to the
    // rows of x, so no corner is output twice.
    if (a.top < x.top) out.push_back(RECT{a.left, a.top, a.right, x.top});
    if (x.bottom < a.bottom) out.push_back(RECT{a.left, x.bottom, a.right, a.bottom});
    if (a.left < x.left) out.push_back(RECT{a.left, x.top, x.left, x.bottom});
    if (x.right < a.right) out.push_back(RECT{x.right, x.top, a.right, x.bottom});
}

// The width is widened before the multiplication, so the product is formed in 64 bits.
long long area(const RECT& r) { return static_cast<long long>(r.right - r.left) * (r.bottom - r.top); }

}  // namespace

namespace rwd::ui::detail {

// The smallest rectangle around all parts. An empty region gives (0,0,0,0), so callers that care
// must test for emptiness separately.
RECT Region::bounds() const {
    if (rects_.empty()) return RECT{0, 0, 0, 0};
    RECT b = rects_.front();
    for (const RECT& r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

// Keeps the rule that rects_ holds only non-empty, disjoint rectangles. complexity() relies on it
// when it sums areas.
void Region::add(const RECT& r) {
    if (empty_rect(r)) return;
    // The rectangles the new one covers go first: a region grown over its old parts (a window
    // invalidated in rows, then whole) stays as few rectangles as its shape needs.
    rects_.erase(std::remove_if(rects_.begin(), rects_.end(),
                                [&](const RECT& e) {
                                    return r.left <= e.left && r.top <= e.top && r.right >= e.right && r.bottom >= e.bottom;
                                }),
                 rects_.end());
    // Only the parts of r not yet covered are stored. With (0,0,10,10) present, adding (5,0,15,10)
    // stores just (10,0,15,10).
    std::vector<RECT> pieces{r};
    for (const RECT& e : rects_) {
        std::vector<RECT> next;
        for (const RECT& p : pieces) minus(p, e, next);
        pieces.swap(next);
        // The existing rectangles already cover r, so there is nothing to insert.
        if (pieces.empty()) return;
    }
    rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

// Each rectangle is cut on its own. Pieces of disjoint rectangles stay disjoint, so no merge
// through add() is needed.
void Region::subtract(const RECT& r) {
    std::vector<RECT> next;
    for (const RECT& e : rects_) minus(e, r, next);
    rects_.swap(next);
}

void Region::clip(const RECT& r) {
    std::vector<RECT> next;
    for (const RECT& e : rects_) {
        RECT x;
        if (intersect_rects(e, r, &x)) next.push_back(x);
    }
    rects_.swap(next);
}

void Region::unite(const Region& o) {
    for (const RECT& r : o.rects_) add(r);
}

void Region::subtract(const Region& o) {
    for (const RECT& r : o.rects_) subtract(r);
}

// Tests every pair. Both inputs are disjoint within themselves, so two results can't overlap and
// can be appended directly.
void Region::intersect(const Region& o) {
    std::vector<RECT> next;
    for (const RECT& a : rects_) {
        for (const RECT& b : o.rects_) {
            RECT x;
            if (intersect_rects(a, b, &x)) next.push_back(x);
        }
    }
    rects_.swap(next);
}

void Region::offset(int dx, int dy) {
    for (RECT& r : rects_) OffsetRect(&r, dx, dy);
}

// Left and top edges are inside, right and bottom are outside, so a point on the border of two
// touching rectangles belongs to just one.
bool Region::contains(int x, int y) const {
    for (const RECT& r : rects_) {
        if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return true;
    }
    return false;
}

bool Region::overlaps(const RECT& q) const {
    RECT x;
    for (const RECT& r : rects_) {
        if (intersect_rects(r, q, &x)) return true;
    }
    return false;
}

// The same shape can be cut into different rectangles, so the lists can't be compared directly.
// The regions are equal when neither has anything left after the other is subtracted.
bool Region::same_area(const Region& o) const {
    Region a = *this;
    a.subtract(o);
    if (!a.empty()) return false;
    Region b = o;
    b.subtract(*this);
    return b.empty();
}

int Region::complexity() const {
    if (rects_.empty()) return NULLREGION;
    if (rects_.size() == 1) return SIMPLEREGION;
    // Several rectangles may still form one. Two of 5 by 10 side by side sum to 100, equal to
    // their bounds, so the result is SIMPLEREGION. An L shape covering 75 of 100 is COMPLEXREGION.
    // The test holds only because the parts don't overlap.
    long long sum = 0;
    for (const RECT& r : rects_) sum += area(r);
    return sum == area(bounds()) ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace rwd::ui::detail

namespace {

// Takes the GDI lock itself. The mutex isn't recursive, so this must not be called with the lock
// held.
HRGN make_region(const Region& r) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject o;
    o.type = OBJ_REGION;
    o.region = r;
    return static_cast<HRGN>(g.make(std::move(o)));
}

// Accepts corners in either order: (10,10,0,0) becomes (0,0,10,10). Without this, swapped corners
// would count as empty.
RECT ordered(int l, int t, int r, int b) {
    return RECT{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
}

}  // namespace

namespace rwd::ui::detail {

// Hands out a copy, so the caller can work on it after the GDI lock is released. *out is left
// alone on failure.
bool region_of(HRGN h, Region* out) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, h, OBJ_REGION);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *out = o->region;
    return true;
}

}  // namespace rwd::ui::detail

namespace {

// Under the GDI lock: the DC's clip changed.
int clip_changed(Dc& d) {
    // The value returned describes the effective clip, not app_clip alone.
    reset_cairo(d);
    return effective_clip(d).complexity();
}

}  // namespace

extern "C" {

HRGN CreateRectRgn(int x1, int y1, int x2, int y2) { return make_region(Region(ordered(x1, y1, x2, y2))); }

HRGN CreateRectRgnIndirect(const RECT* lprect) {
    if (!lprect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(lprect->left, lprect->top, lprect->right, lprect->bottom);
}

int CombineRgn(HRGN hrgnDst, HRGN hrgnSrc1, HRGN hrgnSrc2, int iMode) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* dst = object_locked(g, hrgnDst, OBJ_REGION);
    GdiObject* a = object_locked(g, hrgnSrc1, OBJ_REGION);
    // RGN_COPY doesn't use the second source, so its handle may be null. Aliasing b to a lets the
    // common check below pass.
    GdiObject* b = iMode == RGN_COPY ? a : object_locked(g, hrgnSrc2, OBJ_REGION);
    if (!dst || !a || !b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    // The result is built in a copy, so hrgnDst may be the same handle as either source, and an
    // unknown mode leaves the destination unchanged.
    Region r = a->region;
    switch (iMode) {
        case RGN_AND: r.intersect(b->region); break;
        case RGN_OR: r.unite(b->region); break;
        case RGN_DIFF: r.subtract(b->region); break;
        // XOR is (a minus b) joined with (b minus a). For spans 0..10 and 5..15 this leaves 0..5
        // and 10..15.
        case RGN_XOR: {
            Region other = b->region;
            other.subtract(a->region);
            r.subtract(b->region);
            r.unite(other);
            break;
        }
        case RGN_COPY: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
    }
    dst->region = std::move(r);
    return dst->region.complexity();
}

BOOL SetRectRgn(HRGN hrgn, int left, int top, int right, int bottom) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, hrgn, OBJ_REGION);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle stays the same and only its contents are replaced.
    o->region = Region(ordered(left, top, right, bottom));
    return TRUE;
}

int OffsetRgn(HRGN hrgn, int x, int y) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, hrgn, OBJ_REGION);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    o->region.offset(x, y);
    return o->region.complexity();
}

BOOL PtInRegion(HRGN hrgn, int x, int y) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, hrgn, OBJ_REGION);
    return o && o->region.contains(x, y);
}

BOOL RectInRegion(HRGN hrgn, const RECT* lprect) {
    if (!lprect) return FALSE;
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, hrgn, OBJ_REGION);
    return o && o->region.overlaps(ordered(lprect->left, lprect->top, lprect->right, lprect->bottom));
}

int GetRgnBox(HRGN hrgn, LPRECT lprc) {
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* o = object_locked(g, hrgn, OBJ_REGION);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    *lprc = o->region.bounds();
    return o->region.complexity();
}

BOOL EqualRgn(HRGN hrgn1, HRGN hrgn2) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject* a = object_locked(g, hrgn1, OBJ_REGION);
    GdiObject* b = object_locked(g, hrgn2, OBJ_REGION);
    if (!a || !b) {
        SetLastError(ERROR_INVALID_HANDLE);
        // ERROR is 0, so a caller testing the BOOL sees FALSE.
        return ERROR;
    }
    return a->region.same_area(b->region);
}

// The region is combined as it stands, with no viewport shift, unlike the rectangle calls below,
// which take logical coordinates.
int ExtSelectClipRgn(HDC hdc, HRGN hrgn, int mode) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return ERROR;
    // A null region is accepted only with RGN_COPY, and removes the application clip altogether.
    if (!hrgn) {
        if (mode != RGN_COPY) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return ERROR;
        }
        d->st.has_app_clip = false;
        d->st.app_clip.clear();
        return clip_changed(*d);
    }
    GdiObject* o = object_locked(g, hrgn, OBJ_REGION);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    // Without a clip region of its own, the DC's current clip is the whole system part.
    Region now = d->st.has_app_clip ? d->st.app_clip : d->system_clip;
    switch (mode) {
        case RGN_COPY: now = o->region; break;
        case RGN_AND: now.intersect(o->region); break;
        case RGN_OR: now.unite(o->region); break;
        case RGN_DIFF: now.subtract(o->region); break;
        // The order matters: other needs the old value of now, so it is computed before now is cut
        // down.
        case RGN_XOR: {
            Region other = o->region;
            other.subtract(now);
            now.subtract(o->region);
            now.unite(other);
            break;
        }
        default: SetLastError(ERROR_INVALID_PARAMETER); return ERROR;
    }
    // Set only once the mode has been accepted, so a failed call keeps the old clip. An empty
    // app_clip with this flag set differs from having none: it is still a clip, with no area.
    d->st.has_app_clip = true;
    d->st.app_clip = std::move(now);
    return clip_changed(*d);
}

int SelectClipRgn(HDC hdc, HRGN hrgn) { return ExtSelectClipRgn(hdc, hrgn, RGN_COPY); }

int GetClipBox(HDC hdc, LPRECT lprect) {
    if (!lprect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return ERROR;
    const Region clip = effective_clip(*d);
    *lprect = clip.bounds();
    // Converts device to logical coordinates. With the viewport at (10,20), bounds of
    // (10,20,110,70) are reported as (0,0,100,50). An empty clip keeps its (0,0,0,0) box
    // unshifted.
    if (!clip.empty()) OffsetRect(lprect, -d->st.viewport.x, -d->st.viewport.y);
    return clip.complexity();
}

// Returns 1 when the application clip was copied, 0 when there is none, and -1 for a bad handle.
// With 0, the caller's region is left as it was.
int GetClipRgn(HDC hdc, HRGN hrgn) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    GdiObject* o = d ? object_locked(g, hrgn, OBJ_REGION) : nullptr;
    if (!d || !o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!d->st.has_app_clip) return 0;
    o->region = d->st.app_clip;
    return 1;
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return ERROR;
    RECT r = ordered(left, top, right, bottom);
    // The clip is kept in device coordinates, so the logical rectangle is shifted by the viewport
    // first.
    OffsetRect(&r, d->st.viewport.x, d->st.viewport.y);
    // The first exclusion starts from the whole system clip. Otherwise it would cut from whatever
    // app_clip happened to hold.
    if (!d->st.has_app_clip) d->st.app_clip = d->system_clip;
    d->st.has_app_clip = true;
    d->st.app_clip.subtract(r);
    return clip_changed(*d);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return ERROR;
    RECT r = ordered(left, top, right, bottom);
    OffsetRect(&r, d->st.viewport.x, d->st.viewport.y);
    if (!d->st.has_app_clip) d->st.app_clip = d->system_clip;
    d->st.has_app_clip = true;
    // An empty rectangle leaves an empty clip here, whereas in ExcludeClipRect it removes nothing.
    d->st.app_clip.clip(r);
    return clip_changed(*d);
}

BOOL PtVisible(HDC hdc, int x, int y) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    Region own;
    return clip_of(*d, own).contains(x + d->st.viewport.x, y + d->st.viewport.y);
}

BOOL RectVisible(HDC hdc, const RECT* lprect) {
    if (!lprect) return FALSE;
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    RECT r = ordered(lprect->left, lprect->top, lprect->right, lprect->bottom);
    // The same logical to device shift as for the clipping calls, so the test matches how the clip
    // is stored.
    OffsetRect(&r, d->st.viewport.x, d->st.viewport.y);
    Region own;
    return clip_of(*d, own).overlaps(r);
}

int GetUpdateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    // This local copy carries the region from the window lock to the GDI lock, so the two are
    // never held together here.
    Region update;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return ERROR;
        update = w->update;
    }
    {
        Gdi& g = gdi();
        std::lock_guard<std::mutex> l(g.lock);
        GdiObject* o = object_locked(g, hRgn, OBJ_REGION);
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return ERROR;
        }
        o->region = update;
    }
    // Runs with both locks released and after the copy was taken, so it can't change the region
    // handed back. The call is made for its erase argument and the rectangle is discarded.
    if (bErase) {
        RECT ignored;
        GetUpdateRect(hWnd, &ignored, TRUE);
    }
    return update.complexity();
}

BOOL InvalidateRgn(HWND hWnd, HRGN hRgn, BOOL bErase) {
    if (!hRgn) return InvalidateRect(hWnd, nullptr, bErase);
    Region r;
    if (!region_of(hRgn, &r)) return FALSE;
    // Checked up front because the results of the InvalidateRect calls below are ignored, and an
    // empty region would make no call at all.
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Works on the copy from region_of, so the GDI lock isn't held during these calls.
    for (const RECT& x : r.rects()) InvalidateRect(hWnd, &x, bErase);
    return TRUE;
}

BOOL ValidateRgn(HWND hWnd, HRGN hRgn) {
    if (!hRgn) return ValidateRect(hWnd, nullptr);
    Region r;
    if (!region_of(hRgn, &r)) return FALSE;
    // Stops at the first failure. Rectangles handled before it stay validated.
    for (const RECT& x : r.rects()) {
        if (!ValidateRect(hWnd, &x)) return FALSE;
    }
    return TRUE;
}

}  // extern "C"
