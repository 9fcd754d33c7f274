// Bad input: procedures that throw, a queue past its limit, re-entrant sends, messages for
// windows that are gone.
#include <gtest/gtest-spi.h>

#include <stdexcept>

#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

// An exception in a procedure must not stop the loop: both messages count as pumped, and the
// second still reaches the window.
TEST(BadInput, AProcedureThatThrowsIsReportedAndTheLoopGoesOn) {
    UiDriver driver;
    HWND w = make_window("W");
    set_hook([](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_USER + 1) throw std::runtime_error("node vanished");
        return std::nullopt;
    });
    PostMessage(w, WM_USER + 1, 0, 0);
    PostMessage(w, WM_USER + 2, 0, 0);
    // Drops the lines logged while the window was made, so the comparison below sees only the two
    // posts.
    take_lines();
    EXPECT_EQ(driver.pump(), 2u);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"W WM_USER+1", "W WM_USER+2"}));
    EXPECT_EQ(SendMessage(w, WM_USER + 1, 0, 0), 0);  // a direct send too
    const auto failures = driver.take_procedure_failures();
    // One failure comes from the posted message and one from the direct send. Taking them also
    // keeps the driver's destructor from failing this test.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].hwnd, w);
    EXPECT_EQ(failures[0].message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(failures[0].what, "node vanished");
    set_hook(nullptr);
}

TEST(BadInput, AFailureTheTestDidNotTakeFailsIt) {
    // The driver lives inside the statement because its destructor raises the failure, which has
    // to happen while the macro is catching.
    EXPECT_NONFATAL_FAILURE(
        {
            UiDriver driver;
            HWND w = make_window("W");
            set_hook([](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                // An int carries no what(), hence the "unknown exception" in the expected text;
                // 0x400 is WM_USER.
                if (m == WM_USER) throw 42;
                return std::nullopt;
            });
            SendMessage(w, WM_USER, 0, 0);
            set_hook(nullptr);
        },
        "window procedure failed on message 0x400: unknown exception");
}

TEST(BadInput, PostsPastTheQueueLimitAreRefused) {
    UiDriver driver;
    HWND w = make_window("W");
    // wParam numbers the posts, so the 0 read below proves that the oldest message comes out first
    // and that the refused ones displaced nothing.
    for (size_t i = 0; i < rwd::ui::kPostedMessageLimit; ++i) ASSERT_TRUE(PostMessage(w, WM_USER, i, 0));
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_FALSE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_TRUE(PostMessage(w, WM_USER, 0, 0));  // room again
    // One message was taken and one added, so the queue is exactly full again.
    EXPECT_EQ(rwd::ui::discard_messages(w, 0, 0), static_cast<int>(rwd::ui::kPostedMessageLimit));
}

TEST(BadInput, ReentrantSendsOnOneThread) {
    UiDriver driver;
    HWND w = make_window("W");
    set_hook([w](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
        // Each call sends the next before it returns, 201 calls deep, and the sum 200 + 199 + ...
        // + 0 = 20100 shows that each level got its own result back.
        if (m == WM_USER) return wp == 0 ? 0 : static_cast<LRESULT>(wp) + SendMessage(w, WM_USER, wp - 1, 0);
        if (m == WM_CLOSE) {
            DestroyWindow(w);
            EXPECT_FALSE(IsWindow(w));
            return 0;
        }
        if (m == WM_DESTROY) {
            EXPECT_TRUE(DestroyWindow(w));  // already under way
            // Posted while the window is being destroyed; the counts below demand that it never
            // arrives.
            PostMessage(w, WM_USER + 7, 0, 0);
        }
        return std::nullopt;
    });
    take_lines();
    EXPECT_EQ(SendMessage(w, WM_USER, 200, 0), 200 * 201 / 2);
    PostMessage(w, WM_CLOSE, 0, 0);
    PostMessage(w, WM_USER + 8, 0, 0);  // queued behind the close: discarded with the window
    take_lines();
    driver.pump();
    const auto lines = take_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("W WM_DESTROY")), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("W WM_USER+8")), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("W WM_USER+7")), 0);
    set_hook(nullptr);
}

TEST(BadInput, MessagesForWindowsThatAreGone) {
    UiDriver driver;
    HWND w = make_window("W");
    // Built while the handle is valid, like a message fetched just before its window was
    // destroyed.
    MSG stale{w, WM_USER, 0, 0, 0, {}};
    DestroyWindow(w);
    EXPECT_EQ(DispatchMessage(&stale), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    MSG m;
    // -1 is the error result; 0 would mean WM_QUIT, so a loop that tests only for nonzero would go
    // on.
    EXPECT_EQ(GetMessage(&m, w, 0, 0), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(SetWindowText(w, "x"));
    EXPECT_EQ(GetWindowTextLength(w), 0);
    EXPECT_FALSE(InvalidateRect(w, nullptr, TRUE));
    EXPECT_EQ(SetTimer(w, 1, 10, nullptr), 0u);
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    // When the post is refused the release callback must not run; if it does, it fails the test.
    EXPECT_FALSE(rwd::ui::post_message(w, WM_USER, 0, 0, [](UINT, WPARAM, LPARAM) { ADD_FAILURE() << "released"; }));
}

}  // namespace
