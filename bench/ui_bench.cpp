// Costs of the window system's queues: a PostMessage / GetMessage round trip on one thread, posts
// from one thread taken by another, and SendMessage across threads (a round trip each).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/sync.h"
#include "ui/ui.h"

namespace {

LRESULT CALLBACK quiet_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER) return static_cast<LRESULT>(wp) + 1;
    return DefWindowProc(h, m, wp, lp);
}

HWND make_window() {
    WNDCLASS wc{};
    if (!GetClassInfo(nullptr, "BenchWindow", &wc)) {
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = quiet_proc;
        wc.lpszClassName = "BenchWindow";
        RegisterClass(&wc);
    }
    return CreateWindowEx(0, "BenchWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Post, then take and dispatch, on one thread.
void BM_PostGetDispatchOneThread(benchmark::State& state) {
    HWND w = make_window();
    MSG m;
    for (auto _ : state) {
        PostMessage(w, WM_USER, 1, 0);
        GetMessage(&m, nullptr, 0, 0);
        DispatchMessage(&m);
    }
    state.SetItemsProcessed(state.iterations());
    DestroyWindow(w);
}
BENCHMARK(BM_PostGetDispatchOneThread);

// Batches of 1000 posts, then 1000 retrievals.
void BM_PostBatchThenDrainOneThread(benchmark::State& state) {
    HWND w = make_window();
    MSG m;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) PostMessage(w, WM_USER, i, 0);
        for (int i = 0; i < 1000; ++i) {
            GetMessage(&m, nullptr, 0, 0);
            DispatchMessage(&m);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    DestroyWindow(w);
}
BENCHMARK(BM_PostBatchThenDrainOneThread);

// One thread posts, another gets and dispatches; the poster waits for the last one.
void BM_PostAcrossThreads(benchmark::State& state) {
    std::atomic<HWND> target{nullptr};
    std::atomic<long> received{0};
    std::thread receiver([&] {
        HWND w = make_window();
        target = w;
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) {
            DispatchMessage(&m);
            received.fetch_add(1, std::memory_order_relaxed);
        }
        DestroyWindow(w);
    });
    while (!target) std::this_thread::yield();
    long sent = 0;
    for (auto _ : state) {
        while (!PostMessage(target, WM_USER, 0, 0)) std::this_thread::yield();  // queue full: let it drain
        ++sent;
    }
    while (received.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
    state.SetItemsProcessed(sent);
    PostThreadMessage(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
    receiver.join();
}
BENCHMARK(BM_PostAcrossThreads)->UseRealTime();

// SendMessage to a window of another thread that pumps: two thread switches per call.
void BM_SendAcrossThreads(benchmark::State& state) {
    std::atomic<HWND> target{nullptr};
    std::thread receiver([&] {
        HWND w = make_window();
        target = w;
        MSG m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(w);
    });
    while (!target) std::this_thread::yield();
    for (auto _ : state) benchmark::DoNotOptimize(SendMessage(target, WM_USER, 1, 0));
    state.SetItemsProcessed(state.iterations());
    PostThreadMessage(GetWindowThreadProcessId(target, nullptr), WM_QUIT, 0, 0);
    receiver.join();
}
BENCHMARK(BM_SendAcrossThreads)->UseRealTime();

}  // namespace
