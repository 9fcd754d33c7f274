// Geometry: rectangles and coordinate mapping, the non-client rule, SetWindowPos and MoveWindow,
// ShowWindow with the minimized and maximized states, EnableWindow, system metrics.
#include "base/sync.h"
#include "internal.h"

using namespace rwd::ui::detail;

namespace {

// Keeps the rectangles, stacking order and show state of windows, and maps points between them.
// SetWindowPos, ShowWindow and EnableWindow go through on_owner to the thread that owns the
// window. set_window_pos is the core there: it lets the window adjust the request, works out the
// client area, stores both rectangles under the system lock, marks what must be redrawn and
// reports the result. show_window and SetWindowPlacement turn their requests into calls of it. The
// system lock is released before a message is sent or another locking function is called, so the
// window is looked up again afterwards. The plain rectangle helpers at the end take no lock.
constexpr UINT kKnownSwp = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE | SWP_FRAMECHANGED |
                           SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_NOCOPYBITS | SWP_NOOWNERZORDER |
                           SWP_NOSENDCHANGING | SWP_DEFERERASE | SWP_ASYNCWINDOWPOS;

// The metrics of a classic desktop of 1024 x 768, or of the live display's screen.
int metric(int index) {
    // Two switches split the work: fixed sizes return from the first, and only the
    // screen-dependent ones break out to ask screen_size(). So frame_width and
    // iconic_place_locked, which ask for fixed sizes while the system lock is held, don't reach
    // screen_size().
    switch (index) {
        case SM_CXSCREEN: case SM_CYSCREEN: case SM_CXFULLSCREEN: case SM_CYFULLSCREEN: case SM_CXMAXTRACK:
        case SM_CYMAXTRACK: case SM_CXMAXIMIZED: case SM_CYMAXIMIZED: break;  // the screen's, below
        case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CYVSCROLL: case SM_CXHSCROLL: return 16;
        case SM_CYVTHUMB: case SM_CXHTHUMB: return 16;
        case SM_CYCAPTION: return 19;
        case SM_CXBORDER: case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
        case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
        case SM_CYMENU: return 19;
        case SM_CXMIN: case SM_CXMINTRACK: return 112;
        case SM_CYMIN: case SM_CYMINTRACK: return 27;
        case SM_CXSIZE: case SM_CYSIZE: return 18;
        case SM_CXFRAME: case SM_CYFRAME: return 4;
        case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return 4;
        case SM_CXEDGE: case SM_CYEDGE: return 2;
        case SM_CXSMICON: case SM_CYSMICON: return 16;
        case SM_CYSMCAPTION: return 15;
        case SM_CXMINIMIZED: return 160;
        case SM_CYMINIMIZED: return 24;
        // An index the table doesn't know answers 0 and sets no error.
        default: return 0;
    }
    const SIZE screen = screen_size();
    switch (index) {
        case SM_CXSCREEN: case SM_CXFULLSCREEN: return screen.cx;
        case SM_CYSCREEN: return screen.cy;
        // The screen height less one caption of 19: a screen 768 high gives 749.
        case SM_CYFULLSCREEN: return screen.cy - 19;
        case SM_CXMAXTRACK: return screen.cx + 12;
        case SM_CYMAXTRACK: return screen.cy + 12;
        // A frame of 4 on either side lies outside the screen, so 1024 gives 1032. This agrees
        // with minmax_info for a window with a sizing frame.
        case SM_CXMAXIMIZED: return screen.cx + 2 * 4;
        default: return screen.cy + 2 * 4;  // SM_CYMAXIMIZED
    }
}

// The widest matching border wins and widths are not added up. WS_CAPTION contains both WS_BORDER
// and WS_DLGFRAME, so a captioned window without a sizing frame gets 3, not 1 or 4.
int frame_width(DWORD style, DWORD exstyle) {
    if (style & WS_THICKFRAME) return metric(SM_CXFRAME);
    if ((style & WS_DLGFRAME) || (exstyle & WS_EX_DLGMODALFRAME)) return metric(SM_CXDLGFRAME);
    if (style & WS_BORDER) return metric(SM_CXBORDER);
    return 0;
}

// Moves w within its parent's child list, whose front is the top of the stack. The caller holds
// the system lock. The desktop has no parent and is left alone.
void reorder_locked(Window* w, HWND after) {
    Window* parent = w->parent;
    if (!parent) return;
    auto& list = parent->children;
    const bool top_level = parent == &sys().desktop;
    // The topmost bit is changed before the position is chosen, because first_plain reads it to
    // decide whether w goes above or below the topmost group.
    if (after == HWND_TOPMOST && top_level) w->exstyle |= WS_EX_TOPMOST;
    if (after == HWND_NOTOPMOST && top_level) w->exstyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    Window* sibling = nullptr;
    if (after != HWND_TOP && after != HWND_BOTTOM && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
        // This must be settled before w is taken out of the list. If w were its own sibling, the
        // search after the erase would find the end and the + 1 would step past it.
        sibling = find_locked(after);
        if (!sibling || sibling->parent != parent || sibling == w) return;  // not a sibling: no change
    }
    std::erase(list, w);
    auto first_plain = [&] {
        auto it = list.begin();
        // An ordinary top-level window may rise only to just below the topmost ones. With T1, T2,
        // A, B and B sent to HWND_TOP, the list becomes T1, T2, B, A. A topmost window or a child
        // goes to the very front.
        if (top_level && !(w->exstyle & WS_EX_TOPMOST)) {
            while (it != list.end() && ((*it)->exstyle & WS_EX_TOPMOST)) ++it;
        }
        return it;
    };
    if (sibling) {
        // "After" a sibling means directly beneath it, hence one place further from the front.
        list.insert(std::find(list.begin(), list.end(), sibling) + 1, w);
    } else if (after == HWND_BOTTOM) {
        list.push_back(w);
    } else {
        list.insert(first_plain(), w);
    }
}

// Invalidates (to be erased) the part of `area` (in the parent's client coordinates of w) that w
// covers, in w's client area and in its visible children's, down the tree.
void invalidate_under_locked(Window* w, const Region& area) {
    // The region is copied because each window narrows it for itself, while the caller goes on to
    // use the same area for the next sibling.
    Region part = area;
    part.clip(w->rect);
    if (part.empty()) return;
    // Moves from the parent's client coordinates into w's own. With w at (10,10)-(110,110), its
    // client area starting at (14,33) and an area of (0,0)-(50,50), the clip gives (10,10)-(50,50)
    // and the offset (-4,-23)-(36,17).
    part.offset(-w->client.left, -w->client.top);
    // Cuts off what fell on the frame and caption; the example above ends as (0,0)-(36,17).
    part.clip(client_size_rect(w));
    if (part.empty()) return;
    for (const RECT& r : part.rects()) invalidate_locked(w, &r, true);
    for (Window* c : w->children) {
        // A hidden child is skipped together with its whole subtree. A visible one receives the
        // narrowed part, already in the coordinates its rect is kept in.
        if (c->style & WS_VISIBLE) invalidate_under_locked(c, part);
    }
}

// What a child window's move, resize or hiding uncovers (`uncovered`, in its parent's client
// coordinates) is drawn again by whatever lies under it: the parent and every visible sibling there,
// with their children. The window itself is not among them: where it stays visible it is drawn whole.
void invalidate_uncovered_locked(Window* w, const Region& uncovered) {
    // The parent is used without a check. set_window_pos calls this only for a window whose parent
    // is not the desktop, and the desktop itself was turned away earlier.
    Window* parent = w->parent;
    for (const RECT& r : uncovered.rects()) invalidate_locked(parent, &r, true);
    for (Window* sibling : parent->children) {
        if (sibling != w && (sibling->style & WS_VISIBLE)) invalidate_under_locked(sibling, uncovered);
    }
}

// Reports existence separately from ownership, since "not mine" alone would not tell on_owner
// whether to hand the call to another thread or to fail.
bool mine_locked(HWND hwnd, bool* exists) {
    Window* w = find_locked(hwnd);
    *exists = w != nullptr;
    return w && w->tid == GetCurrentThreadId();
}

// Carries fn out on the owning thread of hwnd: directly when that is the calling thread, else through
// that thread; FALSE with ERROR_INVALID_WINDOW_HANDLE when the window or its thread is gone.
BOOL on_owner(HWND hwnd, const std::function<BOOL()>& fn) {
    // Both answers are taken under the lock, but fn runs after its release: the functions passed
    // in lock the same std::mutex themselves and would deadlock otherwise.
    bool exists, mine;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        mine = mine_locked(hwnd, &exists);
    }
    if (!exists) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (mine) return fn();
    bool ok = false;
    // The window can still go away between the lookup and the hand-over. ok tells that case apart
    // from an fn that ran and returned FALSE.
    const LRESULT r = run_on_owner(hwnd, [&] { return static_cast<LRESULT>(fn()); }, &ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return static_cast<BOOL>(r);
}

// Where a window goes when it is minimised: a top-level window is arranged along the bottom of the
// screen from the left, in the first free place of the minimised size (there is no task bar to hide it
// in, so a person can still see it, click it and restore it); a child at the bottom left of its
// parent's client area.
RECT iconic_place_locked(Window* w) {
    const int cx = metric(SM_CXMINIMIZED), cy = metric(SM_CYMINIMIZED);
    Window* parent = w->parent;
    // A child's place is measured in its parent's client area, which is the coordinate system
    // w->rect uses.
    const RECT area = parent == &sys().desktop ? parent->rect : client_size_rect(parent);
    // Tries places from the left, one minimised width apart. On a 1024 x 768 screen the first is
    // (0,744)-(160,768) and the next starts at x = 160.
    for (int x = area.left;; x += cx) {
        const RECT at{x, area.bottom - cy, x + cx, area.bottom};
        bool taken = false;
        // w is left out because show_window has already set its WS_MINIMIZE, and its old rectangle
        // must not block a place. Only an exact match counts as taken, so a minimised window that
        // was moved elsewhere frees its place.
        for (Window* o : parent->children)
            taken = taken || (o != w && (o->style & WS_MINIMIZE) && o->state == Window::State::alive && EqualRect(&o->rect, &at));
        // The second test ends the loop when no further place fits. With a width of 1024 that is
        // at x = 800, since 800 + 320 > 1024, so the sixth place is returned even if it is taken.
        if (!taken || x + 2 * cx > area.right) return at;
    }
}

// Runs on the owning thread. The result is whether the window's own WS_VISIBLE bit was set
// beforehand, not whether the call succeeded.
BOOL show_window(HWND hWnd, int nCmdShow) {
    Queue& q = *current_queue();
    bool was, top, can_activate, minimized, maximized;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        // The state is copied out here because messages are sent below, and those cannot go out
        // with the lock held.
        was = (w->style & WS_VISIBLE) != 0;
        top = !(w->style & WS_CHILD);
        // Child, disabled and WS_EX_NOACTIVATE windows are still shown when asked; they are only
        // left out of the activation at the end.
        can_activate = top && !(w->style & WS_DISABLED) && !(w->exstyle & WS_EX_NOACTIVATE);
        minimized = (w->style & WS_MINIMIZE) != 0;
        maximized = (w->style & WS_MAXIMIZE) != 0;
    }
    // Separates the geometry change from the question of activation, so the many commands reduce
    // to four shapes and one flag. keep means that the rectangles stay as they are.
    enum class Shape { keep, restore, maximize, minimize } shape = Shape::keep;
    bool activate = false;
    switch (nCmdShow) {
        case SW_HIDE:
            // Hiding a hidden window sends no messages.
            if (!was) return FALSE;
            send_local(hWnd, WM_SHOWWINDOW, FALSE, 0);
            set_window_pos(hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE, false);
            // Comes after the hide, so the window is no longer marked visible when leave_window
            // runs.
            leave_window(q, hWnd, true);
            return TRUE;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT: shape = Shape::restore; activate = true; break;
        case SW_SHOW: activate = true; break;
        case SW_SHOWNA: break;
        case SW_SHOWNOACTIVATE: shape = Shape::restore; break;
        case SW_SHOWMAXIMIZED: shape = Shape::maximize; activate = true; break;
        case SW_SHOWMINIMIZED: shape = Shape::minimize; activate = true; break;
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE: shape = Shape::minimize; break;
        // SetWindowPlacement looks for exactly this error to recognise a bad command, because the
        // return value can't express it.
        default: SetLastError(ERROR_INVALID_SHOWWIN_COMMAND); return FALSE;
    }
    // Asking for the state the window is already in becomes keep. This prevents a second maximise
    // from changing the rectangle, and lets a plain SW_SHOWNORMAL leave a normal window where it
    // stands.
    if (shape == Shape::restore && !minimized && !maximized) shape = Shape::keep;
    if (shape == Shape::maximize && maximized) shape = Shape::keep;
    if (shape == Shape::minimize && minimized) shape = Shape::keep;
    MINMAXINFO limits{};
    // minmax_info sends a message and takes the lock itself, so it has to be asked before the
    // locked block that uses its answer.
    if (shape == Shape::maximize && top) minmax_info(hWnd, &limits);
    if (!was) send_local(hWnd, WM_SHOWWINDOW, TRUE, 0);
    const UINT flags = SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOZORDER;
    if (shape == Shape::keep) {
        // A visible window with an unchanged shape needs no positioning; only the activation below
        // may still apply.
        if (!was) set_window_pos(hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOMOVE | SWP_NOSIZE, false);
    } else {
        RECT r;
        {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            Window* w = find_locked(hWnd);
            // The messages sent above ran the window's own code, which may have destroyed it.
            if (!w) return was;
            const DWORD states = WS_MINIMIZE | WS_MAXIMIZE;
            if (shape == Shape::restore) {
                // Clears both states at once, so a restore goes straight to the normal rectangle.
                w->style &= ~states;
                r = w->normal;
            } else {
                // The normal rectangle is saved only when leaving the normal state. A window at
                // (100,100)-(300,200) that is minimised and then maximised keeps that rectangle,
                // and a later restore returns there rather than to the minimised place.
                if (!minimized && !maximized) w->normal = w->rect;
                // The old state goes before the new one is set, so the two bits are not set
                // together.
                w->style &= ~states;
                if (shape == Shape::maximize) {
                    w->style |= WS_MAXIMIZE;
                    if (w->parent == &s.desktop) {
                        // What the window's WM_GETMINMAXINFO answered (asked before the lock).
                        r = RECT{limits.ptMaxPosition.x, limits.ptMaxPosition.y, limits.ptMaxPosition.x + limits.ptMaxSize.x,
                                 limits.ptMaxPosition.y + limits.ptMaxSize.y};
                    } else {
                        // A maximised child fills its parent's client area with its frame pushed
                        // outside. A frame of 4 in a client area of 400 x 300 gives
                        // (-4,-4)-(404,304).
                        const RECT area = client_size_rect(w->parent);
                        const int f = frame_width(w->style, w->exstyle);
                        r = RECT{area.left - f, area.top - f, area.right + f, area.bottom + f};
                    }
                } else {
                    w->style |= WS_MINIMIZE;
                    r = iconic_place_locked(w);
                }
            }
        }
        // Passing true for state_changed makes the client area be worked out again and the change
        // be reported as a client resize, even if the sizes happen to agree. Activation is
        // suppressed here because the next step decides it.
        set_window_pos(hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, flags | SWP_FRAMECHANGED, true);
    }
    if (activate && can_activate) set_active(q, hWnd);
    // Only SW_MINIMIZE does this; the other two minimising commands without activation leave focus
    // and activation untouched.
    if (nCmdShow == SW_MINIMIZE) leave_window(q, hWnd, true);
    return was;
}

// Returns whether the window was disabled before, so FALSE is also the ordinary answer for a
// window that was enabled.
BOOL enable_window(HWND hWnd, BOOL bEnable) {
    Queue& q = *current_queue();
    bool was_disabled;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        was_disabled = (w->style & WS_DISABLED) != 0;
        // True when the window is already in the wanted state: enabling an enabled one compares
        // false with false. It then returns without WM_ENABLE.
        if (was_disabled == !bEnable) return was_disabled;
        if (bEnable) {
            w->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            w->style |= WS_DISABLED;
        }
    }
    if (!bEnable) {
        bool lose = false;
        {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            Window* w = find_locked(hWnd);
            Window* f = find_locked(q.focus);
            // Focus on a descendant counts too, since disabling a parent would otherwise leave a
            // control inside it with the keyboard.
            lose = w && f && (f == w || is_descendant_locked(w, f));
        }
        // Called after the lock is released and after WS_DISABLED is set, but before WM_ENABLE, so
        // the window hears of the new state once its focus is gone.
        if (lose) set_focus(q, nullptr);
    }
    send_local(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return was_disabled;
}

}  // namespace

namespace rwd::ui::detail {

// Fills in defaults and then lets the window change them through WM_GETMINMAXINFO. The message is
// sent without the lock, so the caller must not hold it, and the caller gets whatever the window
// left in the structure.
void minmax_info(HWND hwnd, MINMAXINFO* info) {
    DWORD style = 0, exstyle = 0;
    RECT screen{0, 0, metric(SM_CXSCREEN), metric(SM_CYSCREEN)};
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        if (Window* w = find_locked(hwnd)) {
            style = w->style;
            exstyle = w->exstyle;
        }
        screen = s.desktop.rect;
    }
    // A window maximised covers the screen with its frame just outside it.
    const int f = frame_width(style, exstyle);
    *info = MINMAXINFO{};
    // With a sizing frame on a 1024 x 768 screen, f is 4: the size becomes 1032 x 776 and the
    // position (-4,-4).
    info->ptMaxSize = POINT{screen.right - screen.left + 2 * f, screen.bottom - screen.top + 2 * f};
    info->ptMaxPosition = POINT{screen.left - f, screen.top - f};
    info->ptMinTrackSize = POINT{metric(SM_CXMINTRACK), metric(SM_CYMINTRACK)};
    // The largest tracking size is kept at least as big as the maximised size, so a wide frame
    // can't make the defaults contradict each other.
    info->ptMaxTrackSize = POINT{std::max<LONG>(metric(SM_CXMAXTRACK), info->ptMaxSize.x),
                                 std::max<LONG>(metric(SM_CYMAXTRACK), info->ptMaxSize.y)};
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(info));
}

// Gives the thickness of the non-client area per side from the styles alone. A sizing frame with a
// caption gives 4 left, right and bottom and 23 on top; a menu raises the top to 42.
void nonclient_insets(DWORD style, DWORD exstyle, bool menu, RECT* in) {
    const int f = frame_width(style, exstyle);
    *in = RECT{f, f, f, f};
    // WS_CAPTION is two bits, so both must be compared. A plain non-zero test would give a caption
    // to a window that has only a border.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        in->top += (exstyle & WS_EX_TOOLWINDOW) ? metric(SM_CYSMCAPTION) : metric(SM_CYCAPTION);
    }
    if (menu) in->top += metric(SM_CYMENU);
    int edge = 0;
    // The two edge styles add up: both together give 3 on each side, inside the frame.
    if (exstyle & WS_EX_CLIENTEDGE) edge += metric(SM_CXEDGE);
    if (exstyle & WS_EX_STATICEDGE) edge += metric(SM_CXBORDER);
    in->left += edge;
    in->top += edge;
    in->right += edge;
    in->bottom += edge;
}

// Must run on the window's thread without the system lock, because it sends messages directly. x
// and y are in the parent's client coordinates. state_changed says that the minimised or maximised
// state changed with this call.
BOOL set_window_pos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags, bool state_changed) {
    if (flags & ~kKnownSwp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WINDOWPOS wp{hwnd, after, x, y, cx, cy, flags};
    RECT old_rect, old_client;
    bool was_visible, top_level;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hwnd);
        if (!w) return FALSE;
        if (w == &s.desktop) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // The old geometry is the reference for everything below: unchanged parts, the moved and
        // sized tests, and the area uncovered.
        old_rect = w->rect;
        old_client = w->client;
        was_visible = visible_locked(w);
        top_level = w->parent == &s.desktop;
    }
    // Puts the old position or size in place of values the flags declare unused, and raises
    // negative sizes to 0. It reads wp.flags, not the argument, so flags edited by the window
    // count as well.
    auto settle = [&] {
        if (wp.flags & SWP_NOMOVE) {
            wp.x = old_rect.left;
            wp.y = old_rect.top;
        }
        if (wp.flags & SWP_NOSIZE) {
            wp.cx = old_rect.right - old_rect.left;
            wp.cy = old_rect.bottom - old_rect.top;
        }
        wp.cx = std::max(wp.cx, 0);
        wp.cy = std::max(wp.cy, 0);
    };
    settle();
    if (!(wp.flags & SWP_NOSENDCHANGING)) {
        send_local(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
        // The window may have altered the position, the size or the flags in wp, so the same rules
        // are applied once more.
        settle();
    }
    const RECT nr{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    const bool sized = nr.right - nr.left != old_rect.right - old_rect.left ||
                       nr.bottom - nr.top != old_rect.bottom - old_rect.top;
    const bool moved = nr.left != old_rect.left || nr.top != old_rect.top;
    RECT nc;
    // The client area is asked for only when the frame or size may differ. A pure move keeps its
    // shape.
    if (sized || (wp.flags & SWP_FRAMECHANGED) || state_changed) {
        nc = nr;
        // nc goes in as the new window rectangle and comes back as the client rectangle, both in
        // the parent's client coordinates.
        send_local(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&nc));
        // An answer turned inside out, as with a window smaller than its own frame, is reduced to
        // an empty client area.
        nc.right = std::max(nc.right, nc.left);
        nc.bottom = std::max(nc.bottom, nc.top);
    } else {
        nc = old_client;
        // Shifts the old client area by the distance moved: from (10,10) to (30,15) adds 20 and 5.
        OffsetRect(&nc, nr.left - old_rect.left, nr.top - old_rect.top);
    }
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // The messages above may have destroyed the window, so the earlier pointer is not kept
        // across them.
        Window* w = window_locked(hwnd);
        if (!w) return FALSE;
        w->rect = nr;
        w->client = nc;
        if (!(wp.flags & SWP_NOZORDER)) reorder_locked(w, wp.hwndInsertAfter);
        if (wp.flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        if (wp.flags & SWP_HIDEWINDOW) w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        const bool now_visible = visible_locked(w);
        // A window that has just disappeared must not keep paint requests; its whole tree is
        // cleared.
        if (!now_visible && was_visible) validate_tree_locked(w);
        if (!(wp.flags & SWP_NOREDRAW)) {
            if (now_visible && (!was_visible || sized || moved || (wp.flags & SWP_FRAMECHANGED))) {
                invalidate_tree_locked(w, true);
            }
            // Only for children: the parent and siblings share the area the child gave up.
            // Top-level windows are left out of this step.
            if (was_visible && (moved || sized || !now_visible) && w->parent != &s.desktop) {
                Region uncovered(old_rect);
                // Moving a child from (0,0)-(100,100) to (50,0)-(150,100) leaves (0,0)-(50,100) to
                // be redrawn. A hidden child uncovers its whole old rectangle.
                if (now_visible) uncovered.subtract(nr);
                invalidate_uncovered_locked(w, uncovered);
            }
        }
        const bool client_sized = nc.right - nc.left != old_client.right - old_client.left ||
                                  nc.bottom - nc.top != old_client.bottom - old_client.top;
        // These two flags tell the receiver of WM_WINDOWPOSCHANGED what did not change. A change
        // of state withholds the first, so that minimising, maximising and restoring count as a
        // resize.
        if (!client_sized && !state_changed) wp.flags |= SWP_NOCLIENTSIZE;
        if (nc.left == old_client.left && nc.top == old_client.top) wp.flags |= SWP_NOCLIENTMOVE;
    }
    send_local(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    // IsWindowVisible and IsWindowEnabled take the lock themselves, so this test stands outside
    // the locked block, and it sees the state left by the message just handled.
    if (!(flags & SWP_NOACTIVATE) && top_level && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        set_active(*current_queue(), hwnd);
    }
    frame_changed(hwnd);
    return TRUE;
}

}  // namespace rwd::ui::detail

extern "C" {

// w->rect is relative to the parent's client area, so the parent's client origin is added to reach
// the screen. The desktop has no parent and its rectangle is returned as stored.
BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    *lpRect = w->rect;
    if (w->parent) {
        const POINT o = client_origin_locked(w->parent);
        OffsetRect(lpRect, o.x, o.y);
    }
    return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    *lpRect = client_size_rect(w);
    return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    // The origin and the window are read under one lock, so a move on another thread can't slip in
    // between.
    const POINT o = client_origin_locked(w);
    lpPoint->x += o.x;
    lpPoint->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    if (!lpPoint) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    const POINT o = client_origin_locked(w);
    lpPoint->x -= o.x;
    lpPoint->y -= o.y;
    return TRUE;
}

// A null window on either side stands for the screen, with origin (0,0). A missing window returns
// 0 before the points are touched.
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    POINT from{0, 0}, to{0, 0};
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        if (hWndFrom) {
            Window* w = window_locked(hWndFrom);
            if (!w) return 0;
            from = client_origin_locked(w);
        }
        if (hWndTo) {
            Window* w = window_locked(hWndTo);
            if (!w) return 0;
            to = client_origin_locked(w);
        }
    }
    if (cPoints && !lpPoints) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // One shift serves for every point. From an origin of (100,50) to one of (30,20) it is
    // (70,30).
    const LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    // 0 is also a valid result when both origins agree. Clearing the error lets a caller tell that
    // from a failure.
    SetLastError(ERROR_SUCCESS);
    // The shift is packed as two signed 16-bit halves, x in the low word: -5 becomes 0xFFFB there.
    // The points themselves were moved by the full values.
    return MAKELONG(static_cast<WORD>(static_cast<SHORT>(dx)), static_cast<WORD>(static_cast<SHORT>(dy)));
}

// Turns a wanted client rectangle into the window rectangle around it. For a client area of
// (0,0)-(200,100) with a sizing frame, caption and no menu it yields (-4,-23)-(204,104).
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL bMenu, DWORD dwExStyle) {
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT in;
    nonclient_insets(dwStyle, dwExStyle, bMenu != FALSE, &in);
    lpRect->left -= in.left;
    lpRect->top -= in.top;
    lpRect->right += in.right;
    lpRect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) { return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0); }

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    // The arguments are captured by value, so the lambda carries its own copies when the owning
    // thread runs it.
    return on_owner(hWnd, [=] { return set_window_pos(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags, false); });
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    // SWP_NOZORDER matters here: the null handle equals HWND_TOP and would otherwise raise the
    // window.
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : static_cast<UINT>(SWP_NOREDRAW)));
}

// SWP_NOACTIVATE is not passed, so a visible, enabled top-level window also becomes active.
BOOL BringWindowToTop(HWND hWnd) { return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

int GetSystemMetrics(int nIndex) { return metric(nIndex); }

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    return on_owner(hWnd, [=] { return show_window(hWnd, nCmdShow); });
}

BOOL IsWindowVisible(HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = find_locked(hWnd);
    return w && visible_locked(w);
}

BOOL IsIconic(HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = find_locked(hWnd);
    return w && (w->style & WS_MINIMIZE);
}

BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl) {
    // A wrong length means the caller's structure has another layout, so it is refused before a
    // field is written.
    if (!lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    const bool minimized = (w->style & WS_MINIMIZE) != 0;
    const bool maximized = (w->style & WS_MAXIMIZE) != 0;
    lpwndpl->flags = 0;
    // Minimised is tested first and hidden windows are not told apart: one in the normal state
    // also reports SW_SHOWNORMAL.
    lpwndpl->showCmd = minimized ? SW_SHOWMINIMIZED : maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    lpwndpl->ptMinPosition = POINT{-1, -1};
    lpwndpl->ptMaxPosition = POINT{-1, -1};
    // While minimised or maximised, w->rect holds that temporary place, so the saved rectangle is
    // reported instead.
    lpwndpl->rcNormalPosition = minimized || maximized ? w->normal : w->rect;
    return TRUE;
}

BOOL SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl) {
    constexpr UINT kFlags = WPF_SETMINPOSITION | WPF_RESTORETOMAXIMIZED | WPF_ASYNCWINDOWPLACEMENT;
    if (!lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT) || (lpwndpl->flags & ~kFlags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT& r = lpwndpl->rcNormalPosition;
    bool restored;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        restored = !(w->style & (WS_MINIMIZE | WS_MAXIMIZE));
        // A minimised or maximised window doesn't move now; the rectangle is only remembered for
        // its next restore.
        if (!restored) w->normal = r;
    }
    // A window in the normal state is moved at once through the usual path. Doing it before
    // ShowWindow means that a maximise there saves the new rectangle as the normal one.
    if (restored && !SetWindowPos(hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                  SWP_NOZORDER | SWP_NOACTIVATE)) {
        return FALSE;
    }
    // ShowWindow returns the former visibility, so success is judged by the error code. It is
    // cleared first to keep an older error from being mistaken for this one.
    SetLastError(ERROR_SUCCESS);
    ShowWindow(hWnd, static_cast<int>(lpwndpl->showCmd));
    return GetLastError() != ERROR_INVALID_SHOWWIN_COMMAND;
}

BOOL IsZoomed(HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = find_locked(hWnd);
    return w && (w->style & WS_MAXIMIZE);
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    return on_owner(hWnd, [=] { return enable_window(hWnd, bEnable); });
}

BOOL IsWindowEnabled(HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = find_locked(hWnd);
    return w && !(w->style & WS_DISABLED);
}

// ---- Rectangles ----

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (!lprc) return FALSE;
    *lprc = RECT{xLeft, yTop, xRight, yBottom};
    return TRUE;
}

// Passes a null pointer on to SetRect, which answers FALSE.
BOOL SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
    if (!lprcDst || !lprcSrc) return FALSE;
    *lprcDst = *lprcSrc;
    return TRUE;
}

// Each side moves by the full amount, so the width grows by 2 * dx: (10,10)-(20,20) inflated by 2
// becomes (8,8)-(22,22). Negative values shrink it and may leave it inverted.
BOOL InflateRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left -= dx;
    lprc->top -= dy;
    lprc->right += dx;
    lprc->bottom += dy;
    return TRUE;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left += dx;
    lprc->top += dy;
    lprc->right += dx;
    lprc->bottom += dy;
    return TRUE;
}

// A null pointer, a zero side and an inverted rectangle are all reported as empty.
BOOL IsRectEmpty(const RECT* lprc) { return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top; }

BOOL IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b) return FALSE;
    // Computed in a local first, so the destination may be one of the sources. Rectangles that
    // only touch, such as (0,0)-(10,10) and (10,0)-(20,10), give zero width and count as not
    // meeting.
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    if (IsRectEmpty(&r)) {
        SetRectEmpty(lprcDst);
        return FALSE;
    }
    *lprcDst = r;
    return TRUE;
}

BOOL UnionRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b) return FALSE;
    // An empty rectangle contributes nothing. Without these cases, joining (0,0)-(0,0) with
    // (50,50)-(60,60) would stretch the result back to the origin.
    if (IsRectEmpty(a)) {
        if (IsRectEmpty(b)) {
            SetRectEmpty(lprcDst);
            return FALSE;
        }
        *lprcDst = *b;
        return TRUE;
    }
    if (IsRectEmpty(b)) {
        *lprcDst = *a;
        return TRUE;
    }
    *lprcDst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    return TRUE;
}

BOOL EqualRect(const RECT* a, const RECT* b) {
    // A null on either side answers FALSE, even when both are null.
    return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* lprc, POINT pt) {
    // Left and top belong to the rectangle, right and bottom do not, so a point on the border
    // between two adjoining rectangles lies in just one.
    return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

}  // extern "C"
