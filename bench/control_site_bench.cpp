// The control container's cost: CreateControl by class id + in-place activation + destroy of the
// recording control, against CreateWindowEx/DestroyWindow of a plain child with the same window
// procedure; once with the registry read by every creation, once with the class factory kept
// (registered in the process, as a container caching factories would), and the heap in use after
// every 100 cycles (glibc mallinfo2: the arena's and the mapped chunks' bytes in use). The recording
// control journals every call it gets; the journal is emptied after each cycle so that it does not
// stand for the container's memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "median_reporter.h"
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
    std::string module;
    void (*clear_journal)() = nullptr;  // the recording control's RecClear, once its module is loaded
    bool ok = false;
    Host() {
        auto modules = site.machine("LOCAL").modules();
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(std::filesystem::path(RWD_TEST_MODULE_DIR) / "afx" / "RwdRecordingControl.so",
                                   modules / "RwdRecordingControl.so");
        std::string regsvr = std::string(RWD_STAGE_DIR) + "/bin/regsvr";
        module = (modules / "RwdRecordingControl.so").string();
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
    const bool ok = ctl.DestroyWindow();
    // This host's own copy of the module (each host has its own machine and modules folder).
    if (!h.clear_journal)
        h.clear_journal = reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandle(h.module.c_str()), "RecClear"));
    if (h.clear_journal) h.clear_journal();
    return ok;
}

void report_heap(benchmark::State& state, Host& h) {
    std::vector<size_t> heap;
    for (int i = 1; i <= 1000; ++i) {
        cycle(h);
        if (i % 100 == 0) {
            const struct mallinfo2 m = mallinfo2();
            heap.push_back(m.uordblks + m.hblkhd);
        }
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
BENCHMARK(BM_CreateControlRegistryEachTime)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
BENCHMARK(BM_CreateControlFactoryKept)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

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
BENCHMARK(BM_PlainChildWindow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// The figures, then each CreateControl cycle against the plain child (medians; aim: at most 5).
int main(int argc, char** argv) {
    std::map<std::string, double> real, cpu;
    if (!RunForMedians(argc, argv, real, false, &cpu)) return 1;
    const char* plain = "BM_PlainChildWindow";
    if (real.count(plain) && real[plain] > 0 && cpu[plain] > 0) {
        std::fflush(stdout);
        for (const char* form : {"BM_CreateControlFactoryKept", "BM_CreateControlRegistryEachTime"}) {
            if (!real.count(form)) continue;
            std::printf("\n%s / %s:  %.2f real, %.2f CPU (aim: at most 5)", form, plain, real[form] / real[plain],
                        cpu[form] / cpu[plain]);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
