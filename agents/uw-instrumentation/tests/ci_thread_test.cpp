#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "ci_thread.h"

namespace {

// A body that suspends itself `suspensions` times, counting the returns, then runs until stopped.
class Worker : public CIThread {
public:
    explicit Worker(int suspensions = 0) : suspensions_(suspensions) {}
    ~Worker() override { Stop(); }
    int ThreadBody() override {
        started.store(true);
        for (int i = 0; i < suspensions_; ++i) {
            if (Suspend() == 1) resumed.fetch_add(1);
        }
        stop_event.waitOn(-1);
        return 0;
    }
    void OnStop() override {
        stop_calls.fetch_add(1);
        stop_event.trigger();
    }
    CISynchroEvent stop_event;
    std::atomic<bool> started{false};
    std::atomic<int> resumed{0};
    std::atomic<int> stop_calls{0};

private:
    int suspensions_;
};

void wait_for_state(const CIThread& t, CIThreadState s) {
    // The states are reached within microseconds, unless the machine is loaded: bounded by real
    // time, not by a number of yields, which a fast machine would spend before the thread ran.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (t.state() != s && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(t.state(), s);
}

TEST(CIThread, StateTransitions) {
    {
        Worker never;
        EXPECT_EQ(never.state(), TS_CREATED);
        never.Stop();  // never started: terminated at once, OnStop not needed
        EXPECT_EQ(never.state(), TS_TERMINATED);
        EXPECT_EQ(never.Start(), 0);
        EXPECT_EQ(never.Resume(), 0);
    }
    {
        Worker w(1);
        EXPECT_EQ(w.Start(), 1);
        EXPECT_EQ(w.Start(), 0);  // only once
        wait_for_state(w, TS_SUSPENDED);
        EXPECT_EQ(w.suspend_count(), 1);
        EXPECT_EQ(w.Resume(), 1);
        wait_for_state(w, TS_RUNNING);
        EXPECT_EQ(w.suspend_count(), 0);
        w.Stop();
        EXPECT_EQ(w.state(), TS_TERMINATED);
        EXPECT_EQ(w.stop_calls.load(), 1);
        w.Stop();  // a second stop does nothing
        EXPECT_EQ(w.stop_calls.load(), 1);
        EXPECT_EQ(w.Resume(), 0);
    }
}

// A resume that reaches the thread before its self-suspension is kept: the suspension returns at
// once (the factory-defaults thread must not lose a request made just after its start).
TEST(CIThread, ResumeBeforeSuspendIsNotLost) {
    class Late : public CIThread {
    public:
        ~Late() override { Stop(); }
        int ThreadBody() override {
            go.wait(false);
            suspended_ok = Suspend();
            return 0;
        }
        std::atomic<bool> go{false};
        std::atomic<int> suspended_ok{-1};
    } late;
    ASSERT_EQ(late.Start(), 1);
    wait_for_state(late, TS_RUNNING);
    EXPECT_EQ(late.Resume(), 1);
    late.go.store(true);
    late.go.notify_all();
    wait_for_state(late, TS_TERMINATED);
    EXPECT_EQ(late.suspended_ok.load(), 1);
    EXPECT_EQ(late.suspend_count(), 0);
}

TEST(CIThread, StopReleasesASuspendedBody) {
    Worker w(1);
    ASSERT_EQ(w.Start(), 1);
    wait_for_state(w, TS_SUSPENDED);
    w.Stop();
    EXPECT_EQ(w.state(), TS_TERMINATED);
    EXPECT_EQ(w.suspend_count(), 0);
}

TEST(CISynchroEvent, WaitsOnTheClock) {
    rwd::base::ManualClock clock;
    CISynchroEvent ev;
    EXPECT_EQ(ev.waitOn(0), 0);

    std::atomic<int> timed_out = -1;
    std::thread waiter([&] { timed_out = ev.waitOn(1000); });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(999);
    EXPECT_EQ(timed_out.load(), -1);
    clock.advance(1);
    waiter.join();
    EXPECT_EQ(timed_out.load(), 0);

    std::atomic<int> woken = -1;
    std::shared_ptr<rwd::base::Waker> its_waker;
    std::atomic<bool> ready{false};
    std::thread forever([&] {
        its_waker = rwd::base::current_waker();
        ready = true;
        woken = ev.waitOn(5000);
    });
    ASSERT_TRUE(clock.wait_for_blocked(1));
    ASSERT_TRUE(ready.load());
    // A wake-up of the thread for another reason is not a trigger: the wait goes on.
    its_waker->wake();
    clock.advance(4000);
    EXPECT_EQ(woken.load(), -1);
    ev.trigger();
    forever.join();
    EXPECT_EQ(woken.load(), 1);
    EXPECT_EQ(ev.waitOn(0), 1);
    EXPECT_EQ(ev.waitOn(5000), 1);  // manual reset: stays set
    ev.untrigger();
    EXPECT_EQ(ev.waitOn(0), 0);
}

}  // namespace
