// The process clock: the one source of time for every tick count, sleep, wait time-out and (later)
// timer of the process. It runs on real monotonic time (milliseconds since boot) unless a test has
// installed a ManualClock, which then drives it by hand.
//
// Other layers that block a thread until a deadline or until something happens use ClockWait and
// the thread's Waker (below), so that their waits follow the manual clock too:
//
//     rwd::base::ClockWait wait(rwd::base::deadline_after(ms));
//     std::unique_lock lock(my_mutex);
//     while (!ready) {                        // `ready` is guarded by my_mutex
//         if (wait.expired()) return timed_out;
//         publish(wait.waker());              // where whoever makes `ready` true finds it
//         lock.unlock();
//         wait.park();                        // until woken, the deadline, or spuriously
//         lock.lock();
//     }
//
// The state changer sets `ready` under my_mutex and then calls waker->wake() (any thread, any locks
// held: the waker's own lock is taken last). A wake that comes before park() is not lost: park()
// then returns at once. park() may return for other reasons (a wake meant for an earlier wait of
// the same thread), so callers always loop and check.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/types.h"

extern "C" {
// Milliseconds of the process clock, truncated to 32 bits: wraps to 0 after 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// Blocks the calling thread for dwMilliseconds of the process clock. Sleep(0) gives up the rest of
// the thread's time slice and returns; Sleep(INFINITE) never returns.
void Sleep(DWORD dwMilliseconds);
}

namespace rwd::base {

namespace detail {
struct ManualClockState;
}

// A deadline that is never reached (the deadline of an INFINITE wait).
inline constexpr uint64_t kNoDeadline = UINT64_MAX;

// The process clock now, in milliseconds (the value of GetTickCount64).
uint64_t clock_now();
// clock_now() + milliseconds; kNoDeadline for INFINITE.
uint64_t deadline_after(DWORD milliseconds);

// What wakes one thread out of ClockWait::park(). Every thread has one (current_waker()); objects
// that a thread waits for keep a reference to it while it waits, and may keep it longer: waking a
// thread that is no longer parked only makes its next park() return early.
class Waker {
public:
    // Wakes the thread if it is parked, or makes its next park() return at once.
    void wake();

private:
    friend class ClockWait;
    void park();
    void park_until(std::chrono::steady_clock::time_point when);

    std::mutex lock_;
    std::condition_variable cv_;
    bool permit_ = false;
};

// The calling thread's waker.
std::shared_ptr<Waker> current_waker();

// One timed (or untimed) wait of the calling thread on the process clock. Make it before the first
// check of the condition the thread waits for, keep it until the thread has decided the outcome of
// its wait, and destroy it on the same thread.
//
// Under a ManualClock the wait is registered with that clock: advance() wakes it when the clock
// reaches its deadline and does not return before the wait has been destroyed, and the first
// park() counts the thread as blocked on the clock (ManualClock::blocked()) until then. A wait made
// before a ManualClock is installed stays on real time. kNoDeadline waits are never registered.
class ClockWait {
public:
    explicit ClockWait(uint64_t deadline);
    ~ClockWait();
    ClockWait(const ClockWait&) = delete;
    ClockWait& operator=(const ClockWait&) = delete;

    uint64_t deadline() const { return deadline_; }
    // Whether the clock has reached the deadline. Safe from any thread: a layer that hands
    // something to a waiting thread checks it first, so that a wait that has timed out stays timed
    // out (see waitable.h).
    bool expired() const;
    // Blocks until the thread's waker is woken, or the deadline is reached, or (rarely) for no
    // reason. Returns at once when the waker was woken since the previous park().
    void park();
    const std::shared_ptr<Waker>& waker() const { return waker_; }

private:
    uint64_t deadline_;
    std::shared_ptr<Waker> waker_;
    std::shared_ptr<detail::ManualClockState> manual_;  // the manual clock it is registered with
    bool counted_ = false;                              // counted in the manual clock's blocked()
};

// A clock that only moves when a test says so. Installing one (constructing it) makes it the
// process clock until it is destroyed; only one can be installed at a time (a second throws
// std::logic_error). Install it before starting the threads that are to wait on it.
//
// Under it GetTickCount64() is the clock's value, and a sleep or time-out of d ms started at t
// ends when the clock reaches t + d, not before. advance() is deterministic: it wakes every wait
// whose deadline the clock has reached and returns only after each of them has finished (its
// outcome decided, its ClockWait destroyed), so what a test does after advance() cannot change the
// outcome of those waits, and a later advance() cannot overtake them. Do not call advance() while
// holding a lock that such a waiting thread needs to finish its wait.
//
// When the clock is destroyed the real clock is back; waits still registered with it end as timed
// out at once.
class ManualClock {
public:
    explicit ManualClock(uint64_t start_ms = 0);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    uint64_t now() const;
    // Moves the clock forward by ms (saturating at kNoDeadline - 1) and completes the waits whose
    // deadlines it has reached.
    void advance(uint64_t ms);
    // Threads blocked on this clock now: sleeping, or in a timed wait that has parked at least once
    // and has not finished.
    size_t blocked() const;
    // Blocks (in real time, at most `limit`) until at least `count` threads are blocked on this
    // clock. False when the limit passed first.
    bool wait_for_blocked(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    std::shared_ptr<detail::ManualClockState> state_;
};

}  // namespace rwd::base
