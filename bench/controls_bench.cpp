// The instrumentation controls' cost over the real core and CONSOLE's dmispd, each against the bare
// core calls it makes, the two sides in turn within each iteration:
// - KdxNvramLog's event log page filling 1,000 records (from the worker's start, at the page's first
//   fill, to the last cell of the last row in the list, the posted cells pumped) against the core's
//   own walk of the same rows with the same five ids on one thread (GetRowAttributes in a loop).
//   Aim: at most 1.5. CPU time here is the process's (the worker is a thread of its own).
// - KdxProbe's sensor settings page: its fill (Refresh(0): InitPage, 13 ids, UpdateData, paint)
//   against the bare 13-id GetAttributes (aim at most 1.3), and its Apply (the rule, the write of the
//   four thresholds, the success box answered at once) against the bare SetAttributes of the same
//   four pairs (aim at most 1.3).
// - KdxProbe's cycle (CreateControl, Init, the first fill and paint, destroy), its parts timed
//   apart, against the test controls module's AfxTestCtl with Init only. Aim: at most 4.
// Medians of the wall and CPU times of each side, and their ratios, printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "afx/afx.h"
#include "afx/olecont.h"
#include "com/activation.h"
#include "dmi_bench_site.h"
#include "dmispd_helpers.h"
#include "kdx/kdx_control.h"
#include "kdx_bench.h"
#include "kdxcore/kdxcore.h"
#include "kdxcore/kdxcore_defs.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/controls/listview.h"
#include "ui/services.h"

namespace {

namespace fs = std::filesystem;
using kdx_bench::Ids;
using kdx_bench::PumpUntilFilled;
using kdx_bench::Times;
using kdx_bench::timed;

constexpr int kLogRows = 1000;
const char* const kLogClass = "Orvik|System Event Log|001";
const std::vector<int> kLogIds = {1, 37, 39, 38, 40};
const std::vector<int> kSettingsIds = {25, 4, 5, 6, 54, 56, 55, 10, 11, 13, 12, 15, 14};
// The thresholds in the order the page writes them (UNC 13, LNC 12, UC 15, LC 14) and their edits.
const std::vector<int> kThresholdIds = {13, 12, 15, 14};
const int kThresholdEdits[] = {IDC_KDX_SET_UNC_EDIT, IDC_KDX_SET_LNC_EDIT, IDC_KDX_SET_UC_EDIT, IDC_KDX_SET_LC_EDIT};
// The test controls module's site-first control (platform/afx/tests/modules/test_control.h).
constexpr CLSID kTestCtlFirst{0x6A1E0C20, 0x2B3D, 0x4C11, {0x9A, 0x02, 0, 0, 0, 0, 0, 0xB1}};

// The sensors fixture with its system event log grown to kLogRows records of the fixture's kinds.
std::string LogMif() {
    std::ifstream in(std::string(RWD_SOURCE_DIR) + "/data/mif/core/core_sensors_std.mif");
    std::string mif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string head = "        Class = \"Orvik|System Event Log|001\"\n        ID = 9\n";
    const size_t from = mif.find(head);
    if (from == std::string::npos) return {};
    const size_t rows = from + head.size(), end = mif.find("    End Table", rows);
    const char* const data[] = {"200003013001574b46", "200003013001595250", "200003013081594e50", "20000302100152a0a8",
                                "200003044001520c10", "20000307506f00ffff"};
    std::string table;
    for (int r = 1; r <= kLogRows; ++r) {
        char line[128];
        std::snprintf(line, sizeof line, "        {%d, \"199903%02d%02d%02d30.000000+060\", 2, 16, \"%s\"}\n", r,
                      1 + r / 1440 % 28, r / 60 % 24, r % 60, data[r % 6]);
        table += line;
    }
    return mif.substr(0, rows) + table + mif.substr(end);
}

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    CWnd frame, view;
    IKdxCore* core = nullptr;
    std::string probe, log;  // the DMI paths of probe row 1 and of the log's first row
    std::string why;

    Env() {
        why = kdx_bench::StartConsole();
        if (!why.empty()) return;
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, KDX_QUOR_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        RegSetValueEx(k, KDX_TEMPERATURE_TYPE_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>("Celsius"), 8);
        RegCloseKey(k);
        const fs::path probe_mif = site.dir() / "controls_probe.mif", log_mif = site.dir() / "bench_event_log.mif";
        fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data/mif/controls/controls_probe.mif", probe_mif);
        std::ofstream(log_mif) << LogMif();
        const unsigned cp = kdx_bench::InstallMif(site, probe_mif.string()), ss = kdx_bench::InstallMif(site, log_mif.string());
        if (cp == 0 || ss == 0) {
            why = "the fixtures do not install";
            return;
        }
        probe = "dce|ncalrpc|Local|" + std::to_string(cp) + "|3|1=\"1\"";
        log = "dce|ncalrpc|Local|" + std::to_string(ss) + "|9|1=\"1\"";
        const fs::path modules = site.machine("CONSOLE").modules();
        fs::create_directories(modules);
        fs::copy_file(fs::path(RWD_TEST_MODULE_DIR) / "AfxTestCtl.so", modules / "AfxTestCtl.so");
        for (const std::string& m : std::vector<std::string>{"PyxDmiEngine.dll", "KdxCore.so", "KdxProbe.so", "KdxNvramLog.so",
                                    (modules / "AfxTestCtl.so").string()})
            if (dmispd_test::run_tool(site.dir(), "regsvr", {"/s", m}).status != 0) {
                why = "regsvr " + m;
                return;
            }
        if (!AfxOleInit()) {
            why = "no apartment";
            return;
        }
        frame.CreateEx(0, AfxRegisterWndClass(0), "bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                       nullptr);
        view.CreateEx(WS_EX_CONTROLPARENT, AfxRegisterWndClass(0), "", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400,
                      frame.m_hWnd, nullptr);
        CoCreateInstance(CLSID_KdxCore, nullptr, CLSCTX_INPROC_SERVER, IID_IKdxCore, reinterpret_cast<void**>(&core));
        if (!core || !view.m_hWnd) why = "no core or no window";
    }
    ~Env() {
        if (core) core->Release();
        if (frame.m_hWnd) frame.DestroyWindow();
        CoFreeUnusedLibraries();
        AfxOleTerm();
        stop_dmispd(site.machine("CONSOLE"));
    }
    static void Drain() {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    static CLSID Clsid(const char16_t* progid) {
        CLSID c{};
        CLSIDFromProgID(progid, &c);
        return c;
    }
};

// A control of the view: created, its IKdxControl, Init on "CONSOLE@" + path.
struct Hosted {
    CWnd ctl;
    IKdxControl* kdx = nullptr;
    bool Create(Env& env, const CLSID& clsid) {
        return ctl.CreateControl(clsid, nullptr, WS_CHILD | WS_VISIBLE, CRect(0, 0, 600, 400), &env.view, 0) &&
               SUCCEEDED(ctl.GetControlUnknown()->QueryInterface(IID_IKdxControl, reinterpret_cast<void**>(&kdx)));
    }
    bool Init(const std::string& path) {
        BSTR p = SysAllocString(rwd::utf8_to_utf16("CONSOLE@" + path).c_str());
        const HRESULT hr = kdx->Init(p, 0);
        SysFreeString(p);
        return SUCCEEDED(hr);
    }
    void Destroy() {
        if (kdx) kdx->Release();
        kdx = nullptr;
        if (ctl.m_hWnd) ctl.DestroyWindow();
    }
    ~Hosted() { Destroy(); }
    // The first visible descendant with the id (or of the class, id -1).
    HWND Find(int id, const char* cls = nullptr) const { return Find(ctl.m_hWnd, id, cls); }
    static HWND Find(HWND root, int id, const char* cls) {
        for (HWND c = root ? GetWindow(root, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
            char name[64] = {};
            GetClassName(c, name, sizeof name);
            if (IsWindowVisible(c) && (id < 0 || GetDlgCtrlID(c) == id) && (!cls || std::string(name) == cls)) return c;
            if (HWND d = Find(c, id, cls)) return d;
        }
        return nullptr;
    }
};

std::map<std::string, Times> g_times;

Env& env() {
    static Env* e = new Env;
    return *e;
}

double process_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

// A sample of wall and process CPU time from the marks to now.
void sample(Times& t, std::chrono::steady_clock::time_point w0, double c0) {
    t.wall.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - w0).count());
    t.cpu.push_back(process_cpu() - c0);
}

// The number of rows the list holds once its last one has its last cell.
bool LogComplete(HWND list) {
    const int n = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
    if (n < kLogRows) return false;
    char buf[256] = {};
    LVITEM it{};
    it.iSubItem = 4;
    it.pszText = buf;
    it.cchTextMax = sizeof buf;
    SendMessage(list, LVM_GETITEMTEXT, kLogRows - 1, reinterpret_cast<LPARAM>(&it));
    return buf[0] != '\0';
}

void BM_EventLogFill(benchmark::State& state) {
    Env& e = env();
    if (!e.why.empty()) return state.SkipWithError(e.why.c_str());
    const CLSID clsid = Env::Clsid(u"KDXNVRAMLOG.KdxNVRAMLogCtrl.1");
    Times& page = g_times["event log page, 1000 records"];
    Times& walk = g_times["event log GetRowAttributes walk"];
    BSTR path = SysAllocString(rwd::utf8_to_utf16(e.log).c_str());
    BSTR cls = SysAllocString(rwd::utf8_to_utf16(kLogClass).c_str());
    VARIANT key = Ids(kLogIds);
    std::string fault;
    for (auto _ : state) {
        {
            Hosted h;
            if (!h.Create(e, clsid) || !h.Init(e.log)) {
                fault = "KdxNvramLog is not hosted";
                break;
            }
            std::chrono::steady_clock::time_point w0;
            double c0 = 0;
            if (!PumpUntilFilled([&] {
                    w0 = std::chrono::steady_clock::now();
                    c0 = process_cpu();
                })) {
                fault = "the log page does not fill";
                break;
            }
            HWND list = h.Find(-1, "SysListView32");
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (list && !LogComplete(list) && std::chrono::steady_clock::now() < end) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
                Env::Drain();
            }
            if (!list || !LogComplete(list)) {
                fault = "the list does not get its 1000 records";
                break;
            }
            sample(page, w0, c0);
        }
        Env::Drain();
        const auto w0 = std::chrono::steady_clock::now();
        const double c0 = process_cpu();
        int rows = 0;
        BSTR previous = nullptr;
        for (;;) {
            VARIANT values;
            VariantInit(&values);
            BSTR current = nullptr;
            const HRESULT hr = e.core->GetRowAttributes(path, cls, previous, key, &values, &current);
            VariantClear(&values);
            SysFreeString(previous);
            previous = current;
            if (FAILED(hr) || !current || SysStringLen(current) == 0) break;
            ++rows;
        }
        SysFreeString(previous);
        sample(walk, w0, c0);
        if (rows != kLogRows) {
            fault = "the core's walk gives " + std::to_string(rows) + " rows";
            break;
        }
    }
    VariantClear(&key);
    SysFreeString(cls);
    SysFreeString(path);
    if (!fault.empty()) state.SkipWithError(fault.c_str());
}
BENCHMARK(BM_EventLogFill)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SettingsPage(benchmark::State& state) {
    Env& e = env();
    if (!e.why.empty()) return state.SkipWithError(e.why.c_str());
    Hosted h;
    if (!h.Create(e, Env::Clsid(u"KDXPROBE.KdxProbeCtrl.1")) || !h.Init(e.probe) || !PumpUntilFilled())
        return state.SkipWithError("KdxProbe is not hosted");
    HWND sheet = GetWindow(h.ctl.m_hWnd, GW_CHILD);
    HWND uc = h.Find(IDC_KDX_SET_UC_EDIT);
    if (!sheet || !uc) return state.SkipWithError("no settings page");
    int applied = 0, other = 0;
    rwd::ui::MessageBoxHandler previous = rwd::ui::set_message_box_handler([&](const rwd::ui::MessageBoxRequest& box) {
        (box.text.find("successfully applied") != std::string::npos ? applied : other)++;
        return IDOK;
    });
    BSTR path = SysAllocString(rwd::utf8_to_utf16(e.probe).c_str());
    VARIANT read_key = Ids(kSettingsIds), write_key = Ids(kThresholdIds);
    Times& fill = g_times["settings page Refresh(0)"];
    Times& get = g_times["settings GetAttributes(13)"];
    Times& apply = g_times["settings page Apply"];
    Times& set = g_times["settings SetAttributes(4)"];
    int applies = 0;
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            timed(fill, [&] {
                h.kdx->Refresh(0);
                Env::Drain();
            });
            timed(get, [&] {
                VARIANT out;
                VariantInit(&out);
                e.core->GetAttributes(path, read_key, &out);
                VariantClear(&out);
            });
        }
        for (int i = 0; i < 10; ++i) {
            // The page read again (as the re-read after an Apply does: until then Apply passes over a
            // page), then a changed upper critical threshold (the edit's change marks the page).
            h.kdx->Refresh(0);
            Env::Drain();
            SetWindowText(uc, (applies % 2) ? "90.00" : "90.50");
            Env::Drain();
            timed(apply, [&] {
                SendMessage(sheet, WM_COMMAND, MAKEWPARAM(KDX_IDC_APPLYNOW, 0), 0);
                Env::Drain();
            });
            ++applies;
            std::vector<std::u16string> texts;
            for (int id : kThresholdEdits) {
                char buf[64] = {};
                GetWindowText(h.Find(id), buf, sizeof buf);
                texts.push_back(rwd::utf8_to_utf16(buf));
            }
            timed(set, [&] {
                VARIANT values;
                VariantInit(&values);
                values.vt = VT_ARRAY | VT_BSTR;
                values.parray = SafeArrayCreateVector(VT_BSTR, 0, 4);
                for (LONG n = 0; n < 4; ++n) {
                    BSTR b = SysAllocString(texts[static_cast<size_t>(n)].c_str());
                    SafeArrayPutElement(values.parray, &n, b);
                    SysFreeString(b);
                }
                e.core->SetAttributes(path, write_key, values);
                VariantClear(&values);
            });
        }
    }
    rwd::ui::set_message_box_handler(previous);
    VariantClear(&read_key);
    VariantClear(&write_key);
    SysFreeString(path);
    if (applied != applies || other != 0)
        state.SkipWithError(("Apply showed " + std::to_string(applied) + " success boxes of " + std::to_string(applies) +
                             " and " + std::to_string(other) + " others")
                                .c_str());
}
BENCHMARK(BM_SettingsPage)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ProbeCycle(benchmark::State& state) {
    Env& e = env();
    if (!e.why.empty()) return state.SkipWithError(e.why.c_str());
    const CLSID probe = Env::Clsid(u"KDXPROBE.KdxProbeCtrl.1");
    Times& whole = g_times["cycle KdxProbe"];
    Times& create = g_times["cycle part CreateControl"];
    Times& init = g_times["cycle part Init"];
    Times& fill = g_times["cycle part first fill and paint"];
    Times& destroy = g_times["cycle part destroy"];
    Times& test = g_times["cycle AfxTestCtl Init only"];
    bool ok = true;
    for (auto _ : state) {
        for (int i = 0; i < 10 && ok; ++i) {
            timed(whole, [&] {
                Hosted h;
                timed(create, [&] { ok = h.Create(e, probe); });
                if (!ok) return;
                timed(init, [&] { ok = h.Init(e.probe); });
                timed(fill, [&] { ok = ok && PumpUntilFilled(); });
                timed(destroy, [&] { h.Destroy(); });
            });
            timed(test, [&] {
                Hosted h;
                ok = ok && h.Create(e, kTestCtlFirst) && h.Init(e.probe);
                h.Destroy();
                Env::Drain();
            });
        }
        if (!ok) break;
    }
    if (!ok) state.SkipWithError("a cycle failed");
}
BENCHMARK(BM_ProbeCycle)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The first creation of each control (its module loaded, the framework with it) apart from the
    // cycles that follow.
    {
        Env& e = env();
        if (e.why.empty()) {
            Hosted h;
            timed(g_times["first KdxProbe CreateControl (module load)"],
                  [&] { h.Create(e, Env::Clsid(u"KDXPROBE.KdxProbeCtrl.1")); });
            Hosted t;
            timed(g_times["first AfxTestCtl CreateControl (module load)"], [&] { t.Create(e, kTestCtlFirst); });
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    kdx_bench::PrintMedians(g_times);
    if (!g_times.empty()) {
        kdx_bench::PrintRatio("event log page against the core's walk", g_times["event log page, 1000 records"],
                              g_times["event log GetRowAttributes walk"], 1.5);
        kdx_bench::PrintRatio("settings page fill against GetAttributes(13)", g_times["settings page Refresh(0)"],
                              g_times["settings GetAttributes(13)"], 1.3);
        kdx_bench::PrintRatio("settings page Apply against SetAttributes(4)", g_times["settings page Apply"],
                              g_times["settings SetAttributes(4)"], 1.3);
        kdx_bench::PrintRatio("KdxProbe cycle against AfxTestCtl's", g_times["cycle KdxProbe"],
                              g_times["cycle AfxTestCtl Init only"], 4);
    }
    benchmark::Shutdown();
    delete &env();
    return 0;
}
