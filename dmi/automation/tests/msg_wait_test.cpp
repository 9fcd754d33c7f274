// The pumping wait and the API mutex under three threads: one holds the mutex, one waits for it
// with an apartment (its OLE window), a second window and a window that needs painting, and one
// posts to the waiter's windows. Counts of dispatches and wake-ups, never times.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "afx/afx.h"
#include "automation/dual_frame.h"
#include "automation/msg_wait.h"
#include "base/clock.h"
#include "base/sync.h"
#include "com/activation.h"
#include "com/errorinfo.h"
#include "com/hresult.h"
#include "ui/message.h"
#include "ui/paint.h"
#include "ui/services.h"
#include "ui/window.h"

namespace {

using namespace std::chrono_literals;

constexpr UINT kCount = WM_USER + 1;  // the OLE window counts it
constexpr UINT kQuit = WM_USER + 2;   // the OLE window asks its thread to quit

// What the waiter's windows saw (their procedures run on the waiter's thread).
struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    int ole = 0, foreign = 0, paint = 0;
    int cursorDepthInWait = -1;

    void bump(int Seen::*field) {
        {
            std::lock_guard g(lock);
            ++(this->*field);
        }
        changed.notify_all();
    }
    // Blocks (real time, generous) until pred holds.
    bool wait_for(const std::function<bool()>& pred) {
        std::unique_lock g(lock);
        return changed.wait_for(g, 30s, pred);
    }
};

Seen* g_seen = nullptr;
WNDPROC g_oleProc = nullptr;

LRESULT CALLBACK OleProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kCount) {
        g_seen->cursorDepthInWait = rwd::ui::wait_cursor_depth();
        g_seen->bump(&Seen::ole);
        return 0;
    }
    if (msg == kQuit) {
        PostQuitMessage(7);
        return 0;
    }
    return CallWindowProc(g_oleProc, hwnd, msg, wp, lp);
}

LRESULT CALLBACK ForeignProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kCount) {
        g_seen->bump(&Seen::foreign);
        return 0;
    }
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        g_seen->bump(&Seen::paint);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wp, lp);
}

// Holds the API mutex on a thread of its own until released.
class Holder {
public:
    Holder() : thread_([this] { run(); }) {
        std::unique_lock g(lock_);
        cv_.wait(g, [this] { return held_; });
    }
    ~Holder() {
        release();
        thread_.join();
    }
    void release() {
        {
            std::lock_guard g(lock_);
            go_ = true;
        }
        cv_.notify_all();
    }

private:
    void run() {
        EXPECT_EQ(WaitForSingleObject(g_hDmiApiMutex, INFINITE), WAIT_OBJECT_0);
        std::unique_lock g(lock_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(g, [this] { return go_; });
        EXPECT_TRUE(ReleaseMutex(g_hDmiApiMutex));
    }

    std::mutex lock_;
    std::condition_variable cv_;
    bool held_ = false, go_ = false;
    std::thread thread_;
};

// Lets the holder go when a test ends early, so that a waiter still blocked can finish.
struct ReleaseOnExit {
    Holder& holder;
    ~ReleaseOnExit() { holder.release(); }
};

// The waiter's thread: an apartment, a foreign window and a visible window that needs painting;
// runs `body` once everything is made and tells the poster so.
class Waiter {
public:
    explicit Waiter(std::function<void(Waiter&)> body) : body_(std::move(body)), thread_([this] { run(); }) {
        std::unique_lock g(lock_);
        cv_.wait(g, [this] { return ready_; });
    }
    ~Waiter() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    HWND ole = nullptr, foreign = nullptr, painted = nullptr;
    DWORD thread_id = 0;

private:
    void run() {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        thread_id = GetCurrentThreadId();
        ole = DmiLookupOleWindow(thread_id);
        EXPECT_EQ(ole, rwd::com::apartment_window());
        g_oleProc = reinterpret_cast<WNDPROC>(SetWindowLongPtr(ole, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OleProc)));
        WNDCLASS wc{};
        wc.lpfnWndProc = &ForeignProc;
        wc.lpszClassName = "FrameTestWindow";
        RegisterClass(&wc);
        foreign = CreateWindowEx(0, "FrameTestWindow", "foreign", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        painted = CreateWindowEx(0, "FrameTestWindow", "painted", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(foreign && painted);
        {
            std::lock_guard g(lock_);
            ready_ = true;
        }
        cv_.notify_all();
        body_(*this);
        DestroyWindow(painted);
        DestroyWindow(foreign);
        UnregisterClass("FrameTestWindow", nullptr);
        CoUninitialize();
    }

    std::function<void(Waiter&)> body_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool ready_ = false;
    std::thread thread_;
};

// Counts the messages for hwnd still queued on the calling thread, removing them.
int TakeQueued(HWND hwnd) {
    MSG msg;
    int n = 0;
    while (PeekMessage(&msg, hwnd, kCount, kCount, PM_REMOVE)) ++n;
    return n;
}

class PumpingWait : public ::testing::Test {
protected:
    void SetUp() override { g_seen = &seen_; }
    void TearDown() override { g_seen = nullptr; }
    Seen seen_;
};

TEST_F(PumpingWait, DispatchesOnlyTheOleWindowAndPaintWithoutSpinning) {
    Holder holder;
    DWORD result = 0xDEAD;
    int foreignLeft = -1;
    int depthBefore = rwd::ui::wait_cursor_depth();
    rwd::dmi::automation::MsgWaitCounters before = rwd::dmi::automation::msg_wait_counters();
    Waiter waiter([&](Waiter& w) {
        result = MsgWaitForObject(g_hDmiApiMutex, INFINITE, TRUE);
        if (result == WAIT_OBJECT_0) {
            EXPECT_TRUE(ReleaseMutex(g_hDmiApiMutex));
        }
        foreignLeft = TakeQueued(w.foreign);
    });
    ReleaseOnExit guard{holder};

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(waiter.foreign, kCount, 0, 0));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(waiter.ole, kCount, 0, 0));
    ASSERT_TRUE(seen_.wait_for([&] { return seen_.ole == 3 && seen_.paint >= 1; }))
        << "ole " << seen_.ole << " paint " << seen_.paint << " wakeups "
        << rwd::dmi::automation::msg_wait_counters().wakeups - before.wakeups << " dispatched "
        << rwd::dmi::automation::msg_wait_counters().dispatched - before.dispatched;
    // The foreign messages stay queued; more calls into the apartment keep being served one by one.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(PostMessage(waiter.ole, kCount, 0, 0));
        ASSERT_TRUE(seen_.wait_for([&] { return seen_.ole == 4 + i; }))
            << "ole " << seen_.ole << " wakeups " << rwd::dmi::automation::msg_wait_counters().wakeups - before.wakeups
            << " dispatched " << rwd::dmi::automation::msg_wait_counters().dispatched - before.dispatched;
    }
    EXPECT_EQ(seen_.foreign, 0);
    EXPECT_EQ(seen_.cursorDepthInWait, depthBefore + 1);

    holder.release();
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(foreignLeft, 3) << "the other window's messages stay queued for the thread's own loop";
    EXPECT_EQ(seen_.foreign, 0);
    EXPECT_EQ(rwd::ui::wait_cursor_depth(), depthBefore);

    rwd::dmi::automation::MsgWaitCounters after = rwd::dmi::automation::msg_wait_counters();
    EXPECT_EQ(after.dispatched - before.dispatched, 13u);
    EXPECT_GE(after.painted - before.painted, 1u);
    // One wake-up per arrival at most (13 posts, the paint), however long the foreign messages sat
    // in the queue: a wait that woke for them again would count far more.
    EXPECT_LE(after.wakeups - before.wakeups, 15u);
}

TEST_F(PumpingWait, QuitEndsTheWaitWith129AndIsPostedAgain) {
    Holder holder;
    DWORD result = 0xDEAD;
    BOOL released = TRUE;
    UINT quitSeen = 0;
    WPARAM exitCode = 0;
    int depthBefore = rwd::ui::wait_cursor_depth();
    Waiter waiter([&](Waiter&) {
        result = MsgWaitForObject(g_hDmiApiMutex, INFINITE, TRUE);
        released = ReleaseMutex(g_hDmiApiMutex);  // not owned: refused
        MSG msg;
        if (PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
            quitSeen = msg.message;
            exitCode = msg.wParam;
        }
    });
    ReleaseOnExit guard{holder};
    ASSERT_TRUE(PostMessage(waiter.ole, kQuit, 0, 0));
    waiter.join();
    EXPECT_EQ(result, DMI_WAIT_QUIT);
    EXPECT_FALSE(released);
    EXPECT_EQ(quitSeen, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_EQ(rwd::ui::wait_cursor_depth(), depthBefore);
}

TEST_F(PumpingWait, DualCallAfterQuitFailsWithoutRunningTheHandler) {
    Holder holder;
    HRESULT hr = S_OK;
    bool ran = false;
    GUID errorGuid{};
    Waiter waiter([&](Waiter&) {
        CCmdTarget target;
        const IID iid = rwd::com::make_guid("{0F1A2B3C-0000-4000-8000-0000000000A1}");
        hr = DmiDualCall(&target, iid, [&] { ran = true; });
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK) {
            info->GetGUID(&errorGuid);
            info->Release();
        }
        MSG msg;
        EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    });
    ReleaseOnExit guard{holder};
    ASSERT_TRUE(PostMessage(waiter.ole, kQuit, 0, 0));
    waiter.join();
    EXPECT_EQ(hr, RPC_E_CALL_CANCELED);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(IsEqualGUID(errorGuid, rwd::com::make_guid("{0F1A2B3C-0000-4000-8000-0000000000A1}")));
    // The holder still owns the mutex: nobody released it under it.
    EXPECT_EQ(WaitForSingleObject(g_hDmiApiMutex, 0), WAIT_TIMEOUT);
}

TEST_F(PumpingWait, TimeOutFollowsTheClockAndCountsTheTimeSpentDispatching) {
    rwd::base::ManualClock clock(1000);
    Holder holder;
    std::atomic<DWORD> result{0xDEAD};
    Waiter waiter([&](Waiter&) { result = MsgWaitForObject(g_hDmiApiMutex, 1000, TRUE); });
    ReleaseOnExit guard{holder};
    // The window that needs painting is painted first; then the wait parks on the clock.
    ASSERT_TRUE(seen_.wait_for([&] { return seen_.paint >= 1; }));
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(400);
    ASSERT_TRUE(PostMessage(waiter.ole, kCount, 0, 0));
    ASSERT_TRUE(seen_.wait_for([&] { return seen_.ole == 1; }));
    ASSERT_TRUE(clock.wait_for_blocked(1));
    clock.advance(599);
    EXPECT_EQ(result.load(), 0xDEADu) << "600 ms were left after the dispatch at 400";
    clock.advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(ApiMutex, AbandonedByItsOwnerIsTakenByTheNextCall) {
    std::thread crashed([] { EXPECT_EQ(WaitForSingleObject(g_hDmiApiMutex, INFINITE), WAIT_OBJECT_0); });
    crashed.join();
    CCmdTarget target;
    bool ran = false;
    EXPECT_EQ(DmiDualCall(&target, GUID_NULL, [&] { ran = true; }), S_OK);
    EXPECT_TRUE(ran);
    std::thread other([] {
        EXPECT_EQ(WaitForSingleObject(g_hDmiApiMutex, 0), WAIT_OBJECT_0) << "released after the call";
        ReleaseMutex(g_hDmiApiMutex);
    });
    other.join();
}

TEST(ApiMutex, NestedDualCallsOnTheOwnerThreadGoOnAtOnce) {
    CCmdTarget outer, inner;
    int depth = 0;
    HRESULT innerHr = E_FAIL;
    HRESULT hr = DmiDualCall(&outer, GUID_NULL, [&] {
        ++depth;
        innerHr = DmiDualCall(&inner, GUID_NULL, [&] {
            ++depth;
            return S_FALSE;
        });
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(innerHr, S_FALSE);
    EXPECT_EQ(depth, 2);
    std::thread other([] {
        EXPECT_EQ(WaitForSingleObject(g_hDmiApiMutex, 0), WAIT_OBJECT_0) << "both levels released";
        ReleaseMutex(g_hDmiApiMutex);
    });
    other.join();
}

}  // namespace
