// The process's window system: the handle table of windows, atoms, the per-thread queues and what
// happens when a thread ends, calling window procedures.
#include <cxxabi.h>

#include <cstdio>
#include <exception>

#include "base/sync.h"
#include "base/text_case.h"
#include "dialog/dialog_internal.h"
#include "internal.h"

namespace rwd::ui::detail {

System& sys() {
    static System* s = [] {
        auto* p = new System;  // never destroyed: threads may end during exit
        p->desktop.hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
        p->desktop.style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
        p->desktop.rect = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        p->desktop.client = p->desktop.rect;
        add_builtin_classes(*p);
        return p;
    }();
    return *s;
}

// ---- Atoms ----
namespace {

struct AtomTable {
    std::mutex lock;
    std::vector<std::string> names;  // index i is atom 0xC000 + i
    std::map<std::string, ATOM> by_upper;
};

AtomTable& atoms() {
    static AtomTable* t = new AtomTable;
    return *t;
}

}  // namespace

ATOM add_atom(std::string_view name) {
    AtomTable& t = atoms();
    std::string key = rwd::upper_case(name);
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.by_upper.find(key);
    if (it != t.by_upper.end()) return it->second;
    if (t.names.size() >= 0x4000) return 0;
    const ATOM a = static_cast<ATOM>(0xC000 + t.names.size());
    t.names.emplace_back(name);
    t.by_upper.emplace(std::move(key), a);
    return a;
}

ATOM find_atom(std::string_view name) {
    AtomTable& t = atoms();
    std::string key = rwd::upper_case(name);
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.by_upper.find(key);
    return it == t.by_upper.end() ? 0 : it->second;
}

std::string atom_name(ATOM atom) {
    AtomTable& t = atoms();
    std::lock_guard<std::mutex> g(t.lock);
    if (atom < 0xC000 || atom - 0xC000u >= t.names.size()) return {};
    return t.names[atom - 0xC000u];
}

// ---- Windows ----

namespace {

// The windows found last, by handle (handles step by 4). An entry holds while the system's
// generation is the one it was made under: no window has left the table or become gone since, so
// the pointer is still the window's. Read and written only under the system lock, like the table.
struct FoundWindow {
    HWND hwnd = nullptr;
    Window* window = nullptr;
    uint64_t generation = 0;
};
KeptByHandle<FoundWindow, 16> g_found;

}  // namespace

Window* find_locked(HWND hwnd) {
    static System& s = sys();  // every window look-up passes here: no call for the system each time
    if (hwnd == s.desktop.hwnd) return &s.desktop;
    FoundWindow& slot = g_found.slot(hwnd);
    if (slot.hwnd == hwnd && slot.generation == s.generation) return slot.window;
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end() || it->second->state == Window::State::gone) return nullptr;
    slot = FoundWindow{hwnd, it->second.get(), s.generation};
    return it->second.get();
}

Window* window_locked(HWND hwnd) {
    Window* w = find_locked(hwnd);
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

bool visible_locked(const Window* w) {
    for (; w; w = w->parent) {
        if (!(w->style & WS_VISIBLE)) return false;
    }
    return true;
}

bool enabled_chain_locked(const Window* w) {
    for (; w; w = w->parent) {
        if (w->style & WS_DISABLED) return false;
    }
    return true;
}

bool is_descendant_locked(const Window* ancestor, const Window* w) {
    for (const Window* p = w ? w->parent : nullptr; p; p = p->parent) {
        if (p == ancestor) return true;
    }
    return false;
}

Window* root_locked(Window* w) {
    System& s = sys();
    while (w && w->parent && w->parent != &s.desktop) w = w->parent;
    return w;
}

POINT client_origin_locked(const Window* w) {
    POINT p{0, 0};
    for (; w && w->parent; w = w->parent) {
        p.x += w->client.left;
        p.y += w->client.top;
    }
    return p;
}

RECT client_size_rect(const Window* w) {
    return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
}

// ---- Queues ----

DWORD Queue::status_locked(uint64_t now) const {
    DWORD s = 0;
    if (!posted.empty() || quit) s |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (key_input) s |= QS_KEY;
    if (move_input) s |= QS_MOUSEMOVE;
    if (button_input) s |= QS_MOUSEBUTTON;
    if (!sent.empty()) s |= QS_SENDMESSAGE;
    if (paint_count > 0) s |= QS_PAINT;
    for (const Timer& t : timers) {
        if (t.due <= now) {
            s |= QS_TIMER;
            break;
        }
    }
    return s;
}

DWORD Queue::fresh_locked(uint64_t now) const {
    DWORD c = change;
    for (const Timer& t : timers) {
        if (t.due > timer_seen && t.due <= now) {
            c |= QS_TIMER;
            break;
        }
    }
    return c & status_locked(now);
}

uint64_t Queue::next_timer_locked(uint64_t now) const {
    uint64_t next = rwd::base::kNoDeadline;
    for (const Timer& t : timers) {
        if (t.due > now && t.due < next) next = t.due;
    }
    return next;
}

bool Queue::is_signalled_for(DWORD) const {
    std::lock_guard<std::mutex> g(m);
    const uint64_t now = rwd::base::clock_now();
    const DWORD mask = wait_mask.load();
    return ((wait_any.load() ? status_locked(now) : fresh_locked(now)) & mask) != 0;
}

void wake_queue(Queue& q, const std::shared_ptr<rwd::base::Waker>& w) {
    if (w) w->wake();
    if (q.msgwait.load()) {
        std::lock_guard<std::mutex> g(rwd::base::wait_state_mutex());
        rwd::base::wake_waiters(q);
    }
}

void Discarded::finish() {
    for (QueuedMessage& m : messages) {
        if (m.release) m.release(m.msg.message, m.msg.wParam, m.msg.lParam);
    }
    messages.clear();
    for (auto& s : sends) complete_sent(s, 0, true);
    sends.clear();
}

namespace {

// Frees the state of the thread's windows that are still alive as the thread ends: first what a
// window's owner registered (a property sheet's), then the built-in classes' own state through the
// class's procedure (WM_NCDESTROY, which only frees; the window's current procedure, a subclass of an
// object that may be gone, is passed over), a dialog's through the dialog manager. Nothing else runs.
void release_thread_windows(DWORD tid) {
    struct Gone {
        HWND hwnd;
        void (*release)(HWND);
        WNDPROC builtin_proc;
    };
    std::vector<Gone> gone;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        for (auto& [h, w] : s.windows) {
            if (w->tid != tid || w->state == Window::State::gone) continue;
            WNDPROC proc = w->cls && w->cls->builtin ? w->cls->proc : nullptr;
            if (w->thread_end_release || proc) gone.push_back(Gone{h, w->thread_end_release, proc});
        }
    }
    for (const Gone& g : gone)
        if (g.release) g.release(g.hwnd);
    for (const Gone& g : gone) {
        if (!g.builtin_proc) continue;
        if (g.builtin_proc == &DefDlgProc) remove_dialog_state(g.hwnd);
        else g.builtin_proc(g.hwnd, WM_NCDESTROY, 0, 0);
    }
}

// Ends the thread's part of the window system when the thread ends: its windows go (without
// messages: their procedures may belong to objects already gone), queued messages are discarded
// with their releases, messages sent to it fail, its timers die.
void end_thread(const std::shared_ptr<Queue>& q) {
    release_thread_windows(q->tid);
    Discarded d;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        std::vector<Window*> mine;
        for (auto& [h, w] : s.windows) {
            if (w->tid == q->tid && w->state != Window::State::gone) mine.push_back(w.get());
        }
        for (Window* w : mine) {
            if (w->parent) std::erase(w->parent->children, w);
            for (Window* c : w->children) c->parent = nullptr;
            w->children.clear();
            w->state = Window::State::gone;
            if (w->cls) --w->cls->windows;
        }
        for (auto& [h, w] : s.windows) {
            if (w->owner && w->owner->state == Window::State::gone) w->owner = nullptr;
        }
        for (Window* w : mine) s.windows.erase(w->hwnd);
        ++s.generation;
        window_state_changed();
        {
            std::lock_guard<std::mutex> l(q->m);
            q->alive = false;
            for (auto& m : q->posted) d.messages.push_back(m);
            for (auto& m : q->input) d.messages.push_back(m);
            q->posted.clear();
            q->input.clear();
            for (auto& m : q->sent) d.sends.push_back(m);
            q->sent.clear();
            q->timers.clear();
            q->paint_count = 0;
        }
        q->active = q->focus = q->capture = nullptr;
        s.queues.erase(q->tid);
    }
    d.finish();
}

struct ThreadQueue {
    std::shared_ptr<Queue> q;
    ~ThreadQueue();
};

thread_local ThreadQueue* t_queue = nullptr;
thread_local bool t_ended = false;

ThreadQueue::~ThreadQueue() {
    t_queue = nullptr;
    t_ended = true;
    if (q) end_thread(q);
}

}  // namespace

void set_thread_end_release(HWND hwnd, void (*release)(HWND)) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    if (Window* w = find_locked(hwnd)) w->thread_end_release = release;
}

const std::shared_ptr<Queue>& current_queue() {
    if (t_queue) return t_queue->q;
    // The base layer's record of the thread comes first, so that it outlives ours at thread end.
    const DWORD tid = GetCurrentThreadId();
    if (t_ended) {
        // A call from code that runs after the thread's end (another thread-local destructor): a
        // queue that accepts nothing.
        thread_local std::shared_ptr<Queue> dead;
        dead = std::make_shared<Queue>(tid);
        dead->alive = false;
        return dead;
    }
    thread_local ThreadQueue holder;
    holder.q = std::make_shared<Queue>(tid);
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        s.queues[tid] = holder.q;
    }
    t_queue = &holder;
    return holder.q;
}

Queue* current_queue_if_any() { return t_queue ? t_queue->q.get() : nullptr; }

// ---- Procedures ----

namespace {

struct FailureHandlerSlot {
    std::mutex lock;
    ProcedureFailureHandler handler;
};

FailureHandlerSlot& failure_slot() {
    static FailureHandlerSlot* s = new FailureHandlerSlot;
    return *s;
}

}  // namespace

void report_failure(HWND hwnd, UINT msg, const std::string& what) {
    ProcedureFailureHandler h;
    {
        std::lock_guard<std::mutex> g(failure_slot().lock);
        h = failure_slot().handler;
    }
    ProcedureFailure f{hwnd, msg, what};
    if (h) {
        h(f);
        return;
    }
    std::fprintf(stderr, "rwd ui: the procedure of window %p failed on message 0x%04X: %s\n",
                 static_cast<void*>(hwnd), msg, what.c_str());
}

void call_timer_procedure(TIMERPROC proc, HWND hwnd, UINT_PTR id, DWORD time) {
    try {
        proc(hwnd, WM_TIMER, id, time);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        report_failure(hwnd, WM_TIMER, e.what());
    } catch (...) {
        report_failure(hwnd, WM_TIMER, "unknown exception");
    }
}

LRESULT send_local(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    WNDPROC proc;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = find_locked(hwnd);
        if (!w || w == &s.desktop) return 0;
        proc = w->proc;
    }
    return call_procedure(proc, hwnd, msg, wparam, lparam);
}

// ---- Text ----

int copy_text(const std::string& text, LPSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    if (n < text.size()) {
        // Do not split a character: back up over continuation bytes.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    text.copy(buffer, n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

bool is_int_name(LPCSTR name) { return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0; }

}  // namespace rwd::ui::detail

namespace rwd::ui {

ProcedureFailureHandler set_procedure_failure_handler(ProcedureFailureHandler handler) {
    auto& slot = detail::failure_slot();
    std::lock_guard<std::mutex> g(slot.lock);
    std::swap(slot.handler, handler);
    return handler;
}

}  // namespace rwd::ui
