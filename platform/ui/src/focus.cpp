// Activation, focus, capture, the keyboard state and simulated input.
#include "base/sync.h"
#include "internal.h"

using namespace rwd::ui::detail;

namespace rwd::ui::detail {

// Keeps the active, focus and capture windows of a thread's queue, follows the pointer for leave
// tracking, and turns simulated keys, clicks and wheel turns into queued messages. The functions
// that move this state share a pattern: change the fields under System::lock, release it, send
// messages, then lock again and look the windows up afresh, because a handler may have moved or
// destroyed them. set_focus activates the window's root through set_active, which in turn clears a
// focus left under another root. The injectors hold System::lock and take the queue's own lock
// inside it, so that order must be kept.
HWND pointer_over_locked(System& s, HWND over) {
    s.pointer_over = over;
    // Tracking ends with one leave: the slot is emptied here and the handle returned, so the
    // caller must post WM_MOUSELEAVE once the lock is released. pointer_over is updated even with
    // nothing tracked, because TrackMouseEvent compares against it.
    if (!s.leave_track || s.leave_track == over) return nullptr;
    HWND left = s.leave_track;
    s.leave_track = nullptr;
    return left;
}

void pointer_left_clients() {
    HWND left;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        left = pointer_over_locked(s, nullptr);
    }
    if (left) PostMessage(left, WM_MOUSELEAVE, 0, 0);
}

// Returns the previously active window. Null can mean either a refusal or that nothing was active,
// which is why SetActiveWindow clears the last error first.
HWND set_active(Queue& q, HWND hwnd) {
    HWND target = nullptr, old;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // A null hwnd skips the checks and leaves target null, which deactivates the queue's
        // active window.
        if (hwnd) {
            Window* w = window_locked(hwnd);
            if (!w) return nullptr;
            if (w == &s.desktop || w->tid != q.tid) {
                SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
                return nullptr;
            }
            // Activation belongs to top-level windows: passing a button activates the root window
            // that holds it.
            target = root_locked(w)->hwnd;
        }
        old = q.active;
        if (target == old) return old;
    }
    // q.active still names the old window while it handles this message; the field changes in the
    // next locked block.
    if (old && IsWindow(old)) {
        send_local(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old) ? 1 : 0), reinterpret_cast<LPARAM>(target));
    }
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // The WA_INACTIVE handler may have destroyed the target, so it is looked up again. If it
        // is gone, the queue is left with no active window.
        Window* t = find_locked(target);
        q.active = t && t->state == Window::State::alive ? target : nullptr;
        target = q.active;
    }
    if (target) {
        send_local(target, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(target) ? 1 : 0), reinterpret_cast<LPARAM>(old));
    }
    // A focus left in the window that lost activation goes.
    bool lose = false;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // Both fields are read again after the WM_ACTIVATE handlers. With the focus on an edit in
        // A and B now active, the edit's root is A, not B, so the focus is dropped.
        Window* f = find_locked(q.focus);
        Window* a = find_locked(q.active);
        lose = f && (!a || root_locked(f) != a);
    }
    // The null path of set_focus does not call set_active, so the two functions cannot recurse
    // into each other without end.
    if (lose) set_focus(q, nullptr);
    // The caption colours follow activation.
    if (old && IsWindow(old)) frame_changed(old);
    if (target) frame_changed(target);
    return old;
}

// Returns the focus window from before the call, or null when there was none or the request was
// refused.
HWND set_focus(Queue& q, HWND hwnd) {
    HWND prev;
    if (!hwnd) {
        {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            prev = q.focus;
            // The field is cleared before WM_KILLFOCUS is sent, so a handler asking for the focus
            // gets null.
            q.focus = nullptr;
        }
        if (prev && IsWindow(prev)) send_local(prev, WM_KILLFOCUS, 0, 0);
        if (prev) notify_focus(prev, nullptr);
        return prev;
    }
    HWND root, active;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hwnd);
        if (!w) return nullptr;
        if (w == &s.desktop || w->tid != q.tid) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return nullptr;
        }
        // A child of a disabled or minimised window cannot take the focus: the focus and the
        // activation stay where they are (a modal box over a disabled owner keeps the keyboard).
        for (const Window* p = w->parent; p && p != &s.desktop; p = p->parent) {
            // The walk starts at the parent, so hwnd's own disabled style does not stop it. No
            // error code is set on this refusal.
            if (p->style & (WS_DISABLED | WS_MINIMIZE)) return nullptr;
        }
        prev = q.focus;
        if (prev == hwnd) return prev;
        root = root_locked(w)->hwnd;
        active = q.active;
    }
    // Activation comes before the focus moves. Going from a child of A to a child of B, set_active
    // normally clears the focus in A first; old below is then null, while prev still holds the
    // original window for the return value.
    if (root != active) set_active(q, root);
    HWND old;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        // Handlers run by set_active may have destroyed hwnd.
        if (!w || w->state != Window::State::alive) return prev;
        old = q.focus;
        // A WM_ACTIVATE handler may have focused hwnd itself; that nested call has already sent
        // the messages, so they are not sent twice.
        if (old == hwnd) return prev;
        q.focus = hwnd;
    }
    if (old && IsWindow(old)) send_local(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    bool still;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // The WM_KILLFOCUS handler may have moved the focus on or destroyed hwnd. WM_SETFOCUS then
        // must not go out, or a window without the focus would believe it has it.
        still = q.focus == hwnd && find_locked(hwnd);
    }
    if (still) send_local(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    notify_focus(old, still ? hwnd : nullptr);
    return prev;
}

// Takes focus, capture and activation away from hwnd, then picks a successor. It has to run while
// hwnd can still be looked up; otherwise it returns without doing anything.
void leave_window(Queue& q, HWND hwnd, bool hiding) {
    bool lose_focus = false, lose_capture = false, was_active = false;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w) return;
        Window* f = find_locked(q.focus);
        // A focus or capture held by a descendant goes too, since it leaves along with hwnd.
        lose_focus = f && (f == w || is_descendant_locked(w, f));
        Window* c = find_locked(q.capture);
        lose_capture = c && (c == w || is_descendant_locked(w, c));
        was_active = q.active == hwnd;
    }
    if (lose_focus) set_focus(q, nullptr);
    // ReleaseCapture acts on the calling thread's queue, so this matches q only when called on q's
    // own thread.
    if (lose_capture) ReleaseCapture();
    if (!was_active) return;
    HWND next = nullptr;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        auto usable = [&](const Window* o) {
            return o && o != w && o->state == Window::State::alive && o->tid == q.tid && (o->style & WS_VISIBLE) &&
                   !(o->style & WS_DISABLED) && !(o->exstyle & WS_EX_NOACTIVATE);
        };
        // The owner comes first, so closing a dialog goes back to its owner. An owner that is
        // still disabled is passed over, so it must be enabled before this runs to get the
        // activation.
        if (w && usable(w->owner)) {
            next = w->owner->hwnd;
        } else {
            for (Window* o : s.desktop.children) {
                if (usable(o)) {
                    next = o->hwnd;
                    break;
                }
            }
        }
    }
    (void)hiding;
    // With no usable window, next is null and the queue ends up with no active window.
    set_active(q, next);
}

}  // namespace rwd::ui::detail

extern "C" {

HWND GetActiveWindow() {
    Queue* q = current_queue_if_any();
    if (!q) return nullptr;
    std::lock_guard<std::mutex> g(sys().lock);
    return q->active;
}

HWND SetActiveWindow(HWND hWnd) {
    Queue& q = *current_queue();
    // Cleared so that a null result with ERROR_SUCCESS can be told from a failure.
    SetLastError(ERROR_SUCCESS);
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return set_active(q, hWnd);
}

HWND GetFocus() {
    Queue* q = current_queue_if_any();
    if (!q) return nullptr;
    std::lock_guard<std::mutex> g(sys().lock);
    return q->focus;
}

HWND SetFocus(HWND hWnd) {
    Queue& q = *current_queue();
    SetLastError(ERROR_SUCCESS);
    return set_focus(q, hWnd);
}

HWND GetCapture() {
    Queue* q = current_queue_if_any();
    if (!q) return nullptr;
    std::lock_guard<std::mutex> g(sys().lock);
    return q->capture;
}

HWND SetCapture(HWND hWnd) {
    Queue& q = *current_queue();
    HWND old;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return nullptr;
        if (w == &s.desktop || w->tid != q.tid) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return nullptr;
        }
        old = q.capture;
        q.capture = hWnd;
    }
    // The previous holder is told after q.capture has changed. Capturing the same window again
    // sends nothing.
    if (old && old != hWnd && IsWindow(old)) send_local(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

// One window in the whole system can be tracked for leaving at a time. Hover tracking is not
// supported.
BOOL TrackMouseEvent(LPTRACKMOUSEEVENT t) {
    if (!t || t->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    System& s = sys();
    if (t->dwFlags & TME_QUERY) {
        std::lock_guard<std::mutex> g(s.lock);
        t->dwFlags = s.leave_track ? TME_LEAVE : 0;
        t->hwndTrack = s.leave_track;
        t->dwHoverTime = 0;
        return TRUE;
    }
    // TME_LEAVE is required even when cancelling; TME_CANCEL alone or TME_HOVER gives
    // ERROR_INVALID_FLAGS.
    if ((t->dwFlags & ~static_cast<DWORD>(TME_LEAVE | TME_CANCEL)) || !(t->dwFlags & TME_LEAVE)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return FALSE;
    }
    HWND before = nullptr, now = nullptr;  // the windows that get WM_MOUSELEAVE
    {
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(t->hwndTrack);
        if (!w || w == &s.desktop) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (t->dwFlags & TME_CANCEL) {
            // Cancelling for a window that is not the tracked one changes nothing and still
            // succeeds.
            if (s.leave_track == t->hwndTrack) s.leave_track = nullptr;
            return TRUE;
        }
        if (s.leave_track != t->hwndTrack) before = s.leave_track;
        s.leave_track = t->hwndTrack;
        if (s.pointer_over != t->hwndTrack) {  // not over it now: it has left already
            now = t->hwndTrack;
            // This keeps the rule that leave_track is either null or equal to pointer_over, so a
            // later move off the window is sure to be noticed.
            s.leave_track = nullptr;
        }
    }
    if (before) PostMessage(before, WM_MOUSELEAVE, 0, 0);
    if (now) PostMessage(now, WM_MOUSELEAVE, 0, 0);
    return TRUE;
}

BOOL ReleaseCapture() {
    Queue& q = *current_queue();
    HWND old;
    {
        std::lock_guard<std::mutex> g(sys().lock);
        // Cleared before the message goes out, so the handler already sees no capture.
        old = q.capture;
        q.capture = nullptr;
    }
    if (old && IsWindow(old)) send_local(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

SHORT GetKeyState(int nVirtKey) {
    Queue& q = *current_queue();
    std::lock_guard<std::mutex> g(q.m);
    const BYTE b = q.keys[nVirtKey & 0xFF];
    // A stored 0x81 (down, toggled on) becomes 0x8001, a negative SHORT, so callers can test for
    // down with a sign check.
    return static_cast<SHORT>(((b & 0x80) ? 0x8000 : 0) | (b & 0x01));
}

SHORT GetAsyncKeyState(int vKey) {
    std::lock_guard<std::mutex> g(sys().lock);
    // Reads the state the injectors write at once, not the queue's own table that GetKeyState
    // uses. The toggle bit is left out of the result.
    return static_cast<SHORT>((sys().async_keys[vKey & 0xFF] & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(PBYTE lpKeyState) {
    if (!lpKeyState) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Queue& q = *current_queue();
    std::lock_guard<std::mutex> g(q.m);
    // Copies the whole table, so the caller's buffer must be at least as large as q.keys.
    std::copy(std::begin(q.keys), std::end(q.keys), lpKeyState);
    return TRUE;
}

UINT GetDoubleClickTime() { return 500; }

BOOL GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(sys().lock);
    *lpPoint = sys().cursor;
    return TRUE;
}

}  // extern "C"

namespace rwd::ui {

namespace {

// Under the system lock: queues an input message for q.
bool queue_input_locked(Queue& q, const QueuedMessage& m, DWORD kind) {
    // A copy of the shared pointer keeps the waker alive after q.m is released, so the wake can
    // happen outside that lock.
    std::shared_ptr<rwd::base::Waker> waiter;
    {
        std::lock_guard<std::mutex> g(q.m);
        if (!q.alive) return false;
        q.input.push_back(m);
        // The counters split q.input by kind and must stay in step with it. Wheel messages are
        // counted as button input.
        if (kind == QS_KEY) ++q.key_input;
        else if (kind == QS_MOUSEMOVE) ++q.move_input;
        else ++q.button_input;
        q.change |= kind;
        ++q.seq;
        waiter = q.waiting;
    }
    wake_queue(q, waiter);
    return true;
}

}  // namespace

bool inject_key(DWORD thread_id, UINT vk, bool down) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.queues.find(thread_id);
    // Codes 1 to 0xFE are accepted, which also keeps the async_keys index in range.
    if (it == s.queues.end() || vk == 0 || vk > 0xFE) return false;
    Queue& q = *it->second;
    // The key's state follows the keyboard even when no window takes the key: an Alt released while
    // one page closes and the next is not yet up must not stay down for the next page's keys.
    BYTE& state = s.async_keys[vk];
    const bool was_down = (state & 0x80) != 0;
    // Bit 7 is down and bit 0 toggles on each fresh press. From 0, a press gives 0x81, a repeat
    // keeps 0x81, release gives 0x01, and the next press gives 0x80.
    state = static_cast<BYTE>(down ? (0x80 | ((was_down ? state : state ^ 1) & 1)) : (state & 1));
    Window* w = find_locked(q.focus ? q.focus : q.active);
    // False means no message was queued; the key state above has changed all the same.
    if (!w || w->state != Window::State::alive || !enabled_chain_locked(w)) return false;
    const bool alt = (s.async_keys[VK_MENU] & 0x80) != 0;
    const bool ctrl = (s.async_keys[VK_CONTROL] & 0x80) != 0;
    // Ctrl with Alt counts as ordinary typing. The VK_MENU test is needed on release: async_keys
    // already shows Alt up by then, yet the message must still be WM_SYSKEYUP.
    const bool system = (alt && !ctrl) || vk == VK_F10 || (vk == VK_MENU && !ctrl);
    const UINT msg = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // Repeat count 1, then bit 29 for Alt held, bit 30 for previously down and bit 31 for release.
    // A first press gives 1, a repeat 0x40000001, and a release without Alt 0xC0000001.
    DWORD lp = 1;
    if (alt) lp |= 1u << 29;
    if (was_down || !down) lp |= 1u << 30;
    if (!down) lp |= 1u << 31;
    QueuedMessage m;
    m.msg = MSG{w->hwnd, msg, vk, static_cast<LPARAM>(static_cast<LONG>(lp)), GetTickCount(), s.cursor};
    m.vk = static_cast<BYTE>(vk);
    m.down = down;
    return queue_input_locked(q, m, QS_KEY);
}

namespace {

// Under the system lock: the MK_* bits of the simulated devices' buttons and keys now.
WPARAM mouse_key_state_locked(const System& s) {
    WPARAM mk = 0;
    if (s.async_keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
    if (s.async_keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
    if (s.async_keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
    if (s.async_keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
    if (s.async_keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
    return mk;
}

// Under the system lock: inject_mouse's work. *left: the window whose leave tracking ends.
bool inject_mouse_locked(System& s, HWND hwnd, UINT message, POINT point, HWND* left) {
    Window* w = find_locked(hwnd);
    if (!w || w == &s.desktop || w->state != Window::State::alive) return false;
    Queue& q = *w->queue;
    const POINT origin = client_origin_locked(w);
    const POINT screen{point.x + origin.x, point.y + origin.y};
    // The pointer is over hwnd (when the point lies in its client area), whoever gets the message.
    const RECT own = client_size_rect(w);
    *left = pointer_over_locked(s, PtInRect(&own, point) ? hwnd : nullptr);
    Window* target = w;
    POINT local = point;
    // Capture redirects the message and skips the visible and enabled checks. With w's client
    // origin at (10,10), the captor's at (50,50) and point (5,5), screen is (15,15) and local is
    // (-35,-35).
    if (Window* c = find_locked(q.capture)) {
        target = c;
        const POINT co = client_origin_locked(c);
        local = POINT{screen.x - co.x, screen.y - co.y};
    } else if (!visible_locked(w) || !enabled_chain_locked(w)) {
        // The pointer position and *left have been updated by now, so the caller must post the
        // leave even when this returns false.
        return false;
    }
    // A second button-down soon after the first, near it, on the same window of a class with
    // CS_DBLCLKS is a double click (the driver's input and the live display's alike).
    static struct {
        // One record serves all queues; the system lock held by the caller guards it.
        HWND hwnd = nullptr;
        UINT message = 0;
        DWORD time = 0;
        POINT at{};
    } last;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
        const DWORD now = GetTickCount();
        const bool near = std::abs(screen.x - last.at.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                          std::abs(screen.y - last.at.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        // The unsigned subtraction stays correct when the tick count wraps. Window, button and
        // time must all match, not just the position.
        if (last.hwnd == target->hwnd && last.message == message && now - last.time <= GetDoubleClickTime() && near &&
            target->cls && (target->cls->style & CS_DBLCLKS)) {
            // The double-click code lies the same distance above the down code for all three
            // buttons, so one offset serves them.
            message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
            // Forgetting the pair makes a third quick press a plain button-down that starts a new
            // pair.
            last.hwnd = nullptr;
        } else {
            last = {target->hwnd, message, now, screen};
        }
    }
    BYTE vk = 0;
    bool down = false;
    switch (message) {
        case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: vk = VK_LBUTTON; down = true; break;
        case WM_LBUTTONUP: vk = VK_LBUTTON; break;
        case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: vk = VK_RBUTTON; down = true; break;
        case WM_RBUTTONUP: vk = VK_RBUTTON; break;
        case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: vk = VK_MBUTTON; down = true; break;
        case WM_MBUTTONUP: vk = VK_MBUTTON; break;
        default: break;
    }
    if (vk) s.async_keys[vk] = down ? 0x80 : 0;
    // Read after the button's state is stored, so a button-down carries its own MK_ bit and a
    // button-up does not.
    const WPARAM mk = mouse_key_state_locked(s);
    s.cursor = screen;
    QueuedMessage m;
    m.msg = MSG{target->hwnd, message, mk, MAKELPARAM(local.x, local.y), GetTickCount(), screen};
    RECT bar;
    // Applies to left and right buttons with no capture set; moves and the middle button stay
    // client messages. The ranges run in parallel, so WM_RBUTTONUP becomes WM_NCRBUTTONUP.
    if (!q.capture && message != WM_MOUSEMOVE && message < WM_MBUTTONDOWN && bar_rect_locked(target, &bar) &&
        PtInRect(&bar, screen)) {
        // A button on the menu bar is a non-client message (hit code, screen point).
        m.msg.message = message - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN;
        m.msg.wParam = HTMENU;
        m.msg.lParam = MAKELPARAM(screen.x, screen.y);
    }
    m.vk = vk;
    m.down = down;
    return queue_input_locked(*target->queue, m, message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON);
}

}  // namespace

bool inject_wheel(DWORD thread_id, int delta, POINT screen) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.queues.find(thread_id);
    if (it == s.queues.end() || delta == 0) return false;
    Queue& q = *it->second;
    // The wheel goes to the focus window, or the active one without a focus, not to the window
    // under the pointer.
    Window* w = find_locked(q.focus ? q.focus : q.active);
    if (!w || w->state != Window::State::alive || !enabled_chain_locked(w)) return false;
    const WORD mk = static_cast<WORD>(mouse_key_state_locked(s));
    s.cursor = screen;
    QueuedMessage m;
    // The delta is kept as 16 bits in the high word: -120 is stored as 0xFF88. The point is in
    // screen coordinates, unlike that of client button messages.
    m.msg = MSG{w->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(mk, static_cast<WORD>(static_cast<short>(delta))),
                MAKELPARAM(screen.x, screen.y), GetTickCount(), screen};
    return queue_input_locked(q, m, QS_MOUSEBUTTON);
}

bool inject_mouse(HWND hwnd, UINT message, POINT point) {
    // The range ends before WM_MOUSEWHEEL, which needs a delta and goes through inject_wheel.
    if (message < WM_MOUSEMOVE || message > WM_MBUTTONDBLCLK) return false;
    System& s = sys();
    HWND left = nullptr;
    bool queued;
    {
        std::lock_guard<std::mutex> g(s.lock);
        queued = inject_mouse_locked(s, hwnd, message, point, &left);
    }
    // Posted even when nothing was queued, because the tracking slot has already been emptied.
    if (left) PostMessage(left, WM_MOUSELEAVE, 0, 0);
    return queued;
}

}  // namespace rwd::ui
