// The process clock, the per-thread wakers and the manual clock for tests.
#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace rwd::base {

namespace detail {

// Shared by the ManualClock and the waits registered on it, so it outlives the clock while a wait
// still refers to it. `lock` guards waits and blocked; now and retired are atomic because
// expired() reads them without the lock.
struct ManualClockState {
    explicit ManualClockState(uint64_t start) : now(start) {}

    std::atomic<uint64_t> now;
    std::atomic<bool> retired{false};
    mutable std::mutex lock;
    // Signalled when a wait is registered, parks for the first time or finishes.
    mutable std::condition_variable changed;
    std::vector<ClockWait*> waits;  // the registered timed waits
    // Registered waits that have parked at least once. A wait stays counted until it is destroyed,
    // even while its thread is awake between two parks.
    size_t blocked = 0;
};

}  // namespace detail

namespace {

using detail::ManualClockState;

// The installed manual clock, if any. `manual_on` lets the real-time path skip the lock.
struct Installed {
    std::mutex lock;
    std::shared_ptr<ManualClockState> manual;
    std::atomic<bool> manual_on{false};
};

Installed& installed() {
    static Installed* i = new Installed;  // never destroyed: waits may end during exit
    return *i;
}

// Returns a copy of the pointer, so the state stays alive after the lock is released. It can be
// null even when the flag was set, if the clock is uninstalled in between; callers then use real
// time.
std::shared_ptr<ManualClockState> manual_state() {
    Installed& i = installed();
    if (!i.manual_on.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> g(i.lock);
    return i.manual;
}

uint64_t real_now() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    // Stops at kNoDeadline - 1 so that a finite wait never turns into an unlimited one. The test
    // subtracts rather than adds to avoid wrapping: a = kNoDeadline - 5 with b = 10 gives
    // kNoDeadline - 1.
    return a > kNoDeadline - 1 - b ? kNoDeadline - 1 : a + b;
}

}  // namespace

uint64_t clock_now() {
    if (auto m = manual_state()) return m->now.load(std::memory_order_acquire);
    return real_now();
}

uint64_t deadline_after(DWORD milliseconds) {
    if (milliseconds == INFINITE) return kNoDeadline;
    return saturating_add(clock_now(), milliseconds);
}

// ---- Waker ----------------------------------------------------------------------------------

void Waker::wake() {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The permit is remembered, so a wake that comes before the park is not lost; several
        // wakes before one park count as one.
        permit_ = true;
    }
    cv_.notify_one();
}

void Waker::park() {
    std::unique_lock<std::mutex> l(lock_);
    cv_.wait(l, [this] { return permit_; });
    permit_ = false;
}

void Waker::park_until(std::chrono::steady_clock::time_point when) {
    std::unique_lock<std::mutex> l(lock_);
    cv_.wait_until(l, when, [this] { return permit_; });
    // Cleared after a timeout too, and the caller is not told which happened, so it has to check
    // its own condition again.
    permit_ = false;
}

std::shared_ptr<Waker> current_waker() {
    thread_local std::shared_ptr<Waker> waker = std::make_shared<Waker>();
    return waker;
}

// ---- ClockWait ------------------------------------------------------------------------------

ClockWait::ClockWait(uint64_t deadline) : deadline_(deadline), waker_(current_waker()) {
    // An unlimited wait is never registered, so ManualClock::blocked() does not count it. For the
    // others the clock is chosen here once and kept for the life of the wait.
    if (deadline_ == kNoDeadline) return;
    manual_ = manual_state();
    if (!manual_) return;
    std::lock_guard<std::mutex> g(manual_->lock);
    manual_->waits.push_back(this);
    manual_->changed.notify_all();
}

ClockWait::~ClockWait() {
    if (!manual_) return;
    std::lock_guard<std::mutex> g(manual_->lock);
    auto& w = manual_->waits;
    // Removal under the lock keeps advance() and ~ManualClock() from touching a destroyed wait;
    // the notification below lets advance() check its list again.
    w.erase(std::find(w.begin(), w.end(), this));
    if (counted_) --manual_->blocked;
    manual_->changed.notify_all();
}

bool ClockWait::expired() const {
    if (deadline_ == kNoDeadline) return false;
    if (manual_) {
        return manual_->retired.load(std::memory_order_acquire) ||
               manual_->now.load(std::memory_order_acquire) >= deadline_;
    }
    return real_now() >= deadline_;
}

void ClockWait::park() {
    if (manual_) {
        if (!counted_) {
            std::lock_guard<std::mutex> g(manual_->lock);
            counted_ = true;
            ++manual_->blocked;
            manual_->changed.notify_all();
        }
        // advance() wakes the waker once the deadline is reached (and a retired clock has woken
        // every wait), so the manual case needs no timer.
        waker_->park();
    } else if (deadline_ == kNoDeadline) {
        waker_->park();
    } else {
        // real_now() counts milliseconds from the steady clock's epoch, so a deadline converts
        // directly to a time point.
        waker_->park_until(std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline_)));
    }
}

// ---- ManualClock ----------------------------------------------------------------------------

ManualClock::ManualClock(uint64_t start_ms) : state_(std::make_shared<ManualClockState>(start_ms)) {
    Installed& i = installed();
    std::lock_guard<std::mutex> g(i.lock);
    if (i.manual) throw std::logic_error("a manual clock is already installed");
    i.manual = state_;
    i.manual_on.store(true, std::memory_order_release);
}

ManualClock::~ManualClock() {
    {
        // Uninstalling comes first, so new waits use real time, and this lock is released before
        // the state's is taken. A wait that picked up the state but registers after the wake-up
        // loop still sees `retired` in expired().
        Installed& i = installed();
        std::lock_guard<std::mutex> g(i.lock);
        i.manual.reset();
        i.manual_on.store(false, std::memory_order_release);
    }
    std::lock_guard<std::mutex> g(state_->lock);
    state_->retired.store(true, std::memory_order_release);
    for (ClockWait* w : state_->waits) w->waker()->wake();
}

uint64_t ManualClock::now() const { return state_->now.load(std::memory_order_acquire); }

// Blocks until the due waits are destroyed, so the caller must not hold a lock their threads need
// to finish. From 100, advance(50) releases a deadline of 150 but not 151.
void ManualClock::advance(uint64_t ms) {
    std::unique_lock<std::mutex> l(state_->lock);
    const uint64_t now = saturating_add(state_->now.load(std::memory_order_relaxed), ms);
    // Stored under the lock, so a wait registering concurrently is either in the list below or
    // reads the new time.
    state_->now.store(now, std::memory_order_release);
    for (ClockWait* w : state_->waits) {
        if (w->deadline() <= now) w->waker()->wake();
    }
    // Each wait that the clock has reached finishes (and unregisters) before advance returns.
    state_->changed.wait(l, [&] {
        return std::none_of(state_->waits.begin(), state_->waits.end(),
                            [&](const ClockWait* w) { return w->deadline() <= now; });
    });
}

size_t ManualClock::blocked() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->blocked;
}

bool ManualClock::wait_for_blocked(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> l(state_->lock);
    // The limit runs in real time, not on the manual clock; false means it passed with fewer than
    // count waits parked.
    return state_->changed.wait_for(l, limit, [&] { return state_->blocked >= count; });
}

}  // namespace rwd::base

using rwd::base::ClockWait;

extern "C" ULONGLONG GetTickCount64() { return rwd::base::clock_now(); }

// Keeps the low 32 bits, which wrap about every 49.7 days; unsigned DWORD subtraction of two
// readings still gives the right interval across one wrap.
extern "C" DWORD GetTickCount() { return static_cast<DWORD>(rwd::base::clock_now()); }

extern "C" void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // The loop is needed because park() may return early on a permit left by an earlier wake. With
    // INFINITE the wait never expires, so Sleep does not return.
    ClockWait wait(rwd::base::deadline_after(dwMilliseconds));
    while (!wait.expired()) wait.park();
}
