// Window scroll bars: their state per window, their geometry at the right and bottom edges outside
// the client area, their drawing with the frame, the tracking of a press on them, and ScrollWindowEx.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "base/clock.h"
#include "gdi_internal.h"
#include "ui/controls/notify.h"
#include "ui/scrollbar.h"

using namespace rwd::ui::detail;

namespace {

// Keeps a range, page and position for both bars of each window in one table under bars_lock, and
// turns them into rectangles when needed. Drawing and hit testing both go through bar_rect and
// layout, so what is pressed is what was painted. A press travels from scroll_bar_mouse as a
// non-client message to scroll_bar_press and start_track; the moves, the repeat timer and the
// release then work on the single global track. The program's handler is expected to answer
// WM_HSCROLL or WM_VSCROLL by calling SetScrollInfo, so messages are sent only after bars_lock is
// released.
struct Bar {
    int min = 0, max = 100;
    UINT page = 0;
    int pos = 0, track = 0;
    UINT disabled = 0;  // ESB_DISABLE_* arrows
};

// The array is indexed by the SB_ constants themselves, SB_HORZ being 0 and SB_VERT 1. The loops
// over both bars and the corner drawing depend on those values.
struct Bars {
    Bar bar[2];  // SB_HORZ, SB_VERT
};

// The mutex is not recursive. Release it before sending a message or changing a style, because the
// window procedure may call SetScrollInfo and lock it again.
std::mutex& bars_lock() {
    static std::mutex m;
    return m;
}
// By window handle (handles are never reused); entries of gone windows are pruned as the table grows.
std::unordered_map<HWND, Bars>& bars() {
    // Allocated once and never freed, so no destructor can take the table away from code that
    // still runs at exit.
    static auto* m = new std::unordered_map<HWND, Bars>;
    return *m;
}

// The caller holds bars_lock and keeps the reference no longer than the lock, since a later prune
// may erase the entry. An unknown handle gets a default entry, range 0 to 100 at position 0, even
// when the caller only reads.
Bars& bars_of_locked(HWND h) {
    auto& m = bars();
    static size_t prune_at = 64;
    // Sweeping happens only when a new handle would enter a full table. If 50 entries survive, the
    // next sweep waits for 100; if 20 survive, it waits for 64, so the cost stays small per window
    // added.
    if (m.size() >= prune_at && !m.count(h)) {
        std::erase_if(m, [](const auto& kv) { return !IsWindow(kv.first); });
        prune_at = std::max<size_t>(64, 2 * m.size());
    }
    return m[h];
}

DWORD style_bit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

// Guards the array index as well as the handle: any value but SB_HORZ and SB_VERT, such as
// SB_BOTH, would index past bar[1]. The last error tells the two failures apart.
bool check_bar(HWND h, int bar) {
    if (!IsWindow(h)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    if (bar != SB_HORZ && bar != SB_VERT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Repairs in a fixed order, because each limit depends on the one before: the range first, then
// the page within the range, then the position within both.
void clamp(Bar& b) {
    if (b.max < b.min) b.max = b.min;
    const UINT span = static_cast<UINT>(b.max - b.min) + 1;
    if (b.page > span) b.page = span;
    // The last position is the one that shows the final page. Range 0 to 100 with page 10 gives
    // 91, so a requested 95 becomes 91; pages 0 and 1 both leave 100 reachable.
    const int top = b.max - std::max(static_cast<int>(b.page) - 1, 0);
    b.pos = std::clamp(b.pos, b.min, std::max(b.min, top));
}

// True when at least two positions exist. With range 0 to 100, page 100 still allows positions 0
// and 1, while page 101 covers everything. The range test comes first so that the unsigned cast
// sees a positive difference.
bool can_scroll(const Bar& b) { return b.max > b.min && b.page <= static_cast<UINT>(b.max - b.min); }

// Shows or hides a bar through its style bit; the frame is recomputed (WM_NCCALCSIZE, WM_SIZE).
void show_bar(HWND h, int bar, bool show) {
    const LONG_PTR s = GetWindowLongPtr(h, GWL_STYLE);
    const LONG_PTR want = show ? (s | style_bit(bar)) : (s & ~static_cast<LONG_PTR>(style_bit(bar)));
    // Without this exit every range update would recompute the frame. It also ends the recursion
    // when a WM_SIZE handler sets the same scroll range again.
    if (want == s) return;
    SetWindowLongPtr(h, GWL_STYLE, want);
    // The style bit alone moves nothing; SWP_FRAMECHANGED makes the window recompute its client
    // area, while the other flags keep its place, size, order and activation.
    SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Geometry (window and client rectangles in one coordinate space) ----

bool bar_rect(const RECT& window, const RECT& client, DWORD style, int bar, RECT* out) {
    if (!(style & style_bit(bar))) return false;
    if (bar == SB_VERT) {
        const int cx = GetSystemMetrics(SM_CXVSCROLL);
        *out = RECT{client.right, client.top, client.right + cx, client.bottom};
        // A style bit is not enough: the strip must fit between the client edge and the window
        // edge, and the client must have some height. The rectangle is written even when the
        // result is false, so callers must test the result.
        return out->right <= window.right && client.bottom > client.top;
    }
    const int cy = GetSystemMetrics(SM_CYHSCROLL);
    *out = RECT{client.left, client.bottom, client.right, client.bottom + cy};
    return out->bottom <= window.bottom && client.right > client.left;
}

// One set of names serves both directions: on a horizontal bar, up means left and down means
// right.
enum Part { kNone, kLineUp, kPageUp, kThumb, kPageDown, kLineDown };

// The track and thumb numbers run along the bar's own axis, y for a vertical bar and x for a
// horizontal one. The thumb rectangle means something only while thumb_shown is set.
struct Layout {
    RECT whole{}, up{}, down{}, thumb{};
    int track_start = 0, track_len = 0, thumb_len = 0;
    bool thumb_shown = false;
};

// Works in whatever coordinates the rectangle has, so drawing can pass those of the DC and hit
// testing those of the client area.
Layout layout(const RECT& r, int bar, const Bar& b) {
    Layout l;
    l.whole = r;
    const bool vert = bar == SB_VERT;
    const int len = vert ? r.bottom - r.top : r.right - r.left;
    // Arrows are square until the bar is too short for two of them. A bar 16 thick and 20 long
    // gets two arrows of 10 and a track of 0.
    const int arrow = std::min(vert ? r.right - r.left : r.bottom - r.top, len / 2);
    if (vert) {
        l.up = RECT{r.left, r.top, r.right, r.top + arrow};
        l.down = RECT{r.left, r.bottom - arrow, r.right, r.bottom};
    } else {
        l.up = RECT{r.left, r.top, r.left + arrow, r.bottom};
        l.down = RECT{r.right - arrow, r.top, r.right, r.bottom};
    }
    l.track_start = (vert ? r.top : r.left) + arrow;
    l.track_len = len - 2 * arrow;
    const long long span = static_cast<long long>(b.max) - b.min + 1;
    // With nothing to scroll, or a track shorter than the smallest thumb, only the arrows are laid
    // out. This also guarantees that the clamp below has a lower bound no greater than its upper
    // one.
    if (!can_scroll(b) || l.track_len < SB_MIN_THUMB) return l;
    // The thumb takes the page's share of the track: a track of 200, range 0 to 99 and page 25
    // give 50. Page 0 has no share to show, so the thumb is as long as an arrow.
    l.thumb_len = b.page ? static_cast<int>(l.track_len * static_cast<long long>(b.page) / span) : arrow;
    l.thumb_len = std::clamp(l.thumb_len, SB_MIN_THUMB, l.track_len);
    // This is the number of steps from the first to the last position. Range 0 to 99 with page 25
    // has 75, so position 75 uses up all the free track and the thumb touches the far arrow.
    const long long steps = span - std::max<long long>(b.page, 1);
    const int at = l.track_start + (steps > 0 ? static_cast<int>((l.track_len - l.thumb_len) * (static_cast<long long>(b.pos) - b.min) / steps) : 0);
    l.thumb = vert ? RECT{r.left, at, r.right, at + l.thumb_len} : RECT{at, r.top, at + l.thumb_len, r.bottom};
    l.thumb_shown = true;
    return l;
}

// Whatever is left after the arrows and the thumb is track, split at the thumb's start. A track
// without a thumb gives kNone, so a press there does nothing.
Part part_at(const Layout& l, int bar, POINT p) {
    if (!PtInRect(&l.whole, p)) return kNone;
    if (PtInRect(&l.up, p)) return kLineUp;
    if (PtInRect(&l.down, p)) return kLineDown;
    if (!l.thumb_shown) return kNone;
    if (PtInRect(&l.thumb, p)) return kThumb;
    const int v = bar == SB_VERT ? p.y : p.x;
    const int t = bar == SB_VERT ? l.thumb.top : l.thumb.left;
    return v < t ? kPageUp : kPageDown;
}

// The window's rectangles in its own client coordinates.
bool window_geometry(HWND h, RECT* window, RECT* client, DWORD* style) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    // The pointer is used only while the System lock is held, which is why the rectangles and the
    // style are copied out. The desktop is refused, having no bars.
    Window* w = find_locked(h);
    if (!w || w == &s.desktop) return false;
    *window = w->rect;
    *client = w->client;
    // Both rectangles move by the client origin, so the client starts at 0,0 as in mouse messages,
    // and a frame to its left or top has negative coordinates.
    OffsetRect(window, -w->client.left, -w->client.top);
    OffsetRect(client, -w->client.left, -w->client.top);
    *style = w->style;
    return true;
}

// Returns a copy, so callers can compute and send messages without the lock. After a message is
// sent the copy may be out of date and has to be read again.
Bar bar_state(HWND h, int bar) {
    std::lock_guard<std::mutex> g(bars_lock());
    return bars_of_locked(h).bar[bar];
}

// ---- Tracking a press (one at a time: the mouse has one left button) ----

struct Track {
    // Null means that no press is tracked, and the other fields then carry no meaning.
    HWND hwnd = nullptr;
    int bar = SB_VERT;
    Part part = kNone;
    bool over = true;       // the pointer is on the pressed part
    int grab = 0;           // thumb: the pointer's offset from the thumb's start
    // Set at the first timer tick, when the longer starting delay gives way to the repeat
    // interval.
    bool repeating = false;
} track;

constexpr UINT_PTR kRepeatTimer = 0x5C801;

// The casts through short keep the sign. With the mouse captured, a pointer left of the client
// area arrives as 0xFFFF and must become -1, not 65535.
POINT point_of_lparam(LPARAM lp) { return POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))}; }

// Only the low 16 bits of the position fit in the message: 70000 arrives as 4464. Handlers of long
// ranges should ask GetScrollInfo for SIF_TRACKPOS instead.
void send_scroll(HWND h, int bar, WORD code, int pos = 0) {
    SendMessage(h, bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)), 0);
}

// Meant for the arrows and the track parts. The callers deal with the thumb and kNone before they
// get here, so the default is only a fallback.
WORD code_of(Part p) {
    switch (p) {
        case kLineUp: return SB_LINEUP;
        case kLineDown: return SB_LINEDOWN;
        case kPageUp: return SB_PAGEUP;
        case kPageDown: return SB_PAGEDOWN;
        default: return SB_ENDSCROLL;
    }
}

// Recomputed from the present state on each call, because a scroll handler may have moved the
// thumb, resized the window or hidden the bar since the press began.
bool geometry_of_bar(HWND h, int bar, Layout* l) {
    RECT window, client, r;
    DWORD style;
    if (!window_geometry(h, &window, &client, &style) || !bar_rect(window, client, style, bar, &r)) return false;
    *l = layout(r, bar, bar_state(h, bar));
    return true;
}

// Whether the pointer (client coordinates) is still on the pressed part; the track parts end at the thumb.
bool still_over(POINT p) {
    Layout l;
    // A bar that vanished during the press counts as not under the pointer, so stepping pauses.
    if (!geometry_of_bar(track.hwnd, track.bar, &l)) return false;
    return part_at(l, track.bar, p) == track.part;
}

void end_track(bool released);

void CALLBACK repeat_step(HWND h, UINT, UINT_PTR, DWORD) {
    // A lost capture means the release will not reach this window. Ending the press clears
    // track.hwnd, so the next test then finds a different handle and stops the timer.
    if (h == track.hwnd && GetCapture() != h) end_track(false);
    if (h != track.hwnd || track.part == kNone || track.part == kThumb) {
        KillTimer(h, kRepeatTimer);
        return;
    }
    if (!track.repeating) {
        track.repeating = true;
        // Setting a timer with the same window and id replaces the first one, so the delay becomes
        // the interval and no second timer runs.
        SetTimer(h, kRepeatTimer, SB_REPEAT_INTERVAL, repeat_step);
    }
    // The pointer is read afresh because a mouse held still sends no moves, while the thumb may
    // have reached it.
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(h, &p);
    track.over = still_over(p);
    // Paging pauses once the thumb lies under the pointer. The timer keeps running, so stepping
    // resumes if the pointer returns to the pressed part. The handler may end the press, so
    // nothing reads track after this call.
    if (track.over) send_scroll(h, track.bar, code_of(track.part));
}

void end_track(bool released) {
    const HWND h = track.hwnd;
    const int bar = track.bar;
    const Part part = track.part;
    // Cleared before the capture is released and the messages go out, so a handler that re-enters
    // this code finds no press. The copies above carry what is still needed.
    track = Track{};
    KillTimer(h, kRepeatTimer);
    if (GetCapture() == h) ReleaseCapture();
    // Sent only for a real release, not for a lost capture, and before the drag position is reset
    // below, so the handler can still read it with SIF_TRACKPOS.
    if (part == kThumb && released && IsWindow(h)) send_scroll(h, bar, SB_THUMBPOSITION, bar_state(h, bar).track);
    {
        std::lock_guard<std::mutex> g(bars_lock());
        // The drag position falls back to the stored position. If the handler did not accept the
        // drag with SetScrollInfo, the thumb returns to where it started.
        bars_of_locked(h).bar[bar].track = bars_of_locked(h).bar[bar].pos;
    }
    // Checked again because the handler of SB_THUMBPOSITION may have destroyed the window.
    if (IsWindow(h)) {
        send_scroll(h, bar, SB_ENDSCROLL);
        frame_changed(h);
    }
}

// The inverse of the thumb placement in layout, based on where the thumb's start would lie, not on
// the pointer itself.
int thumb_pos_at(const Layout& l, const Bar& b, int bar, POINT p) {
    const int v = (bar == SB_VERT ? p.y : p.x) - track.grab - l.track_start;
    const int room = l.track_len - l.thumb_len;
    const long long steps = static_cast<long long>(b.max) - b.min + 1 - std::max<long long>(b.page, 1);
    if (room <= 0 || steps <= 0) return b.min;
    // Half the room is added to round to the nearest position. With 50 pixels of room and 200
    // steps, offset 10 gives (2000 + 25) / 50 = 40 above the minimum. The clamp holds a pointer
    // beyond either end at the first or last position.
    const long long pos = b.min + (static_cast<long long>(std::clamp(v, 0, room)) * steps + room / 2) / room;
    return static_cast<int>(pos);
}

void start_track(HWND h, int bar, POINT p) {
    RECT window, client, r;
    DWORD style;
    if (!window_geometry(h, &window, &client, &style) || !bar_rect(window, client, style, bar, &r)) return;
    const Bar b = bar_state(h, bar);
    const Layout l = layout(r, bar, b);
    const Part part = part_at(l, bar, p);
    if (part == kNone || !IsWindowEnabled(h)) return;
    // One disabled arrow blocks only itself; both disabled block the whole bar, thumb and track
    // included.
    if ((part == kLineUp && (b.disabled & ESB_DISABLE_LTUP)) || (part == kLineDown && (b.disabled & ESB_DISABLE_RTDN)) ||
        b.disabled == ESB_DISABLE_BOTH)
        return;
    // Recorded before the capture and the first message, so that code they call already sees this
    // press.
    track = Track{h, bar, part, true, 0, false};
    SetCapture(h);
    if (part == kThumb) {
        // Keeps the thumb from jumping to the pointer. A press at y 47 on a thumb starting at 40
        // stores 7, so a move to 60 puts its start at 53.
        track.grab = (bar == SB_VERT ? p.y - l.thumb.top : p.x - l.thumb.left);
        std::lock_guard<std::mutex> g(bars_lock());
        // Starting from the stored position means SB_THUMBTRACK is sent only once the drag reaches
        // a different one.
        bars_of_locked(h).bar[bar].track = b.pos;
    } else {
        send_scroll(h, bar, code_of(part));
        // The first step was sent at once, and its handler may have ended the press, for example
        // by opening a modal window. A timer is started only if the press is still this window's.
        if (track.hwnd == h) SetTimer(h, kRepeatTimer, SB_REPEAT_DELAY, repeat_step);
    }
    frame_changed(h);
}

}  // namespace

namespace rwd::ui::detail {

// Draws the window's bars; window and client in the coordinates of the DC.
void draw_scroll_bars(HDC dc, HWND hwnd, const RECT& window, const RECT& client, DWORD style) {
    RECT rects[2];
    bool has[2];
    for (int bar = 0; bar < 2; ++bar) {
        has[bar] = bar_rect(window, client, style, bar, &rects[bar]);
        if (!has[bar]) continue;
        const Bar b = bar_state(hwnd, bar);
        const Layout l = layout(rects[bar], bar, b);
        // An off bar keeps its track and grey arrows but loses its thumb. A disabled window turns
        // both its bars off, whatever their own state.
        const bool off = !can_scroll(b) || b.disabled == ESB_DISABLE_BOTH || (style & WS_DISABLED);
        // The pressed look disappears while the pointer is off the pressed part, though the press
        // itself goes on.
        const bool pressed_here = track.hwnd == hwnd && track.bar == bar && track.over;
        {
            // The track: halfway between the face and the highlight, so the thumb stands out.
            const COLORREF a = GetSysColor(COLOR_SCROLLBAR), b2 = GetSysColor(COLOR_BTNHIGHLIGHT);
            HBRUSH track_brush = CreateSolidBrush(RGB((GetRValue(a) + GetRValue(b2)) / 2, (GetGValue(a) + GetGValue(b2)) / 2,
                                                      (GetBValue(a) + GetBValue(b2)) / 2));
            FillRect(dc, &rects[bar], track_brush);
            DeleteObject(track_brush);
        }
        RECT up = l.up, down = l.down;
        const UINT up_kind = bar == SB_VERT ? DFCS_SCROLLUP : DFCS_SCROLLLEFT;
        const UINT down_kind = bar == SB_VERT ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT;
        DrawFrameControl(dc, &up, DFC_SCROLL,
                         up_kind | ((off || (b.disabled & ESB_DISABLE_LTUP)) ? DFCS_INACTIVE : 0) |
                             (pressed_here && track.part == kLineUp ? DFCS_PUSHED : 0));
        DrawFrameControl(dc, &down, DFC_SCROLL,
                         down_kind | ((off || (b.disabled & ESB_DISABLE_RTDN)) ? DFCS_INACTIVE : 0) |
                             (pressed_here && track.part == kLineDown ? DFCS_PUSHED : 0));
        // The pressed stretch runs from the arrow to the thumb, so it shrinks as paging brings the
        // thumb nearer.
        if (pressed_here && (track.part == kPageUp || track.part == kPageDown) && l.thumb_shown) {
            RECT dark = l.whole;
            if (bar == SB_VERT) {
                dark.top = track.part == kPageUp ? l.up.bottom : l.thumb.bottom;
                dark.bottom = track.part == kPageUp ? l.thumb.top : l.down.top;
            } else {
                dark.left = track.part == kPageUp ? l.up.right : l.thumb.right;
                dark.right = track.part == kPageUp ? l.thumb.left : l.down.left;
            }
            FillRect(dc, &dark, GetSysColorBrush(COLOR_BTNSHADOW));
        }
        if (l.thumb_shown && !off) {
            RECT t = l.thumb;
            if (track.hwnd == hwnd && track.bar == bar && track.part == kThumb) {
                // The thumb follows the drag.
                Bar moved = b;
                // The drag position replaces the stored one in a copy only, so the thumb moves
                // even if the program ignores SB_THUMBTRACK.
                moved.pos = b.track;
                t = layout(rects[bar], bar, moved).thumb;
            }
            DrawEdge(dc, &t, EDGE_RAISED, BF_RECT | BF_MIDDLE);
        }
    }
    // Neither strip covers the square where they would meet, so it is filled here, as wide as the
    // vertical bar and as high as the horizontal one.
    if (has[0] && has[1]) {
        RECT corner{rects[1].left, rects[0].top, rects[1].right, rects[0].bottom};
        FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
}

bool has_scroll_bar_strip(DWORD style) { return (style & (WS_VSCROLL | WS_HSCROLL)) != 0; }

// A mouse message about to be dispatched: true when the bars took it (a press on a bar goes to the
// window as WM_NCLBUTTONDOWN, other messages over a bar as their WM_NC* form; a tracked press takes
// every message until its release).
bool scroll_bar_mouse(const MSG& m) {
    if (m.message < WM_MOUSEMOVE || m.message > WM_MBUTTONDBLCLK || !m.hwnd) return false;
    const POINT p = point_of_lparam(m.lParam);
    if (track.hwnd && (!IsWindow(track.hwnd) || GetCapture() != track.hwnd)) end_track(false);  // the capture went
    if (track.hwnd) {
        if (m.hwnd != track.hwnd) return false;
        if (m.message == WM_MOUSEMOVE) {
            // A thumb drag stays active however far the pointer strays sideways; other parts must
            // still be under it.
            const bool over = track.part == kThumb || still_over(p);
            if (track.part == kThumb) {
                Layout l;
                if (geometry_of_bar(track.hwnd, track.bar, &l)) {
                    Bar b = bar_state(track.hwnd, track.bar);
                    const int pos = thumb_pos_at(l, b, track.bar, p);
                    // Moves within the same position are dropped. A new one is stored before the
                    // message goes out, so a handler that asks for SIF_TRACKPOS reads the current
                    // value.
                    if (pos != b.track) {
                        {
                            std::lock_guard<std::mutex> g(bars_lock());
                            bars_of_locked(track.hwnd).bar[track.bar].track = pos;
                        }
                        send_scroll(track.hwnd, track.bar, SB_THUMBTRACK, pos);
                        // Uses the message's handle because the handler may have ended the press
                        // and cleared track.
                        frame_changed(m.hwnd);
                    }
                }
            } else if (over != track.over) {
                track.over = over;
                frame_changed(m.hwnd);
            }
        } else if (m.message == WM_LBUTTONUP) {
            end_track(true);
        }
        return true;
    }
    RECT window, client, r;
    DWORD style;
    // The style test comes first, so windows without bars skip the geometry and its lock.
    if (!has_scroll_bar_strip(GetWindowLongPtr(m.hwnd, GWL_STYLE)) || !window_geometry(m.hwnd, &window, &client, &style))
        return false;
    for (int bar = 0; bar < 2; ++bar) {
        if (!bar_rect(window, client, style, bar, &r) || !PtInRect(&r, p)) continue;
        POINT screen = p;
        ClientToScreen(m.hwnd, &screen);
        // The client and non-client mouse messages run in the same order: WM_LBUTTONDOWN, 0x201,
        // becomes 0xA1, WM_NCLBUTTONDOWN.
        const UINT nc = m.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        // Non-client messages carry screen coordinates, which scroll_bar_press converts back.
        // Sending one instead of tracking here lets the window procedure see the press first.
        SendMessage(m.hwnd, nc, bar == SB_VERT ? HTVSCROLL : HTHSCROLL, MAKELPARAM(screen.x, screen.y));
        return true;
    }
    return false;
}

// DefWindowProc's WM_NCLBUTTONDOWN / WM_NCLBUTTONDBLCLK on a bar: the press is tracked.
void scroll_bar_press(HWND hwnd, WPARAM hit, LPARAM screen) {
    if (hit != HTVSCROLL && hit != HTHSCROLL) return;
    POINT p = point_of_lparam(screen);
    ScreenToClient(hwnd, &p);
    start_track(hwnd, hit == HTVSCROLL ? SB_VERT : SB_HORZ, p);
}

}  // namespace rwd::ui::detail

extern "C" {

int SetScrollInfo(HWND hwnd, int nBar, LPCSCROLLINFO lpsi, BOOL redraw) {
    if (!check_bar(hwnd, nBar)) return 0;
    if (!lpsi || lpsi->cbSize != sizeof(SCROLLINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return bar_state(hwnd, nBar).pos;
    }
    Bar now;
    bool was_scrollable;
    {
        std::lock_guard<std::mutex> g(bars_lock());
        Bar& b = bars_of_locked(hwnd).bar[nBar];
        // Taken before the new values go in, to tell below whether the bar has just gained or lost
        // something to scroll.
        was_scrollable = can_scroll(b);
        if (lpsi->fMask & SIF_RANGE) {
            b.min = lpsi->nMin;
            b.max = lpsi->nMax;
        }
        if (lpsi->fMask & SIF_PAGE) b.page = lpsi->nPage;
        if (lpsi->fMask & SIF_POS) b.pos = lpsi->nPos;
        clamp(b);
        // During a drag of this bar's thumb the drag position belongs to the pointer. Otherwise a
        // handler that sets the position would pull the thumb away.
        if (!(track.hwnd == hwnd && track.bar == nBar && track.part == kThumb)) b.track = b.pos;
        now = b;
    }
    // A change of position alone never shows, hides or enables a bar. The lock is already
    // released, since these calls take it again or send messages.
    if (lpsi->fMask & (SIF_RANGE | SIF_PAGE)) {
        const bool scrollable = can_scroll(now);
        if (lpsi->fMask & SIF_DISABLENOSCROLL) {
            show_bar(hwnd, nBar, true);
            // A bar that was and stays scrollable keeps the arrow state the program gave it; only
            // a change, or having nothing to scroll, overrides it.
            if (scrollable != was_scrollable || !scrollable) EnableScrollBar(hwnd, static_cast<UINT>(nBar), scrollable ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
        } else {
            // A page covering the range hides the bar: range 0 to 100 with page 200 is clamped to
            // 101, which leaves nothing to scroll.
            show_bar(hwnd, nBar, scrollable);
        }
    }
    if (redraw) frame_changed(hwnd);
    return now.pos;
}

BOOL GetScrollInfo(HWND hwnd, int nBar, LPSCROLLINFO lpsi) {
    if (!check_bar(hwnd, nBar)) return FALSE;
    // A mask that asks for nothing is an error too. For a valid one, only the requested fields are
    // written and the rest keep the caller's values.
    if (!lpsi || lpsi->cbSize != sizeof(SCROLLINFO) || !(lpsi->fMask & SIF_ALL)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Bar b = bar_state(hwnd, nBar);
    if (lpsi->fMask & SIF_RANGE) {
        lpsi->nMin = b.min;
        lpsi->nMax = b.max;
    }
    if (lpsi->fMask & SIF_PAGE) lpsi->nPage = b.page;
    if (lpsi->fMask & SIF_POS) lpsi->nPos = b.pos;
    if (lpsi->fMask & SIF_TRACKPOS) lpsi->nTrackPos = b.track;
    return TRUE;
}

int SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
    // Returns the earlier position, so 0 may mean failure or a real position. The new one is
    // clamped: 500 in a range 0 to 100 is stored as 100.
    if (!check_bar(hWnd, nBar)) return 0;
    const int was = bar_state(hWnd, nBar).pos;
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, nPos, 0};
    SetScrollInfo(hWnd, nBar, &si, bRedraw);
    return was;
}

int GetScrollPos(HWND hWnd, int nBar) {
    if (!check_bar(hWnd, nBar)) return 0;
    return bar_state(hWnd, nBar).pos;
}

BOOL SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw) {
    if (!check_bar(hWnd, nBar)) return FALSE;
    if (nMinPos > nMaxPos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Page and position are kept but clamped to the new range. An empty range such as 0 to 0 is
    // accepted and hides the bar.
    SCROLLINFO si{sizeof si, SIF_RANGE, nMinPos, nMaxPos, 0, 0, 0};
    SetScrollInfo(hWnd, nBar, &si, bRedraw);
    return TRUE;
}

BOOL GetScrollRange(HWND hWnd, int nBar, LPINT lpMinPos, LPINT lpMaxPos) {
    if (!check_bar(hWnd, nBar)) return FALSE;
    if (!lpMinPos || !lpMaxPos) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Bar b = bar_state(hWnd, nBar);
    *lpMinPos = b.min;
    *lpMaxPos = b.max;
    return TRUE;
}

BOOL ShowScrollBar(HWND hWnd, int wBar, BOOL bShow) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (wBar != SB_HORZ && wBar != SB_VERT && wBar != SB_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each test leaves out the one bar not asked for, so SB_BOTH passes both. Range and position
    // survive hiding.
    if (wBar != SB_VERT) show_bar(hWnd, SB_HORZ, bShow != FALSE);
    if (wBar != SB_HORZ) show_bar(hWnd, SB_VERT, bShow != FALSE);
    return TRUE;
}

BOOL EnableScrollBar(HWND hWnd, UINT wSBflags, UINT wArrows) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if ((wSBflags != SB_HORZ && wSBflags != SB_VERT && wSBflags != SB_BOTH) || wArrows > ESB_DISABLE_BOTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(bars_lock());
        Bars& all = bars_of_locked(hWnd);
        for (int bar = 0; bar < 2; ++bar) {
            if (wSBflags != SB_BOTH && static_cast<int>(wSBflags) != bar) continue;
            // Compared before the overwrite, so redrawing and the TRUE result depend on a real
            // change. FALSE therefore also means that the arrows were already in that state.
            changed = changed || all.bar[bar].disabled != wArrows;
            all.bar[bar].disabled = wArrows;
        }
    }
    if (changed) frame_changed(hWnd);
    return changed ? TRUE : FALSE;
}

int ScrollWindowEx(HWND hWnd, int dx, int dy, const RECT* prcScroll, const RECT* prcClip, HRGN hrgnUpdate,
                   LPRECT prcUpdate, UINT flags) {
    RECT client;
    if (!GetClientRect(hWnd, &client)) return ERROR;
    RECT area = prcScroll ? *prcScroll : client, clip = prcClip ? *prcClip : client;
    IntersectRect(&clip, &clip, &client);
    RECT src;
    IntersectRect(&src, &area, &clip);
    // What stays visible: the source moved, within the area and the clip.
    RECT dst = src;
    OffsetRect(&dst, dx, dy);
    RECT kept;
    // Pixels can be reused only where the moved source still lies inside the source. In a client
    // 100 high with dy -10, rows 0 to 90 are kept, copied from 10 to 100, and rows 90 to 100
    // become fresh.
    IntersectRect(&kept, &dst, &src);
    if (!IsRectEmpty(&kept) && (dx || dy)) {
        HDC dc = GetDC(hWnd);
        BitBlt(dc, kept.left, kept.top, kept.right - kept.left, kept.bottom - kept.top, dc, kept.left - dx, kept.top - dy,
               SRCCOPY);
        ReleaseDC(hWnd, dc);
    }
    HRGN fresh = CreateRectRgn(src.left, src.top, src.right, src.bottom);
    HRGN stay = CreateRectRgn(kept.left, kept.top, kept.right, kept.bottom);
    // The uncovered part is the source minus what was kept, so a scroll longer than the area
    // leaves all of it. Without movement the region is emptied and NULLREGION returned.
    const int kind = (dx || dy) ? CombineRgn(fresh, fresh, stay, RGN_DIFF) : (SetRectRgn(fresh, 0, 0, 0, 0), NULLREGION);
    DeleteObject(stay);
    if (flags & SW_SCROLLCHILDREN) {
        for (HWND c = GetWindow(hWnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
            RECT r;
            GetWindowRect(c, &r);
            // Child rectangles come in screen coordinates, but SetWindowPos places a child in its
            // parent's client coordinates.
            MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&r), 2);
            RECT meet;
            // Without a scroll rectangle every child moves; with one, only those that touch it,
            // and those move as a whole. Leaving the z-order alone keeps this walk over the
            // siblings intact.
            if (!prcScroll || IntersectRect(&meet, &r, &area))
                SetWindowPos(c, nullptr, r.left + dx, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (flags & SW_INVALIDATE) InvalidateRgn(hWnd, fresh, (flags & SW_ERASE) ? TRUE : FALSE);
    // The caller's region must already exist, since its contents are replaced. Both outputs are
    // filled whether or not SW_INVALIDATE was given.
    if (hrgnUpdate) CombineRgn(hrgnUpdate, fresh, nullptr, RGN_COPY);
    if (prcUpdate) GetRgnBox(fresh, prcUpdate);
    DeleteObject(fresh);
    return kind;
}

BOOL ScrollWindow(HWND hWnd, int XAmount, int YAmount, const RECT* lpRect, const RECT* lpClipRect) {
    // NULLREGION, when nothing was uncovered, is a success too; only ERROR makes the result FALSE.
    return ScrollWindowEx(hWnd, XAmount, YAmount, lpRect, lpClipRect, nullptr, nullptr, SW_INVALIDATE | SW_ERASE) != ERROR;
}

}  // extern "C"
