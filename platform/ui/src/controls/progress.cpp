// The progress bar: a range, a position and a step, painted as blocks (or one fill with
// PBS_SMOOTH) in the highlight colour.
#include <algorithm>
#include <string>

#include "common.h"
#include "ui/controls/progress.h"

namespace rwd::ui::detail {

namespace {

// Keeps a position inside a range for one progress-bar window and draws it as a filled strip or a
// row of blocks. Messages arrive through progress_proc and are dispatched by handle. The setters
// change the state, invalidate the window when a repaint is due and return the previous value.
// Drawing happens later: WM_ERASEBKGND fills the background, then paint adds only the edge and the
// filled part.
struct Progress {
    explicit Progress(HWND h) : hwnd(h) {}
    HWND hwnd;
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_INVALID_COLOR, back = CLR_INVALID_COLOR;
    static constexpr COLORREF CLR_INVALID_COLOR = 0xFF000000;

    // Takes 64 bits so callers can pass sums that would overflow an int. An empty or reversed
    // range yields low, because std::clamp needs its bounds in order.
    int clamp(long long p) const {
        if (high <= low) return low;
        return static_cast<int>(std::clamp<long long>(p, low, high));
    }
    LRESULT set_pos(long long p) {
        const int old = pos;
        pos = clamp(p);
        if (pos != old) InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    LRESULT set_range(int lo, int hi) {
        // Each old limit is cut to 16 bits here, so a high of 70000 is returned as 4464;
        // PBM_GETRANGE gives the full values.
        const LRESULT old = MAKELONG(static_cast<WORD>(low), static_cast<WORD>(high));
        low = lo;
        high = hi;
        pos = clamp(pos);
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    LRESULT step_it() {
        // Must come before the modulo below: with high one less than low, span would be 0.
        if (high <= low) return set_pos(low);
        const long long span = static_cast<long long>(high) - low + 1;
        long long p = static_cast<long long>(pos) + step;
        // Wraps past either end, counting both limits as positions. In 0..100 the span is 101, so
        // 95 plus 10 becomes 4, and 5 minus 10 becomes 96; adding span keeps a negative remainder
        // in range.
        if (p > high || p < low) p = low + ((p - low) % span + span) % span;
        return set_pos(p);
    }
    void paint();
    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

COLORREF or_sys(COLORREF c, int sys) { return c == Progress::CLR_INVALID_COLOR || c == CLR_DEFAULT ? GetSysColor(sys) : c; }

void Progress::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    if (!dc) return;
    RECT rc;
    GetClientRect(hwnd, &rc);
    // BF_ADJUST shrinks rc to the inside of the edge, so the lengths below must be measured after
    // this call.
    DrawEdge(dc, &rc, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE));
    const bool vertical = (style & PBS_VERTICAL) != 0;
    const int length = vertical ? rc.bottom - rc.top : rc.right - rc.left;
    const int across = vertical ? rc.right - rc.left : rc.bottom - rc.top;
    const long long span = high > low ? static_cast<long long>(high) - low : 1;
    // The product is 64-bit so wide ranges don't overflow. Position 30 of 0..100 over 200 pixels
    // fills 60.
    const int filled = high > low ? static_cast<int>((static_cast<long long>(pos) - low) * length / span) : 0;
    HBRUSH bar_brush = CreateSolidBrush(or_sys(bar, COLOR_HIGHLIGHT));
    if (style & PBS_SMOOTH) {
        RECT f = rc;
        if (vertical) f.top = rc.bottom - filled;
        else f.right = rc.left + filled;
        FillRect(dc, &f, bar_brush);
    } else {
        const int block = std::max(2, across * 2 / 3);
        const int gap = 2;
        // A block is drawn whole once filled passes its start, cut only at the bar's end. With
        // across 15, blocks are 10 wide and start every 12 pixels, so filled 25 draws three,
        // ending at 34.
        for (int at = 0; at < filled; at += block + gap) {
            const int end = std::min(at + block, length);
            RECT f = rc;
            if (vertical) {
                f.bottom = rc.bottom - at;
                f.top = rc.bottom - end;
            } else {
                f.left = rc.left + at;
                f.right = rc.left + end;
            }
            FillRect(dc, &f, bar_brush);
        }
    }
    DeleteObject(bar_brush);
    EndPaint(hwnd, &ps);
}

LRESULT Progress::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // The short casts keep the sign, so a word of 0xFFF6 means -10.
        case PBM_SETRANGE: return set_range(static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp)));
        case PBM_SETRANGE32: return set_range(static_cast<int>(wp), static_cast<int>(lp));
        case PBM_GETRANGE: {
            if (auto* r = reinterpret_cast<PBRANGE*>(lp)) *r = PBRANGE{low, high};
            return wp ? low : high;
        }
        case PBM_SETPOS: return set_pos(static_cast<int>(wp));
        case PBM_DELTAPOS: return set_pos(static_cast<long long>(pos) + static_cast<int>(wp));
        case PBM_GETPOS: return pos;
        case PBM_SETSTEP: {
            const int old = step;
            // Stored unchecked: zero or negative steps are accepted, and step_it wraps them.
            step = static_cast<int>(wp);
            return old;
        }
        case PBM_STEPIT: return step_it();
        case PBM_SETBARCOLOR:
        case PBM_SETBKCOLOR: {
            COLORREF& c = msg == PBM_SETBARCOLOR ? bar : back;
            const COLORREF old = c;
            c = static_cast<COLORREF>(lp);
            InvalidateRect(hwnd, nullptr, TRUE);
            return old == CLR_INVALID_COLOR ? CLR_DEFAULT : old;
        }
        case WM_ERASEBKGND: {
            RECT rc;
            GetClientRect(hwnd, &rc);
            HBRUSH b = CreateSolidBrush(or_sys(back, COLOR_BTNFACE));
            FillRect(reinterpret_cast<HDC>(wp), &rc, b);
            DeleteObject(b);
            return TRUE;
        }
        case WM_PAINT: paint(); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK progress_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<Progress>(h, msg, wp, lp); }

std::string progress_inspect(HWND h) {
    const Progress* p = control_of<Progress>(h);
    if (!p) return {};
    std::string s = "range=" + std::to_string(p->low) + ".." + std::to_string(p->high) + " pos=" + std::to_string(p->pos) +
                    " step=" + std::to_string(p->step);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE));
    if (style & PBS_SMOOTH) s += " smooth";
    if (style & PBS_VERTICAL) s += " vertical";
    return s;
}

}  // namespace rwd::ui::detail
