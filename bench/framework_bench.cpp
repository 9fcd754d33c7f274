// The control framework's own cost over the real core and CONSOLE's dmispd: KdxMemoryDevice hosted in
// ctlhost's frame on one memory-device row of the core's inventory fixture. In each iteration, in
// turn: the status page's refresh through the control (Refresh(0): the page reads ids 4, 5, 54, 56,
// 55, sets its texts and picture, and paints) against the same GetAttributes made directly on a core
// object of the process (aim at most 1.2); then, with the sensor information page shown, its refresh
// (8 ids, the list rebuilt and painted) against the direct 8-id GetAttributes (aim at most 1.3).
// Medians of the real (wall) and CPU times of each side, and their ratios, printed at the end.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "com/activation.h"
#include "com/safearray.h"
#include "ctlhost.h"
#include "dmi_bench_site.h"
#include "dmispd_helpers.h"
#include "kdx/kdx_control.h"
#include "kdxcore/kdxcore.h"
#include "kdxfw/kdx_framework_ids.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/controls/tab.h"
#include "ui/prsht.h"

namespace {

struct Times {
    std::vector<double> wall, cpu;  // ns per sample
};
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double cpu_now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}
template <class F>
void timed(Times& t, F&& f) {
    const double c0 = cpu_now();
    const auto w0 = std::chrono::steady_clock::now();
    f();
    t.wall.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count());
    t.cpu.push_back(cpu_now() - c0);
}

VARIANT Ids(const std::vector<int>& ids) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_I2;
    v.parray = SafeArrayCreateVector(VT_I2, 0, static_cast<ULONG>(ids.size()));
    for (LONG i = 0; i < static_cast<LONG>(ids.size()); ++i) {
        SHORT s = static_cast<SHORT>(ids[static_cast<size_t>(i)]);
        SafeArrayPutElement(v.parray, &i, &s);
    }
    return v;
}

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    std::unique_ptr<ctlhost::Host> host;
    IKdxControl* control = nullptr;
    IKdxCore* core = nullptr;
    BSTR path = nullptr;
    HWND sheet = nullptr, list = nullptr;
    std::string why;

    Env() {
        std::string error;
        if (rwd::registry::import_regedit4(
                nullptr, dmispd_test::slurp(std::string(RWD_SOURCE_DIR) + "/data/registry/dmi_engine_defaults.reg"),
                &error) != ERROR_SUCCESS) {
            why = "engine defaults: " + error;
            return;
        }
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
        RegCloseKey(k);
        if (!start_dmispd("CONSOLE")) {
            why = "dmispd does not start";
            return;
        }
        const std::filesystem::path mif = site.dir() / "core_inventory_std.mif";
        std::filesystem::copy_file(std::filesystem::path(RWD_SOURCE_DIR) / "data/mif/core/core_inventory_std.mif", mif);
        const dmispd_test::ToolRun installed = dmispd_test::run_tool(site.dir(), "dmictl", {"install", mif.string()});
        unsigned comp = 0;
        if (std::sscanf(installed.out.c_str(), "%*s %*s %u", &comp) != 1 || comp == 0) {
            why = "the fixture does not install: " + installed.err;
            return;
        }
        for (const char* m : {"PyxDmiEngine.dll", "KdxCore.so", "KdxMemoryDevice.so"})
            if (dmispd_test::run_tool(site.dir(), "regsvr", {"/s", m}).status != 0) {
                why = std::string("regsvr ") + m;
                return;
            }
        if (!AfxOleInit()) {
            why = "no apartment";
            return;
        }
        const std::string dmi = "dce|ncalrpc|Local|" + std::to_string(comp) + "|6|1=\"1\"";
        path = SysAllocString(rwd::utf8_to_utf16(dmi).c_str());
        ctlhost::Options o;
        ctlhost::parse_command_line({"/path:CONSOLE@" + dmi, "KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1"}, &o, &error);
        host = std::make_unique<ctlhost::Host>();
        if (!host->open(o, [](const std::string&) {})) {
            why = "the control is not hosted";
            return;
        }
        host->pump();
        host->control_unknown()->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&control));
        CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&core));
        sheet = GetWindow(host->control(), GW_CHILD);
        if (!control || !core || !sheet) why = "no control, core or sheet";
    }
    ~Env() {
        if (control) control->Release();
        if (core) core->Release();
        host.reset();
        SysFreeString(path);
        CoFreeUnusedLibraries();
        AfxOleTerm();
        stop_dmispd(site.machine("CONSOLE"));
    }
    // The control's refresh of the active page, painted.
    void Refresh() {
        control->Refresh(0);
        host->pump();
    }
    void Direct(const std::vector<int>& ids) {
        VARIANT key = Ids(ids), out;
        VariantInit(&out);
        core->GetAttributes(path, key, &out);
        VariantClear(&out);
        VariantClear(&key);
    }
    // Shows the sheet's page i and waits (real time, bounded) until its first fill ran.
    bool Show(int i, int rows) {
        SendMessage(sheet, PSM_SETCURSEL, static_cast<WPARAM>(i), 0);
        for (int n = 0; n < 2000; ++n) {
            host->pump();
            HWND tab = GetDlgItem(sheet, KDX_IDC_TABCONTROL);
            if (SendMessage(tab, TCM_GETCURSEL, 0, 0) == i) {
                list = nullptr;
                for (HWND c = GetWindow(sheet, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                    if (IsWindowVisible(c))
                        if (HWND l = GetDlgItem(c, IDC_KDX_LIST)) list = l;
                if (rows == 0 || (list && SendMessage(list, LVM_GETITEMCOUNT, 0, 0) == rows)) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

std::map<std::string, Times> g_times;

void BM_FrameworkAgainstTheCore(benchmark::State& state) {
    Env env;
    if (!env.why.empty()) {
        state.SkipWithError(env.why.c_str());
        return;
    }
    const std::vector<int> status = {4, 5, 54, 56, 55}, info = {57, 58, 59, 60, 23, 61, 63, 65};
    Times& sp = g_times["status page Refresh(0)"];
    Times& sd = g_times["status GetAttributes(5)"];
    Times& ip = g_times["information page Refresh(0)"];
    Times& id = g_times["information GetAttributes(8)"];
    env.Refresh();  // warm: the connection, the caches
    env.Direct(status);
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            timed(sp, [&] { env.Refresh(); });
            timed(sd, [&] { env.Direct(status); });
        }
        state.PauseTiming();
        const bool shown = env.Show(1, 8);
        state.ResumeTiming();
        if (!shown) {
            state.SkipWithError("the information page does not fill");
            return;
        }
        for (int i = 0; i < 20; ++i) {
            timed(ip, [&] { env.Refresh(); });
            timed(id, [&] { env.Direct(info); });
        }
        state.PauseTiming();
        env.Show(0, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FrameworkAgainstTheCore)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    auto line = [](const char* name, const Times& t) {
        std::printf("%-32s median %9.1f us wall, %9.1f us CPU (%zu samples)\n", name, median(t.wall) / 1000,
                    median(t.cpu) / 1000, t.wall.size());
    };
    for (const auto& [name, t] : g_times) line(name.c_str(), t);
    auto ratio = [](const char* what, const Times& a, const Times& b, double aim) {
        const double w = median(a.wall) / std::max(1.0, median(b.wall));
        const double c = median(a.cpu) / std::max(1.0, median(b.cpu));
        std::printf("%s: %.2f wall, %.2f CPU (aim at most %.1f)\n", what, w, c, aim);
    };
    if (!g_times.empty()) {
        ratio("status page against GetAttributes(5)", g_times["status page Refresh(0)"], g_times["status GetAttributes(5)"], 1.2);
        ratio("information page against GetAttributes(8)", g_times["information page Refresh(0)"],
              g_times["information GetAttributes(8)"], 1.3);
    }
    return 0;
}
