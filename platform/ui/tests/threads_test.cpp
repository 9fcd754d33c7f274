// Messages across threads: sends with nested sends back, time-outs on the process clock, posts
// from and to threads with and without queues, and what a thread's end does to its windows and
// its queue.
#include <atomic>
#include <future>
#include <thread>

#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

// A thread with a message loop that runs closures posted to it (WM_APP) and ends at WM_QUIT.
class UiThread {
public:
    UiThread() {
        std::promise<DWORD> id;
        auto f = id.get_future();
        thread_ = std::thread([this, p = std::move(id)]() mutable {
            MSG m;
            PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before anyone posts
            p.set_value(GetCurrentThreadId());
            while (GetMessage(&m, nullptr, 0, 0) > 0) {
                if (!m.hwnd && m.message == WM_APP) {
                    (*reinterpret_cast<std::function<void()>*>(m.lParam))();
                    continue;
                }
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        });
        id_ = f.get();
    }
    ~UiThread() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        PostThreadMessage(id_, WM_QUIT, 0, 0);
        thread_.join();
    }
    DWORD id() const { return id_; }
    // Runs fn on the thread and waits for it.
    template <class F>
    auto run(F fn) -> decltype(fn()) {
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        std::function<void()> call = [&] { task(); };
        EXPECT_TRUE(PostThreadMessage(id_, WM_APP, 0, reinterpret_cast<LPARAM>(&call)));
        return result.get();
    }

private:
    std::thread thread_;
    DWORD id_ = 0;
};

TEST(Threads, SendAcrossThreadsWithANestedSendBackToTheCaller) {
    UiDriver driver;
    HWND mine = make_window("Mine");
    UiThread other;
    HWND theirs = other.run([] { return make_window("Theirs"); });
    const DWORD main_id = GetCurrentThreadId();
    std::atomic<bool> in_send{false};
    set_hook([&](HWND h, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        if (h == theirs && m == WM_USER + 1) {
            in_send = InSendMessage() != FALSE;
            // Back to the sender, which is waiting in its own SendMessage.
            return SendMessage(mine, WM_USER + 2, wp, 0) + 10;
        }
        if (h == mine && m == WM_USER + 2) {
            EXPECT_EQ(GetCurrentThreadId(), main_id);
            return static_cast<LRESULT>(wp * 2);
        }
        return std::nullopt;
    });
    take_lines();
    EXPECT_EQ(SendMessage(theirs, WM_USER + 1, 21, 0), 52);
    EXPECT_TRUE(in_send);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"Theirs WM_USER+1", "Mine WM_USER+2"}));

    // Calls that change another thread's window are carried out by that thread.
    DWORD shown_on = 0;
    set_hook([&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (h == theirs && m == WM_SHOWWINDOW) shown_on = GetCurrentThreadId();
        return std::nullopt;
    });
    EXPECT_FALSE(ShowWindow(theirs, SW_SHOWNA));
    EXPECT_EQ(shown_on, other.id());
    EXPECT_TRUE(IsWindowVisible(theirs));
    EXPECT_FALSE(DestroyWindow(theirs));  // not from here
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    set_hook(nullptr);
}

TEST(Threads, SendMessageTimeoutOnTheProcessClock) {
    UiDriver driver;
    UiThread other;
    HWND theirs = other.run([] { return make_window("Theirs"); });
    HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The other thread is busy (not pumping) until `go`; the send starts only once it is.
    std::function<void()> busy = [go, entered] {
        SetEvent(entered);
        WaitForSingleObject(go, INFINITE);
    };
    ASSERT_TRUE(PostThreadMessage(other.id(), WM_APP, 0, reinterpret_cast<LPARAM>(&busy)));
    ASSERT_EQ(WaitForSingleObject(entered, INFINITE), WAIT_OBJECT_0);
    CloseHandle(entered);
    take_lines();
    auto sent = std::async(std::launch::async, [&] {
        DWORD_PTR result = 99;
        const LRESULT ok = SendMessageTimeout(theirs, WM_USER + 5, 0, 0, SMTO_NORMAL, 100, &result);
        return std::make_pair(ok, GetLastError());
    });
    ASSERT_TRUE(driver.clock().wait_for_blocked(1));
    driver.clock().advance(99);
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    driver.clock().advance(1);
    const auto [ok, error] = sent.get();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    SetEvent(go);
    other.run([] { return 0; });  // the thread has pumped since
    EXPECT_TRUE(take_lines().empty());  // the timed-out message was withdrawn, never delivered

    // Answered in time.
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeout(theirs, WM_GETTEXTLENGTH, 0, 0, SMTO_BLOCK, 100, &result), 1);
    EXPECT_EQ(result, 6u);
    CloseHandle(go);
}

TEST(Threads, PostsFromAndToThreadsWithoutQueues) {
    UiDriver driver;
    HWND mine = make_window("Mine");
    std::promise<DWORD> worker_id;
    std::promise<void> done;
    std::thread poster([&] {
        worker_id.set_value(GetCurrentThreadId());
        // A thread that only posts needs no queue and gets none.
        EXPECT_TRUE(PostMessage(mine, WM_USER + 1, 0, 0));
        EXPECT_FALSE(PostMessage(reinterpret_cast<HWND>(static_cast<intptr_t>(0x4444)), WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        done.get_future().wait();
    });
    const DWORD id = worker_id.get_future().get();
    EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    done.set_value();
    poster.join();
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, mine);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
}

std::atomic<int> g_released{0};
void release(UINT, WPARAM, LPARAM) { ++g_released; }

TEST(Threads, AThreadsEndTakesItsWindowsAndQueueAndFailsWaitingSends) {
    UiDriver driver;
    g_released = 0;
    std::promise<HWND> made;
    std::promise<void> may_end;
    std::thread worker([&] {
        HWND w = make_window("Doomed");
        SetTimer(w, 1, 50, nullptr);
        made.set_value(w);
        may_end.get_future().wait();
        // Ends with a send waiting in its queue, never delivered.
        while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) std::this_thread::yield();
    });
    HWND doomed = made.get_future().get();
    const DWORD worker_id = GetWindowThreadProcessId(doomed, nullptr);
    ASSERT_TRUE(rwd::ui::post_message(doomed, WM_USER + 1, 0, 0, release));
    ASSERT_TRUE(rwd::ui::post_thread_message(worker_id, WM_USER + 2, 0, 0, release));
    may_end.set_value();
    take_lines();
    EXPECT_EQ(SendMessage(doomed, WM_USER + 3, 0, 0), 0);  // returns when the thread ends
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    worker.join();
    EXPECT_TRUE(take_lines().empty());  // no procedure ran for the ended thread's window
    EXPECT_EQ(g_released.load(), 2);
    EXPECT_FALSE(IsWindow(doomed));
    EXPECT_FALSE(PostMessage(doomed, WM_USER, 0, 0));
    EXPECT_FALSE(PostThreadMessage(worker_id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST(Threads, WorkerThreadsPostToAWindowOfTheInterfaceThreadInOrder) {
    UiDriver driver;
    HWND page = make_window("Page");
    constexpr int kPerThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([page, t] {
            for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessage(page, WM_USER + 100, t, i));
        });
    }
    for (auto& w : workers) w.join();
    std::vector<int> next(4, 0);
    MSG m;
    int n = 0;
    while (PeekMessage(&m, page, WM_USER + 100, WM_USER + 100, PM_REMOVE)) {
        EXPECT_EQ(m.lParam, next[m.wParam]++);  // FIFO per sender
        ++n;
    }
    EXPECT_EQ(n, 4 * kPerThread);
}

}  // namespace
