// The order in which a thread receives its input, GetQueueStatus and the "new input" rule, and
// MsgWaitForMultipleObjects over the wait core.
#include <future>
#include <thread>

#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

// Built through intptr_t so that -1 is sign-extended to the full pointer width. PeekMessage takes
// this value as a request for messages that belong to no window, such as those from
// PostThreadMessage.
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// The steps run on the thread that owns both windows, except send_a9, which sends from a second
// thread. The digit is the offset from WM_USER, so post_a2 posts WM_USER + 2 to window A.
enum class Step { post_a1, post_a2, post_b1, post_thread1, send_a9, invalidate_a, invalidate_b, timer_a, key_a, quit };
enum class Filter { none, a, b, thread_only };

// One scenario: the steps in the order they are performed, the filter for the peek loop, and the
// lines that must result. Expected lines beginning with "got" come from messages the loop
// retrieved. A line without it, such as "A WM_USER+9", comes from a sent message handled inside
// PeekMessage, which never returns it to the loop.
struct OrderCase {
    const char* name;
    std::vector<Step> setup;
    Filter filter;
    // Both 0 means no range filter. Equal nonzero values pick out a single message.
    UINT min, max;
    std::vector<std::string> expected;
};

class QueueOrder : public ::testing::TestWithParam<OrderCase> {};

// Creates both windows, drains what creation left behind, performs the steps, then empties the
// queue through the case's filter. Messages the filter passes over stay queued and must not appear
// in the expected lines.
TEST_P(QueueOrder, ThreadReceivesInputInThePlatformsOrder) {
    const OrderCase& c = GetParam();
    UiDriver driver;
    HWND a = make_window("A", WS_POPUP | WS_VISIBLE, nullptr, 0, RECT{0, 0, 100, 50});
    HWND b = make_window("B", WS_POPUP | WS_VISIBLE | WS_DISABLED, nullptr, 0, RECT{200, 0, 300, 50});
    ASSERT_TRUE(a && b);
    // Keyboard input goes to the focus window, so the key_a step relies on A having the focus.
    SetFocus(a);
    // Both windows are created visible and may owe a paint. Validating, pumping and discarding the
    // recorded lines gives each case an empty starting point, so a WM_PAINT seen later comes from
    // an invalidate step.
    ValidateRect(a, nullptr);
    ValidateRect(b, nullptr);
    driver.pump();
    take_lines();

    std::thread sender;
    for (Step s : c.setup) {
        switch (s) {
            case Step::post_a1: ASSERT_TRUE(PostMessage(a, WM_USER + 1, 0, 0)); break;
            case Step::post_a2: ASSERT_TRUE(PostMessage(a, WM_USER + 2, 0, 0)); break;
            case Step::post_b1: ASSERT_TRUE(PostMessage(b, WM_USER + 1, 0, 0)); break;
            case Step::post_thread1: ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER + 1, 0, 0)); break;
            case Step::send_a9:
                // The send needs its own thread: on the owning thread it would call the window
                // procedure directly and never pass through the queue. The thread then blocks
                // until the message is handled. The loop below holds the test until the message is
                // pending, as otherwise peeking could finish before it arrives and the join would
                // wait forever.
                sender = std::thread([a] { SendMessage(a, WM_USER + 9, 0, 0); });
                while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) std::this_thread::yield();
                break;
            case Step::invalidate_a: InvalidateRect(a, nullptr, FALSE); break;
            case Step::invalidate_b: InvalidateRect(b, nullptr, FALSE); break;
            case Step::timer_a:
                // Advancing the driver's clock by the full 10 ms period makes the timer due at
                // once, with no real delay.
                SetTimer(a, 1, 10, nullptr);
                driver.clock().advance(10);
                break;
            case Step::key_a: ASSERT_TRUE(driver.key_down('K')); break;
            // Quit is not queued in line with the posts. In QuitReachesAWindowFilterAfterItsPosts
            // it is requested before post_a1, yet WM_USER+1 is retrieved first.
            case Step::quit: PostQuitMessage(3); break;
        }
    }
    const HWND filter = c.filter == Filter::a ? a : c.filter == Filter::b ? b : c.filter == Filter::thread_only ? kThreadOnly : nullptr;
    MSG m;
    // PeekMessage returns TRUE for WM_QUIT as well, so the loop runs on past it and still collects
    // the paint and timer that rank behind it. GetMessage would return 0 there, and would block
    // once the queue was empty.
    while (PeekMessage(&m, filter, c.min, c.max, PM_REMOVE)) {
        add_line("got " + describe(m));
        // PM_REMOVE does not remove a WM_PAINT. It is generated as long as the window has an
        // update region, so without this validation the loop would not end.
        if (m.message == WM_PAINT) ValidateRect(m.hwnd, nullptr);
    }
    // The sender can finish by now because a PeekMessage call above handled its message.
    if (sender.joinable()) sender.join();
    EXPECT_EQ(take_lines(), c.expected);
}

// The first case queues the kinds in nearly the reverse of their rank: the timer is set first and
// comes out last. The resulting order is sent, posted, keyboard, quit, paint, timer, with posts
// kept in the order they were made. The lambda at the end turns each case's name into the test
// name, so names must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, QueueOrder,
    ::testing::Values(
        OrderCase{"EveryKindUnfiltered",
                  {Step::timer_a, Step::invalidate_a, Step::post_a1, Step::key_a, Step::post_a2, Step::send_a9, Step::quit},
                  Filter::none, 0, 0,
                  {"A WM_USER+9", "got A WM_USER+1", "got A WM_USER+2", "got A WM_KEYDOWN", "got thread WM_QUIT",
                   "got A WM_PAINT", "got A WM_TIMER"}},
        OrderCase{"SentBeforeAnEarlierPost", {Step::post_a1, Step::send_a9}, Filter::none, 0, 0,
                  {"A WM_USER+9", "got A WM_USER+1"}},
        OrderCase{"PaintRangePassesPendingPosts", {Step::post_a1, Step::invalidate_a, Step::timer_a}, Filter::none,
                  WM_PAINT, WM_PAINT, {"got A WM_PAINT"}},
        OrderCase{"TimerRangePassesPendingPosts", {Step::post_a1, Step::timer_a}, Filter::none, WM_TIMER, WM_TIMER,
                  {"got A WM_TIMER"}},
        OrderCase{"WindowFilterTakesOnlyThatWindow",
                  {Step::post_a1, Step::post_b1, Step::invalidate_a, Step::invalidate_b}, Filter::b, 0, 0,
                  {"got B WM_USER+1", "got B WM_PAINT"}},
        OrderCase{"ThreadOnlyFilter", {Step::post_a1, Step::post_thread1, Step::invalidate_a}, Filter::thread_only, 0, 0,
                  {"got thread WM_USER+1"}},
        OrderCase{"QuitReachesAWindowFilterAfterItsPosts", {Step::post_b1, Step::quit, Step::post_a1}, Filter::a, 0, 0,
                  {"got A WM_USER+1", "got thread WM_QUIT"}},
        OrderCase{"TimersWaitForEveryPost", {Step::timer_a, Step::post_a1, Step::post_b1}, Filter::none, 0, 0,
                  {"got A WM_USER+1", "got B WM_USER+1", "got A WM_TIMER"}}),
    [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// ---- GetQueueStatus ----

struct StatusCase {
    const char* name;
    // Runs after the window exists and the queue has been pumped, so it alone determines the
    // status being checked.
    std::function<void(HWND, UiDriver&)> setup;
    UINT flags;
    DWORD first;   // MAKELONG(new, current)
    DWORD second;  // the same call again
};

class QueueStatus : public ::testing::TestWithParam<StatusCase> {};

// The two calls are identical, so any difference between them is the effect of the first, which
// clears the "new" marks of the kinds it asks about. The current kinds stay until the input itself
// is gone.
TEST_P(QueueStatus, ReportsCurrentKindsAndTheNewOnes) {
    const StatusCase& c = GetParam();
    UiDriver driver;
    HWND a = make_window("A", WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(a);
    SetFocus(a);
    // The Empty case expects zero in both words for QS_ALLINPUT, so pumping must leave neither
    // pending input nor new marks from creation and focus.
    driver.pump();
    c.setup(a, driver);
    EXPECT_EQ(GetQueueStatus(c.flags), c.first);
    EXPECT_EQ(GetQueueStatus(c.flags), c.second);
}

// The new kinds go in the low word and the current kinds in the high word. With QS_POSTMESSAGE
// being 0x0008, st(8, 8) is 0x00080008 and st(0, 8) is 0x00080000. The cast is there because
// MAKELONG yields a signed LONG.
DWORD st(DWORD fresh, DWORD current) { return static_cast<DWORD>(MAKELONG(fresh, current)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueStatus,
    ::testing::Values(
        StatusCase{"Empty", [](HWND, UiDriver&) {}, QS_ALLINPUT, st(0, 0), st(0, 0)},
        StatusCase{"PostIsNewOnce", [](HWND a, UiDriver&) { PostMessage(a, WM_USER, 0, 0); }, QS_POSTMESSAGE,
                   st(QS_POSTMESSAGE, QS_POSTMESSAGE), st(0, QS_POSTMESSAGE)},
        StatusCase{"LookingAtOtherKindsKeepsAPostNew",
                   [](HWND a, UiDriver&) {
                       PostMessage(a, WM_USER, 0, 0);
                       // This clears only the paint and timer marks, so the post still counts as
                       // new in the first checked call.
                       GetQueueStatus(QS_PAINT | QS_TIMER);
                   },
                   QS_POSTMESSAGE, st(QS_POSTMESSAGE, QS_POSTMESSAGE), st(0, QS_POSTMESSAGE)},
        StatusCase{"PeekWithoutRemovingMarksItSeen",
                   [](HWND a, UiDriver&) {
                       // The post lies outside the WM_PAINT range and stays queued. That keeps its
                       // current bit set while the peek clears its new bit.
                       PostMessage(a, WM_USER, 0, 0);
                       MSG m;
                       PeekMessage(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE);  // takes nothing, looks at all
                   },
                   QS_POSTMESSAGE, st(0, QS_POSTMESSAGE), st(0, QS_POSTMESSAGE)},
        StatusCase{"ANewerPostIsNewAgain",
                   [](HWND a, UiDriver&) {
                       PostMessage(a, WM_USER, 0, 0);
                       // Makes the first post old. The second then sets the new mark again,
                       // although the kind was already current.
                       GetQueueStatus(QS_POSTMESSAGE);
                       PostMessage(a, WM_USER + 1, 0, 0);
                   },
                   QS_POSTMESSAGE, st(QS_POSTMESSAGE, QS_POSTMESSAGE), st(0, QS_POSTMESSAGE)},
        StatusCase{"RemovedIsGone",
                   [](HWND a, UiDriver&) {
                       PostMessage(a, WM_USER, 0, 0);
                       MSG m;
                       PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);
                   },
                   QS_POSTMESSAGE, st(0, 0), st(0, 0)},
        StatusCase{"Paint", [](HWND a, UiDriver&) { InvalidateRect(a, nullptr, TRUE); }, QS_PAINT | QS_POSTMESSAGE,
                   st(QS_PAINT, QS_PAINT), st(0, QS_PAINT)},
        StatusCase{"TimerFallingDue",
                   [](HWND a, UiDriver& d) {
                       SetTimer(a, 7, 100, nullptr);
                       // Asked before the timer is due, so the mark expected afterwards can only
                       // come from the clock reaching 100 ms.
                       GetQueueStatus(QS_TIMER);
                       d.clock().advance(100);
                   },
                   QS_TIMER, st(QS_TIMER, QS_TIMER), st(0, QS_TIMER)},
        StatusCase{"TimerNotYetDue", [](HWND a, UiDriver& d) {
                       SetTimer(a, 7, 100, nullptr);
                       // One millisecond short of the period: the timer exists but counts as
                       // neither new nor current.
                       d.clock().advance(99);
                   },
                   QS_TIMER, st(0, 0), st(0, 0)},
        StatusCase{"KeyInput", [](HWND, UiDriver& d) { d.key_down(VK_F5); }, QS_INPUT,
                   st(QS_KEY, QS_KEY), st(0, QS_KEY)},
        StatusCase{"OnlyTheKindsAsked",
                   [](HWND a, UiDriver&) {
                       // The post is pending too, but the mask leaves it out, so it must show in
                       // neither word of the result.
                       PostMessage(a, WM_USER, 0, 0);
                       InvalidateRect(a, nullptr, TRUE);
                   },
                   QS_PAINT, st(QS_PAINT, QS_PAINT), st(0, QS_PAINT)}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

// ---- MsgWaitForMultipleObjects ----

struct WaitCtx {
    HANDLE event = nullptr;
    // Filled in by the waiting thread before setup runs, so both callbacks can post to that thread
    // by id.
    DWORD worker = 0;
    UiDriver* driver = nullptr;
};

struct WaitCase {
    const char* name;
    std::function<void(WaitCtx&)> setup;  // on the waiting thread, before the wait
    // In milliseconds on the driver's clock. 0 polls once without blocking.
    DWORD timeout;
    DWORD mask;
    DWORD flags;
    // Empty when the wait should return without outside help.
    std::function<void(WaitCtx&)> while_waiting;  // on the test's thread, once the wait is blocked
    DWORD expected;                               // with one handle: WAIT_OBJECT_0 + 1 is the queue
};

class MsgWait : public ::testing::TestWithParam<WaitCase> {};

// The wait runs on a thread of its own while the test's thread supplies the event, post or clock
// step that ends it.
TEST_P(MsgWait, ReturnsForAHandleNewInputOrTimeOut) {
    const WaitCase& c = GetParam();
    UiDriver driver;
    WaitCtx ctx;
    ctx.driver = &driver;
    // Auto-reset and initially unsignalled.
    ctx.event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Signalled once setup is done. It also makes the worker id written by the other thread
    // visible here before while_waiting uses it.
    std::promise<void> ready;
    auto result = std::async(std::launch::async, [&] {
        MSG m;
        // PostThreadMessage fails for a thread that has no message queue yet, so this must come
        // before setup.
        PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        ctx.worker = GetCurrentThreadId();
        c.setup(ctx);
        ready.set_value();
        return MsgWaitForMultipleObjectsEx(1, &ctx.event, c.timeout, c.mask, c.flags);
    });
    ready.get_future().wait();
    if (c.while_waiting) {
        // Ensures the stimulus arrives during the wait. If the clock advanced before the wait
        // began, those 50 ms would not count towards the timeout in the TimeOut case.
        ASSERT_TRUE(driver.clock().wait_for_blocked(1));
        c.while_waiting(ctx);
    }
    // Blocks until the wait has returned, so the handle is closed only when nobody is waiting on
    // it.
    EXPECT_EQ(result.get(), c.expected);
    CloseHandle(ctx.event);
}

// Addressed by thread id, so it works both as setup on the waiting thread and as while_waiting
// from the test's thread.
void post_to_worker(WaitCtx& c) { PostThreadMessage(c.worker, WM_USER, 0, 0); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MsgWait,
    ::testing::Values(
        WaitCase{"HandleAlreadySignalled", [](WaitCtx& c) { SetEvent(c.event); }, 1000, QS_ALLINPUT, 0, nullptr,
                 WAIT_OBJECT_0},
        WaitCase{"HandleSignalledWhileWaiting", [](WaitCtx&) {}, 1000, QS_ALLINPUT, 0,
                 [](WaitCtx& c) { SetEvent(c.event); }, WAIT_OBJECT_0},
        WaitCase{"HandleBeforeQueue",
                 [](WaitCtx& c) {
                     // Both the handle and the queue are ready when the wait starts. The lower
                     // index wins, giving WAIT_OBJECT_0 rather than WAIT_OBJECT_0 + 1.
                     SetEvent(c.event);
                     post_to_worker(c);
                 },
                 1000, QS_ALLINPUT, 0, nullptr, WAIT_OBJECT_0},
        WaitCase{"NewInputQueuedBefore", post_to_worker, 1000, QS_POSTMESSAGE, 0, nullptr, WAIT_OBJECT_0 + 1},
        WaitCase{"NewInputArrivingWhileWaiting", [](WaitCtx&) {}, 100000, QS_POSTMESSAGE, 0, post_to_worker,
                 WAIT_OBJECT_0 + 1},
        WaitCase{"TimeOut", [](WaitCtx&) {}, 50, QS_ALLINPUT, 0, [](WaitCtx& c) { c.driver->clock().advance(50); },
                 WAIT_TIMEOUT},
        WaitCase{"NotAgainForOldInput",
                 [](WaitCtx& c) {
                     post_to_worker(c);
                     // Looking at the post makes it old, and a wait without MWMO_INPUTAVAILABLE is
                     // satisfied only by new input.
                     GetQueueStatus(QS_POSTMESSAGE);
                 },
                 0, QS_POSTMESSAGE, 0, nullptr, WAIT_TIMEOUT},
        WaitCase{"OldInputWithInputAvailable",
                 [](WaitCtx& c) {
                     // The same state as the case before. Here MWMO_INPUTAVAILABLE lets input that
                     // was already seen satisfy the wait.
                     post_to_worker(c);
                     GetQueueStatus(QS_POSTMESSAGE);
                 },
                 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE, nullptr, WAIT_OBJECT_0 + 1},
        WaitCase{"InputOfAnotherKind", post_to_worker, 0, QS_PAINT | QS_TIMER, 0, nullptr, WAIT_TIMEOUT},
        WaitCase{"TimerFallingDue", [](WaitCtx&) { SetTimer(nullptr, 0, 10, nullptr); }, 1000, QS_TIMER, 0,
                 [](WaitCtx& c) { c.driver->clock().advance(10); }, WAIT_OBJECT_0 + 1},
        WaitCase{"WaitAllNeedsTheHandleToo", post_to_worker, 50, QS_POSTMESSAGE, MWMO_WAITALL,
                 [](WaitCtx& c) { SetEvent(c.event); }, WAIT_OBJECT_0}),
    [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.name); });

// A pumping wait that takes only one window's messages must not spin on another window's message
// that stays queued: once looked at, that message is old, and the wait returns again only for new
// input.
TEST(MsgWaitRule, AMessageLeftForAnotherWindowDoesNotWakeTheWaitAgain) {
    UiDriver driver;
    HWND pump = make_window("Pump");
    HWND other = make_window("Other");
    // Never signalled, so each result below depends on the queue alone.
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(PostMessage(other, WM_USER + 1, 0, 0));

    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    // What the pumping wait does on waking: look at the queue, take its own window's messages.
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_POSTMESSAGE)), QS_POSTMESSAGE);
    MSG m;
    // The filter passes over the other window's message, which stays queued.
    EXPECT_FALSE(PeekMessage(&m, pump, 0, 0, PM_REMOVE));
    // The other window's message is still there, and old: the wait times out instead of spinning.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_POSTMESSAGE), WAIT_TIMEOUT);

    // New input wakes it again, during a wait.
    const DWORD me = GetCurrentThreadId();
    // The post has to come from another thread, since this one is blocked in the wait. It still
    // lands in this thread's queue because this thread owns the window.
    auto poster = std::async(std::launch::async, [&] {
        EXPECT_TRUE(driver.clock().wait_for_blocked(1));
        EXPECT_TRUE(PostMessage(pump, WM_USER + 2, 0, 0));
        (void)me;
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 60000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    poster.get();
    // The older WM_USER + 1 is still queued ahead of this one, but the window filter skips it.
    ASSERT_TRUE(PeekMessage(&m, pump, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
    // Confirms that the message for the other window survived all the waits and peeks.
    ASSERT_TRUE(PeekMessage(&m, other, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
    CloseHandle(never);
}

TEST(MsgWaitRule, BadArguments) {
    UiDriver driver;
    // An arbitrary value that no create call returned.
    HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7777770));
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // 0x100 lies outside the defined MWMO flags. The Ex form takes timeout, mask, flags, while the
    // plain form takes wait-all, timeout, mask.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0x100), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);  // only the queue
}

}  // namespace
