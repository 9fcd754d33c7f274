// The tool's discovery throttle on the machine-wide semaphore: one slot at first, one more for each
// node that finished, 50 at most; past that a finished node's release is refused and the count
// drops by the one it took. A second process of the machine sees the same count.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../src/throttle.h"
#include "site/testing/temp_site.h"

namespace {

// The slots free now, counted by taking them without waiting (and given back).
int FreeSlots() {
    HANDLE s = OpenSemaphore(SEMAPHORE_ALL_ACCESS, FALSE, txplugin::kDiscoveryThrottle);
    if (!s) return -1;
    int n = 0;
    while (WaitForSingleObject(s, 0) == WAIT_OBJECT_0) ++n;
    if (n) ReleaseSemaphore(s, n, nullptr);
    CloseHandle(s);
    return n;
}

// The same count, as another process of the machine finds it.
int FreeSlotsInAnotherProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(FreeSlots() & 0x7F);
    int st = 0;
    waitpid(child, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(TxPluginThrottle, FortyNineFinishedNodesAllowFiftyAtOnceAndTheFiftiethReleaseIsRefused) {
    rwd::site::testing::TempSite site({{"CONSOLE", rwd::site::Kind::WinNT}});
    std::atomic<bool> stop{false};
    HANDLE keep = CreateSemaphore(nullptr, txplugin::kThrottleInitial, txplugin::kThrottleMaximum, txplugin::kDiscoveryThrottle);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(FreeSlots(), 1);
    // Nodes one after the other: each takes its slot and gives two back.
    for (int finished = 1; finished <= 49; ++finished) {
        ASSERT_TRUE(txplugin::TakeDiscoverySlot(stop));
        txplugin::GiveDiscoverySlot();
        ASSERT_EQ(FreeSlots(), 1 + finished) << finished;
    }
    EXPECT_EQ(FreeSlotsInAnotherProcess(), 50);
    // 50 node threads at once; a 51st would wait.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(txplugin::TakeDiscoverySlot(stop)) << i;
    EXPECT_EQ(FreeSlots(), 0);
    EXPECT_EQ(FreeSlotsInAnotherProcess(), 0);
    stop = true;
    EXPECT_FALSE(txplugin::TakeDiscoverySlot(stop)) << "a stopped tool takes no slot";
    // They end: one release of two each, until the maximum refuses a release as a whole.
    for (int i = 0; i < 25; ++i) txplugin::GiveDiscoverySlot();
    EXPECT_EQ(FreeSlots(), 50);
    txplugin::GiveDiscoverySlot();
    EXPECT_EQ(FreeSlots(), 50) << "past the maximum nothing is released";
    stop = false;
    ASSERT_TRUE(txplugin::TakeDiscoverySlot(stop));
    txplugin::GiveDiscoverySlot();
    EXPECT_EQ(FreeSlots(), 49) << "a finished node at the top leaves one slot fewer";
    EXPECT_EQ(FreeSlotsInAnotherProcess(), 49);
    CloseHandle(keep);
}

}  // namespace
