// Costs of the kernel-object layer: uncontended event and mutex operations, critical sections, and
// a two-thread ping-pong through auto-reset events (two wake-ups per round trip).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/sync.h"

namespace {

// Objects are made before each timed loop and destroyed after it, so the time covers just the
// operations. In the single-threaded benchmarks each wait can be met at once and none blocks. The
// two ping-pongs pass a turn to a partner thread, which is ended by setting stop, waking it and
// joining it.
void BM_EventSetWait(benchmark::State& state) {
    HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(ev);
        benchmark::DoNotOptimize(WaitForSingleObject(ev, INFINITE));
    }
    CloseHandle(ev);
}
BENCHMARK(BM_EventSetWait);

void BM_MutexWaitRelease(benchmark::State& state) {
    // Created unowned, so the first wait takes it; each pass then releases it on the same thread.
    HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(WaitForSingleObject(m, INFINITE));
        ReleaseMutex(m);
    }
    CloseHandle(m);
}
BENCHMARK(BM_MutexWaitRelease);

void BM_WaitAnyOf8LastSignalled(benchmark::State& state) {
    HANDLE evs[8];
    for (HANDLE& e : evs) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        // Just the last of the eight is signalled, so the wait has to get past seven unsignalled
        // events. Its auto-reset clears the event again for the next pass.
        SetEvent(evs[7]);
        benchmark::DoNotOptimize(WaitForMultipleObjects(8, evs, FALSE, INFINITE));
    }
    for (HANDLE e : evs) CloseHandle(e);
}
BENCHMARK(BM_WaitAnyOf8LastSignalled);

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    for (auto _ : state) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
    }
    DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

// For comparison: the host's plain mutex.
void BM_StdMutexLockUnlock(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

void BM_TwoThreadPingPong(benchmark::State& state) {
    HANDLE ping = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    volatile LONG stop = 0;
    std::thread partner([&] {
        for (;;) {
            WaitForSingleObject(ping, INFINITE);
            // Exchanging 0 for 0 leaves the value as it is and returns it, which makes this an
            // atomic read.
            if (InterlockedCompareExchange(&stop, 0, 0)) return;
            SetEvent(pong);
        }
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    // Set before the last ping: otherwise the partner could wake, see 0, answer and wait again,
    // and join() would not return.
    InterlockedExchange(&stop, 1);
    SetEvent(ping);
    partner.join();
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(BM_TwoThreadPingPong)->UseRealTime();

// For comparison: the same round trip with the host's mutex and condition variables.
void BM_StdConditionPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv_ping, cv_pong;
    bool ping = false, pong = false, stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            // The lock is given up just while waiting. The predicate covers spurious wake-ups and
            // a ping set before the wait began.
            cv_ping.wait(l, [&] { return ping || stop; });
            if (stop) return;
            ping = false;
            pong = true;
            cv_pong.notify_one();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> l(m);
        ping = true;
        cv_ping.notify_one();
        cv_pong.wait(l, [&] { return pong; });
        pong = false;
    }
    {
        std::lock_guard<std::mutex> g(m);
        // Set under the lock so that the partner can't miss it between testing the predicate and
        // going to sleep.
        stop = true;
    }
    cv_ping.notify_one();
    partner.join();
}
BENCHMARK(BM_StdConditionPingPong)->UseRealTime();

}  // namespace
