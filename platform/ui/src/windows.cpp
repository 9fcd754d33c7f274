// Windows: creation and destruction, longs, properties, text, the tree, enumeration and search.
#include <cstring>

#include "base/sync.h"
#include "base/text_case.h"
#include "gdi_internal.h"

using namespace rwd::ui::detail;

namespace rwd::ui::detail {
// Keeps the process's windows in one table under a single lock and offers the calls that create,
// destroy, query, link and search them. Creation registers a window first and then sends its
// start-up messages; destruction marks it, sends the closing messages and then takes it out of the
// table, the tree and its queue. Messages and callbacks run with the table lock released, so code
// that sends one looks its window up again by handle before using it. Changes that other code may
// have kept a copy of are announced through window_state_changed, which control_state relies on.
std::shared_ptr<WindowClass> find_class_locked(LPCSTR name, HINSTANCE instance);

// Pulls everything still queued for w out of its thread's queue. The caller holds the system lock
// and the queue's own lock is taken inside it, so the order is system first, queue second. Removed
// messages and sends are only handed over in out; remove_window finishes them once the system lock
// is released.
void discard_window_queue_locked(Window* w, Discarded& out) {
    Queue& q = *w->queue;
    std::lock_guard<std::mutex> g(q.m);
    auto take = [&](std::deque<QueuedMessage>& list) {
        for (auto it = list.begin(); it != list.end();) {
            if (it->msg.hwnd == w->hwnd) {
                out.messages.push_back(*it);
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    };
    take(q.posted);
    take(q.input);
    // The counters are rebuilt from what is left rather than adjusted per removed message.
    // Whatever is neither a key message nor WM_MOUSEMOVE counts as button input.
    q.key_input = q.move_input = q.button_input = 0;
    for (const QueuedMessage& m : q.input) {
        const UINT msg = m.msg.message;
        if (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ++q.key_input;
        else if (msg == WM_MOUSEMOVE) ++q.move_input;
        else ++q.button_input;
    }
    for (auto it = q.sent.begin(); it != q.sent.end();) {
        if ((*it)->hwnd == w->hwnd) {
            out.sends.push_back(*it);
            it = q.sent.erase(it);
        } else {
            ++it;
        }
    }
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == w->hwnd; });
    // The flag says this window holds one unit of the queue's paint count; clearing it with the
    // decrement keeps the unit from being given back twice.
    if (w->paint_counted) {
        --q.paint_count;
        w->paint_counted = false;
    }
}

}  // namespace rwd::ui::detail

namespace {

// All bits are set, so the mask in set_style drops nothing.
constexpr DWORD kKnownStyleBits = 0xFFFFFFFF;

// Sets the parent pointer and the place among the siblings together; the two must agree, since
// GetWindow finds a window by searching its parent's list. The caller holds the system lock.
void link_locked(Window* w, Window* parent) {
    w->parent = parent;
    if (parent != &sys().desktop) {
        parent->children.push_back(w);  // a new child goes to the bottom
        return;
    }
    auto& list = parent->children;
    auto pos = list.begin();
    // The desktop's list is kept with topmost windows in front. With topmost T1 and T2 above A, a
    // new plain window B gives T1, T2, B, A, while a new topmost window goes before T1.
    if (!(w->exstyle & WS_EX_TOPMOST)) {
        while (pos != list.end() && ((*pos)->exstyle & WS_EX_TOPMOST)) ++pos;
    }
    list.insert(pos, w);
}

// Removes the window (already sent WM_NCDESTROY) from everything.
void remove_window(HWND hwnd) {
    // Declared outside the locked block because finish() is called on it after the lock is
    // released.
    Discarded d;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w || w == &s.desktop) return;
        // Children made during the destruction's messages go with it (without messages).
        std::vector<Window*> stack(w->children.begin(), w->children.end());
        // Gathers the window and its whole subtree with an explicit stack; w comes first and the
        // order of the rest does not matter here.
        std::vector<Window*> all{w};
        while (!stack.empty()) {
            Window* c = stack.back();
            stack.pop_back();
            all.push_back(c);
            stack.insert(stack.end(), c->children.begin(), c->children.end());
        }
        // Only the root of the subtree is unlinked, as the parents of the others are going away
        // too.
        if (w->parent) std::erase(w->parent->children, w);
        for (Window* x : all) {
            discard_window_queue_locked(x, d);
            Queue& q = *x->queue;
            if (q.focus == x->hwnd) q.focus = nullptr;
            if (q.active == x->hwnd) q.active = nullptr;
            if (q.capture == x->hwnd) q.capture = nullptr;
            // The state must be set on the whole subtree before the owner pass below, which
            // recognises lost owners by it.
            x->state = Window::State::gone;
            if (x->cls) --x->cls->windows;
        }
        // Owner links are plain pointers, so they are cleared while the windows they point to
        // still exist, before the table entries are erased.
        for (auto& [h, o] : s.windows) {
            if (o->owner && o->owner->state == Window::State::gone) o->owner = nullptr;
        }
        for (Window* x : all) {
            if (x != w) forget_window_dcs(x->hwnd);
        }
        // The handles are copied first because erasing an entry may free its Window, and the
        // pointers in all must not be read after that.
        std::vector<HWND> handles;
        for (Window* x : all) handles.push_back(x->hwnd);
        for (HWND h : handles) s.windows.erase(h);
        ++s.generation;
        window_state_changed();
    }
    forget_window_dcs(hwnd);
    d.finish();
    display_window_changed(hwnd);
}

// WM_DESTROY down the tree, WM_NCDESTROY back up, then the window is gone.
void destroy_tree(HWND hwnd) {
    send_local(hwnd, WM_DESTROY, 0, 0);
    // The child list is scanned afresh after each child, because the handlers run unlocked and may
    // add or remove windows. For a parent P with one child C the order is P WM_DESTROY, C
    // WM_DESTROY, C WM_NCDESTROY, C removed, P WM_NCDESTROY, P removed.
    for (;;) {
        HWND child = nullptr;
        {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            Window* w = find_locked(hwnd);
            // A handler may already have removed the window; then there is nothing left to send or
            // unlink.
            if (!w) return;
            for (Window* c : w->children) {
                if (c->state == Window::State::alive) {
                    // Marked under the lock, so a DestroyWindow call for this child from a handler
                    // returns at once instead of starting a second teardown.
                    c->state = Window::State::destroying;
                    child = c->hwnd;
                    break;
                }
            }
        }
        if (!child) break;
        destroy_tree(child);
    }
    send_local(hwnd, WM_NCDESTROY, 0, 0);
    remove_window(hwnd);
}

bool owned_by_me(Window* w) { return w->tid == GetCurrentThreadId(); }

// Changes the style or the extended style in two locked steps with WM_STYLECHANGING sent between
// them. The handler gets a pointer to ss and may alter styleNew; the altered value is what gets
// stored. Returns the value read before the first message, or 0 if the window is gone by the
// second step.
LONG_PTR set_style(HWND hwnd, int which, DWORD value) {
    DWORD old;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hwnd);
        if (!w) return 0;
        old = which == GWL_STYLE ? w->style : w->exstyle;
    }
    STYLESTRUCT ss{old, value & kKnownStyleBits};
    SendMessage(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(&ss));
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hwnd);
        if (!w) return 0;
        if (which == GWL_STYLE) {
            w->style = ss.styleNew;
            window_state_changed();
        } else {
            w->exstyle = ss.styleNew;
        }
    }
    SendMessage(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(&ss));
    return static_cast<LONG_PTR>(old);
}

// Turns a property name into the atom that keys Window::props. An integer name already is the
// atom. With add false a name nobody registered is only looked up, so reading a property creates
// no atom, and the callers treat 0 as not found.
ATOM prop_atom(LPCSTR name, bool add) {
    if (!name) return 0;
    if (is_int_name(name)) return static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    return add ? add_atom(name) : find_atom(name);
}

// A null class matches any window, an integer name is compared with the class atom, and a string
// is compared without regard to case. A window without a class matches only the null filter.
bool class_matches(const Window* w, LPCSTR cls) {
    if (!cls) return true;
    if (!w->cls) return false;
    if (is_int_name(cls)) return w->cls->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(cls));
    return rwd::equal_no_case(w->cls->name, cls);
}

// Calls fn for each window of the list that still exists when its turn comes.
BOOL enumerate(const std::vector<HWND>& list, WNDENUMPROC fn, LPARAM lp, bool* stopped) {
    *stopped = false;
    // The list is a snapshot and no lock is held during fn, so the callback may call any window
    // function, which would otherwise block on the same mutex. Windows created meanwhile are not
    // visited.
    for (HWND h : list) {
        if (!IsWindow(h)) continue;
        if (!fn(h, lp)) {
            *stopped = true;
            return FALSE;
        }
    }
    return TRUE;
}

// Lists each window before its own descendants, siblings from top to bottom. A gone window is
// skipped with its subtree, while one still being destroyed is listed. The caller holds the system
// lock.
void collect_descendants_locked(const Window* w, std::vector<HWND>& out) {
    for (const Window* c : w->children) {
        if (c->state == Window::State::gone) continue;
        out.push_back(c->hwnd);
        collect_descendants_locked(c, out);
    }
}

}  // namespace

extern "C" {

// Registers the window hidden, then sends WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE and
// WM_MOVE, tells the parent, and shows it last. Any of these handlers may destroy the window,
// hence the repeated lookups by handle. The result is null if the window did not survive.
HWND CreateWindowEx(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X, int Y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    // The window is bound to the calling thread's queue, and the thread id stored from it decides
    // later who may destroy or reparent it.
    const std::shared_ptr<Queue>& q = current_queue();
    HWND hwnd;
    const bool child = (dwStyle & WS_CHILD) != 0;
    UINT_PTR id = 0;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        std::shared_ptr<WindowClass> cls = find_class_locked(lpClassName, hInstance);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        Window* parent = &s.desktop;
        Window* owner = nullptr;
        // hWndParent has two meanings: for a child it is the parent and is required, for other
        // windows it is the owner. An owner is raised to its top-level window, so naming a button
        // makes the button's top-level window the owner.
        if (child) {
            if (!hWndParent) {
                SetLastError(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            parent = window_locked(hWndParent);
            if (!parent) return nullptr;
        } else if (hWndParent) {
            Window* o = window_locked(hWndParent);
            if (!o) return nullptr;
            if (o != &s.desktop) owner = root_locked(o);
        }
        // Parent and owner must be alive and belong to the calling thread; the desktop is exempt
        // from both tests.
        for (Window* rel : {parent, owner}) {
            if (!rel || rel == &s.desktop) continue;
            if (rel->state != Window::State::alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (rel->tid != q->tid) {
                SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
                return nullptr;
            }
        }
        // A style with neither WS_CHILD nor WS_POPUP gets a caption even if the caller did not ask
        // for one.
        if (!child && !(dwStyle & WS_POPUP)) dwStyle |= WS_CAPTION | WS_CLIPSIBLINGS;  // overlapped windows
        const bool overlapped = !child && !(dwStyle & WS_POPUP);
        if (X == CW_USEDEFAULT) {
            // An overlapped window that names no place gets the next of the cascading default
            // places (down and right by a caption and a frame, eight deep, then from the top again);
            // other windows (0, 0).
            X = Y = 0;
            if (overlapped) {
                const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME) + 3;
                // With a step of 30 the places run 30, 60 and so on to 240, and the ninth window
                // is back at 30.
                X = Y = step * (1 + static_cast<int>(s.default_places++ % 8));
            }
        }
        // A default width decides both dimensions, and the given height is ignored. On a 1920 by
        // 1080 screen an overlapped window gets 1440 by 810, other windows 0 by 0.
        if (nWidth == CW_USEDEFAULT) {
            if (overlapped) {
                nWidth = GetSystemMetrics(SM_CXSCREEN) * 3 / 4;
                nHeight = GetSystemMetrics(SM_CYSCREEN) * 3 / 4;
            } else {
                nWidth = nHeight = 0;
            }
        }
        nWidth = std::max(nWidth, 0);
        nHeight = std::max(nHeight, 0);

        auto w = std::make_shared<Window>();
        // The counter only moves forward here, so a new window does not take over the handle of
        // one just destroyed.
        s.next_handle += 4;
        w->hwnd = reinterpret_cast<HWND>(s.next_handle);
        w->cls = cls;
        w->tid = q->tid;
        w->queue = q;
        w->owner = owner;
        // The window starts hidden whatever the caller asked; ShowWindow at the end makes it
        // visible once the creation messages have been handled.
        w->style = dwStyle & ~static_cast<DWORD>(WS_VISIBLE);
        w->exstyle = dwExStyle;
        // hMenu carries the control id of a child and a real menu otherwise.
        if (child) {
            id = reinterpret_cast<UINT_PTR>(hMenu);
            w->id = id;
        } else {
            w->menu = hMenu;
        }
        w->instance = hInstance;
        w->proc = cls->proc;
        // The extra bytes start as zeros; non-negative indexes of GetWindowLongPtr and
        // SetWindowLongPtr address them.
        w->extra.assign(static_cast<size_t>(cls->wnd_extra), 0);
        w->rect = RECT{X, Y, X + nWidth, Y + nHeight};
        // Until WM_NCCALCSIZE is answered the client area equals the whole window.
        w->client = w->rect;
        w->normal = w->rect;
        hwnd = w->hwnd;
        // Balanced by the decrement in remove_window.
        ++cls->windows;
        if (child) w->ui_state = parent->ui_state;
        link_locked(w.get(), parent);
        // The table takes over the shared pointer. The raw pointer linked into the parent just
        // above stays valid, as moving the pointer does not move the Window.
        s.windows.emplace(hwnd, std::move(w));
    }

    // Handlers see the position, size and style as settled above, not as passed in, and with
    // WS_VISIBLE still set although the window itself has it off.
    CREATESTRUCT cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X, static_cast<LONG>(dwStyle),
                    lpWindowName, lpClassName, dwExStyle};
    notify_creation(hwnd);
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_CANCELLED);
        return nullptr;
    }
    // Cleared so that a nonzero error after a refused WM_NCCREATE can be taken as the reason for
    // the refusal.
    SetLastError(ERROR_SUCCESS);
    if (!send_local(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        // A procedure that refuses its window may say why (a control refusing a style it does not build).
        const DWORD why = GetLastError();
        // A window refused here gets WM_NCDESTROY without WM_DESTROY and is removed directly,
        // since it never received WM_CREATE.
        send_local(hwnd, WM_NCDESTROY, 0, 0);
        remove_window(hwnd);
        SetLastError(why ? why : ERROR_CANCELLED);
        return nullptr;
    }
    RECT r;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w) return nullptr;
        r = w->rect;
    }
    // The handler works on a copy of the rectangle, because the lock cannot be held while it runs.
    // It turns the window rectangle into the client rectangle in place.
    send_local(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&r));
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w) return nullptr;
        // Keeps the client area from having a negative size: a handler that leaves left at 10 and
        // right at 4 yields right 10, a width of 0.
        r.right = std::max(r.right, r.left);
        r.bottom = std::max(r.bottom, r.top);
        w->client = r;
    }
    if (send_local(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        // Unlike the refusal above this goes through DestroyWindow, so the handler also gets
        // WM_DESTROY. The test covers a handler that destroyed the window itself.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        SetLastError(ERROR_CANCELLED);
        return nullptr;
    }
    RECT client;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        // A handler that called DestroyWindow during WM_CREATE counts as a cancelled creation,
        // even if the entry is still in the table.
        if (!w || w->state != Window::State::alive) {
            SetLastError(ERROR_CANCELLED);
            return nullptr;
        }
        client = w->client;
    }
    // Sent for hidden windows too. WM_SIZE carries the client size and WM_MOVE the client origin,
    // not those of the outer window.
    send_local(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right - client.left, client.bottom - client.top));
    send_local(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    if (child && !(dwExStyle & WS_EX_NOPARENTNOTIFY)) {
        send_local(hWndParent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, id), reinterpret_cast<LPARAM>(hwnd));
    }
    if (dwStyle & WS_VISIBLE) {
        int cmd = SW_SHOW;
        // If both bits are given, WS_MINIMIZE wins because it is tested last.
        if (dwStyle & WS_MAXIMIZE) cmd = SW_SHOWMAXIMIZED;
        if (dwStyle & WS_MINIMIZE) cmd = SW_SHOWMINIMIZED;
        if (cmd != SW_SHOW) {
            System& s = sys();
            std::lock_guard<std::mutex> g(s.lock);
            // The state bits come off before ShowWindow, which is given the matching command
            // instead.
            if (Window* w = find_locked(hwnd)) w->style &= ~static_cast<DWORD>(WS_MAXIMIZE | WS_MINIMIZE);
        }
        ShowWindow(hwnd, cmd);
    }
    // The size, move, notify and show handlers may also have destroyed the window, so a handle is
    // returned only if it still exists.
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_CANCELLED);
        return nullptr;
    }
    return hwnd;
}

HWND CreateWindow(LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth, int nHeight,
                  HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    return CreateWindowEx(0, lpClassName, lpWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent, hMenu, hInstance,
                          lpParam);
}

// Takes down a window, the windows it owns and its children. The window is marked first, then its
// owned windows go, then it is hidden, the parent is told, and destroy_tree sends the closing
// messages. Only the thread that created the window may do this.
BOOL DestroyWindow(HWND hWnd) {
    const std::shared_ptr<Queue>& q = current_queue();
    std::vector<HWND> owned;
    bool child, visible, notify;
    HWND parent = nullptr;
    UINT_PTR id;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return FALSE;
        if (w == &s.desktop || w->tid != q->tid) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A second call, for instance from the window's own WM_DESTROY handler, succeeds without
        // doing anything.
        if (w->state != Window::State::alive) return TRUE;
        w->state = Window::State::destroying;
        // Handles are collected rather than pointers, because destroying the owned windows changes
        // this list and frees entries.
        for (Window* o : s.desktop.children) {
            if (o->owner == w && o->state == Window::State::alive) owned.push_back(o->hwnd);
        }
        child = (w->style & WS_CHILD) != 0;
        visible = (w->style & WS_VISIBLE) != 0;
        notify = child && !(w->exstyle & WS_EX_NOPARENTNOTIFY);
        if (w->parent) parent = w->parent->hwnd;
        id = w->id;
    }
    // Recursion handles chains: if A owns B and B owns C, destroying A removes C, then B, then A.
    for (HWND o : owned) DestroyWindow(o);
    if (visible) {
        set_window_pos(hWnd, nullptr, 0, 0, 0, 0,
                       SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE, false);
    }
    leave_window(*q, hWnd, false);
    // The parent hears of it while the child and its handle still exist, before the child's own
    // WM_DESTROY.
    if (notify) send_local(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, id), reinterpret_cast<LPARAM>(hWnd));
    destroy_tree(hWnd);
    return TRUE;
}

// Stays true while a window is being destroyed, until remove_window takes it from the table.
BOOL IsWindow(HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    return find_locked(hWnd) != nullptr;
}

// Calls the given procedure directly on the current thread; this is how a replaced procedure, as
// returned by SetWindowLongPtr, is reached. A null procedure yields 0.
LRESULT CallWindowProc(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!lpPrevWndFunc) return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

// ---- Longs ----

}  // extern "C"

namespace {

// One remembered value of a window's extra bytes at index 0, with the generation it was read
// under. It counts only while both handle and generation still match.
struct KeptState {
    HWND hwnd = nullptr;
    LONG_PTR value = 0;
    uint64_t generation = 0;
};
// One set per thread, so entries are read and written without a lock.
thread_local KeptByHandle<KeptState, 4> t_kept;

}  // namespace

namespace rwd::ui::detail {

namespace {

// Read under the lock; a write after `now` was loaded bumps the generation, so a value kept with
// `now` is never used after it.
[[gnu::noinline]] LONG_PTR read_control_state(HWND h, KeptState& k, uint64_t now) {
    const LONG_PTR v = GetWindowLongPtr(h, 0);
    // Zero is not kept, so a control that has not stored its state yet is asked again each time.
    if (v) k = KeptState{h, v, now};
    return v;
}

}  // namespace

// Returns the pointer-sized value at index 0 of the window's extra bytes, without taking the
// system lock while no window change has been announced. A slot may hold another window's entry,
// hence the handle test.
LONG_PTR control_state(HWND h) {
    KeptState& k = t_kept.slot(h);
    // Loaded before the value is read. If it is 7 and a write moves it to 8 before the read, the
    // value is filed under 7 and the next call reads again.
    const uint64_t now = window_generation();
    if (k.hwnd == h && k.generation == now) return k.value;
    return read_control_state(h, k, now);
}

}  // namespace rwd::ui::detail

extern "C" {

// Negative indexes name fixed fields, the others are byte offsets into the extra bytes. Success
// does not clear the last error, so a caller that must tell a stored 0 from a failure has to clear
// it first.
LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    switch (nIndex) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT: {
            // The parent for a child, the owner for any other window.
            Window* p = (w->style & WS_CHILD) ? w->parent : w->owner;
            return reinterpret_cast<LONG_PTR>(p ? p->hwnd : nullptr);
        }
        case GWLP_ID: return static_cast<LONG_PTR>(w->id);
        case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exstyle);
        case GWLP_USERDATA: return w->user_data;
        default: break;
    }
    // The whole value must fit: with 16 extra bytes and an 8-byte LONG_PTR, offset 8 is accepted
    // and offset 9 is not.
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        // Copied bytewise because the offset need not be aligned.
        std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    // Cleared first, so a returned 0 with no error means the old value was 0.
    SetLastError(ERROR_SUCCESS);
    // Styles leave before the lock is taken, because set_style sends messages and locks for
    // itself.
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) {
        if (!IsWindow(hWnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        return set_style(hWnd, nIndex, static_cast<DWORD>(dwNewLong));
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    if (w == &s.desktop) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG_PTR old = 0;
    switch (nIndex) {
        case GWLP_WNDPROC:
            if (!dwNewLong) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            // The old procedure is returned so that the new one can pass messages on through
            // CallWindowProc.
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
            window_state_changed();
            return old;
        case GWLP_HINSTANCE:
            old = reinterpret_cast<LONG_PTR>(w->instance);
            w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
            return old;
        case GWLP_HWNDPARENT: {
            if (w->style & WS_CHILD) {
                SetLastError(ERROR_INVALID_PARAMETER);  // SetParent changes a child's parent
                return 0;
            }
            Window* o = nullptr;
            if (dwNewLong) {
                o = window_locked(reinterpret_cast<HWND>(dwNewLong));
                if (!o) return 0;
                // Naming the desktop is the same as naming no owner; any other window is raised to
                // its top-level window, as in CreateWindowEx.
                o = o == &s.desktop ? nullptr : root_locked(o);
                // The owner must be of the same thread and not the window itself, which also
                // catches one of the window's own children once raised to its root.
                if (o && (o->tid != w->tid || o == w)) {
                    SetLastError(o == w ? ERROR_INVALID_PARAMETER : ERROR_WINDOW_OF_OTHER_THREAD);
                    return 0;
                }
            }
            old = reinterpret_cast<LONG_PTR>(w->owner ? w->owner->hwnd : nullptr);
            w->owner = o;
            window_state_changed();
            return old;
        }
        case GWLP_ID:
            old = static_cast<LONG_PTR>(w->id);
            w->id = static_cast<UINT_PTR>(dwNewLong);
            window_state_changed();
            return old;
        case GWLP_USERDATA:
            old = w->user_data;
            w->user_data = dwNewLong;
            return old;
        default: break;
    }
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= w->extra.size()) {
        std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
        std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        // Announces the write, so that control_state drops the value it kept for index 0.
        window_state_changed();
        return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// The LONG form refuses the procedure, instance and parent, whose values are pointer-sized,
// instead of cutting them short. For the extra bytes only sizeof(LONG) bytes must fit, so it
// reaches offsets the pointer-sized form rejects.
LONG GetWindowLong(HWND hWnd, int nIndex) {
    switch (nIndex) {
        case GWLP_WNDPROC:
        case GWLP_HINSTANCE:
        case GWLP_HWNDPARENT:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        case GWL_STYLE:
        case GWL_EXSTYLE:
        case GWL_ID:
        case GWL_USERDATA: return static_cast<LONG>(GetWindowLongPtr(hWnd, nIndex));
        default: break;
    }
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG) <= w->extra.size()) {
        LONG v;
        std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
        return v;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

LONG SetWindowLong(HWND hWnd, int nIndex, LONG dwNewLong) {
    switch (nIndex) {
        case GWLP_WNDPROC:
        case GWLP_HINSTANCE:
        case GWLP_HWNDPARENT:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        case GWL_STYLE:
        case GWL_EXSTYLE:
            // Passing through DWORD keeps a style with the top bit set, such as WS_POPUP, from
            // being sign-extended.
            return static_cast<LONG>(SetWindowLongPtr(hWnd, nIndex, static_cast<LONG_PTR>(static_cast<DWORD>(dwNewLong))));
        case GWL_ID:
        // User data is sign-extended instead, so -1 is stored as -1 at full width.
        case GWL_USERDATA: return static_cast<LONG>(SetWindowLongPtr(hWnd, nIndex, dwNewLong));
        default: break;
    }
    SetLastError(ERROR_SUCCESS);
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG) <= w->extra.size()) {
        LONG old;
        std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
        std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
        window_state_changed();
        return old;
    }
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
}

// ---- Properties ----

BOOL SetProp(HWND hWnd, LPCSTR lpString, HANDLE hData) {
    // The integer test comes first because such a name is not a pointer that may be read.
    if (!lpString || (!is_int_name(lpString) && !*lpString)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The atom is resolved before the system lock is taken, here and in the two functions below.
    const ATOM a = prop_atom(lpString, true);
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return FALSE;
    // An existing property of the same name is replaced, and its old handle is not returned.
    w->props[a] = hData;
    return TRUE;
}

HANDLE GetProp(HWND hWnd, LPCSTR lpString) {
    const ATOM a = prop_atom(lpString, false);
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w || !a) return nullptr;
    auto it = w->props.find(a);
    return it == w->props.end() ? nullptr : it->second;
}

HANDLE RemoveProp(HWND hWnd, LPCSTR lpString) {
    const ATOM a = prop_atom(lpString, false);
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w || !a) return nullptr;
    auto it = w->props.find(a);
    if (it == w->props.end()) return nullptr;
    // The handle goes back to the caller, who decides what to do with it; only the entry is
    // dropped.
    HANDLE h = it->second;
    w->props.erase(it);
    return h;
}

int GetDlgCtrlID(HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    // For a window without WS_CHILD the answer is 0 even if an id was set through GWLP_ID.
    return (w->style & WS_CHILD) ? static_cast<int>(w->id) : 0;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hDlg);
    if (!w) return nullptr;
    // Looks at direct children only, from top to bottom, so with duplicate ids the topmost one is
    // returned.
    for (Window* c : w->children) {
        if (c->state != Window::State::gone && static_cast<int>(c->id) == nIDDlgItem) return c->hwnd;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

// ---- Text ----

BOOL SetWindowText(HWND hWnd, LPCSTR lpString) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The text goes through WM_SETTEXT, so the window's procedure decides what is stored; a null
    // text is sent as an empty one.
    return SendMessage(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : "")) ? TRUE : FALSE;
}

int GetWindowText(HWND hWnd, LPSTR lpString, int nMaxCount) {
    // The buffer is a valid empty string even if the window turns out not to exist.
    if (lpString && nMaxCount > 0) lpString[0] = '\0';
    bool mine;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return 0;
        if (!lpString || nMaxCount <= 0) return 0;
        mine = owned_by_me(w);
        // For another thread's window the stored text is copied under the lock, so the call does
        // not wait for that thread. A window of this thread is asked by WM_GETTEXT after the lock
        // is released, so a control can answer with text it keeps itself.
        if (!mine) return copy_text(w->text, lpString, nMaxCount);
    }
    return static_cast<int>(SendMessage(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLength(HWND hWnd) {
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(hWnd);
        if (!w) return 0;
        // Makes the same choice as GetWindowText, so the length and the text come from the same
        // source.
        if (!owned_by_me(w)) return static_cast<int>(w->text.size());
    }
    return static_cast<int>(SendMessage(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

// ---- Tree ----

HWND GetParent(HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return nullptr;
    if (w->style & WS_CHILD) return w->parent && w->parent != &s.desktop ? w->parent->hwnd : nullptr;
    // The owner is reported only for popups; an owned overlapped window gets null here, and
    // GW_OWNER still finds its owner.
    if ((w->style & WS_POPUP) && w->owner) return w->owner->hwnd;
    return nullptr;
}

// Moves a window under another parent, or to the desktop when none is given, and returns the old
// parent. It changes only the links: the style bits and the rectangles stay as they are, and no
// message is sent.
HWND SetParent(HWND hWndChild, HWND hWndNewParent) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWndChild);
    if (!w) return nullptr;
    Window* p = hWndNewParent ? window_locked(hWndNewParent) : &s.desktop;
    if (!p) return nullptr;
    if (w == &s.desktop || w->tid != GetCurrentThreadId() || (p != &s.desktop && p->tid != w->tid)) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return nullptr;
    }
    // Refuses a parent that is the window itself or lies below it, which would close the tree into
    // a loop and make the walks over it endless.
    if (p == w || is_descendant_locked(w, p)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Window* old = w->parent;
    std::erase(old->children, w);
    w->parent = p;
    window_state_changed();
    auto& list = p->children;
    // The moved window goes on top of its new siblings, unlike a newly created child, which goes
    // to the bottom. On the desktop a plain window still stays below the topmost ones.
    auto pos = list.begin();
    if (p == &s.desktop && !(w->exstyle & WS_EX_TOPMOST)) {
        while (pos != list.end() && ((*pos)->exstyle & WS_EX_TOPMOST)) ++pos;
    }
    list.insert(pos, w);
    return old->hwnd;
}

HWND GetAncestor(HWND hwnd, UINT gaFlags) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hwnd);
    if (!w || w == &s.desktop) return nullptr;
    switch (gaFlags) {
        // A top-level window yields the desktop here, not null as in GetParent.
        case GA_PARENT: return w->parent ? w->parent->hwnd : nullptr;
        case GA_ROOT: return root_locked(w)->hwnd;
        case GA_ROOTOWNER: {
            // Climbs by turns to the top-level window and to its owner until a window has no
            // owner.
            Window* r = root_locked(w);
            while (r->owner) r = root_locked(r->owner);
            return r->hwnd;
        }
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

HWND GetDesktopWindow() { return sys().desktop.hwnd; }

BOOL IsChild(HWND hWndParent, HWND hWnd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* p = find_locked(hWndParent);
    Window* w = find_locked(hWnd);
    if (!p || !w) return FALSE;
    // Only through WS_CHILD links, as on the platform.
    for (Window* x = w; x && (x->style & WS_CHILD); x = x->parent) {
        if (x->parent == p) return TRUE;
    }
    return FALSE;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return nullptr;
    // Turns a position past the end into null, so an empty child list and the last sibling need no
    // tests of their own.
    auto live = [](const std::vector<Window*>& v, size_t i) -> HWND {
        return i < v.size() ? v[i]->hwnd : nullptr;
    };
    if (uCmd == GW_CHILD) return live(w->children, 0);
    if (uCmd == GW_OWNER) return w->owner ? w->owner->hwnd : nullptr;
    if (uCmd == GW_ENABLEDPOPUP) {
        for (Window* o : s.desktop.children) {
            // The first match in top-to-bottom order: owned by this window, visible and enabled.
            if (o->owner == w && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED)) return o->hwnd;
        }
        return nullptr;
    }
    // The commands with higher values are answered above, so whatever is still larger here is
    // unknown.
    if (uCmd > GW_HWNDPREV) {
        SetLastError(ERROR_INVALID_GW_COMMAND);
        return nullptr;
    }
    if (!w->parent) return nullptr;
    const auto& sib = w->parent->children;
    // The position is searched on each call, so a walk with GW_HWNDNEXT follows the list as it is
    // now. It ends early if the current window has been removed.
    size_t i = static_cast<size_t>(std::find(sib.begin(), sib.end(), w) - sib.begin());
    switch (uCmd) {
        case GW_HWNDFIRST: return live(sib, 0);
        case GW_HWNDLAST: return sib.empty() ? nullptr : sib.back()->hwnd;
        case GW_HWNDNEXT: return live(sib, i + 1);
        // Only GW_HWNDPREV is left at this point.
        default: return i == 0 ? nullptr : sib[i - 1]->hwnd;
    }
}

HWND GetTopWindow(HWND hWnd) { return GetWindow(hWnd ? hWnd : GetDesktopWindow(), GW_CHILD); }

HWND GetNextWindow(HWND hWnd, UINT wCmd) {
    if (wCmd != GW_HWNDNEXT && wCmd != GW_HWNDPREV) {
        SetLastError(ERROR_INVALID_GW_COMMAND);
        return nullptr;
    }
    return GetWindow(hWnd, wCmd);
}

// ---- Enumeration and search ----

BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // Handles are copied under the lock and the callbacks run after it is released.
        for (Window* w : s.desktop.children) list.push_back(w->hwnd);
    }
    bool stopped;
    return enumerate(list, lpEnumFunc, lParam, &stopped);
}

BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // Without a parent the walk starts at the desktop and covers top-level windows together
        // with all their descendants.
        Window* p = hWndParent ? window_locked(hWndParent) : &s.desktop;
        if (!p) return FALSE;
        collect_descendants_locked(p, list);
    }
    // FALSE can mean that there was nothing to visit as well as that the callback stopped.
    if (list.empty()) return FALSE;
    bool stopped;
    return enumerate(list, lpEnumFunc, lParam, &stopped);
}

BOOL EnumThreadWindows(DWORD dwThreadId, WNDENUMPROC lpfn, LPARAM lParam) {
    if (!lpfn) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<HWND> list;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        for (Window* w : s.desktop.children) {
            // Top-level windows of that thread only, including those being destroyed; dump_windows
            // uses this when it is given no root.
            if (w->tid == dwThreadId && w->state != Window::State::gone) list.push_back(w->hwnd);
        }
    }
    if (list.empty()) return FALSE;
    bool stopped;
    return enumerate(list, lpfn, lParam, &stopped);
}

HWND FindWindowEx(HWND hWndParent, HWND hWndChildAfter, LPCSTR lpszClass, LPCSTR lpszWindow) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* p = hWndParent ? window_locked(hWndParent) : &s.desktop;
    if (!p) return nullptr;
    size_t start = 0;
    if (hWndChildAfter) {
        Window* after = window_locked(hWndChildAfter);
        if (!after) return nullptr;
        // The starting window must be a direct child of the parent searched. The search goes on
        // just below it, so passing each result back in visits all matches in turn.
        auto it = std::find(p->children.begin(), p->children.end(), after);
        if (it == p->children.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        start = static_cast<size_t>(it - p->children.begin()) + 1;
    }
    for (size_t i = start; i < p->children.size(); ++i) {
        Window* c = p->children[i];
        if (c->state == Window::State::gone || !class_matches(c, lpszClass)) continue;
        // Compares the stored text without sending WM_GETTEXT, because the lock is held here. A
        // null title accepts any text.
        if (lpszWindow && !rwd::equal_no_case(c->text, lpszWindow)) continue;
        return c->hwnd;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HWND FindWindow(LPCSTR lpClassName, LPCSTR lpWindowName) {
    return FindWindowEx(nullptr, nullptr, lpClassName, lpWindowName);
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    Window* w = window_locked(hWnd);
    if (!w) return 0;
    // The table holds only this process's windows, so the answer is the current process id; the
    // pointer may be null.
    if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
    return w->tid;
}

}  // extern "C"
