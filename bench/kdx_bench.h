// What the control framework's benchmarks share: paired samples of wall and CPU time (the two sides
// of a ratio taken in turn), their medians, the id arrays the core takes, and the pump that runs a
// hosted control until its active page's first fill has run.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "com/safearray.h"
#include "dmi_bench_site.h"
#include "dmispd_helpers.h"
#include "kdxfw/kdx_framework_ids.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/message.h"

namespace kdx_bench {

struct Times {
    std::vector<double> wall, cpu;  // ns per sample
};

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double cpu_now() {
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

// The engine's defaults in the registry and CONSOLE's dmispd started: "" or what failed.
inline std::string StartConsole() {
    std::string error;
    if (rwd::registry::import_regedit4(
            nullptr, dmispd_test::slurp(std::string(RWD_SOURCE_DIR) + "/data/registry/dmi_engine_defaults.reg"),
            &error) != ERROR_SUCCESS)
        return "engine defaults: " + error;
    HKEY k = nullptr;
    RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
    RegCloseKey(k);
    return start_dmispd("CONSOLE") ? "" : "dmispd does not start";
}

// Installs a MIF file with dmictl: its component id, 0 when it does not install.
inline unsigned InstallMif(const rwd::site::testing::TempSite& site, const std::string& mif) {
    const dmispd_test::ToolRun installed = dmispd_test::run_tool(site.dir(), "dmictl", {"install", mif});
    unsigned comp = 0;
    if (std::sscanf(installed.out.c_str(), "%*s %*s %u", &comp) != 1) return 0;
    return comp;
}

// The ids as the core takes them: a vector of VT_I2.
inline VARIANT Ids(const std::vector<int>& ids) {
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

// Runs the thread's queue until a page's first-fill timer has been dispatched (the fill runs inside
// it) and nothing is left (the paints done); false after a generous real-time bound. on_fill, when
// given, runs just before that timer is dispatched.
template <class F>
bool PumpUntilFilled(F&& on_fill) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool fired = false;
    MSG msg;
    while (std::chrono::steady_clock::now() < end) {
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_TIMER && msg.wParam == KDX_TIMER_FIRST_FILL) {
                if (!fired) on_fill();
                fired = true;
            }
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
        if (fired) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
    }
    return false;
}
inline bool PumpUntilFilled() {
    return PumpUntilFilled([] {});
}

// Each side's medians, one line each.
inline void PrintMedians(const std::map<std::string, Times>& all) {
    for (const auto& [name, t] : all)
        std::printf("%-36s median %9.1f us wall, %9.1f us CPU (%zu samples)\n", name.c_str(), median(t.wall) / 1000,
                    median(t.cpu) / 1000, t.wall.size());
}

// The ratio of a's medians to b's, wall and CPU, with its aim (none when aim is 0).
inline void PrintRatio(const char* what, const Times& a, const Times& b, double aim) {
    const double w = median(a.wall) / std::max(1.0, median(b.wall));
    const double c = median(a.cpu) / std::max(1.0, median(b.cpu));
    if (aim > 0)
        std::printf("%s: %.2f wall, %.2f CPU (aim at most %.2f)\n", what, w, c, aim);
    else
        std::printf("%s: %.2f wall, %.2f CPU (reported)\n", what, w, c);
}

}  // namespace kdx_bench
