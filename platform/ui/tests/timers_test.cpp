// Timers on the manual clock: replacement, at most one pending WM_TIMER, death with the window,
// thread timers and timer procedures.
#include "ui_test_util.h"

using namespace ui_test;
using rwd::ui::testing::UiDriver;

namespace {

int timer_messages(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.ends_with("WM_TIMER"); }));
}

TEST(Timers, TheSameIdReplacesTheTimerAndRestartsItsPeriod) {
    UiDriver driver;
    HWND w = make_window("W");
    ASSERT_EQ(SetTimer(w, 1136, 100, nullptr), 1136u);
    driver.advance(60);
    ASSERT_EQ(SetTimer(w, 1136, 100, nullptr), 1136u);  // replaced: due 100 ms from now
    take_lines();
    driver.advance(99);
    EXPECT_EQ(timer_messages(take_lines()), 0);
    driver.advance(1);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"W WM_TIMER"}));
    driver.advance(100);
    EXPECT_EQ(timer_messages(take_lines()), 1);
    ASSERT_TRUE(KillTimer(w, 1136));
    driver.advance(1000);
    EXPECT_EQ(timer_messages(take_lines()), 0);
    EXPECT_FALSE(KillTimer(w, 1136));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Timers, AtMostOneMessagePendingPerTimer) {
    UiDriver driver;
    HWND w = make_window("W");
    SetTimer(w, 1, 10, nullptr);
    SetTimer(w, 2, 10, nullptr);
    driver.clock().advance(1000);  // a hundred periods pass without anyone looking
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));  // still the same one
    take_lines();
    driver.pump();
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"W WM_TIMER", "W WM_TIMER"}));  // one per timer
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_TIMER)), 0);
}

TEST(Timers, DieWithTheirWindow) {
    UiDriver driver;
    HWND w = make_window("W");
    HWND other = make_window("Other");
    SetTimer(w, 1, 10, nullptr);
    SetTimer(other, 1, 10, nullptr);
    DestroyWindow(w);
    take_lines();
    driver.advance(10);
    EXPECT_EQ(take_lines(), (std::vector<std::string>{"Other WM_TIMER"}));
}

int g_ticks = 0;
void CALLBACK tick(HWND hwnd, UINT msg, UINT_PTR, DWORD) {
    EXPECT_EQ(hwnd, nullptr);
    EXPECT_EQ(msg, static_cast<UINT>(WM_TIMER));
    ++g_ticks;
}

TEST(Timers, ThreadTimersAndTimerProcedures) {
    UiDriver driver;
    g_ticks = 0;
    const UINT_PTR id = SetTimer(nullptr, 0, 20, tick);
    ASSERT_NE(id, 0u);
    const UINT_PTR second = SetTimer(nullptr, 0, 20, tick);
    EXPECT_NE(second, id);
    KillTimer(nullptr, second);
    driver.advance(60);  // the driver stops at each period
    EXPECT_EQ(g_ticks, 3);
    EXPECT_EQ(SetTimer(nullptr, id, 40, tick), id);  // an existing thread timer's id replaces it
    driver.advance(40);
    EXPECT_EQ(g_ticks, 4);
    KillTimer(nullptr, id);
    // Below the platform's minimum period, 10 ms.
    HWND w = make_window("W");
    SetTimer(w, 1129, 1, nullptr);
    take_lines();
    driver.advance(9);
    EXPECT_EQ(timer_messages(take_lines()), 0);
    driver.advance(1);
    EXPECT_EQ(timer_messages(take_lines()), 1);
    // Another thread's window: refused.
    std::thread([w] {
        EXPECT_EQ(SetTimer(w, 5, 10, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));
    }).join();
}

}  // namespace
