// Costs of the window system's queues: a PostMessage / GetMessage round trip on one thread, posts
// from one thread taken by another, and SendMessage across threads (a round trip each).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "base/sync.h"
#include <cstdlib>

#include "base/resource.h"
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

// A dialog of 40 controls (check boxes and push buttons in a grid), from its template or window by
// window with the same rectangles, made, painted and destroyed.
rwd::base::DialogData forty_controls() {
    rwd::base::DialogData d;
    d.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    d.cx = 400;
    d.cy = 200;
    d.point_size = 8;
    d.font_face = "MS Sans Serif";
    for (int i = 0; i < 40; ++i) {
        rwd::base::DialogControlData c;
        c.style = WS_VISIBLE | WS_TABSTOP | (i % 2 ? BS_AUTOCHECKBOX : BS_PUSHBUTTON);
        c.x = static_cast<SHORT>(5 + (i % 5) * 78);
        c.y = static_cast<SHORT>(5 + (i / 5) * 24);
        c.cx = 70;
        c.cy = 14;
        c.id = static_cast<WORD>(100 + i);
        c.window_class = "Button";
        c.text.text = "Item " + std::to_string(i);
        d.controls.push_back(c);
    }
    return d;
}

INT_PTR CALLBACK bench_dlgproc(HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG; }

void paint_all(HWND top) {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    (void)top;
}

void BM_DialogFromTemplate40(benchmark::State& state) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    const std::vector<BYTE> bytes = rwd::ui::dialog_template_bytes(forty_controls());
    for (auto _ : state) {
        HWND dlg = CreateDialogIndirectParam(nullptr, bytes.data(), nullptr, bench_dlgproc, 0);
        paint_all(dlg);
        DestroyWindow(dlg);
    }
}
BENCHMARK(BM_DialogFromTemplate40);

void BM_FortyWindowsByHand(benchmark::State& state) {
    setenv("RWD_UI_DISPLAY", "none", 1);
    const rwd::base::DialogData d = forty_controls();
    for (auto _ : state) {
        HWND top = CreateWindowEx(0, WC_DIALOG, "", WS_POPUP | WS_CAPTION, 0, 0, 600, 330, nullptr, nullptr, nullptr,
                                  nullptr);
        HFONT font = CreateFont(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "MS Sans Serif");
        for (const rwd::base::DialogControlData& c : d.controls) {
            HWND h = CreateWindowEx(0, "Button", c.text.text.c_str(), c.style | WS_CHILD, c.x * 3 / 2, c.y * 13 / 8,
                                    c.cx * 3 / 2, c.cy * 13 / 8, top, reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)),
                                    nullptr, nullptr);
            SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        }
        ShowWindow(top, SW_SHOWNORMAL);
        paint_all(top);
        DestroyWindow(top);
        DeleteObject(font);
    }
}
BENCHMARK(BM_FortyWindowsByHand);

}  // namespace
