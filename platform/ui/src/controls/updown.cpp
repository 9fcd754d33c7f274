// The up-down control: a position in a range, stepped by its two arrows (held: repeating and
// accelerating on the process clock) or the buddy's arrow keys, written into the buddy's text.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/clock.h"
#include "common.h"
#include "ui/controls/updown.h"

namespace rwd::ui::detail {

namespace {

// Keeps the position of an up-down control and turns arrow presses, buddy keys and UDM_ messages
// into changes of it. Mouse presses, timer ticks and keys caught by the buddy's subclass all end
// in step, which reads the buddy's text, asks the parent through UDN_DELTAPOS, then stores the
// position, rewrites the text and sends a scroll message. Those sends run other code that may
// destroy the control, so a window check has to come before members are used again. The hold state
// links press, timer, mouse move and capture loss, and end_hold closes it.
constexpr UINT_PTR kRepeatTimer = 1;
constexpr int kDefaultWidth = 16;

// Names the arrow, not the direction of the number: with UDS_HORZ, up is the right arrow, and in a
// reversed range up lowers the position.
enum class Held { none, up, down };

LRESULT CALLBACK buddy_keys(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

struct UpDown {
    explicit UpDown(HWND h) : hwnd(h) {}
    HWND hwnd;
    // The range may run backwards, and starts so: with min 100 and max 0, up steps toward 0. Code
    // that needs ordered bounds goes through low() and high().
    int min = 100, max = 0, pos = 0;
    HWND buddy = nullptr;
    std::vector<UDACCEL> accel{{0, 1}, {2, 5}, {5, 20}};
    Held held = Held::none;  // the arrow held with the mouse
    bool over = false;       // the pointer is over the held arrow
    ULONGLONG pressed_at = 0;
    // Tick count at the first key-down of a run of auto-repeats; buddy_keys takes the held time
    // from it.
    ULONGLONG key_run_start = 0;

    DWORD style() const { return static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)); }
    int low() const { return std::min(min, max); }
    int high() const { return std::max(min, max); }
    // Takes a long long so that a sum beyond int is limited before it is narrowed.
    int clamp(long long p) const { return static_cast<int>(std::clamp<long long>(p, low(), high())); }

    // The last entry whose time has passed wins, so entries need ascending nSec. With the default
    // table, 3000 ms passes 0 and 2 s but not 5 s, giving 5.
    int increment(ULONGLONG held_ms) const {
        int inc = 1;
        for (const UDACCEL& a : accel)
            if (static_cast<ULONGLONG>(a.nSec) * 1000 <= held_ms) inc = static_cast<int>(a.nInc);
        return inc;
    }

    // The buddy's integer, when it holds one.
    bool read_buddy(int* out) const {
        if (!buddy || !IsWindow(buddy)) return false;
        const std::string t = window_text(buddy);
        long long v = 0;
        bool neg = false, digits = false;
        size_t i = 0;
        while (i < t.size() && t[i] == ' ') ++i;
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
        for (; i < t.size(); ++i) {
            // Commas are skipped wherever they stand, so the separators that format inserts read
            // back: "1,234" gives 1234.
            if (t[i] == ',') continue;
            if (t[i] == ' ') break;
            if (t[i] < '0' || t[i] > '9') return false;
            v = v * 10 + (t[i] - '0');
            // Tested after each digit, so v stays far from long long overflow however long the
            // text is. The limit applies to the magnitude, before the sign.
            if (v > 0x7FFFFFFFLL) return false;
            digits = true;
        }
        // Only spaces may follow the number: "12 " is read, "12 3" is refused.
        for (; i < t.size(); ++i)
            if (t[i] != ' ') return false;
        if (!digits) return false;
        *out = static_cast<int>(neg ? -v : v);
        return true;
    }
    // Picks up what was typed since the last change. The value is not limited to the range here,
    // and unreadable text leaves pos as it was.
    void refresh_from_buddy() {
        int v;
        if ((style() & UDS_SETBUDDYINT) && read_buddy(&v)) pos = v;
    }
    std::string format(int v) const {
        // Widened before negation, because the lowest int has no positive counterpart in int.
        std::string digits = std::to_string(v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v));
        // Works from the right so that positions still to come don't shift: "1234567" becomes
        // "1234,567", then "1,234,567".
        if (!(style() & UDS_NOTHOUSANDS))
            for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
        return v < 0 ? "-" + digits : digits;
    }
    void write_buddy() {
        if ((style() & UDS_SETBUDDYINT) && buddy && IsWindow(buddy)) SetWindowText(buddy, format(pos).c_str());
    }
    // The message has room for only 16 bits of the position: 70000 arrives as 4464. A parent with
    // a larger range has to ask with UDM_GETPOS32.
    void scroll_message(WORD code) {
        HWND parent = GetParent(hwnd);
        if (parent)
            SendMessage(parent, (style() & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL,
                        MAKEWPARAM(code, static_cast<WORD>(static_cast<short>(pos))), reinterpret_cast<LPARAM>(hwnd));
    }

    // One step toward max (up) or min (down), held for held_ms.
    void step(bool up, ULONGLONG held_ms) {
        refresh_from_buddy();
        const int inc = increment(held_ms);
        const int toward_max = max >= min ? 1 : -1;
        NMUPDOWN nm{};
        nm.iPos = pos;
        nm.iDelta = (up ? toward_max : -toward_max) * inc;
        // Kept in a local because the object may be gone once a handler has destroyed the window.
        HWND self = hwnd;
        // A nonzero answer refuses the step. The delta is read from nm only afterwards, so a
        // change the parent makes to iDelta counts.
        if (send_notify(self, &nm.hdr, UDN_DELTAPOS) != 0) return;
        if (!IsWindow(self)) return;
        long long next = static_cast<long long>(pos) + nm.iDelta;
        if (next > high() || next < low()) {
            // Wrapping lands on the opposite end and drops the excess: in 0..100, 98 plus 5 gives
            // 0, not 2.
            if (style() & UDS_WRAP) next = next > high() ? low() : high();
            else next = clamp(next);
        }
        // At an end without wrapping nothing changes, so neither the text nor the parent is
        // touched.
        if (next == pos) return;
        pos = static_cast<int>(next);
        write_buddy();
        if (!IsWindow(self)) return;
        scroll_message(SB_THUMBPOSITION);
    }

    // Which arrow is under a client point.
    Held arrow_at(POINT p) const {
        RECT rc;
        GetClientRect(hwnd, &rc);
        if (!PtInRect(&rc, p)) return Held::none;
        // The split has to match the halves drawn in paint, or a press would act on the other
        // arrow.
        if (style() & UDS_HORZ) return p.x >= rc.right / 2 ? Held::up : Held::down;
        return p.y < rc.bottom / 2 ? Held::up : Held::down;
    }

    void set_buddy(HWND b) {
        // The control's own handle is the subclass id, so removal has to pass the same value, and
        // several controls can subclass one window without clashing.
        if (buddy && IsWindow(buddy)) RemoveWindowSubclass(buddy, buddy_keys, reinterpret_cast<UINT_PTR>(hwnd));
        buddy = b && IsWindow(b) ? b : nullptr;
        if (!buddy) return;
        if (style() & UDS_ARROWKEYS)
            SetWindowSubclass(buddy, buddy_keys, reinterpret_cast<UINT_PTR>(hwnd), reinterpret_cast<DWORD_PTR>(hwnd));
        align();
    }
    void align() {
        const DWORD s = style();
        if (!buddy || !(s & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
        HWND parent = GetParent(hwnd);
        RECT br, mine;
        GetWindowRect(buddy, &br);
        GetWindowRect(hwnd, &mine);
        // MoveWindow takes parent coordinates, so the screen rectangle is converted first. This
        // control's parent serves for both moves, so the buddy has to be its sibling.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&br), 2);
        int w = mine.right - mine.left;
        if (w <= 0) w = kDefaultWidth;
        // The control's width is taken out of the buddy's: a buddy 100 wide at x 10 with a 16 wide
        // control becomes 84 wide, and right alignment puts the control at 94.
        const int bw = std::max(0, static_cast<int>(br.right - br.left) - w);
        const int h = br.bottom - br.top;
        if (s & UDS_ALIGNRIGHT) {
            MoveWindow(buddy, br.left, br.top, bw, h, TRUE);
            MoveWindow(hwnd, br.left + bw, br.top, w, h, TRUE);
        } else {
            MoveWindow(hwnd, br.left, br.top, w, h, TRUE);
            MoveWindow(buddy, br.left + w, br.top, bw, h, TRUE);
        }
    }

    void end_hold() {
        if (held == Held::none) return;
        // Cleared first, so a second call returns at once and the parent gets a single
        // SB_ENDSCROLL for each hold.
        held = Held::none;
        KillTimer(hwnd, kRepeatTimer);
        InvalidateRect(hwnd, nullptr, TRUE);
        scroll_message(SB_ENDSCROLL);
    }

    void paint() {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (!dc) return;
        RECT rc;
        GetClientRect(hwnd, &rc);
        const DWORD s = style();
        const bool horz = (s & UDS_HORZ) != 0;
        RECT up = rc, down = rc;
        if (horz) {
            down.right = rc.right / 2;
            up.left = down.right;
        } else {
            up.bottom = rc.bottom / 2;
            down.top = up.bottom;
        }
        const UINT inactive = (s & WS_DISABLED) ? DFCS_INACTIVE : 0;
        DrawFrameControl(dc, &up, DFC_SCROLL,
                         (horz ? DFCS_SCROLLRIGHT : DFCS_SCROLLUP) | inactive |
                             (held == Held::up && over ? DFCS_PUSHED : 0));
        DrawFrameControl(dc, &down, DFC_SCROLL,
                         (horz ? DFCS_SCROLLLEFT : DFCS_SCROLLDOWN) | inactive |
                             (held == Held::down && over ? DFCS_PUSHED : 0));
        EndPaint(hwnd, &ps);
    }

    // Returns the previous stored position. The buddy's text is rewritten, but the parent gets no
    // notification or scroll message.
    LRESULT set_pos(long long p) {
        const int old = pos;
        pos = clamp(p);
        write_buddy();
        return old;
    }

    LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
};

LRESULT CALLBACK buddy_keys(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    auto updown = reinterpret_cast<HWND>(data);
    // The subclass carries the window handle, not the object, and looks the object up for each
    // message, so a control that has gone leaves the buddy's keys to their default handling.
    UpDown* u = IsWindow(updown) ? control_of<UpDown>(updown) : nullptr;
    if (u) {
        // Without this flag a dialog would use the arrow keys to move between controls.
        if (msg == WM_GETDLGCODE) return DefSubclassProc(h, msg, wp, lp) | DLGC_WANTARROWS;
        if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && (wp == VK_UP || wp == VK_DOWN) && IsWindowEnabled(updown)) {
            if (msg == WM_KEYUP) {
                u->scroll_message(SB_ENDSCROLL);
                return 0;
            }
            const ULONGLONG now = GetTickCount64();
            // Bit 30 is set when the key was already down, so only a fresh press restarts the
            // acceleration time.
            if (!(lp & (1 << 30))) u->key_run_start = now;
            u->step(wp == VK_UP, now - u->key_run_start);
            return 0;
        }
    }
    return DefSubclassProc(h, msg, wp, lp);
}

LRESULT UpDown::handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CREATE: {
            // The buddy is the window just before this one in the sibling order, so it has to
            // exist when the control is created.
            if (style() & UDS_AUTOBUDDY) set_buddy(GetWindow(hwnd, GW_HWNDPREV));
            return 0;
        }
        case WM_DESTROY:
            if (buddy && IsWindow(buddy)) RemoveWindowSubclass(buddy, buddy_keys, reinterpret_cast<UINT_PTR>(hwnd));
            buddy = nullptr;
            return 0;
        case UDM_SETRANGE:
            // The low word is the maximum and the high word the minimum, both signed 16-bit;
            // UDM_SETRANGE32 passes the minimum first.
            max = static_cast<short>(LOWORD(lp));
            min = static_cast<short>(HIWORD(lp));
            pos = clamp(pos);
            return 0;
        case UDM_SETRANGE32:
            min = static_cast<int>(wp);
            max = static_cast<int>(lp);
            pos = clamp(pos);
            return 0;
        case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(max), static_cast<WORD>(min));
        case UDM_GETRANGE32:
            if (auto* lo = reinterpret_cast<int*>(wp)) *lo = min;
            if (auto* hi = reinterpret_cast<int*>(lp)) *hi = max;
            return 0;
        case UDM_SETPOS: return set_pos(static_cast<short>(LOWORD(lp)));
        case UDM_SETPOS32: return set_pos(static_cast<int>(lp));
        case UDM_GETPOS:
        case UDM_GETPOS32: {
            bool error = false;
            // Typed text becomes the stored position even on a query. If it can't be read, the
            // last position is returned with the error flag set.
            if ((style() & UDS_SETBUDDYINT) && buddy) {
                int v;
                if (read_buddy(&v)) pos = v;
                else error = true;
            }
            if (msg == UDM_GETPOS32) {
                if (auto* e = reinterpret_cast<BOOL*>(lp)) *e = error ? TRUE : FALSE;
                return pos;
            }
            return MAKELONG(static_cast<WORD>(pos), error ? 1 : 0);
        }
        case UDM_SETBUDDY: {
            HWND old = buddy;
            set_buddy(reinterpret_cast<HWND>(wp));
            return reinterpret_cast<LRESULT>(old);
        }
        case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(buddy);
        case UDM_SETACCEL: {
            const auto* a = reinterpret_cast<const UDACCEL*>(lp);
            // Refusing a count of 0 keeps the table from ever being empty.
            if (!a || wp == 0 || wp > 1024) return FALSE;
            accel.assign(a, a + wp);
            return TRUE;
        }
        case UDM_GETACCEL: {
            auto* a = reinterpret_cast<UDACCEL*>(lp);
            // Copies no more than the caller has room for but returns the full count, so a call
            // with a null pointer asks for the size.
            if (a) std::copy_n(accel.begin(), std::min<size_t>(wp, accel.size()), a);
            return static_cast<LRESULT>(accel.size());
        }
        case UDM_SETBASE: return wp == 10 ? 10 : 0;
        case UDM_GETBASE: return 10;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const Held a = arrow_at(point_of(lp));
            if (a == Held::none) return 0;
            SetCapture(hwnd);
            held = a;
            over = true;
            pressed_at = GetTickCount64();
            InvalidateRect(hwnd, nullptr, TRUE);
            HWND self = hwnd;
            step(a == Held::up, 0);
            // The first step has already run its handlers, which may have destroyed the window or
            // ended the hold; the timer starts only if neither happened.
            if (IsWindow(self) && held != Held::none) SetTimer(hwnd, kRepeatTimer, UDS_REPEAT_DELAY, nullptr);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (held != Held::none) {
                const bool now_over = arrow_at(point_of(lp)) == held;
                if (now_over != over) {
                    over = now_over;
                    InvalidateRect(hwnd, nullptr, TRUE);
                }
            }
            return 0;
        case WM_TIMER:
            if (wp != kRepeatTimer) return 0;
            if (held == Held::none) {
                KillTimer(hwnd, kRepeatTimer);
                return 0;
            }
            // Setting the same timer id replaces the longer first delay with the repeat interval.
            // It comes before step, which may destroy the window.
            SetTimer(hwnd, kRepeatTimer, UDS_REPEAT_INTERVAL, nullptr);
            // Off the arrow the steps pause but the held time keeps running, so coming back
            // resumes at the speed reached by then.
            if (over) step(held == Held::up, GetTickCount64() - pressed_at);
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == hwnd) ReleaseCapture();  // WM_CAPTURECHANGED ends the hold
            else end_hold();
            return 0;
        case WM_CAPTURECHANGED: end_hold(); return 0;
        case WM_ENABLE:
            if (!wp) {
                // Releasing the capture may already end the hold through WM_CAPTURECHANGED; the
                // call after it covers a hold without capture.
                if (GetCapture() == hwnd) ReleaseCapture();
                end_hold();
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_STYLECHANGED: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        case WM_ERASEBKGND: return erase_with(hwnd, wp, COLOR_BTNFACE);
        case WM_PAINT: paint(); return 0;
        default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

LRESULT CALLBACK updown_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return control_proc<UpDown>(h, msg, wp, lp); }

std::string updown_inspect(HWND h) {
    const UpDown* u = control_of<UpDown>(h);
    if (!u) return {};
    std::string s = "pos=" + std::to_string(u->pos) + " range=" + std::to_string(u->min) + ".." + std::to_string(u->max);
    s += " buddy=" + (u->buddy ? std::to_string(GetDlgCtrlID(u->buddy)) : std::string("none"));
    s += " accel=[";
    for (size_t i = 0; i < u->accel.size(); ++i)
        s += (i ? " " : "") + std::to_string(u->accel[i].nSec) + ":" + std::to_string(u->accel[i].nInc);
    s += "]";
    const DWORD st = u->style();
    const struct {
        DWORD bit;
        const char* word;
    } words[] = {{UDS_WRAP, "wrap"},           {UDS_SETBUDDYINT, "setbuddyint"}, {UDS_ARROWKEYS, "arrowkeys"},
                 {UDS_NOTHOUSANDS, "nothousands"}, {UDS_HORZ, "horz"},            {UDS_ALIGNRIGHT, "alignright"},
                 {UDS_ALIGNLEFT, "alignleft"}};
    for (const auto& w : words)
        if (st & w.bit) s += std::string(" ") + w.word;
    s += u->held == Held::up ? " held=up" : u->held == Held::down ? " held=down" : " held=none";
    return s;
}

}  // namespace rwd::ui::detail
