// WaitForSingleObject / WaitForMultipleObjects: indices, wait-all atomicity, time-outs, errors and
// handles closed while a thread waits on them.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "base/sync.h"

using rwd::base::ManualClock;

namespace {

// Parks threads in waits under a hand-driven clock, confirms through its blocked count that they
// are waiting, then signals objects or moves time on and collects the results from futures. The
// order matters: a signal sent before a thread is parked would be found at the start of the wait
// and would not test the waking. Waits with a zero time-out probe what an earlier wait consumed,
// but they consume too, so some objects are set again after a probe. The last test hands a
// waitable of its own to the internal wait functions, next to real handles.
std::vector<HANDLE> make_events(size_t n, BOOL manual) {
    std::vector<HANDLE> v;
    for (size_t i = 0; i < n; ++i) v.push_back(CreateEvent(nullptr, manual, FALSE, nullptr));
    return v;
}

void close_all(const std::vector<HANDLE>& v) {
    for (HANDLE h : v) CloseHandle(h);
}

}  // namespace

TEST(SyncWaitTest, WaitAnyTakesTheLowestSignalledIndex) {
    struct Case {
        std::vector<size_t> set;
        DWORD expected;
    };
    // In {5, 2} event 5 is set first, yet index 2 is returned: the position in the array decides,
    // not the order of signalling. 63 is the last position allowed.
    const Case cases[] = {
        {{5, 2}, WAIT_OBJECT_0 + 2},
        {{0, 63}, WAIT_OBJECT_0 + 0},
        {{63}, WAIT_OBJECT_0 + 63},
        {{}, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        // With manual-reset events the check below could not tell which one the wait consumed.
        auto events = make_events(MAXIMUM_WAIT_OBJECTS, FALSE);  // auto-reset
        for (size_t i : c.set) SetEvent(events[i]);
        EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, events.data(), FALSE, 0), c.expected);
        // Only the one returned was consumed.
        for (size_t i : c.set) {
            // For {5, 2} event 2 was taken and now times out, while event 5 is still set.
            const bool taken = c.expected == WAIT_OBJECT_0 + i;
            EXPECT_EQ(WaitForSingleObject(events[i], 0), taken ? WAIT_TIMEOUT : WAIT_OBJECT_0) << i;
        }
        close_all(events);
    }
}

TEST(SyncWaitTest, WaitAllTakesEverythingOrNothing) {
    HANDLE ev = CreateEvent(nullptr, FALSE, TRUE, nullptr);  // auto-reset, set
    HANDLE sem = CreateSemaphore(nullptr, 1, 1, nullptr);
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    // Left unset for the first half. The other three are free, so a wait-all that took objects one
    // by one would be caught having used up the event, the count or the mutex.
    HANDLE missing = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE all[] = {ev, sem, mutex, missing};
    // Has to probe from another thread, because this one would get the mutex by recursion if it
    // already owned it. A successful probe releases it again.
    auto mutex_free_elsewhere = [&] {
        return std::async(std::launch::async, [&] {
                   const DWORD r = WaitForSingleObject(mutex, 0);
                   if (r == WAIT_OBJECT_0) ReleaseMutex(mutex);
                   return r == WAIT_OBJECT_0;
               }).get();
    };

    EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);  // still set: nothing was taken
    // The probe just above used up the event, so it is set again for the second half.
    SetEvent(ev);
    EXPECT_FALSE(ReleaseSemaphore(sem, 1, nullptr));        // still at its maximum
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_TRUE(mutex_free_elsewhere());

    SetEvent(missing);
    EXPECT_EQ(WaitForMultipleObjects(4, all, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(missing, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
    EXPECT_FALSE(mutex_free_elsewhere());  // this thread owns it now
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE h : all) CloseHandle(h);
}

TEST(SyncWaitTest, WaitAllIsServedOnlyWhenEveryObjectIsFreeAtOnce) {
    ManualClock clock;
    HANDLE e1 = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE e2 = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[] = {e1, e2};
    auto all_waiter = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, both, TRUE, 1000); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    // Parked second, so the wait-all is the older waiter on e1. That it is passed over below is
    // due to the missing e2 and not to its place in the queue.
    auto one_waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(e1, 1000); });
    ASSERT_TRUE(clock.wait_for_blocked(2));

    SetEvent(e1);  // the wait-all cannot have it without e2: the single wait gets it
    // Collecting the result first makes certain that e1 has been used up before e2 is set.
    EXPECT_EQ(one_waiter.get(), WAIT_OBJECT_0);
    SetEvent(e2);  // e1 is gone again: the wait-all goes on waiting, e2 stays set
    EXPECT_EQ(clock.blocked(), 1u);
    SetEvent(e1);
    EXPECT_EQ(all_waiter.get(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);  // both consumed
    CloseHandle(e1);
    CloseHandle(e2);
}

TEST(SyncWaitTest, TimeOutsOfWaitAnyAndWaitAll) {
    ManualClock clock;
    HANDLE set = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    auto unset = make_events(2, FALSE);
    // One set and one unset object: a wait-any would return at once, a wait-all has to run to its
    // time-out.
    HANDLE mixed[] = {set, unset[0]};
    auto any = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, unset.data(), FALSE, 100); });
    auto all = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, mixed, TRUE, 100); });
    ASSERT_TRUE(clock.wait_for_blocked(2));
    // One millisecond short of the time-out, when both must still be waiting. The next step lands
    // exactly on 100, which already counts as timed out.
    clock.advance(99);
    EXPECT_EQ(clock.blocked(), 2u);
    clock.advance(1);
    EXPECT_EQ(any.get(), WAIT_TIMEOUT);
    EXPECT_EQ(all.get(), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(set, 0), WAIT_OBJECT_0);  // the timed-out wait-all took nothing
    CloseHandle(set);
    close_all(unset);
}

namespace {
// Has no Waitable base, unlike FakeQueue further down. It can be given a valid handle, but a wait
// must refuse it.
class NotWaitable : public rwd::base::KernelObject {};
}  // namespace

TEST(SyncWaitTest, BadArgumentsFailWithTheirErrors) {
    // Already set, so a wait that got past the argument checks would return WAIT_OBJECT_0 at once
    // and the test would fail without hanging.
    HANDLE ev = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    // Leaves a stale handle value for the cases below. They rely on that value not being given out
    // again to the object inserted next.
    CloseHandle(closed);
    HANDLE file_like = rwd::base::insert_handle(std::make_shared<NotWaitable>());
    // The case that uses this is a wait-any, where repeating a handle is allowed, so the count of
    // 65 is its only error.
    std::vector<HANDLE> too_many(MAXIMUM_WAIT_OBJECTS + 1, ev);

    struct Case {
        const char* what;
        std::vector<HANDLE> handles;
        DWORD count;
        BOOL wait_all;
        DWORD error;
    };
    const Case cases[] = {
        {"no handles", {ev}, 0, FALSE, ERROR_INVALID_PARAMETER},
        {"more than 64", too_many, MAXIMUM_WAIT_OBJECTS + 1, FALSE, ERROR_INVALID_PARAMETER},
        {"null handle", {ev, nullptr}, 2, FALSE, ERROR_INVALID_HANDLE},
        {"closed handle", {closed}, 1, FALSE, ERROR_INVALID_HANDLE},
        {"not a waitable object", {ev, file_like}, 2, TRUE, ERROR_INVALID_HANDLE},
        {"process pseudo-handle", {INVALID_HANDLE_VALUE}, 1, FALSE, ERROR_INVALID_HANDLE},
        {"same object twice in wait-all", {ev, ev}, 2, TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Keeps the error of the previous case from passing for this one's.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), c.wait_all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The handle has to be rejected before any blocking, since nothing would ever end this wait.
    EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    HANDLE twice[] = {ev, ev};  // a wait-any may name an object twice
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(file_like);
    CloseHandle(ev);
}

TEST(SyncWaitTest, WaitingOnTheCurrentThreadTimesOut) {
    // A running thread's own handle is not signalled until it ends, so without the zero time-out
    // the thread would wait for itself for ever.
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
}

TEST(SyncWaitTest, ClosingAHandleAThreadWaitsOnKeepsTheObject) {
    ManualClock clock;
    HANDLE h1 = CreateEvent(nullptr, FALSE, FALSE, "close-while-waited");
    HANDLE h2 = OpenEvent(EVENT_ALL_ACCESS, FALSE, "close-while-waited");
    ASSERT_NE(h2, nullptr);
    auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(h1, 1000); });
    // The wait must have begun before the handle is closed; started later, it would fail with an
    // invalid handle.
    ASSERT_TRUE(clock.wait_for_blocked(1));
    EXPECT_TRUE(CloseHandle(h1));
    EXPECT_TRUE(SetEvent(h2));  // the waiter still waits on the object behind the closed handle
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    CloseHandle(h2);

    // Closing the only handle: the wait runs to its time-out.
    HANDLE only = CreateSemaphore(nullptr, 0, 1, nullptr);
    auto lonely = std::async(std::launch::async, [&] { return WaitForSingleObject(only, 500); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    EXPECT_TRUE(CloseHandle(only));
    // The closed handle is refused at once although a thread still waits on the object behind it.
    // Nothing can signal that object any more, so only the clock can end the wait.
    EXPECT_FALSE(ReleaseSemaphore(only, 1, nullptr));
    clock.advance(500);
    EXPECT_EQ(lonely.get(), WAIT_TIMEOUT);
}

namespace {

// What the window system's message queue looks like to the wait core.
class FakeQueue : public rwd::base::Waitable {
public:
    // Takes no lock, unlike post() and new_input(), so it relies on the caller already holding
    // wait_state_mutex(). The thread id is ignored: the input counts for any thread.
    bool is_signalled_for(DWORD) const override { return new_input_; }
    // Consumes the input as an auto-reset event would, so one post() satisfies one wait.
    rwd::base::Acquired acquire_for(DWORD) override {
        new_input_ = false;  // seen
        return rwd::base::Acquired::normal;
    }
    // The flag is set before the waiters are woken, because they check it again to see whether
    // their wait is over. Both steps happen under the one lock, so a wait that is just starting
    // cannot fall between them and miss the input.
    void post() {
        std::lock_guard<std::mutex> g(rwd::base::wait_state_mutex());
        new_input_ = true;
        rwd::base::wake_waiters(*this);
    }
    bool new_input() const {
        std::lock_guard<std::mutex> g(rwd::base::wait_state_mutex());
        return new_input_;
    }

private:
    bool new_input_ = false;
};

}  // namespace

TEST(SyncWaitTest, AnotherLayersWaitablePlugsInAfterTheHandles) {
    using rwd::base::wait_for_handles;
    ManualClock clock;
    FakeQueue queue;
    HANDLE ev = CreateEvent(nullptr, TRUE, FALSE, nullptr);

    auto waiter = std::async(std::launch::async, [&] { return wait_for_handles(1, &ev, false, 1000, &queue); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    queue.post();
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0 + 1);  // the queue answers at index nCount
    EXPECT_FALSE(queue.new_input());             // and was marked seen

    // Only the queue, until a deadline fixed beforehand.
    auto until = std::async(std::launch::async, [&] {
        // With no handles only the queue or the deadline can end this wait, and the queue's input
        // was used up above. The deadline is worked out in the new thread, so the clock may move
        // only after that thread is parked; otherwise the 50 would be added to the later time and
        // never reached.
        return rwd::base::wait_for_objects_until({}, false, clock.now() + 50, &queue);
    });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(50);
    EXPECT_EQ(until.get(), WAIT_TIMEOUT);

    SetEvent(ev);
    queue.post();
    EXPECT_EQ(wait_for_handles(1, &ev, false, 0, &queue), WAIT_OBJECT_0);  // the lower index first
    ResetEvent(ev);
    // The queue still has its input, because the wait before took only the event. This time-out
    // must leave it in place too.
    EXPECT_EQ(wait_for_handles(1, &ev, true, 0, &queue), WAIT_TIMEOUT);  // wait-all needs both
    EXPECT_TRUE(queue.new_input());
    SetEvent(ev);
    // A completed wait-all returns WAIT_OBJECT_0 whichever object came last, and takes the queue's
    // input along with the event.
    EXPECT_EQ(wait_for_handles(1, &ev, true, 0, &queue), WAIT_OBJECT_0);
    EXPECT_FALSE(queue.new_input());

    std::vector<HANDLE> full(MAXIMUM_WAIT_OBJECTS, ev);
    // The queue uses up one of the 64 places: 64 handles and the queue make 65 and are refused,
    // while 63 handles and the queue just fit.
    EXPECT_EQ(wait_for_handles(MAXIMUM_WAIT_OBJECTS, full.data(), false, 0, &queue), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(wait_for_handles(MAXIMUM_WAIT_OBJECTS - 1, full.data(), false, 0, &queue), WAIT_OBJECT_0);
    CloseHandle(ev);
}
