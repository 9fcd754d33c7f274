// The process clock: tick counts, sleeps and time-outs under the manual clock, and the wait API
// that other layers build on.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/sync.h"

using rwd::base::ClockWait;
using rwd::base::deadline_after;
using rwd::base::ManualClock;
using rwd::base::Waker;

// Checks that tick counts, sleeps, event waits and ClockWait follow a ManualClock for as long as
// one exists, and that the real clock serves otherwise. The timed tests share one order: start the
// wait on another thread, use wait_for_blocked until it is parked, and only then advance. A wait
// that began after the advance would count its deadline from the later time and could stay blocked
// for good.
TEST(ClockTest, ManualClockDrivesTheTickCountsAndGetTickCountWraps) {
    ManualClock clock(0xFFFFFFF0ull);
    EXPECT_EQ(GetTickCount64(), 0xFFFFFFF0ull);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    const DWORD before = GetTickCount();
    // 0xFFFFFFF0 + 0x20 is 0x100000010; the 32-bit count keeps the low half, 0x10. Subtracting the
    // earlier count modulo 2^32 still gives 0x20.
    clock.advance(0x20);
    EXPECT_EQ(GetTickCount64(), 0x100000010ull);
    EXPECT_EQ(GetTickCount(), 0x10u);
    EXPECT_EQ(static_cast<DWORD>(GetTickCount() - before), 0x20u);  // the 32-bit difference survives
}

TEST(ClockTest, OnlyOneManualClockAtATime) {
    ManualClock clock;
    // The first clock is still alive here, so constructing another must throw.
    EXPECT_THROW(ManualClock second, std::logic_error);
}

TEST(ClockTest, SleepsEndExactlyAtTheirDeadlines) {
    ManualClock clock(1000);
    // Out of order and with 20 twice, so that sleeps must end by deadline rather than by start,
    // and two can end in one step.
    const std::vector<DWORD> durations{30, 10, 20, 20, 1};
    std::vector<std::thread> sleepers;
    // Sized before the threads start, so each writes its own element without a lock and nothing is
    // reallocated.
    std::vector<ULONGLONG> woke(durations.size());
    for (size_t i = 0; i < durations.size(); ++i) {
        sleepers.emplace_back([&, i] {
            Sleep(durations[i]);
            woke[i] = GetTickCount64();
        });
    }
    ASSERT_TRUE(clock.wait_for_blocked(durations.size()));
    for (DWORD t = 1; t <= 30; ++t) {
        clock.advance(1);
        // advance() returns after every sleep it ended has finished, so the count is exact.
        const auto still = static_cast<size_t>(std::count_if(durations.begin(), durations.end(),
                                                             [t](DWORD d) { return d > t; }));
        // The expected count falls to 4 at +1, 3 at +10, 1 at +20 and 0 at +30.
        EXPECT_EQ(clock.blocked(), still) << "at +" << t << " ms";
    }
    for (auto& s : sleepers) s.join();
    // Only a lower bound: a thread reads the clock after its sleep has returned, when the loop may
    // already have advanced further.
    for (size_t i = 0; i < durations.size(); ++i) EXPECT_GE(woke[i], 1000 + durations[i]);
}

TEST(ClockTest, SleepZeroDoesNotBlock) {
    ManualClock clock;
    // Runs on the test's own thread, so if it blocked, nobody would be left to advance the clock.
    Sleep(0);
    EXPECT_EQ(clock.blocked(), 0u);
    EXPECT_FALSE(clock.wait_for_blocked(1, std::chrono::milliseconds(0)));
}

TEST(ClockTest, TimeOutsCountFromTheStartOfEachWait) {
    ManualClock clock;
    // Never signalled, so both waits can end only by time-out.
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    auto first = std::async(std::launch::async, [&] { return WaitForSingleObject(ev, 50); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(30);
    auto second = std::async(std::launch::async, [&] { return WaitForSingleObject(ev, 50); });  // until 80
    ASSERT_TRUE(clock.wait_for_blocked(2));
    // Now at 49, one short of the first deadline; the next step reaches 50. The same pair of steps
    // below goes to 79 and then 80 for the second wait.
    clock.advance(19);
    EXPECT_EQ(clock.blocked(), 2u);
    clock.advance(1);
    EXPECT_EQ(clock.blocked(), 1u);
    EXPECT_EQ(first.get(), WAIT_TIMEOUT);
    clock.advance(29);
    EXPECT_EQ(clock.blocked(), 1u);
    clock.advance(1);
    EXPECT_EQ(second.get(), WAIT_TIMEOUT);
    CloseHandle(ev);
}

TEST(ClockTest, AWaitThatTimedOutStaysTimedOut) {
    // Once advance() has passed a deadline, a signal that comes afterwards does not reach that wait:
    // the auto-reset event stays signalled for the next one.
    ManualClock clock;
    // Auto-reset: a wait that succeeds consumes the signal, which lets the last check tell whether
    // the first wait took it.
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(ev, 100); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(99);
    EXPECT_EQ(clock.blocked(), 1u);
    clock.advance(1);
    SetEvent(ev);
    EXPECT_EQ(waiter.get(), WAIT_TIMEOUT);
    // A zero time-out only polls, so success means the signal was still there.
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    CloseHandle(ev);
}

TEST(ClockTest, RemovingTheManualClockEndsItsWaits) {
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Declared outside the block so that its result can be read after the clock is gone.
    std::future<DWORD> waiter;
    {
        ManualClock clock;
        waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(ev, 1000); });
        ASSERT_TRUE(clock.wait_for_blocked(1));
    }
    // The clock never advanced towards the 1000 ms; its removal alone ended the wait.
    EXPECT_EQ(waiter.get(), WAIT_TIMEOUT);
    CloseHandle(ev);
}

// The API other layers use to wait for their own state with a deadline.
TEST(ClockTest, ClockWaitEndsWhenWokenOrAtItsDeadline) {
    ManualClock clock;
    std::mutex lock;
    bool ready = false;
    std::shared_ptr<Waker> waker;
    auto wait_for_ready = [&](DWORD ms) {
        ClockWait wait(deadline_after(ms));
        std::unique_lock<std::mutex> l(lock);
        // Published under the lock, which the waking side also holds when it uses the pointer.
        waker = wait.waker();
        // ready is tested before the deadline, so a wait that finds both reports success. It is
        // read again after every park, since returning from park does not say why.
        while (!ready) {
            if (wait.expired()) return false;
            // Released while parked, or the waking side could never take the lock to set ready.
            l.unlock();
            wait.park();
            l.lock();
        }
        return true;
    };

    auto woken = std::async(std::launch::async, wait_for_ready, 100);
    ASSERT_TRUE(clock.wait_for_blocked(1));
    {
        std::lock_guard<std::mutex> g(lock);
        ready = true;
        waker->wake();
    }
    EXPECT_TRUE(woken.get());
    // No time has passed, so the wake ended the wait and not the deadline.
    EXPECT_EQ(clock.now(), 0u);

    // No lock is needed: get() has returned, so the first waiter is finished with the flag.
    ready = false;
    auto expired = std::async(std::launch::async, wait_for_ready, 100);
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(100);
    EXPECT_FALSE(expired.get());
}

TEST(ClockTest, RealClockIsMonotonicAndWaitsEndBySignal) {
    const ULONGLONG a = GetTickCount64();
    const ULONGLONG b = GetTickCount64();
    EXPECT_LE(a, b);
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(ev, 600000); });
    // May run before or after the wait begins. The auto-reset event stays signalled until a wait
    // takes it, so both orders give WAIT_OBJECT_0.
    SetEvent(ev);
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    CloseHandle(ev);
}
