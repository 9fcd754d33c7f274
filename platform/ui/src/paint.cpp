// Painting: update regions, BeginPaint / EndPaint, device contexts that record, GDI objects.
#include <cstdio>
#include <cstring>

#include "base/sync.h"
#include "internal.h"

using namespace rwd::ui::detail;
using rwd::ui::DrawRecord;

// ---- Regions ----

namespace {

bool empty_rect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

bool intersect(const RECT& a, const RECT& b, RECT* out) {
    *out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return !empty_rect(*out);
}

// a minus b, as up to four disjoint rectangles.
void minus(const RECT& a, const RECT& b, std::vector<RECT>& out) {
    RECT x;
    if (!intersect(a, b, &x)) {
        out.push_back(a);
        return;
    }
    if (a.top < x.top) out.push_back(RECT{a.left, a.top, a.right, x.top});
    if (x.bottom < a.bottom) out.push_back(RECT{a.left, x.bottom, a.right, a.bottom});
    if (a.left < x.left) out.push_back(RECT{a.left, x.top, x.left, x.bottom});
    if (x.right < a.right) out.push_back(RECT{x.right, x.top, a.right, x.bottom});
}

}  // namespace

namespace rwd::ui::detail {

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

void Region::add(const RECT& r) {
    if (empty_rect(r)) return;
    std::vector<RECT> pieces{r};
    for (const RECT& e : rects_) {
        std::vector<RECT> next;
        for (const RECT& p : pieces) minus(p, e, next);
        pieces.swap(next);
        if (pieces.empty()) return;
    }
    rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

void Region::subtract(const RECT& r) {
    std::vector<RECT> next;
    for (const RECT& e : rects_) minus(e, r, next);
    rects_.swap(next);
}

void Region::clip(const RECT& r) {
    std::vector<RECT> next;
    for (const RECT& e : rects_) {
        RECT x;
        if (intersect(e, r, &x)) next.push_back(x);
    }
    rects_.swap(next);
}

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
            waiter = q.waiting;
        }
    }
    if (need) wake_queue(q, waiter);
}

void invalidate_locked(Window* w, const RECT* r, bool erase) {
    if (w == &sys().desktop || w->state == Window::State::gone || !visible_locked(w)) return;
    const RECT c = client_size_rect(w);
    RECT x = c;
    if (r && !intersect(*r, c, &x)) return;
    if (empty_rect(x)) return;
    w->update.add(x);
    if (erase) w->erase = true;
    update_paint_count_locked(w);
}

void validate_locked(Window* w, const RECT* r) {
    if (r) {
        w->update.subtract(*r);
    } else {
        w->update.clear();
    }
    if (w->update.empty()) w->erase = false;
    w->validated = true;
    update_paint_count_locked(w);
}

void invalidate_tree_locked(Window* w, bool erase) {
    invalidate_locked(w, nullptr, erase);
    for (Window* c : w->children) {
        if (c->style & WS_VISIBLE) invalidate_tree_locked(c, erase);
    }
}

void validate_tree_locked(Window* w) {
    w->update.clear();
    w->erase = false;
    update_paint_count_locked(w);
    for (Window* c : w->children) validate_tree_locked(c);
}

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
    Window* w = find_locked(hwnd);
    if (w && !w->validated && !w->update.empty()) validate_locked(w, nullptr);
}

}  // namespace rwd::ui::detail

// ---- GDI ----

namespace {

struct GdiObject {
    int type = OBJ_BRUSH;
    COLORREF color = 0;
    bool null_brush = false;
    LONG width = 0, height = 0;
    WORD planes = 1, bits = 1;
    bool stock = false;
};

struct Dc {
    HWND hwnd = nullptr;  // the window drawn on (the desktop for the screen); null for a memory DC
    bool memory = false;
    RECT clip{};
    bool in_paint = false;
    bool erase = false;
    HGDIOBJ brush = nullptr, font = nullptr, pen = nullptr, bitmap = nullptr;
    COLORREF text = RGB(0, 0, 0);
    COLORREF back = RGB(255, 255, 255);
    int mode = OPAQUE;
};

constexpr COLORREF kSysColors[] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(0, 128, 128),    // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(128, 128, 128),  // COLOR_INACTIVECAPTION
    RGB(192, 192, 192),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(128, 128, 128),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(192, 192, 192),  // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
    RGB(0, 0, 0),        // COLOR_3DDKSHADOW
    RGB(192, 192, 192),  // COLOR_3DLIGHT
    RGB(0, 0, 0),        // COLOR_INFOTEXT
    RGB(255, 255, 225),  // COLOR_INFOBK
};
constexpr int kSysColorCount = static_cast<int>(sizeof kSysColors / sizeof kSysColors[0]);

struct Gdi {
    std::mutex lock;
    std::unordered_map<void*, GdiObject> objects;
    std::unordered_map<HDC, Dc> dcs;
    uintptr_t next = 0x40000000;
    HGDIOBJ stock[DEFAULT_GUI_FONT + 1] = {};
    HGDIOBJ default_bitmap = nullptr;
    HGDIOBJ sys_brushes[kSysColorCount] = {};
    std::vector<DrawRecord> records;

    void* make(const GdiObject& o) {
        next += 4;
        void* h = reinterpret_cast<void*>(next);
        objects.emplace(h, o);
        return h;
    }

    Gdi() {
        auto brush = [&](COLORREF c, bool null = false) {
            GdiObject o;
            o.type = OBJ_BRUSH;
            o.color = c;
            o.null_brush = null;
            o.stock = true;
            return make(o);
        };
        auto other = [&](int type) {
            GdiObject o;
            o.type = type;
            o.stock = true;
            return make(o);
        };
        stock[WHITE_BRUSH] = brush(RGB(255, 255, 255));
        stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
        stock[GRAY_BRUSH] = brush(RGB(128, 128, 128));
        stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64));
        stock[BLACK_BRUSH] = brush(RGB(0, 0, 0));
        stock[NULL_BRUSH] = brush(0, true);
        stock[WHITE_PEN] = other(OBJ_PEN);
        stock[BLACK_PEN] = other(OBJ_PEN);
        stock[NULL_PEN] = other(OBJ_PEN);
        for (int f : {OEM_FIXED_FONT, ANSI_FIXED_FONT, ANSI_VAR_FONT, SYSTEM_FONT, DEVICE_DEFAULT_FONT,
                      SYSTEM_FIXED_FONT, DEFAULT_GUI_FONT}) {
            stock[f] = other(OBJ_FONT);
        }
        for (int i = 0; i < kSysColorCount; ++i) sys_brushes[i] = brush(kSysColors[i]);
        GdiObject bm;
        bm.type = OBJ_BITMAP;
        bm.width = bm.height = 1;
        bm.stock = true;
        default_bitmap = make(bm);
    }
};

Gdi& gdi() {
    static Gdi* g = new Gdi;
    return *g;
}

HDC make_dc(Gdi& g, const Dc& dc) {
    g.next += 4;
    HDC h = reinterpret_cast<HDC>(g.next);
    Dc d = dc;
    d.brush = g.stock[WHITE_BRUSH];
    d.font = g.stock[SYSTEM_FONT];
    d.pen = g.stock[BLACK_PEN];
    if (d.memory) d.bitmap = g.default_bitmap;
    g.dcs.emplace(h, d);
    return h;
}

HDC window_dc(HWND hwnd, const RECT& clip, bool in_paint) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc d;
    d.hwnd = hwnd;
    d.clip = clip;
    d.in_paint = in_paint;
    return make_dc(g, d);
}

// Under the GDI lock: the brush's colour; false for a null brush or a bad handle (error set).
bool brush_color(Gdi& g, HBRUSH hbr, COLORREF* color) {
    const auto v = reinterpret_cast<uintptr_t>(hbr);
    if (v >= 1 && v <= static_cast<uintptr_t>(kSysColorCount)) {  // COLOR_x + 1
        *color = kSysColors[v - 1];
        return true;
    }
    auto it = g.objects.find(hbr);
    if (it == g.objects.end() || it->second.type != OBJ_BRUSH) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (it->second.null_brush) {
        SetLastError(ERROR_SUCCESS);
        return false;
    }
    *color = it->second.color;
    return true;
}

Dc* dc_locked(Gdi& g, HDC hdc) {
    auto it = g.dcs.find(hdc);
    if (it == g.dcs.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

DrawRecord record_for(const Dc& d, DrawRecord::Kind kind) {
    DrawRecord r;
    r.kind = kind;
    r.hwnd = d.hwnd;
    r.clip = d.clip;
    r.erase = d.erase;
    r.in_paint = d.in_paint;
    r.color = d.text;
    r.back_color = d.back;
    r.back_mode = d.mode;
    r.font = static_cast<HFONT>(d.font);
    return r;
}

void set_dc_erase(HDC hdc, bool on) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    if (Dc* d = dc_locked(g, hdc)) d->erase = on;
}

std::string hex_color(COLORREF c) {
    char b[16];
    std::snprintf(b, sizeof b, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return b;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += ch;
        }
    }
    return out + "\"";
}

}  // namespace

namespace rwd::ui::detail {

void forget_window_dcs(HWND hwnd) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    std::erase_if(g.dcs, [&](const auto& e) { return e.second.hwnd == hwnd; });
}

}  // namespace rwd::ui::detail

extern "C" {

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    if (!hWnd || hWnd == s.desktop.hwnd) {
        for (auto& [h, w] : s.windows) {
            if (!lpRect) {
                invalidate_locked(w.get(), nullptr, bErase != FALSE);
                continue;
            }
            const POINT o = client_origin_locked(w.get());
            RECT r = *lpRect;
            OffsetRect(&r, -o.x, -o.y);
            invalidate_locked(w.get(), &r, bErase != FALSE);
        }
        return TRUE;
    }
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    invalidate_locked(w, lpRect, bErase != FALSE);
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

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
    bool erase = false;
    RECT b;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        b = w->update.bounds();
        erase = bErase && w->erase && !w->update.empty() && w->tid == GetCurrentThreadId();
    }
    if (lpRect) *lpRect = b;
    if (erase) {
        RECT c;
        GetClientRect(hWnd, &c);
        const HDC dc = window_dc(hWnd, c, false);
        set_dc_erase(dc, true);
        const LRESULT r = send_local(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        ReleaseDC(hWnd, dc);
        if (r) {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            if (Window* w = find_locked(hWnd)) w->erase = false;
        }
    }
    return !empty_rect(b);
}

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    RECT bounds;
    bool erase;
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
        erase = w->erase;
        w->update.clear();
        w->erase = false;
        w->validated = true;
        update_paint_count_locked(w);
    }
    const HDC dc = window_dc(hWnd, bounds, true);
    std::memset(lpPaint, 0, sizeof *lpPaint);
    lpPaint->hdc = dc;
    lpPaint->rcPaint = bounds;
    if (erase) {
        set_dc_erase(dc, true);
        const LRESULT r = send_local(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        set_dc_erase(dc, false);
        lpPaint->fErase = r ? FALSE : TRUE;
    }
    return dc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ReleaseDC(hWnd, lpPaint->hdc);
    return TRUE;
}

HDC GetDC(HWND hWnd) {
    RECT clip;
    HWND target = hWnd;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = hWnd ? window_locked(hWnd) : &s.desktop;
        if (!w) return nullptr;
        clip = client_size_rect(w);
        target = w->hwnd;
    }
    return window_dc(target, clip, false);
}

int ReleaseDC(HWND, HDC hDC) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    auto it = g.dcs.find(hDC);
    if (it == g.dcs.end() || it->second.memory) return 0;
    g.dcs.erase(it);
    return 1;
}

HDC CreateCompatibleDC(HDC) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc d;
    d.memory = true;
    return make_dc(g, d);
}

BOOL DeleteDC(HDC hdc) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    if (!g.dcs.erase(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HWND WindowFromDC(HDC hDC) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hDC);
    return d ? d->hwnd : nullptr;
}

HGDIOBJ GetStockObject(int i) {
    Gdi& g = gdi();
    if (i < 0 || i > DEFAULT_GUI_FONT || !g.stock[i]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return g.stock[i];
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject o;
    o.type = OBJ_BRUSH;
    o.color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(g.make(o));
}

HBRUSH GetSysColorBrush(int nIndex) {
    if (nIndex < 0 || nIndex >= kSysColorCount) return nullptr;
    return static_cast<HBRUSH>(gdi().sys_brushes[nIndex]);
}

COLORREF GetSysColor(int nIndex) { return nIndex < 0 || nIndex >= kSysColorCount ? 0 : kSysColors[nIndex]; }

HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void*) {
    if (nWidth < 1 || nHeight < 1 || nWidth > 32767 || nHeight > 32767 || nPlanes > 1 || nBitCount > 32) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    GdiObject o;
    o.type = OBJ_BITMAP;
    o.width = nWidth;
    o.height = nHeight;
    o.bits = static_cast<WORD>(nBitCount ? nBitCount : 1);
    return static_cast<HBITMAP>(g.make(o));
}

HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) { return CreateBitmap(cx, cy, 1, 32, nullptr); }

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return nullptr;
    auto it = g.objects.find(h);
    if (it == g.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ* slot = nullptr;
    switch (it->second.type) {
        case OBJ_BRUSH: slot = &d->brush; break;
        case OBJ_FONT: slot = &d->font; break;
        case OBJ_PEN: slot = &d->pen; break;
        case OBJ_BITMAP:
            if (!d->memory) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return HGDI_ERROR;
            }
            slot = &d->bitmap;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    HGDIOBJ old = *slot;
    *slot = h;
    return old;
}

BOOL DeleteObject(HGDIOBJ ho) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    auto it = g.objects.find(ho);
    if (it == g.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!it->second.stock) g.objects.erase(it);
    return TRUE;
}

int GetObject(HGDIOBJ h, int c, LPVOID pv) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    auto it = g.objects.find(h);
    if (it == g.objects.end() || it->second.type != OBJ_BITMAP) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!pv) return sizeof(BITMAP);
    if (c < static_cast<int>(sizeof(BITMAP))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const GdiObject& o = it->second;
    BITMAP bm{0, o.width, o.height, ((o.width * o.bits + 15) / 16) * 2, o.planes, o.bits, nullptr};
    std::memcpy(pv, &bm, sizeof bm);
    return sizeof(BITMAP);
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return CLR_INVALID;
    const COLORREF old = d->text;
    d->text = color;
    return old;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return CLR_INVALID;
    const COLORREF old = d->back;
    d->back = color;
    return old;
}

int SetBkMode(HDC hdc, int mode) {
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return 0;
    const int old = d->mode;
    d->mode = mode;
    return old;
}

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    if (!lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hDC);
    if (!d) return 0;
    COLORREF color;
    if (!brush_color(g, hbr, &color)) return GetLastError() == ERROR_SUCCESS;  // a null brush paints nothing
    DrawRecord r = record_for(*d, DrawRecord::Kind::fill);
    r.rect = *lprc;
    r.color = color;
    g.records.push_back(std::move(r));
    return 1;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR lpString, int c) {
    if (c < 0 || (c > 0 && !lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return FALSE;
    DrawRecord r = record_for(*d, DrawRecord::Kind::text);
    r.rect = RECT{x, y, x, y};
    r.text.assign(lpString ? lpString : "", static_cast<size_t>(c));
    g.records.push_back(std::move(r));
    return TRUE;
}

int DrawText(HDC hdc, LPCSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    if (!lprc || !lpchText || cchText < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (format & DT_CALCRECT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    if (!d) return 0;
    DrawRecord r = record_for(*d, DrawRecord::Kind::text);
    r.rect = *lprc;
    r.text = cchText == -1 ? std::string(lpchText) : std::string(lpchText, static_cast<size_t>(cchText));
    r.format = format;
    g.records.push_back(std::move(r));
    return std::max<int>(1, lprc->bottom - lprc->top);
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    if (rop != SRCCOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    Dc* d = dc_locked(g, hdc);
    Dc* src = d ? dc_locked(g, hdcSrc) : nullptr;
    if (!d || !src) return FALSE;
    if (!src->memory) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto it = g.objects.find(src->bitmap);
    if (it == g.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DrawRecord r = record_for(*d, DrawRecord::Kind::bitmap);
    r.rect = RECT{x, y, x + cx, y + cy};
    r.bitmap = static_cast<HBITMAP>(src->bitmap);
    r.bitmap_size = SIZE{it->second.width, it->second.height};
    r.source = POINT{x1, y1};
    g.records.push_back(std::move(r));
    return TRUE;
}

}  // extern "C"

namespace rwd::ui {

std::vector<DrawRecord> take_draw_records(HWND hWnd) {
    Gdi& g = gdi();
    std::lock_guard<std::mutex> l(g.lock);
    std::vector<DrawRecord> out;
    if (!hWnd) {
        out.swap(g.records);
        return out;
    }
    std::vector<DrawRecord> keep;
    for (DrawRecord& r : g.records) (r.hwnd == hWnd ? out : keep).push_back(std::move(r));
    g.records.swap(keep);
    return out;
}

std::string describe(const DrawRecord& r) {
    char b[160];
    std::string s;
    switch (r.kind) {
        case DrawRecord::Kind::fill:
            std::snprintf(b, sizeof b, "fill (%d,%d)-(%d,%d) %s", r.rect.left, r.rect.top, r.rect.right, r.rect.bottom,
                          hex_color(r.color).c_str());
            s = b;
            break;
        case DrawRecord::Kind::text:
            if (r.rect.left == r.rect.right && r.rect.top == r.rect.bottom && !r.format) {
                std::snprintf(b, sizeof b, "text (%d,%d) ", r.rect.left, r.rect.top);
            } else {
                std::snprintf(b, sizeof b, "text (%d,%d)-(%d,%d) format=0x%X ", r.rect.left, r.rect.top, r.rect.right,
                              r.rect.bottom, r.format);
            }
            s = b + quoted(r.text) + " " + hex_color(r.color);
            if (r.back_mode == OPAQUE) s += " on " + hex_color(r.back_color);
            break;
        case DrawRecord::Kind::bitmap:
            std::snprintf(b, sizeof b, "bitmap (%d,%d)-(%d,%d) from (%d,%d) of %dx%d", r.rect.left, r.rect.top,
                          r.rect.right, r.rect.bottom, r.source.x, r.source.y, r.bitmap_size.cx, r.bitmap_size.cy);
            s = b;
            break;
    }
    std::snprintf(b, sizeof b, " clip (%d,%d)-(%d,%d)", r.clip.left, r.clip.top, r.clip.right, r.clip.bottom);
    s += b;
    if (r.erase) s += " erase";
    return s;
}

}  // namespace rwd::ui
