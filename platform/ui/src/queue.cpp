// Message queues: posting, sending across threads, retrieval in the platform's order, waits
// (MsgWaitForMultipleObjects through the wait core's extension point), timers and messages that
// own memory.
#include <optional>

#include "base/sync.h"
#include "internal.h"

using namespace rwd::ui::detail;
using rwd::base::ClockWait;
using rwd::base::kNoDeadline;
using rwd::ui::MessageRelease;

namespace {

// Filter value meaning "messages that carry no window". peek tests for it before it treats the
// filter as a handle, so it is not looked up among the windows.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// Both bounds 0 means no filter at all. Otherwise both ends are included; with min above max the
// test turns round: min 10 and max 5 take 12 and 3 but not 7.
bool in_range(UINT msg, UINT min, UINT max) {
    if (min == 0 && max == 0) return true;
    if (min > max) return msg >= min || msg <= max;  // the range wraps: everything outside (max, min)
    return msg >= min && msg <= max;
}

// Queues a posted message. System::lock held; no Queue lock held.
BOOL push_posted_locked(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, MessageRelease release) {
    // Copied out under the queue's lock and used after it, so the owner is not woken into a lock
    // this thread still holds.
    std::shared_ptr<rwd::base::Waker> waiter;
    {
        std::lock_guard<std::mutex> g(q.m);
        // A queue whose thread has ended takes nothing more. The error follows what the caller
        // named: a window handle or a thread.
        if (!q.alive) {
            SetLastError(hwnd ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        // Tested before the entry is made: on FALSE nothing was queued and `release` was not
        // stored, so memory the message carries still belongs to the caller.
        if (q.posted.size() >= rwd::ui::kPostedMessageLimit) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        QueuedMessage& m = q.posted.emplace_back();
        // Time and cursor position are those of posting, not of retrieval. The cursor is read
        // under System::lock, which the caller holds.
        m.msg = MSG{hwnd, msg, wp, lp, GetTickCount(), sys().cursor};
        m.release = release;
        // The change bits serve the "new since the last look" questions (GetQueueStatus,
        // WaitMessage); the count in seq serves wait_for_arrival. An arrival that moved just one
        // of them would be missed by the other kind of wait.
        q.change |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        ++q.seq;
        waiter = q.waiting;
    }
    wake_queue(q, waiter);
    return TRUE;
}

// Posts to a window's queue, or with a null hwnd to the calling thread's own queue as a message
// without a window. Both ways end in push_posted_locked under System::lock, which also keeps the
// window and its queue in place meanwhile.
BOOL post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, MessageRelease release) {
    // Fetched before System::lock is taken; a null `self` afterwards means the message is for a
    // window.
    Queue* self = hwnd ? nullptr : current_queue().get();
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    if (self) return push_posted_locked(*self, nullptr, msg, wp, lp, release);
    Window* w = find_locked(hwnd);
    if (!w || w == &s.desktop) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return push_posted_locked(*w->queue, hwnd, msg, wp, lp, release);
}

BOOL post_thread(DWORD tid, UINT msg, WPARAM wp, LPARAM lp, MessageRelease release) {
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    // The thread must already have a queue here; none is made on its behalf, and an id without one
    // fails.
    auto it = s.queues.find(tid);
    if (it == s.queues.end()) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return push_posted_locked(*it->second, nullptr, msg, wp, lp, release);
}

// ---- Sending ----

// The procedure a message to a window of the thread's own goes to straight. An entry holds while
// the windows' generation is the one read before the window was looked up: a change of the
// procedure or a window that goes moves it, so a kept procedure is never used after one.
struct KeptProcedure {
    HWND hwnd = nullptr;
    WNDPROC proc = nullptr;
    uint64_t generation = 0;
};
// One table per thread, so it needs no lock. send() fills it after a lookup and SendMessage reads
// it, comparing handle and generation before use.
thread_local KeptByHandle<KeptProcedure, 8> t_procedures;


// Where a control's notifications went last (its id as they carry it, the parent as GetParent
// gives it, and the parent's procedure when the parent is of this thread), kept as the procedures
// above: a change of a style, parent, owner, id or procedure, or a window that goes, makes it stale.
struct KeptRoute {
    HWND control = nullptr;
    // 0 for a control that is not a WS_CHILD window.
    UINT_PTR id = 0;
    HWND parent = nullptr;
    WNDPROC proc = nullptr;
    // The parent belongs to the thread that made the entry; `proc` may be called directly just in
    // that case.
    bool local = false;
    uint64_t generation = 0;
};
thread_local KeptByHandle<KeptRoute, 4> t_routes;

// Looks the control up under the lock and keeps its route in k; false (k untouched) when there is
// no such window.
[[gnu::noinline]] bool keep_route(HWND control, KeptRoute& k) {
    // Read before the lookup. Should a window change between this read and the lock, the entry
    // carries the older number and counts as stale at its next use; read afterwards, it could pass
    // for current with old contents.
    const uint64_t routes = window_generation();
    const std::shared_ptr<Queue>& me = current_queue();
    System& sy = sys();
    std::lock_guard<std::mutex> g(sy.lock);
    Window* w = window_locked(control);
    if (!w) return false;
    Window* p = nullptr;
    // A child reports to its parent, a popup to its owner. A child placed directly on the desktop,
    // and a window with neither style, gets a route with a null parent, which is still a valid
    // route to keep.
    if (w->style & WS_CHILD) p = w->parent != &sy.desktop ? w->parent : nullptr;
    else if (w->style & WS_POPUP) p = w->owner;
    k = KeptRoute{control, (w->style & WS_CHILD) ? w->id : 0, p ? p->hwnd : nullptr, p ? p->proc : nullptr,
                  p && p->tid == me->tid, routes};
    return true;
}

// The default value is the failure: `return {}` in send() gives ok false and result 0, so a
// procedure that answered 0 can be told from a send that did not happen.
struct SendOutcome {
    LRESULT result = 0;
    bool ok = false;
};

// Delivers one message and waits for its answer. For a window of this thread the procedure is
// called straight away and neither flags nor deadline matter. Otherwise a SentMessage goes into
// the owner's queue, and this thread waits until deliver_sent there completes it. When `call` is
// set, that function runs on the owner in place of the window procedure.
SendOutcome send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, const std::function<LRESULT()>* call, UINT flags,
                 uint64_t deadline) {
    const std::shared_ptr<Queue>& me = current_queue();
    const uint64_t routes = window_generation();
    std::shared_ptr<SentMessage> s;
    std::shared_ptr<Queue> target;
    {
        System& sy = sys();
        std::unique_lock<std::mutex> g(sy.lock);
        Window* w = window_locked(hwnd);
        if (!w) return {};
        if (w == &sy.desktop) {
            SetLastError(ERROR_ACCESS_DENIED);
            return {};
        }
        if (w->tid == me->tid) {
            const WNDPROC proc = w->proc;
            // Released before the procedure runs: it may send, post or create windows, all of
            // which take this lock, and a std::mutex cannot be taken twice by one thread.
            g.unlock();
            // Stored with the generation read at the start of the call, so a change made since
            // then already invalidates the entry.
            t_procedures.slot(hwnd) = KeptProcedure{hwnd, proc, routes};
            if (call) return {(*call)(), true};
            return {call_procedure(proc, hwnd, msg, wp, lp), true};
        }
        target = w->queue;
        s = std::make_shared<SentMessage>();
        s->hwnd = hwnd;
        s->message = msg;
        s->wparam = wp;
        s->lparam = lp;
        // The function object is copied: the entry can outlive this call when the wait times out
        // after the owner has taken it.
        if (call) s->call = *call;
        s->sender = me;
        std::shared_ptr<rwd::base::Waker> waiter;
        {
            std::lock_guard<std::mutex> l(target->m);
            // Checked under the target's own lock together with the push, so a message cannot
            // enter a queue that has already been closed and then wait there for nobody.
            if (!target->alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return {};
            }
            target->sent.push_back(s);
            target->change |= QS_SENDMESSAGE;
            ++target->seq;
            waiter = target->waiting;
        }
        wake_queue(*target, waiter);
    }
    // One deadline for the whole wait; serving other threads' messages in the loop does not extend
    // it.
    ClockWait wait(deadline);
    // This lock guards the wait because complete_sent writes done, failed and result under the
    // sender's queue lock, and the sender is `me`.
    std::unique_lock<std::mutex> l(me->m);
    for (;;) {
        if (s->done) break;
        // While waiting, the thread serves messages sent to its own windows. Without this, two
        // threads sending to each other would both wait for good. SMTO_BLOCK asks for exactly that
        // service to be left out.
        if (!(flags & SMTO_BLOCK) && !me->sent.empty()) {
            std::shared_ptr<SentMessage> in = me->sent.front();
            me->sent.pop_front();
            // Set under the lock of the queue it was taken from, the same lock its sender holds
            // when it decides on a timeout whether the message can still be withdrawn.
            in->taken = true;
            l.unlock();
            deliver_sent(*me, in);
            l.lock();
            continue;
        }
        if (wait.expired()) {
            me->waiting.reset();
            // Own lock dropped before the target's is taken: two threads timing out on each other
            // would otherwise each hold one lock and wait for the other.
            l.unlock();
            {
                std::lock_guard<std::mutex> t(target->m);
                // Not yet taken: withdrawn, so the owner will not run it. Already taken: it runs
                // to its end, and the shared pointer keeps the entry alive for the late result.
                if (!s->taken) std::erase(target->sent, s);
            }
            l.lock();
            // The answer may have come while the lock was down; it then counts as a success in
            // spite of the expired deadline.
            if (s->done) break;
            SetLastError(ERROR_TIMEOUT);
            return {};
        }
        // Published before the lock is released: a completion that comes after the unlock finds
        // the waker, and one that came before has been seen through `done`.
        me->waiting = wait.waker();
        l.unlock();
        wait.park();
        l.lock();
    }
    me->waiting.reset();
    // The window was gone by the time the owner got to the message.
    if (s->failed) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return {};
    }
    return {s->result, true};
}

// ---- Retrieval ----

enum class Peeked { message, none, failed };

// Takes (or, without PM_REMOVE, copies) the first message the filter takes, in the platform's
// order, after delivering the sent messages waiting. seq: the queue's arrival count when the look
// began (for waiting until something new arrives).
Peeked peek(Queue& q, MSG* out, HWND filter, UINT min, UINT max, UINT flags, uint64_t* seq) {
    const bool remove = (flags & PM_REMOVE) != 0;
    // The high word of the flags picks the kinds: 0x00080001 is PM_REMOVE with QS_POSTMESSAGE. A
    // high word of 0 asks for everything.
    DWORD kinds = flags >> 16;
    if (!kinds) kinds = QS_ALLINPUT | QS_ALLPOSTMESSAGE;
    // The tests below look at QS_POSTMESSAGE alone, so the wider bit is folded into it.
    if (kinds & QS_ALLPOSTMESSAGE) kinds |= QS_POSTMESSAGE;
    const bool thread_only = filter == kThreadOnly;
    const bool by_window = filter && !thread_only;
    // One clock reading for the whole look, so timers are judged against the same moment that is
    // noted as timer_seen.
    const uint64_t now = rwd::base::clock_now();
    {
        // The count is noted before anything is examined. Whatever arrives during the look moves
        // it on, and wait_for_arrival then returns at once instead of sleeping over a message this
        // pass missed.
        std::lock_guard<std::mutex> g(q.m);
        *seq = q.seq;
        q.change = 0;
        q.timer_seen = now;
    }
    if (kinds & QS_SENDMESSAGE) {
        // One at a time, with the lock down during delivery, until none is left; messages that
        // arrive while a procedure runs are served in the same loop.
        for (;;) {
            std::shared_ptr<SentMessage> s;
            {
                std::lock_guard<std::mutex> g(q.m);
                if (q.sent.empty()) break;
                s = q.sent.front();
                q.sent.pop_front();
                s->taken = true;
            }
            deliver_sent(q, s);
        }
    }

    System& sy = sys();
    // Lock order is System::lock first, then the queue's. It is taken up front when a window
    // filter makes window_ok walk the window tree, and otherwise left until painting needs it.
    std::unique_lock<std::mutex> sl(sy.lock, std::defer_lock);
    Window* fw = nullptr;
    if (by_window) {
        sl.lock();
        // Looked up after the sent messages ran, since one of their procedures may have destroyed
        // the window. The filter must belong to this queue's thread.
        fw = find_locked(filter);
        if (!fw || fw->tid != q.tid) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return Peeked::failed;
        }
    }
    // Accepts the filter window and its descendants. The lookup in the last two lines is reached
    // only with a window filter, where System::lock is already held.
    auto window_ok = [&](HWND h) {
        if (!filter) return true;
        if (thread_only) return h == nullptr;
        if (h == filter) return true;
        Window* w = h ? find_locked(h) : nullptr;
        return w && is_descendant_locked(fw, w);
    };
    // A message merely looked at leaves q.last alone, so GetMessageTime and GetMessagePos keep
    // describing the last one removed.
    auto take = [&](const MSG& m) {
        *out = m;
        if (remove) q.last = m;
        return Peeked::message;
    };

    {
        std::lock_guard<std::mutex> g(q.m);
        if (kinds & QS_POSTMESSAGE) {
            for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
                if (!in_range(it->msg.message, min, max) || !window_ok(it->msg.hwnd)) continue;
                // Copied first, because erasing the entry ends the life of what the iterator
                // points at.
                const MSG m = it->msg;
                if (remove) q.posted.erase(it);  // the payload goes with the message
                return take(m);
            }
        }
        if (kinds & QS_INPUT) {
            for (auto it = q.input.begin(); it != q.input.end(); ++it) {
                // Sorts the input by its message number: the key range, the mouse move, and the
                // rest as mouse buttons. The same sorting picks the counter to lower below.
                const UINT msg = it->msg.message;
                const DWORD kind = (msg >= WM_KEYFIRST && msg <= WM_KEYLAST) ? QS_KEY
                                   : msg == WM_MOUSEMOVE                     ? QS_MOUSEMOVE
                                                                             : QS_MOUSEBUTTON;
                if (!(kinds & kind) || !in_range(msg, min, max) || !window_ok(it->msg.hwnd)) continue;
                const MSG m = it->msg;
                if (remove) {
                    // Key state moves when the key message is removed, not when it arrives, so the
                    // thread sees the keyboard as it was at the message it is handling.
                    if (it->vk) {
                        BYTE& k = q.keys[it->vk];
                        if (it->down) {
                            // The low bit flips on a press from the up state, not on repeats. From
                            // 0x00: down gives 0x81, a repeat keeps 0x81, up gives 0x01, the next
                            // down gives 0x80 and up 0x00.
                            if (!(k & 0x80)) k ^= 1;
                            k |= 0x80;
                        } else {
                            k &= static_cast<BYTE>(~0x80);
                        }
                    }
                    if (kind == QS_KEY && it->down) q.last_key_down = it->vk;
                    q.last_input_key = kind == QS_KEY;
                    // These counts must follow each removal: GetInputState answers from them
                    // without looking through the input.
                    if (kind == QS_KEY) --q.key_input;
                    else if (kind == QS_MOUSEMOVE) --q.move_input;
                    else --q.button_input;
                    q.input.erase(it);
                }
                return take(m);
            }
        }
        // Quit is a flag, not a queue entry, and is looked at after posted messages and input, so
        // those the filter takes come out first. The window filter is not applied to it.
        if ((kinds & QS_POSTMESSAGE) && q.quit && in_range(WM_QUIT, min, max)) {
            const MSG m{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, GetTickCount(), {}};
            if (remove) q.quit = false;
            return take(m);
        }
    }
    // The queue's lock was released by the block above, so System::lock can be taken here without
    // turning the lock order round. Thread-only filters skip painting, as a WM_PAINT names a
    // window.
    if ((kinds & QS_PAINT) && !thread_only && in_range(WM_PAINT, min, max)) {
        if (!sl.owns_lock()) sl.lock();
        bool any;
        {
            // A cheap count first: with no window waiting for paint the tree is not walked.
            std::lock_guard<std::mutex> g(q.m);
            any = q.paint_count > 0;
        }
        if (any) {
            // Parents before children, top of the z-order first.
            std::vector<Window*> stack;
            for (auto it = sy.desktop.children.rbegin(); it != sy.desktop.children.rend(); ++it) {
                if ((*it)->tid == q.tid) stack.push_back(*it);
            }
            while (!stack.empty()) {
                Window* w = stack.back();
                stack.pop_back();
                // Leaving here also leaves out the children, which were not pushed: nothing under
                // a hidden window is painted.
                if (!(w->style & WS_VISIBLE) || w->state == Window::State::gone) continue;
                if (!w->update.empty() && window_ok(w->hwnd)) {
                    // Nothing is removed even with PM_REMOVE: the message comes from the window's
                    // update region and returns at the next look until that region is validated.
                    return take(MSG{w->hwnd, WM_PAINT, 0, 0, GetTickCount(), sy.cursor});
                }
                for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) stack.push_back(*it);
            }
        }
    }
    // Timers come last, when nothing above matched, so a busy queue delays them.
    if ((kinds & QS_TIMER) && in_range(WM_TIMER, min, max)) {
        std::lock_guard<std::mutex> g(q.m);
        Timer* best = nullptr;
        for (Timer& t : q.timers) {
            // The timer longest overdue wins; with equal due times the strict comparison keeps the
            // one that stands first in the list.
            if (t.due <= now && window_ok(t.hwnd) && (!best || t.due < best->due)) best = &t;
        }
        if (best) {
            // The procedure travels in lParam; DispatchMessage checks it against the thread's
            // timers before calling it.
            const MSG m{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
                        static_cast<DWORD>(now), {}};
            // Counted from now, so missed periods fold into one message: interval 100, due at
            // 1000, taken at 1350 gives one WM_TIMER and the next at 1450.
            if (remove) best->due = now + best->interval;
            return take(m);
        }
    }
    return Peeked::none;
}

// Blocks the owner until something arrives after `seq` or the next timer falls due.
void wait_for_arrival(Queue& q, uint64_t seq) {
    uint64_t deadline;
    {
        std::lock_guard<std::mutex> g(q.m);
        // Something came between the look and this call; the caller has to look again before
        // sleeping.
        if (q.seq != seq) return;
        deadline = q.next_timer_locked(rwd::base::clock_now());
    }
    ClockWait wait(deadline);
    std::unique_lock<std::mutex> l(q.m);
    // A wake alone is not trusted: the count decides. Returning does not promise a message the
    // caller's filter takes, so callers loop.
    while (q.seq == seq && !wait.expired()) {
        q.waiting = wait.waker();
        l.unlock();
        wait.park();
        l.lock();
    }
    q.waiting.reset();
}

// Turns a virtual key into a character for a US layout from the queue's key state; the caller
// holds the queue's lock. 0 means the key gives no character.
char character_for(const Queue& q, UINT vk) {
    auto down = [&](UINT k) { return (q.keys[k] & 0x80) != 0; };
    const bool shift = down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
    const bool ctrl = down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
    const bool caps = (q.keys[VK_CAPITAL] & 1) != 0;
    if (vk >= 'A' && vk <= 'Z') {
        // Control with a letter gives codes 1 to 26: Ctrl+C is 67 - 65 + 1 = 3.
        if (ctrl) return static_cast<char>(vk - 'A' + 1);
        // Shift and Caps Lock cancel each other. Letter key codes are the capitals, so adding 32
        // makes 'A' (65) into 'a' (97).
        return static_cast<char>((shift != caps) ? vk : vk + 32);
    }
    if (ctrl) {
        if (vk == VK_RETURN) return '\n';
        if (vk == VK_BACK) return 0x7F;
        return 0;
    }
    // The string is indexed by digit: Shift+2 takes index 2, '@', and Shift+0 index 0, ')'.
    if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<char>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<char>('0' + (vk - VK_NUMPAD0));
    switch (vk) {
        case VK_SPACE: return ' ';
        case VK_RETURN: return '\r';
        case VK_BACK: return 8;
        case VK_TAB: return '\t';
        case VK_ESCAPE: return 27;
        case VK_MULTIPLY: return '*';
        case VK_ADD: return '+';
        case VK_SUBTRACT: return '-';
        case VK_DECIMAL: return '.';
        case VK_DIVIDE: return '/';
        case VK_OEM_1: return shift ? ':' : ';';
        case VK_OEM_PLUS: return shift ? '+' : '=';
        case VK_OEM_COMMA: return shift ? '<' : ',';
        case VK_OEM_MINUS: return shift ? '_' : '-';
        case VK_OEM_PERIOD: return shift ? '>' : '.';
        case VK_OEM_2: return shift ? '?' : '/';
        case VK_OEM_3: return shift ? '~' : '`';
        case VK_OEM_4: return shift ? '{' : '[';
        case VK_OEM_5: return shift ? '|' : '\\';
        case VK_OEM_6: return shift ? '}' : ']';
        case VK_OEM_7: return shift ? '"' : '\'';
        default: return 0;
    }
}

// The kinds callers may name; PeekMessage, GetQueueStatus and the message waits reject other bits.
constexpr DWORD kKnownKinds = QS_ALLINPUT | QS_ALLPOSTMESSAGE;

}  // namespace

namespace rwd::ui::detail {

void complete_sent(const std::shared_ptr<SentMessage>& s, LRESULT result, bool failed) {
    std::shared_ptr<rwd::base::Waker> waiter;
    {
        // The sender's lock, not the receiver's: the sender tests `done` and publishes its waker
        // under it, so the result is complete when it sees `done`. The wake follows after the
        // unlock.
        std::lock_guard<std::mutex> g(s->sender->m);
        s->done = true;
        s->failed = failed;
        s->result = result;
        waiter = s->sender->waiting;
    }
    if (waiter) waiter->wake();
}

void deliver_sent(Queue& me, const std::shared_ptr<SentMessage>& s) {
    WNDPROC proc = nullptr;
    bool exists;
    {
        System& sy = sys();
        std::lock_guard<std::mutex> g(sy.lock);
        // Looked up again at delivery: the window may have gone, or changed its procedure, since
        // the message was queued. A window that is gone completes the message as failed, which
        // releases the sender.
        Window* w = find_locked(s->hwnd);
        exists = w && w != &sy.desktop;
        if (exists) proc = w->proc;
    }
    if (!exists) {
        complete_sent(s, 0, true);
        return;
    }
    // A count rather than a flag, because a procedure may wait in send() and be given another sent
    // message meanwhile. InSendMessage reads it on this same thread.
    ++me.in_send;
    const LRESULT r = s->call ? s->call() : call_procedure(proc, s->hwnd, s->message, s->wparam, s->lparam);
    --me.in_send;
    complete_sent(s, r, false);
}

LRESULT notify_parent(HWND control, NMHDR* header) {
    KeptRoute& slot = t_routes.slot(control);
    KeptRoute k = slot;
    // Both must match: the slot may hold another control's route, and a changed generation means
    // the windows are no longer as they were when it was kept.
    if (k.control != control || k.generation != window_generation()) {
        if (!keep_route(control, slot)) {
            header->idFrom = 0;
            return 0;
        }
        k = slot;
    }
    // Filled in even when there is no parent to tell, so the caller's header is complete either
    // way.
    header->idFrom = k.id;
    if (!k.parent) return 0;
    const WPARAM id = static_cast<WPARAM>(k.id);
    if (k.local) return call_procedure(k.proc, k.parent, WM_NOTIFY, id, reinterpret_cast<LPARAM>(header));
    // Parent on another thread: the header's address is passed on, which works because SendMessage
    // does not return before the parent has answered.
    return SendMessage(k.parent, WM_NOTIFY, id, reinterpret_cast<LPARAM>(header));
}

LRESULT run_on_owner(HWND hwnd, const std::function<LRESULT()>& fn, bool* ok) {
    // WM_NULL just fills the message field; fn is what runs. There is no deadline, and with
    // SMTO_NORMAL the caller goes on serving messages sent to it.
    SendOutcome o = send(hwnd, WM_NULL, 0, 0, &fn, SMTO_NORMAL, kNoDeadline);
    *ok = o.ok;
    return o.result;
}

LRESULT run_on_owner_for(HWND hwnd, const std::function<LRESULT()>& fn, uint32_t timeout_ms, bool* ok) {
    // SMTO_BLOCK: the caller serves nothing while it waits. After a timeout ok is false, yet fn
    // may still be running if the owner had already taken it, so what fn refers to must allow for
    // that.
    SendOutcome o = send(hwnd, WM_NULL, 0, 0, &fn, SMTO_BLOCK, rwd::base::deadline_after(timeout_ms));
    *ok = o.ok;
    return o.result;
}

}  // namespace rwd::ui::detail

extern "C" {

BOOL PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) { return post(hWnd, Msg, wParam, lParam, nullptr); }

BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return post_thread(idThread, Msg, wParam, lParam, nullptr);
}

void PostQuitMessage(int nExitCode) {
    Queue& q = *current_queue();
    std::lock_guard<std::mutex> g(q.m);
    // No wake is needed: the queue belongs to the calling thread, which is running. A second call
    // before WM_QUIT is retrieved replaces the exit code.
    q.quit = true;
    q.quit_code = nExitCode;
    q.change |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    ++q.seq;
}

LRESULT SendMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // A window of this thread sent to before: straight to its procedure, as send() would call it.
    const KeptProcedure& k = t_procedures.slot(hWnd);
    if (k.hwnd == hWnd && k.generation == window_generation()) return call_procedure(k.proc, hWnd, Msg, wParam, lParam);
    return send(hWnd, Msg, wParam, lParam, nullptr, SMTO_NORMAL, kNoDeadline).result;
}

LRESULT SendMessageTimeout(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                           PDWORD_PTR lpdwResult) {
    if (fuFlags & ~static_cast<UINT>(SMTO_BLOCK | SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const SendOutcome o = send(hWnd, Msg, wParam, lParam, nullptr, fuFlags, rwd::base::deadline_after(uTimeout));
    // *lpdwResult is left as it was when the send failed or timed out.
    if (!o.ok) return 0;
    if (lpdwResult) *lpdwResult = static_cast<DWORD_PTR>(o.result);
    return 1;
}

BOOL InSendMessage() {
    Queue* q = current_queue_if_any();
    // Raised by deliver_sent alone: a procedure called directly by a send within its own thread
    // does not count by itself.
    return q && q->in_send > 0;
}

BOOL GetMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 is a failure and not zero, so a loop has to test for a result above 0 rather than for
        // truth.
        return -1;
    }
    Queue& q = *current_queue();
    for (;;) {
        uint64_t seq;
        switch (peek(q, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, PM_REMOVE, &seq)) {
            case Peeked::message: return lpMsg->message == WM_QUIT ? FALSE : TRUE;
            case Peeked::failed: return -1;
            case Peeked::none: break;
        }
        wait_for_arrival(q, seq);
    }
}

BOOL PeekMessage(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    // The high word may name known kinds, the low word just PM_REMOVE and PM_NOYIELD.
    if (!lpMsg || ((wRemoveMsg >> 16) & ~kKnownKinds) || (wRemoveMsg & 0xFFFF & ~static_cast<UINT>(PM_REMOVE | PM_NOYIELD))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t seq;
    return peek(*current_queue(), lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, &seq) == Peeked::message;
}

}  // extern "C"

bool rwd::ui::detail::ui_last_input_was_key() {
    Queue* q = current_queue_if_any();
    if (!q) return false;
    std::lock_guard<std::mutex> g(q->m);
    return q->last_input_key;
}

extern "C" {

BOOL TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg) return FALSE;
    const UINT m = lpMsg->message;
    if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
    if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
        char ch;
        {
            // The key state still matches this message, since it was updated when the message was
            // removed. The lock ends with this block because posting takes System::lock and then
            // this one.
            Queue& q = *current_queue();
            std::lock_guard<std::mutex> g(q.m);
            ch = character_for(q, static_cast<UINT>(lpMsg->wParam));
        }
        if (ch) {
            // The character goes to the posted messages, which peek searches before input, so an
            // unfiltered loop gets it ahead of the next key.
            post(lpMsg->hwnd, m == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, static_cast<WPARAM>(static_cast<unsigned char>(ch)),
                 lpMsg->lParam, nullptr);
        }
    }
    return TRUE;
}

LRESULT DispatchMessage(const MSG* lpMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A WM_TIMER can also be posted with any lParam, so the address is called only if a timer with
    // the same window, id and procedure exists now. A timer killed after its message was retrieved
    // is therefore not run.
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        // Only a procedure that one of the thread's timers names is called.
        const auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        bool known = false;
        if (Queue* q = current_queue_if_any()) {
            std::lock_guard<std::mutex> g(q->m);
            for (const Timer& t : q->timers) {
                if (t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.proc == proc) known = true;
            }
        }
        if (!known) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        call_timer_procedure(proc, lpMsg->hwnd, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (!lpMsg->hwnd) return 0;
    if (scroll_bar_mouse(*lpMsg)) return 0;
    if (nonclient_mouse(*lpMsg)) return 0;
    WNDPROC proc;
    {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        Window* w = window_locked(lpMsg->hwnd);
        if (!w) return 0;
        if (w == &s.desktop || w->tid != GetCurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
        proc = w->proc;
        // Cleared before the procedure so that the check after it can tell whether the window was
        // validated during this very paint.
        if (lpMsg->message == WM_PAINT) w->validated = false;
    }
    const LRESULT r = call_procedure(proc, lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    if (lpMsg->message == WM_PAINT) {
        System& s = sys();
        std::lock_guard<std::mutex> g(s.lock);
        // Found afresh, as the procedure may have destroyed the window. An update region nobody
        // validated is validated here; otherwise peek would return the same WM_PAINT again and
        // again.
        Window* w = find_locked(lpMsg->hwnd);
        if (w && !w->validated && !w->update.empty()) validate_locked(w, nullptr);
    }
    return r;
}

BOOL WaitMessage() {
    Queue& q = *current_queue();
    for (;;) {
        for (;;) {
            std::shared_ptr<SentMessage> s;
            {
                std::lock_guard<std::mutex> g(q.m);
                if (q.sent.empty()) break;
                s = q.sent.front();
                q.sent.pop_front();
                s->taken = true;
            }
            deliver_sent(q, s);
        }
        uint64_t seq;
        {
            std::lock_guard<std::mutex> g(q.m);
            // Sent messages were just served and are no reason to return. The count is read under
            // the same lock as this test, so an arrival after it ends the wait below.
            if (q.fresh_locked(rwd::base::clock_now()) & ~static_cast<DWORD>(QS_SENDMESSAGE)) return TRUE;
            seq = q.seq;
        }
        wait_for_arrival(q, seq);
    }
}

DWORD GetQueueStatus(UINT flags) {
    if (flags & ~kKnownKinds) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    Queue& q = *current_queue();
    std::lock_guard<std::mutex> g(q.m);
    const uint64_t now = rwd::base::clock_now();
    const DWORD status = q.status_locked(now);
    const DWORD fresh = q.fresh_locked(now);
    // Only the kinds asked about stop being new; the others stay so for a later call. Both values
    // were read before, and go out as new kinds in the low word and present kinds in the high
    // word.
    q.change &= ~static_cast<DWORD>(flags);
    if (flags & QS_TIMER) q.timer_seen = now;
    return static_cast<DWORD>(MAKELONG(fresh & flags, status & flags));
}

BOOL GetInputState() {
    Queue* q = current_queue_if_any();
    if (!q) return FALSE;
    std::lock_guard<std::mutex> g(q->m);
    // Mouse moves are left out of the answer.
    return (q->key_input + q->button_input) > 0;
}

DWORD GetMessageTime() {
    Queue* q = current_queue_if_any();
    return q ? q->last.time : 0;
}

DWORD GetMessagePos() {
    Queue* q = current_queue_if_any();
    return q ? static_cast<DWORD>(MAKELONG(q->last.pt.x, q->last.pt.y)) : 0;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags) {
    if ((dwFlags & ~static_cast<DWORD>(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE)) ||
        (dwWakeMask & ~kKnownKinds) || nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount && !pHandles)) {
        // The limit is one below MAXIMUM_WAIT_OBJECTS because the queue itself takes a place in
        // the wait.
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    const std::shared_ptr<Queue>& q = current_queue();
    // Holds the objects for the length of the wait, even if another thread closes a handle
    // meanwhile.
    std::vector<std::shared_ptr<rwd::base::Waitable>> held;
    rwd::base::Waitable* objs[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        held.push_back(rwd::base::waitable_from_handle(pHandles[i]));
        if (!held.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objs[i] = held.back().get();
    }
    const std::span<rwd::base::Waitable* const> list(objs, nCount);
    const bool all = (dwFlags & MWMO_WAITALL) != 0;
    q->wait_mask.store(dwWakeMask);
    q->wait_any.store((dwFlags & MWMO_INPUTAVAILABLE) != 0);
    // Set after mask and mode, so whoever sees the queue as waiting also finds what it waits for.
    q->msgwait.store(true);
    const uint64_t user = rwd::base::deadline_after(dwMilliseconds);
    DWORD r;
    for (;;) {
        uint64_t timer = kNoDeadline;
        if (dwWakeMask & QS_TIMER) {
            std::lock_guard<std::mutex> g(q->m);
            // A timer falling due is not an arrival that wakes anyone, so the wait is cut short at
            // the next due time when the caller wants timers.
            timer = q->next_timer_locked(rwd::base::clock_now());
        }
        r = rwd::base::wait_for_objects_until(list, all, std::min(user, timer), q.get());
        if (r != WAIT_TIMEOUT) break;
        if (timer != kNoDeadline && rwd::base::clock_now() >= timer) {
            // A timer fell due: the queue has new input now (one more try, at once).
            r = rwd::base::wait_for_objects_until(list, all, 0, q.get());
            if (r != WAIT_TIMEOUT) break;
        }
        // A timeout caused by a timer is not the caller's; the loop goes on until the caller's own
        // deadline has passed.
        if (user != kNoDeadline && rwd::base::clock_now() >= user) break;
    }
    q->msgwait.store(false);
    return r;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

UINT RegisterWindowMessage(LPCSTR lpString) {
    if (!lpString || is_int_name(lpString) || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The atom's number serves as the message number.
    return add_atom(lpString);
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    Queue& q = *current_queue();
    uElapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    System& s = sys();
    std::lock_guard<std::mutex> g(s.lock);
    if (hWnd) {
        Window* w = window_locked(hWnd);
        if (!w) return 0;
        // Timers live in the calling thread's queue, so the window must be one of its own.
        if (w == &s.desktop || w->tid != q.tid) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return 0;
        }
    }
    const uint64_t due = rwd::base::clock_now() + uElapse;
    std::lock_guard<std::mutex> l(q.m);
    ++q.seq;
    for (Timer& t : q.timers) {
        // Setting an existing timer restarts it with the new interval and procedure. A call with
        // neither window nor id matches nothing and so makes a new timer.
        if (t.hwnd == hWnd && t.id == nIDEvent && (hWnd || nIDEvent)) {
            t.interval = uElapse;
            t.due = due;
            t.proc = lpTimerFunc;
            // A window timer may have id 0, but a return of 0 means failure, so 1 is returned; the
            // timer itself keeps id 0.
            return hWnd && nIDEvent == 0 ? 1 : nIDEvent;
        }
    }
    UINT_PTR id = nIDEvent;
    if (!hWnd) {
        auto used = [&](UINT_PTR x) {
            return std::any_of(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == x; });
        };
        do {
            // A new timer without a window gets its own id, whatever the caller passed. 0 is
            // skipped, since it would read as a failure, and so are ids still in use.
            id = q.next_thread_timer++;
        } while (id == 0 || used(id));
    }
    q.timers.push_back(Timer{hWnd, id, uElapse, due, lpTimerFunc});
    return hWnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    Queue& q = *current_queue();
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> l(q.m);
    // Removing the entry also stops DispatchMessage from calling the procedure for a WM_TIMER
    // already retrieved.
    const size_t n = std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (!n) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"

namespace rwd::ui {

BOOL post_message(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, MessageRelease release) {
    return post(hWnd, message, wParam, lParam, release);
}

BOOL post_thread_message(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam, MessageRelease release) {
    return post_thread(thread_id, message, wParam, lParam, release);
}

int discard_messages(HWND hWnd, UINT first, UINT last) {
    // Declared outside the locked block: finish() runs after both locks are released.
    Discarded d;
    {
        System& s = sys();
        std::unique_lock<std::mutex> g(s.lock, std::defer_lock);
        Queue* q;
        if (hWnd) {
            g.lock();
            Window* w = window_locked(hWnd);
            if (!w || w == &s.desktop) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            }
            q = w->queue.get();
        } else {
            q = current_queue().get();
        }
        std::lock_guard<std::mutex> l(q->m);
        for (auto it = q->posted.begin(); it != q->posted.end();) {
            // The window must match exactly, children not included. With a null hWnd this takes
            // the calling thread's messages that carry no window. 0 and 0 as the range stand for
            // every message.
            if (it->msg.hwnd == hWnd && in_range(it->msg.message, first, last)) {
                d.messages.push_back(*it);
                it = q->posted.erase(it);
            } else {
                ++it;
            }
        }
    }
    const int n = static_cast<int>(d.messages.size());
    d.finish();
    return n;
}

uint64_t next_timer_deadline() {
    Queue* q = current_queue_if_any();
    if (!q) return kNoDeadline;
    std::lock_guard<std::mutex> g(q->m);
    // kNoDeadline is the answer without timers and the start of the minimum. A timer already due
    // gives a time in the past.
    uint64_t next = kNoDeadline;
    for (const Timer& t : q->timers) next = std::min(next, t.due);
    return next;
}

}  // namespace rwd::ui
