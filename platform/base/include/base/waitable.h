// The wait core and its extension points: what other layers implement to make their objects
// waitable (the window system's message queue for MsgWaitForMultipleObjects) and the namespace of
// named kernel objects.
//
// Model. Every waitable object's signal state is guarded by one process-wide lock, the wait-state
// lock. A thread that waits first tries to acquire its objects itself; when it cannot, it
// registers on each object (in the order threads start waiting) and parks on its Waker. Whoever
// changes an object's state so that it may have become signalled calls wake_waiters(object) with
// the lock still held: that hands the object to the registered threads in order, for each thread
// whose whole wait (any or all) can now be satisfied, acquiring on its behalf, and wakes them. A
// wait whose deadline the clock has reached is skipped, so a wait that has timed out stays timed
// out (ClockWait::expired).
//
// Plugging in an object (for example a message queue):
//
//     class QueueWaitable : public rwd::base::Waitable {
//         bool is_signalled_for(DWORD thread_id) const override { return has_new_input_; }
//         rwd::base::Acquired acquire_for(DWORD) override { has_new_input_ = false; return Acquired::normal; }
//         bool has_new_input_ = false;             // guarded by the wait-state lock
//     };
//     // posting:  { std::lock_guard g(rwd::base::wait_state_mutex()); q.has_new_input_ = true;
//     //             rwd::base::wake_waiters(q); }
//     // MsgWaitForMultipleObjects(n, handles, all, ms, mask):
//     //     return rwd::base::wait_for_handles(n, handles, all, ms, &q);   // q answers at index n
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/handle_table.h"
#include "base/types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

namespace rwd::base {

namespace detail {
struct WaitBlock;
struct WaitCore;
}  // namespace detail

// How an acquisition went: abandoned when the object was a mutex whose owner ended while holding it.
enum class Acquired { normal, abandoned };

// An object a thread can wait on. Both hooks are called with the wait-state lock held, possibly on
// a thread other than the waiter (when a state change hands the object to a waiting thread), and
// must not block or take locks that are held by anyone taking the wait-state lock.
class Waitable : public KernelObject {
public:
    // Whether the thread thread_id could acquire the object now.
    virtual bool is_signalled_for(DWORD thread_id) const = 0;
    // Takes the object for thread_id (consumes an auto-reset event's signal, takes mutex ownership,
    // a semaphore count ...). Only called right after is_signalled_for(thread_id) returned true.
    virtual Acquired acquire_for(DWORD thread_id) = 0;

private:
    friend struct detail::WaitCore;
    std::vector<detail::WaitBlock*> waiters_;  // registered waits, oldest first; under the lock
};

// The wait-state lock: hold it while changing anything is_signalled_for() reads.
std::mutex& wait_state_mutex();

// With the wait-state lock held, after a change that may have made `object` signalled: hands it to
// the threads waiting for it (oldest wait first) as long as their waits can be satisfied.
void wake_waiters(Waitable& object);

// The wait entry. Waits until one (wait_all false) or all of `objects`, plus `extra` when given
// (it answers at index objects.size()), can be acquired, and acquires it (the lowest signalled
// index) or all of them at once; or until `milliseconds` of the process clock have passed (INFINITE:
// no limit; 0: just tries). The caller keeps the objects alive during the call. Returns
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i (wait-all: WAIT_OBJECT_0, or WAIT_ABANDONED_0 + the lowest
// index of an abandoned mutex), WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_PARAMETER (no object,
// more than MAXIMUM_WAIT_OBJECTS counting `extra`, the same object twice in a wait-all).
DWORD wait_for_objects(std::span<Waitable* const> objects, bool wait_all, DWORD milliseconds,
                       Waitable* extra = nullptr);
// The same until an absolute deadline of the process clock (kNoDeadline: no limit; a deadline the
// clock has reached: just tries), for waits that end at a time fixed beforehand, such as the next
// timer of a message queue.
DWORD wait_for_objects_until(std::span<Waitable* const> objects, bool wait_all, uint64_t deadline,
                             Waitable* extra = nullptr);

// The same from handles, as WaitForMultipleObjects takes them: WAIT_FAILED with ERROR_INVALID_HANDLE
// for a handle that is not an open waitable object. GetCurrentThread()'s pseudo-handle is the
// calling thread. With `extra`, count may be 0 and at most MAXIMUM_WAIT_OBJECTS - 1.
DWORD wait_for_handles(DWORD count, const HANDLE* handles, bool wait_all, DWORD milliseconds,
                       Waitable* extra = nullptr);

// The waitable object behind a handle (pseudo-handles resolved), or null without touching the last
// error.
std::shared_ptr<Waitable> waitable_from_handle(HANDLE h);

// ---- Named objects --------------------------------------------------------------------------
// Named events, mutexes and semaphores live in the namespace of the machine the process runs on.
// Today each machine's namespace lives in the process (one per machine name); the interface is what
// a namespace shared by the processes of one machine implements later (with objects whose state
// lives in shared memory and whose changes a per-process watcher reports through wake_waiters).

enum class NamedKind { event, mutex, semaphore };

// What a Create* call asks for; only the fields of its kind matter. Used only when the name is new.
struct NamedObjectSpec {
    NamedKind kind = NamedKind::event;
    bool manual_reset = false;   // event
    bool initial_state = false;  // event
    bool initial_owner = false;  // mutex: owned by the creating thread
    LONG initial_count = 0;      // semaphore
    LONG maximum_count = 0;      // semaphore
};

struct NamedLookup {
    std::shared_ptr<Waitable> object;  // null on failure
    bool existed = false;              // create: the name was already there
    DWORD error = 0;                   // on failure
};

// Names are case-sensitive and already stripped of "Global\" / "Local\". Every successful create or
// open counts one more handle on the object; release() gives one back, and the name is gone when
// the last handle has gone (even while a waiter still holds the object).
class ObjectNamespace {
public:
    virtual ~ObjectNamespace() = default;
    // Finds `name` or makes it from spec. Fails with ERROR_INVALID_HANDLE when the name belongs to an
    // object of another kind.
    virtual NamedLookup create(const std::string& name, const NamedObjectSpec& spec) = 0;
    // Fails with ERROR_FILE_NOT_FOUND when there is no such name, ERROR_INVALID_HANDLE when it is of
    // another kind.
    virtual NamedLookup open(const std::string& name, NamedKind kind) = 0;
    // A handle to `object`, which create() or open() gave for `name`, was closed.
    virtual void release(const std::string& name, const Waitable& object) = 0;
};

// The namespace of the machine the process runs on ($RWD_MACHINE, compared without case; the
// site's local machine when it is not set).
ObjectNamespace& machine_namespace();

}  // namespace rwd::base
