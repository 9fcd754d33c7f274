// Critical sections and interlocked operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "base/sync.h"

// Checks the lock and the atomic operations in two ways: step-by-step sequences pin down return
// values and ownership, and contended loops show that no update is lost. Ownership belongs to a
// thread, so the section is probed from short-lived helper threads; a try by the owner would
// succeed through recursion. The contended tests join their workers before they read the totals.
TEST(SyncLocksTest, CriticalSectionIsRecursiveForItsOwner) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // A successful probe leaves the section again at once, so it does not disturb the state under
    // test. get() waits for the probing thread, so probes do not overlap the steps that follow.
    auto try_elsewhere = [&] {
        return std::async(std::launch::async, [&] {
                   const BOOL got = TryEnterCriticalSection(&cs);
                   if (got) LeaveCriticalSection(&cs);
                   return got;
               }).get();
    };
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    // A successful try counts like an enter: 2 + 1 = 3, so three leaves are due.
    EXPECT_EQ(cs.RecursionCount, 3);
    EXPECT_EQ(cs.OwningThread, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GetCurrentThreadId())));
    EXPECT_FALSE(try_elsewhere());
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(try_elsewhere());  // entered once more than left
    // A thread that does not own it cannot leave it for the owner.
    std::async(std::launch::async, [&] { LeaveCriticalSection(&cs); }).get();
    EXPECT_FALSE(try_elsewhere());
    LeaveCriticalSection(&cs);
    EXPECT_EQ(cs.OwningThread, nullptr);
    EXPECT_TRUE(try_elsewhere());
    DeleteCriticalSection(&cs);
}

TEST(SyncLocksTest, CriticalSectionExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0;  // deliberately not atomic: the section must protect it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                EnterCriticalSection(&cs);
                EnterCriticalSection(&cs);
                // Read and write are separate steps. Two threads inside together could both read 7
                // and both store 8, and the total would fall short of 4 * 20000.
                const long v = counter;
                counter = v + 1;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&cs);
}

TEST(SyncLocksTest, InterlockedOperationsReturnWhatThePlatformReturns) {
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(v, 9);
    // Returns the value before the addition, unlike increment and decrement: 9 comes back, 5 is
    // stored.
    EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 4), 5);  // no match: unchanged
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 5), 5);  // match: exchanged
    EXPECT_EQ(v, 1);
    v = INT32_MAX;
    EXPECT_EQ(InterlockedIncrement(&v), INT32_MIN);  // wraps like the platform's
}

TEST(SyncLocksTest, InterlockedIncrementsFromManyThreadsAddUp) {
    volatile LONG count = 0;
    volatile LONG sum = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25000; ++i) {
                InterlockedIncrement(&count);
                InterlockedExchangeAdd(&sum, 2);
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads * 25000 rounds; sum gains 2 a round, so it ends at twice this.
    EXPECT_EQ(count, 100000);
    EXPECT_EQ(sum, 200000);
}
