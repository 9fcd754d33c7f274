// The control framework's own cost over the real core and CONSOLE's dmispd: KdxMemoryDevice hosted in
// ctlhost's frame on one memory-device row of the core's inventory fixture. In each iteration, in
// turn: the status page's refresh through the control (Refresh(0): the page reads ids 4, 5, 54, 56,
// 55, sets its texts and picture, and paints) against the same GetAttributes made directly on a core
// object of the process (aim at most 1.2); then, with the sensor information page shown, its refresh
// (8 ids, the list rebuilt and painted) against the direct 8-id GetAttributes (aim at most 1.3).
// Then a page's first activation (window from its template, OnInitDialog, the first-fill timer and
// the 8-id fill) against a later one (already filled: shown, 1026, the timer, nothing read), each on a
// fresh control (aim: the later at most 0.25 of the first); and KdxMemoryDevice's whole cycle
// (CreateControl, Init, the status page's first fill, destroy) against the recording control's
// factory-kept cycle (create, activate, destroy), the cycle's parts timed apart to show what dominates.
// Last, the same two pairs over the core's test double (FakeKdxCore.so registered in the core's
// place, answering from its table): the framework's own cost without the provider.
// Medians of the real (wall) and CPU times of each side, and their ratios, printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "afx/afx.h"
#include "afx/olecont.h"
#include "com/activation.h"
#include "com/safearray.h"
#include "ctlhost.h"
#include "dmi_bench_site.h"
#include "dmispd_helpers.h"
#include "kdx_bench.h"
#include "kdx/kdx_control.h"
#include "kdxcore/kdxcore.h"
#include "kdxfw/kdx_framework_ids.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/controls/tab.h"
#include "ui/gdi.h"
#include "ui/prsht.h"

namespace {

// The recording control's class (platform/afx/tests/modules/recording_control.h).
constexpr CLSID kRecSiteFirst{0x6A1C0001, 0x32B0, 0x4C1E, {0x9A, 0x11, 0x52, 0x57, 0x44, 0x43, 0x54, 0x01}};

using kdx_bench::Ids;
using kdx_bench::PumpUntilFilled;
using kdx_bench::Times;
using kdx_bench::timed;

// KdxMemoryDevice hosted on one item, and a core object of the process for the direct calls on the
// same path.
struct Hosted {
    std::unique_ptr<ctlhost::Host> host;
    IKdxControl* control = nullptr;
    IKdxCore* core = nullptr;
    BSTR path = nullptr;
    HWND sheet = nullptr, list = nullptr;
    ctlhost::Options options;

    // "" when hosted, else what failed.
    std::string Open(const std::string& machine, const std::string& dmi) {
        std::string error;
        path = SysAllocString(rwd::utf8_to_utf16(dmi).c_str());
        ctlhost::parse_command_line({"/path:" + machine + "@" + dmi, "KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1"}, &options,
                                    &error);
        host = std::make_unique<ctlhost::Host>();
        if (!host->open(options, [](const std::string&) {})) return "the control is not hosted";
        host->pump();
        host->control_unknown()->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&control));
        CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&core));
        sheet = GetWindow(host->control(), GW_CHILD);
        return control && core && sheet ? "" : "no control, core or sheet";
    }
    ~Hosted() {
        if (control) control->Release();
        if (core) core->Release();
        host.reset();
        SysFreeString(path);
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

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    std::unique_ptr<Hosted> real = std::make_unique<Hosted>();
    std::unique_ptr<Hosted> fake;  // over the core's double, once UseFakeCore ran
    std::string why;
    ctlhost::Options options;
    std::string dmi;
    CWnd frame, view;  // a bare container for the create-to-destroy cycles

    Env() {
        // Pixels only: the window system's drawing records are kept for tests, nobody reads them here.
        rwd::ui::set_recording(false);
        why = kdx_bench::StartConsole();
        if (!why.empty()) return;
        const std::filesystem::path mif = site.dir() / "core_inventory_std.mif";
        std::filesystem::copy_file(std::filesystem::path(RWD_SOURCE_DIR) / "data/mif/core/core_inventory_std.mif", mif);
        const unsigned comp = kdx_bench::InstallMif(site, mif.string());
        if (comp == 0) {
            why = "the fixture does not install";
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
        if (!RegisterRecordingControl()) {
            why = "regsvr RwdRecordingControl.so";
            return;
        }
        dmi = "dce|ncalrpc|Local|" + std::to_string(comp) + "|6|1=\"1\"";
        frame.CreateEx(0, AfxRegisterWndClass(0), "bench", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr);
        view.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400,
                      frame.m_hWnd, nullptr);
        why = real->Open("CONSOLE", dmi);
        options = real->options;
    }
    ~Env() {
        fake.reset();
        real.reset();
        if (frame.m_hWnd) frame.DestroyWindow();
        CoFreeUnusedLibraries();
        AfxOleTerm();
        stop_dmispd(site.machine("CONSOLE"));
    }
    // The core's test double registered in the core's place on CONSOLE (every core object made from
    // now on is one of its), answering the memory device's three tables for the item "mem" as the
    // real row does, and the control hosted on it: "" or what failed.
    std::string UseFakeCore() {
        const std::filesystem::path built = std::filesystem::path(RWD_TEST_MODULE_DIR) / "FakeKdxCore.so";
        if (!std::filesystem::exists(built)) return "FakeKdxCore.so is not built";
        std::string t;
        const std::vector<std::pair<int, const char*>> values = {
            {4, "Normal"}, {5, "3"}, {54, "1"}, {56, "2"}, {55, "1"}, {21, "1"}, {57, "262144"}, {58, "Internal"},
            {59, "64"}, {60, "72"}, {23, "DRAM"}, {61, "Internal"}, {63, "OK"}, {65, "0"}, {42, "DIMM"}, {26, "Maker"},
            {44, "M1"}, {45, "P1"}, {29, "S1"}, {28, "R1"}};
        for (const auto& [id, text] : values) t += "mem\t" + std::to_string(id) + "\t" + text + "\n";
        const std::filesystem::path table = site.dir() / "fake_table.txt";
        std::ofstream(table) << t;
        HKEY k = nullptr;
        if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvik\\Rackwarden\\Console\\FakeKdxCore", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return "no key for the double's table";
        const std::string name = table.string();
        RegSetValueEx(k, "Table", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()), static_cast<DWORD>(name.size() + 1));
        RegCloseKey(k);
        const std::filesystem::path copy = site.machine("CONSOLE").modules() / "FakeKdxCore.so";
        std::filesystem::create_directories(copy.parent_path());
        std::filesystem::copy_file(built, copy, std::filesystem::copy_options::overwrite_existing);
        if (dmispd_test::run_tool(site.dir(), "regsvr", {"/s", copy.string()}).status != 0) return "regsvr FakeKdxCore.so";
        fake = std::make_unique<Hosted>();
        return fake->Open("CONSOLE", "mem");
    }
    bool RegisterRecordingControl() {
        const std::filesystem::path modules = site.machine("CONSOLE").modules();
        std::filesystem::create_directories(modules);
        std::filesystem::copy_file(std::filesystem::path(RWD_TEST_MODULE_DIR) / "afx" / "RwdRecordingControl.so",
                                   modules / "RwdRecordingControl.so", std::filesystem::copy_options::overwrite_existing);
        return dmispd_test::run_tool(site.dir(), "regsvr", {"/s", (modules / "RwdRecordingControl.so").string()}).status == 0;
    }
};

std::map<std::string, Times> g_times;

Env& env() {
    static Env* e = new Env;
    return *e;
}

// The two pairs on one hosted control: the status page's refresh against its 5-id GetAttributes, then
// (the information page shown) its refresh against the 8-id GetAttributes; the sides' names begin
// with prefix.
void PagesAgainstTheirReads(benchmark::State& state, Hosted& h, const std::string& prefix) {
    const std::vector<int> status = {4, 5, 54, 56, 55}, info = {57, 58, 59, 60, 23, 61, 63, 65};
    Times& sp = g_times[prefix + "status page Refresh(0)"];
    Times& sd = g_times[prefix + "status GetAttributes(5)"];
    Times& ip = g_times[prefix + "information page Refresh(0)"];
    Times& id = g_times[prefix + "information GetAttributes(8)"];
    h.Refresh();  // warm: the connection, the caches
    h.Direct(status);
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            timed(sp, [&] { h.Refresh(); });
            timed(sd, [&] { h.Direct(status); });
        }
        state.PauseTiming();
        const bool shown = h.Show(1, 8);
        state.ResumeTiming();
        if (!shown) {
            state.SkipWithError("the information page does not fill");
            return;
        }
        for (int i = 0; i < 20; ++i) {
            timed(ip, [&] { h.Refresh(); });
            timed(id, [&] { h.Direct(info); });
        }
        state.PauseTiming();
        h.Show(0, 0);
        state.ResumeTiming();
    }
}

void BM_FrameworkAgainstTheCore(benchmark::State& state) {
    Env& env = ::env();
    if (!env.why.empty()) return state.SkipWithError(env.why.c_str());
    PagesAgainstTheirReads(state, *env.real, "");
}
BENCHMARK(BM_FrameworkAgainstTheCore)->Unit(benchmark::kMillisecond)->Iterations(10);

// The sensor information page's first activation on a fresh control, then (after the status page
// again) a later one of the same page.
void BM_FirstAgainstLaterActivation(benchmark::State& state) {
    Env& env = ::env();
    if (!env.why.empty()) return state.SkipWithError(env.why.c_str());
    Times& first = g_times["activation first (SI page)"];
    Times& later = g_times["activation later (SI page)"];
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<ctlhost::Host>();
        const bool opened = h->open(env.options, [](const std::string&) {});
        const bool filled = opened && PumpUntilFilled();
        HWND sheet = opened ? GetWindow(h->control(), GW_CHILD) : nullptr;
        state.ResumeTiming();
        if (!filled || !sheet) return state.SkipWithError("the control is not hosted");
        bool ok = true;
        timed(first, [&] {
            SendMessage(sheet, PSM_SETCURSEL, 1, 0);
            ok = PumpUntilFilled();
        });
        SendMessage(sheet, PSM_SETCURSEL, 0, 0);
        ok = ok && PumpUntilFilled();
        timed(later, [&] {
            SendMessage(sheet, PSM_SETCURSEL, 1, 0);
            ok = ok && PumpUntilFilled();
        });
        state.PauseTiming();
        h.reset();
        state.ResumeTiming();
        if (!ok) return state.SkipWithError("a page does not fill");
    }
}
BENCHMARK(BM_FirstAgainstLaterActivation)->Unit(benchmark::kMillisecond)->Iterations(20);

// KdxMemoryDevice created by CreateControl (the registry read each time), Init, the status page's
// first fill and destroy, its parts timed apart; in turn with the recording control's cycle with its
// class factory kept in the process.
void BM_ControlCycleAgainstRecording(benchmark::State& state) {
    Env& env = ::env();
    if (!env.why.empty()) return state.SkipWithError(env.why.c_str());
    CLSID clsid{};
    IClassFactory* factory = nullptr;
    DWORD cookie = 0;
    if (FAILED(CLSIDFromProgID(u"KDXMEMORYDEVICE.KdxMemoryDeviceCtrl.1", &clsid)) ||
        FAILED(CoGetClassObject(kRecSiteFirst, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory))) ||
        FAILED(CoRegisterClassObject(kRecSiteFirst, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
        if (factory) factory->Release();
        return state.SkipWithError("no class id or factory");
    }
    Times& whole = g_times["cycle KdxMemoryDevice"];
    Times& create = g_times["cycle part CreateControl"];
    Times& init = g_times["cycle part Init"];
    Times& fill = g_times["cycle part first fill"];
    Times& destroy = g_times["cycle part destroy"];
    Times& rec = g_times["cycle RwdRecordingControl kept"];
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < 10 && ok; ++i) {
            timed(whole, [&] {
                CWnd ctl;
                IKdxControl* kdx = nullptr;
                timed(create, [&] {
                    ok = ctl.CreateControl(clsid, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 600, 400), &env.view, 0) &&
                         SUCCEEDED(ctl.GetControlUnknown()->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)));
                });
                if (!ok) return;
                timed(init, [&] {
                    BSTR p = SysAllocString(rwd::utf8_to_utf16("CONSOLE@" + env.dmi).c_str());
                    ok = SUCCEEDED(kdx->Init(p, 0));
                    SysFreeString(p);
                });
                timed(fill, [&] { ok = ok && PumpUntilFilled(); });
                timed(destroy, [&] {
                    kdx->Release();
                    ctl.DestroyWindow();
                });
            });
            timed(rec, [&] {
                CWnd ctl;
                ok = ok && ctl.CreateControl(kRecSiteFirst, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 1, 1), &env.view, 0) &&
                     ctl.DestroyWindow();
            });
        }
        if (!ok) break;
    }
    CoRevokeClassObject(cookie);
    factory->Release();
    if (!ok) state.SkipWithError("a cycle failed");
}
BENCHMARK(BM_ControlCycleAgainstRecording)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same pairs over the core's test double: registered in the core's place here, so it runs last.
void BM_FrameworkAgainstTheFakeCore(benchmark::State& state) {
    Env& env = ::env();
    if (!env.why.empty()) return state.SkipWithError(env.why.c_str());
    static const std::string why = env.UseFakeCore();
    if (!why.empty()) return state.SkipWithError(why.c_str());
    PagesAgainstTheirReads(state, *env.fake, "fake: ");
}
BENCHMARK(BM_FrameworkAgainstTheFakeCore)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    kdx_bench::PrintMedians(g_times);
    const auto ratio = kdx_bench::PrintRatio;
    if (!g_times.empty()) {
        ratio("status page against GetAttributes(5)", g_times["status page Refresh(0)"], g_times["status GetAttributes(5)"], 1.2);
        ratio("information page against GetAttributes(8)", g_times["information page Refresh(0)"],
              g_times["information GetAttributes(8)"], 1.3);
        ratio("fake core: status page against GetAttributes(5)", g_times["fake: status page Refresh(0)"],
              g_times["fake: status GetAttributes(5)"], 0);
        ratio("fake core: information page against GetAttributes(8)", g_times["fake: information page Refresh(0)"],
              g_times["fake: information GetAttributes(8)"], 0);
        ratio("later activation against the first", g_times["activation later (SI page)"],
              g_times["activation first (SI page)"], 0.25);
        ratio("KdxMemoryDevice cycle against the recording control's", g_times["cycle KdxMemoryDevice"],
              g_times["cycle RwdRecordingControl kept"], 0);
    }
    benchmark::Shutdown();
    delete &env();
    return 0;
}
