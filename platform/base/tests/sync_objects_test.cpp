// Events, mutexes and semaphores: reset modes, pulses, recursion and ownership, abandonment,
// maximum counts, and the order in which waiting threads are served.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "base/sync.h"

using rwd::base::ManualClock;

namespace {

// Starts `n` threads that each wait on h for `ms`, one after the other so that they wait in that
// order.
std::vector<std::future<DWORD>> start_waiters(ManualClock& clock, HANDLE h, size_t n, DWORD ms = 1000) {
    std::vector<std::future<DWORD>> v;
    for (size_t i = 0; i < n; ++i) {
        // h and ms are copied into the lambda, since the threads go on after this function has
        // returned.
        v.push_back(std::async(std::launch::async, [h, ms] { return WaitForSingleObject(h, ms); }));
        // Waits until this thread is parked before starting the next one; otherwise the scheduler
        // would decide the order. The count starts from 1, so the clock must have no other blocked
        // waiters when this is called.
        EXPECT_TRUE(clock.wait_for_blocked(i + 1));
    }
    return v;
}

// Collects in start order, so the results read oldest waiter first. get() blocks until its thread
// is done, so the waits must already be released or timed out. A future gives its value once, so a
// vector can be collected only once.
std::vector<DWORD> results(std::vector<std::future<DWORD>>& v) {
    std::vector<DWORD> r;
    for (auto& f : v) r.push_back(f.get());
    return r;
}

constexpr DWORD OK = WAIT_OBJECT_0;
constexpr DWORD TO = WAIT_TIMEOUT;

}  // namespace

TEST(SyncObjectsTest, EventResetModes) {
    struct Case {
        BOOL manual;
        BOOL initial;
        DWORD first, second;          // two waits right after creation
        DWORD after_set1, after_set2; // two waits after SetEvent
    };
    // First row: auto-reset and set at creation, so one wait succeeds and resets it and the next
    // times out; SetEvent then pays for one more success. The manual-reset rows give pairs of
    // equal results, since waiting does not change such an event.
    const Case cases[] = {
        {FALSE, TRUE, OK, TO, OK, TO},
        {FALSE, FALSE, TO, TO, OK, TO},
        {TRUE, TRUE, OK, OK, OK, OK},
        {TRUE, FALSE, TO, TO, OK, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        HANDLE ev = CreateEvent(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(ev, nullptr);
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.first);
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.second);
        EXPECT_TRUE(SetEvent(ev));
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.after_set1);
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.after_set2);
        // The auto-reset rows arrive here already reset, so the event is set again to give
        // ResetEvent something to undo.
        EXPECT_TRUE(SetEvent(ev));
        EXPECT_TRUE(ResetEvent(ev));
        EXPECT_EQ(WaitForSingleObject(ev, 0), TO);
        CloseHandle(ev);
    }
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SyncObjectsTest, SetAndPulseReleaseWaitersByResetMode) {
    struct Case {
        const char* what;
        BOOL manual;
        // SetEvent and PulseEvent share this signature, so a case can name either one directly.
        BOOL (*signal)(HANDLE);
        std::vector<DWORD> waiters;  // oldest first
        DWORD after;                 // a wait on the event afterwards
    };
    // The last column separates the two calls only for manual-reset events: a set stays, a pulse
    // does not. With auto-reset the one released waiter uses up the signal in both cases.
    const Case cases[] = {
        {"auto SetEvent serves the oldest waiter", FALSE, SetEvent, {OK, TO, TO}, TO},
        {"manual SetEvent releases all", TRUE, SetEvent, {OK, OK, OK}, OK},
        {"auto PulseEvent serves the oldest waiter", FALSE, PulseEvent, {OK, TO, TO}, TO},
        {"manual PulseEvent releases all, leaves it reset", TRUE, PulseEvent, {OK, OK, OK}, TO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock for each case starts the blocked count from zero. Its time moves only
        // through advance(), so no waiter can time out before the signal is sent.
        ManualClock clock;
        HANDLE ev = CreateEvent(nullptr, c.manual, FALSE, nullptr);
        auto waiters = start_waiters(clock, ev, c.waiters.size());
        // Has to come before the time moves on; the other way round, all three waiters would time
        // out.
        EXPECT_TRUE(c.signal(ev));
        clock.advance(1000);  // the ones not released time out
        EXPECT_EQ(results(waiters), c.waiters);
        EXPECT_EQ(WaitForSingleObject(ev, 0), c.after);
        CloseHandle(ev);
    }
}

TEST(SyncObjectsTest, PulseWithoutWaitersLeavesTheEventReset) {
    for (BOOL manual : {FALSE, TRUE}) {
        HANDLE ev = CreateEvent(nullptr, manual, FALSE, nullptr);
        // With nobody waiting the pulse is lost and not remembered, in both reset modes. After
        // SetEvent the wait below would succeed.
        EXPECT_TRUE(PulseEvent(ev));
        EXPECT_EQ(WaitForSingleObject(ev, 0), TO);
        CloseHandle(ev);
    }
}

TEST(SyncObjectsTest, MutexIsRecursiveForItsOwnerOnly) {
    // Creation with initial ownership is the first of the three holds, so three releases are due
    // and the fourth below must fail.
    HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), OK);
    EXPECT_EQ(WaitForSingleObject(m, 0), OK);  // owned three times now

    // Runs fn on another thread and hands back its result. The same calls made from this thread
    // would succeed as the owner's.
    auto elsewhere = [&](auto fn) { return std::async(std::launch::async, fn).get(); };
    EXPECT_EQ(elsewhere([&] { return WaitForSingleObject(m, 0); }), TO);
    EXPECT_EQ(elsewhere([&] {
                  // The last error is per thread, so it is cleared and read on the thread that
                  // makes the failing call.
                  SetLastError(0);
                  const BOOL released = ReleaseMutex(m);
                  return std::make_pair(released, GetLastError());
              }),
              std::make_pair(FALSE, static_cast<DWORD>(ERROR_NOT_OWNER)));

    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(elsewhere([&] { return WaitForSingleObject(m, 0); }), TO);  // still owned once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(elsewhere([&] {
                  const DWORD r = WaitForSingleObject(m, 0);
                  // Given back before the thread ends; a thread that ended as owner would leave
                  // the mutex abandoned.
                  ReleaseMutex(m);
                  return r;
              }),
              OK);
    CloseHandle(m);
}

TEST(SyncObjectsTest, MutexGoesToTheOldestWaiterWhenFullyReleased) {
    ManualClock clock;
    HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
    // A second hold, so that the first release below is not yet a full one.
    EXPECT_EQ(WaitForSingleObject(m, 0), OK);
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<std::future<DWORD>> waiters;
    for (size_t i = 0; i < 2; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] {
            const DWORD r = WaitForSingleObject(m, 1000);
            WaitForSingleObject(done, INFINITE);  // hold it until the test has seen both outcomes
            // The waiter that got the mutex must release it before its thread ends, or the last
            // wait of the test would return WAIT_ABANDONED instead of OK.
            if (r == OK) ReleaseMutex(m);
            return r;
        }));
        ASSERT_TRUE(clock.wait_for_blocked(i + 1));
    }
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(clock.blocked(), 2u);  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    // The full release has already passed the mutex to the first waiter, so the passing time can
    // end only the second one's wait. Advancing before that release would time out both.
    clock.advance(1000);
    SetEvent(done);
    EXPECT_EQ(results(waiters), (std::vector<DWORD>{OK, TO}));
    EXPECT_EQ(WaitForSingleObject(m, 0), OK);
    EXPECT_TRUE(ReleaseMutex(m));
    for (HANDLE h : {m, done}) CloseHandle(h);
}

namespace {

// Reaches the thread routines as a global because they take no captures. The test sets it before
// end_owner() and closes it once the owner has ended.
HANDLE g_abandon_mutex;

// Returns without releasing, so the thread ends as the owner.
DWORD take_and_return(LPVOID) {
    WaitForSingleObject(g_abandon_mutex, INFINITE);
    return 1;
}

DWORD take_and_exit_thread(LPVOID) {
    WaitForSingleObject(g_abandon_mutex, INFINITE);
    WaitForSingleObject(g_abandon_mutex, INFINITE);  // twice: abandonment drops the whole count
    ExitThread(2);
}

// Starts a thread that takes the mutex and ends while holding it, in the way numbered by how, and
// returns once that thread is over. The numbers follow the order of ways in the test below.
// Waiting for the end matters: the test then polls with a zero time-out and would find the mutex
// still owned if the thread were running.
void end_owner(int how) {
    switch (how) {
    case 0: {
        HANDLE t = CreateThread(nullptr, 0, take_and_return, nullptr, 0, nullptr);
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), OK);
        CloseHandle(t);
        break;
    }
    case 1: {
        HANDLE t = CreateThread(nullptr, 0, take_and_exit_thread, nullptr, 0, nullptr);
        EXPECT_EQ(WaitForSingleObject(t, INFINITE), OK);
        CloseHandle(t);
        break;
    }
    case 2:
        std::thread([] { WaitForSingleObject(g_abandon_mutex, INFINITE); }).join();
        break;
    case 3:
        // ExitThread has to work, and to abandon the mutex, in a thread that CreateThread did not
        // start.
        std::thread([] {
            WaitForSingleObject(g_abandon_mutex, INFINITE);
            ExitThread(3);
        }).join();
        break;
    }
}

}  // namespace

TEST(SyncObjectsTest, MutexOfAnEndedOwnerIsAbandoned) {
    const char* ways[] = {"CreateThread, returns", "CreateThread, ExitThread", "std::thread, returns",
                          "std::thread, ExitThread"};
    for (int how = 0; how < 4; ++how) {
        SCOPED_TRACE(ways[how]);
        // A new mutex for each way of ending, so no ownership or abandonment carries over from the
        // pass before.
        g_abandon_mutex = CreateMutex(nullptr, FALSE, nullptr);
        end_owner(how);
        EXPECT_EQ(WaitForSingleObject(g_abandon_mutex, 0), WAIT_ABANDONED);
        // The abandoned wait took ownership, once.
        EXPECT_EQ(std::async(std::launch::async, [] { return WaitForSingleObject(g_abandon_mutex, 0); }).get(), TO);
        EXPECT_TRUE(ReleaseMutex(g_abandon_mutex));
        // One release was enough even where the ended thread had taken the mutex twice: the new
        // owner starts with a count of one and does not inherit the old count.
        EXPECT_FALSE(ReleaseMutex(g_abandon_mutex));
        EXPECT_EQ(WaitForSingleObject(g_abandon_mutex, 0), OK);  // abandonment is reported once
        EXPECT_TRUE(ReleaseMutex(g_abandon_mutex));
        CloseHandle(g_abandon_mutex);
    }
}

TEST(SyncObjectsTest, AWaiterGetsTheAbandonedMutexAtItsIndex) {
    ManualClock clock;
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
    HANDLE owned = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        WaitForSingleObject(m, INFINITE);
        SetEvent(owned);
        WaitForSingleObject(gate, INFINITE);
    });  // and ends holding m
    HANDLE pair[] = {never, m};
    auto waiter = std::async(std::launch::async, [&] {
        // Makes sure the owner has the mutex before the wait on the pair begins. Otherwise this
        // thread could take it while free and get a plain WAIT_OBJECT_0 + 1.
        WaitForSingleObject(owned, INFINITE);
        return WaitForMultipleObjects(2, pair, FALSE, 1000);
    });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    SetEvent(gate);
    owner.join();
    // The 1 is the position of m in pair. The event at position 0 is never set, so the mutex alone
    // can end the wait.
    EXPECT_EQ(waiter.get(), WAIT_ABANDONED_0 + 1);
    for (HANDLE h : {never, m, owned, gate}) CloseHandle(h);
}

TEST(SyncObjectsTest, WaitAllReportsTheIndexOfTheAbandonedMutex) {
    HANDLE ev = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    HANDLE free_mutex = CreateMutex(nullptr, FALSE, nullptr);
    HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
    // Joined at once, so the mutex is already abandoned when the wait-all looks at it.
    std::thread([m] { WaitForSingleObject(m, INFINITE); }).join();
    HANDLE all[] = {ev, free_mutex, m};
    // Two of the three objects are free in the ordinary way, yet one abandoned mutex turns the
    // whole result into an abandoned one, with that mutex's position, 2.
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_ABANDONED_0 + 2);
    EXPECT_TRUE(ReleaseMutex(m));  // taken, like the others
    EXPECT_TRUE(ReleaseMutex(free_mutex));
    for (HANDLE h : all) CloseHandle(h);
}

TEST(SyncObjectsTest, SemaphoreMaximumAndPreviousCount) {
    HANDLE s = CreateSemaphore(nullptr, 2, 3, nullptr);
    ASSERT_NE(s, nullptr);
    // A value no count can have, so it would show if the failed release wrote to it.
    LONG previous = -1;
    EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous));  // 2 + 2 > 3
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(previous, -1);
    EXPECT_EQ(WaitForSingleObject(s, 0), OK);  // nothing was released: still 2
    EXPECT_EQ(WaitForSingleObject(s, 0), OK);
    EXPECT_EQ(WaitForSingleObject(s, 0), TO);
    // From 0 to 3 reaches the maximum exactly, which is allowed.
    EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(previous, 0);
    // The semaphore is full here, yet these amounts give ERROR_INVALID_PARAMETER and not
    // ERROR_TOO_MANY_POSTS: the amount must be at least 1, whatever the count is.
    for (LONG bad : {0, -1}) {
        EXPECT_FALSE(ReleaseSemaphore(s, bad, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    CloseHandle(s);

    struct Bad {
        LONG initial, maximum;
    };
    // The maximum must be at least 1 and the initial count must lie between 0 and the maximum. {0,
    // 0} breaks the first rule, {-1, 1} and {2, 1} the second.
    for (Bad b : {Bad{-1, 1}, Bad{0, 0}, Bad{2, 1}, Bad{0, -5}}) {
        EXPECT_EQ(CreateSemaphore(nullptr, b.initial, b.maximum, nullptr), nullptr) << b.initial << "/" << b.maximum;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(SyncObjectsTest, SemaphoreReleaseServesAsManyWaitersAsItReleases) {
    ManualClock clock;
    HANDLE s = CreateSemaphore(nullptr, 0, 10, nullptr);
    auto waiters = start_waiters(clock, s, 3);
    // Each of the two counts serves one waiter, oldest first, and the third waiter is left to time
    // out. The count ends at 0 + 2 - 2 = 0, so the poll at the end finds nothing.
    EXPECT_TRUE(ReleaseSemaphore(s, 2, nullptr));
    clock.advance(1000);
    EXPECT_EQ(results(waiters), (std::vector<DWORD>{OK, OK, TO}));
    EXPECT_EQ(WaitForSingleObject(s, 0), TO);
    CloseHandle(s);
}
