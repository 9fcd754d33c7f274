// The wait core: WaitForSingleObject, WaitForMultipleObjects and the entry that other layers'
// waitable objects plug into (see base/waitable.h for the model).
#include <algorithm>
#include <optional>
#include <vector>

#include "base/sync.h"
#include "sync_internal.h"

namespace rwd::base {

namespace detail {

// One thread's wait, registered on each of its objects while the thread is parked.
struct WaitBlock {
    // Borrowed from the array in wait_for_objects_until. The block and that array live on the
    // waiting thread's stack, so the block must be off every waiter list before that function
    // returns.
    Waitable* const* objects;
    size_t count;
    bool all;
    DWORD thread_id;
    const ClockWait* clock;
    Waker* waker;
    bool done = false;  // satisfied or timed out; `result` says which
    DWORD result = WAIT_FAILED;
};

// Every function here reads or changes state shared by waiting and signalling threads, so the
// wait-state lock must be held throughout.
struct WaitCore {
    // Shares its value with WAIT_FAILED, which is unambiguous because try_satisfy itself has no
    // failure to report.
    static constexpr DWORD kNotYet = WAIT_FAILED;

    // Acquires what the wait asks for if it can be had now; kNotYet otherwise.
    static DWORD try_satisfy(Waitable* const* objects, size_t count, bool all, DWORD thread_id) {
        // The lowest signalled index wins and nothing after it is touched: with objects 1 and 2
        // signalled, the result is WAIT_OBJECT_0 + 1 and object 2 stays as it was.
        if (!all) {
            for (size_t i = 0; i < count; ++i) {
                if (objects[i]->is_signalled_for(thread_id)) {
                    const bool abandoned = objects[i]->acquire_for(thread_id) == Acquired::abandoned;
                    return static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
                }
            }
            return kNotYet;
        }
        // Check all before acquiring any, so a wait for all never owns just some of its objects.
        // The check can itself take a machine-wide lock or count; the watcher gives back what goes
        // unused.
        for (size_t i = 0; i < count; ++i) {
            if (!objects[i]->is_signalled_for(thread_id)) return kNotYet;
        }
        DWORD result = WAIT_OBJECT_0;
        for (size_t i = 0; i < count; ++i) {
            // Every object is still acquired, but only the first abandoned index is reported: if 1
            // and 2 were abandoned, the result is WAIT_ABANDONED_0 + 1.
            if (objects[i]->acquire_for(thread_id) == Acquired::abandoned && result == WAIT_OBJECT_0) {
                result = static_cast<DWORD>(WAIT_ABANDONED_0 + i);
            }
        }
        return result;
    }

    static void enlist(WaitBlock& wb) {
        for (size_t i = 0; i < wb.count; ++i) {
            Waitable* o = wb.objects[i];
            if (std::find(wb.objects, wb.objects + i, o) != wb.objects + i) continue;  // listed once
            o->waiters_.push_back(&wb);
        }
    }

    static void delist(WaitBlock& wb) {
        for (size_t i = 0; i < wb.count; ++i) std::erase(wb.objects[i]->waiters_, &wb);
    }

    // Offers the object to its waiters in the order they enlisted. Each success changes the state
    // the next one sees, so an auto-reset event releases one waiter and the rest stay listed.
    static void wake(Waitable& object) {
        auto& list = object.waiters_;
        for (size_t i = 0; i < list.size();) {
            WaitBlock* wb = list[i];
            // An expired wait must not consume a signal; its own thread will delist it and return
            // WAIT_TIMEOUT.
            if (!(wb->clock && wb->clock->expired())) {
                const DWORD r = try_satisfy(wb->objects, wb->count, wb->all, wb->thread_id);
                if (r != kNotYet) {
                    wb->done = true;
                    wb->result = r;
                    delist(*wb);  // removes list[i]
                    wb->waker->wake();
                    // The next waiter has moved into slot i, so i must not advance.
                    continue;
                }
            }
            ++i;
        }
    }
};

}  // namespace detail

using detail::WaitBlock;
using detail::WaitCore;

std::mutex& wait_state_mutex() {
    static std::mutex* m = new std::mutex;  // never destroyed: threads may end during exit
    return *m;
}

void wake_waiters(Waitable& object) { WaitCore::wake(object); }

// Turns the timeout into a fixed deadline, so waking early and parking again does not lengthen the
// wait.
DWORD wait_for_objects(std::span<Waitable* const> objects, bool wait_all, DWORD milliseconds, Waitable* extra) {
    return wait_for_objects_until(objects, wait_all, deadline_after(milliseconds), extra);
}

// The caller keeps the objects alive for the whole call. `extra` takes the index after the others:
// with two objects, its signal returns WAIT_OBJECT_0 + 2.
DWORD wait_for_objects_until(std::span<Waitable* const> objects, bool wait_all, uint64_t deadline, Waitable* extra) {
    const size_t count = objects.size() + (extra ? 1 : 0);
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Waitable* objs[MAXIMUM_WAIT_OBJECTS];
    std::copy(objects.begin(), objects.end(), objs);
    if (extra) objs[count - 1] = extra;
    for (size_t i = 0; i < count; ++i) {
        // A duplicate is refused only in a wait for all, where one signal could otherwise be
        // counted twice; a wait for any accepts it.
        if (!objs[i] || (wait_all && std::find(objs, objs + i, objs[i]) != objs + i)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }

    const DWORD thread_id = GetCurrentThreadId();
    std::optional<ClockWait> clock;  // destroyed after the lock is released
    std::unique_lock<std::mutex> lock(wait_state_mutex());
    // Tried before the deadline is looked at, so a zero timeout still acquires an object that is
    // already signalled.
    DWORD r = WaitCore::try_satisfy(objs, count, wait_all, thread_id);
    if (r != WaitCore::kNotYet) return r;
    if (deadline != kNoDeadline && clock_now() >= deadline) return WAIT_TIMEOUT;

    clock.emplace(deadline);
    WaitBlock wb{objs, count, wait_all, thread_id, &*clock, clock->waker().get()};
    WaitCore::enlist(wb);
    while (!wb.done) {
        // Reached only while wb.done is false, so an object handed over just before the deadline
        // is returned and not lost to a timeout.
        if (clock->expired()) {
            WaitCore::delist(wb);
            wb.done = true;
            wb.result = WAIT_TIMEOUT;
            break;
        }
        // Signalling threads need this lock to reach the block, so it cannot be held while parked.
        lock.unlock();
        clock->park();
        lock.lock();
        // Normally a state change hands the objects over (wb.done); trying here as well keeps a
        // wait alive even when a waitable forgot to call wake_waiters.
        if (!wb.done && !clock->expired()) {
            r = WaitCore::try_satisfy(objs, count, wait_all, thread_id);
            if (r != WaitCore::kNotYet) {
                WaitCore::delist(wb);
                wb.done = true;
                wb.result = r;
            }
        }
    }
    lock.unlock();
    return wb.result;
}

std::shared_ptr<Waitable> waitable_from_handle(HANDLE h) {
    if (h == RWD_CURRENT_THREAD_PSEUDO_HANDLE) return detail::current_thread_object();
    return lookup_handle_as<Waitable>(h);
}

DWORD wait_for_handles(DWORD count, const HANDLE* handles, bool wait_all, DWORD milliseconds, Waitable* extra) {
    // One slot is kept free for `extra`, which must fit in the same fixed-size array.
    const DWORD limit = extra ? MAXIMUM_WAIT_OBJECTS - 1 : MAXIMUM_WAIT_OBJECTS;
    if ((count == 0 && !extra) || count > limit || (count != 0 && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<Waitable>> held;  // keeps the objects alive while waiting
    held.reserve(count);
    Waitable* objs[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        held.push_back(waitable_from_handle(handles[i]));
        // One bad handle fails the whole call before any object has been acquired.
        if (!held.back()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objs[i] = held.back().get();
    }
    return wait_for_objects(std::span<Waitable* const>(objs, count), wait_all, milliseconds, extra);
}

}  // namespace rwd::base

extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    // This reference keeps the object alive during the wait even if another thread closes the
    // handle.
    std::shared_ptr<rwd::base::Waitable> object = rwd::base::waitable_from_handle(hHandle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    rwd::base::Waitable* p = object.get();
    return rwd::base::wait_for_objects(std::span<rwd::base::Waitable* const>(&p, 1), false, dwMilliseconds);
}

extern "C" DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    return rwd::base::wait_for_handles(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds);
}
