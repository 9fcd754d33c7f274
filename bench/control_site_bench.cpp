// The control container's cost: CreateControl by class id + in-place activation + destroy of the
// recording control, against CreateWindowEx/DestroyWindow of a plain child with the same window
// procedure; once with the registry read by every creation, once with the class factory kept
// (registered in the process, as a container caching factories would), and the heap in use after
// every 100 cycles (glibc mallinfo2).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/olecont.h"
#include "com/activation.h"
#include "site/testing/temp_site.h"

extern char** environ;

namespace {

// The recording control's class (platform/afx/tests/modules/recording_control.h).
constexpr CLSID kRecSiteFirst{0x6A1C0001, 0x32B0, 0x4C1E, {0x9A, 0x11, 0x52, 0x57, 0x44, 0x43, 0x54, 0x01}};

struct Host {
    rwd::site::testing::TempSite site{rwd::site::MachineSpec("LOCAL")};
    CWnd frame, view;
    bool ok = false;
    Host() {
        auto modules = site.machine("LOCAL").modules();
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(std::filesystem::path(RWD_TEST_MODULE_DIR) / "afx" / "RwdRecordingControl.so",
                                   modules / "RwdRecordingControl.so");
        std::string regsvr = std::string(RWD_STAGE_DIR) + "/bin/regsvr";
        std::string module = (modules / "RwdRecordingControl.so").string();
        std::vector<char*> argv{regsvr.data(), module.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        int status = -1;
        if (posix_spawn(&pid, regsvr.c_str(), &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&fa);
        if (status != 0 || OleInitialize(nullptr) != S_OK) return;
        frame.CreateEx(0, AfxRegisterWndClass(0), "bench", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr);
        view.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400,
                      frame.m_hWnd, nullptr);
        ok = view.m_hWnd != nullptr;
    }
    ~Host() {
        if (frame.m_hWnd) frame.DestroyWindow();
        CoFreeUnusedLibraries();
        OleUninitialize();
    }
};

bool cycle(Host& h) {
    CWnd ctl;
    if (!ctl.CreateControl(kRecSiteFirst, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &h.view, 0)) return false;
    return ctl.DestroyWindow();
}

void report_heap(benchmark::State& state, Host& h) {
    std::vector<size_t> heap;
    for (int i = 1; i <= 1000; ++i) {
        cycle(h);
        if (i % 100 == 0) heap.push_back(mallinfo2().uordblks);
    }
    state.counters["heap_first_100"] = static_cast<double>(heap.front());
    state.counters["heap_last_growth"] = static_cast<double>(heap.back()) - static_cast<double>(heap.front());
}

void BM_CreateControlRegistryEachTime(benchmark::State& state) {
    Host h;
    if (!h.ok || !cycle(h)) {
        state.SkipWithError("the recording control cannot be hosted");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) cycle(h);
    report_heap(state, h);
}
BENCHMARK(BM_CreateControlRegistryEachTime)->Unit(benchmark::kMillisecond);

void BM_CreateControlFactoryKept(benchmark::State& state) {
    Host h;
    IClassFactory* factory = nullptr;
    DWORD cookie = 0;
    if (!h.ok || FAILED(CoGetClassObject(kRecSiteFirst, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory))) ||
        FAILED(CoRegisterClassObject(kRecSiteFirst, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
        if (factory) factory->Release();
        state.SkipWithError("no class factory");
        return;
    }
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) cycle(h);
    report_heap(state, h);
    CoRevokeClassObject(cookie);
    factory->Release();
}
BENCHMARK(BM_CreateControlFactoryKept)->Unit(benchmark::kMillisecond);

// The same window procedure as the control's window, without the container.
void BM_PlainChildWindow(benchmark::State& state) {
    Host h;
    CWnd ctl;
    if (!h.ok || !ctl.CreateControl(kRecSiteFirst, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &h.view, 0)) {
        state.SkipWithError("the recording control cannot be hosted");
        return;
    }
    char cls[64];
    GetClassName(ctl.m_hWnd, cls, sizeof cls);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            HWND w = CreateWindowEx(0, cls, "", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, h.view.m_hWnd, nullptr, nullptr, nullptr);
            DestroyWindow(w);
        }
    }
    ctl.DestroyWindow();
}
BENCHMARK(BM_PlainChildWindow)->Unit(benchmark::kMillisecond);

}  // namespace
