// A server's health event to the container's tree: SRV1's dmispd (the baseboard and server-health
// fixtures) originates a "Orvik|Server Health Event|001" of severity 16, and the time runs until the
// container (in this process, on CONSOLE, with the discovery plug-in, the engine and the core
// registered) has taken it through WDMC's listener, the plug-in's session, the update thread's sink,
// the health batch (GetRowAttributes over the detail rows), 1136 to the tree and the status set
// (the tree's end of the batch). Beside it, the same event's arrival at a plain WDMC subscriber
// process on SRV1 (wdmc_subscriber "timed": its callback's time). Each event is timed on both sides
// from its one origination; medians and their ratio (aim: at most 3).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "bench_child.h"
#include "bench_event.h"
#include "dmi_bench_site.h"
#include "dmispd_helpers.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "tree_view.h"
#include "ui/message.h"

namespace {

namespace fs = std::filesystem;

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The plain subscriber on SRV1: its "t SEQ NS" lines, collected by a reader thread.
struct Subscriber {
    BenchChild child;
    std::mutex lock;
    std::map<int, int64_t> got;
    bool ready = false;
    std::thread reader;

    bool start(const std::string& machine) {
        const char* was = std::getenv("RWD_MACHINE");
        const std::string previous = was ? was : "";
        setenv("RWD_MACHINE", machine.c_str(), 1);
        const bool ok = child.spawn({WDMC_SUBSCRIBER, "1024", "-1", "||", "63", "timed"});
        if (was) setenv("RWD_MACHINE", previous.c_str(), 1);
        else unsetenv("RWD_MACHINE");
        if (!ok) return false;
        reader = std::thread([this] {
            for (std::string l; child.read_line(l, -1);) {
                long long seq = -1, ns = 0;
                std::lock_guard<std::mutex> g(lock);
                if (l.rfind("ready", 0) == 0) ready = true;
                if (std::sscanf(l.c_str(), "t %lld %lld", &seq, &ns) == 2) got[static_cast<int>(seq)] = ns;
            }
        });
        return true;
    }
    bool is_ready() {
        std::lock_guard<std::mutex> g(lock);
        return ready;
    }
    int64_t arrival(int seq) {
        std::lock_guard<std::mutex> g(lock);
        auto it = got.find(seq);
        return it == got.end() ? -1 : it->second;
    }
    void stop() {
        child.end();
        if (reader.joinable()) reader.join();
    }
    ~Subscriber() { stop(); }
};

void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}, {"SRV1", rwd::site::Kind::UnixWare}};
    std::unique_ptr<CRwdQuorApp> app;
    CMainFrame* frame = nullptr;
    std::shared_ptr<rwd::dmi::client::Connection> provider;
    Subscriber subscriber;
    DmiId health = 0;
    std::string why;

    Env() {
        std::string error;
        for (const char* reg : {"/data/registry/dmi_engine_defaults.reg", "/data/registry/quor_console.reg"})
            if (rwd::registry::import_regedit4(nullptr, dmispd_test::slurp(std::string(RWD_SOURCE_DIR) + reg), &error) !=
                ERROR_SUCCESS) {
                why = std::string(reg) + ": " + error;
                return;
            }
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
        RegCloseKey(k);
        if (!start_dmispd("SRV1")) {
            why = "dmispd does not start on SRV1";
            return;
        }
        for (const char* mif : {"core/baseboard_standard.mif", "core/baseboard_sensors.mif", "console/server_health.mif"}) {
            const fs::path copy = site.dir() / fs::path(mif).filename();
            fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data/mif" / mif, copy, fs::copy_options::overwrite_existing);
            const dmispd_test::ToolRun r = dmispd_test::run_tool(site.dir(), "dmictl", {"-m", "SRV1", "install", copy.string()});
            unsigned comp = 0;
            if (r.status != 0 || std::sscanf(r.out.c_str(), "%*s %*s %u", &comp) != 1) {
                why = std::string("install ") + mif + ": " + r.err;
                return;
            }
            health = comp;  // the last one: the server-health component
        }
        for (const char* m : {"TxPlugin.so", "PyxDmiEngine.so", "KdxCore.so"})
            if (dmispd_test::run_tool(site.dir(), "regsvr", {"/s", m}).status != 0) {
                why = std::string("regsvr ") + m;
                return;
            }
        if (!subscriber.start("SRV1")) {
            why = "no subscriber";
            return;
        }
        const auto s = site.site();
        DmiErrorStatus st = 0;
        provider = rwd::dmi::client::open_connection(rwd::dmi::client::endpoint_for(s, *s.find("SRV1"), "SRV1"), nullptr, &st);
        if (!provider) {
            why = "cannot reach SRV1's dmispd";
            return;
        }
        const std::string line = "/rpc:dce /net:TCPIP /addr:" + site.machine("SRV1").address;
        app = std::make_unique<CRwdQuorApp>();
        if (!AfxWinInit(GetModuleHandle(nullptr), nullptr, const_cast<LPSTR>(line.c_str()), SW_SHOW) || !app->InitInstance() ||
            !(frame = dynamic_cast<CMainFrame*>(app->m_pMainWnd))) {
            why = "the container does not start";
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!(frame->m_bTreeDone && subscriber.is_ready()) && std::chrono::steady_clock::now() < end) {
            Pump();
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        }
        if (!frame->m_bTreeDone || !subscriber.is_ready()) why = "the tree is not built or the subscriber not ready";
    }
    ~Env() {
        if (frame && IsWindow(frame->m_hWnd)) frame->SendMessage(WM_CLOSE);
        Pump();
        subscriber.stop();
        provider.reset();
        stop_dmispd(site.machine("SRV1"));
    }

    // Originates the health event seq (severity 16 in attribute 2, seq in attribute 3): its time.
    int64_t Originate(int seq) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "20261215120000.%06d+000", seq);
        rwd::dmi::Owned<DmiMultiRowData> rows = BenchEventRows(seq, health, "Orvik|Server Health Event|001");
        int64_t sent = 0;
        return OriginateBenchEvent(*provider, health, rows.get(), stamp, [&] { sent = now_ns(); }) == 0 ? sent : -1;
    }
    // Pumps until the tree has ended one more batch than `before`: the time it saw it, -1 after a
    // generous bound.
    int64_t BatchEnded(int before) {
        CQuorTreeView* view = frame->GetTreeView();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
                if (view->m_nBatchesEnded > before) return now_ns();
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
        }
        return -1;
    }
};

std::vector<double> g_tree, g_plain;

void BM_HealthEventToTheTree(benchmark::State& state) {
    Env e;
    if (!e.why.empty()) return state.SkipWithError(e.why.c_str());
    int seq = 0;
    // Warm: the first event opens what the later ones use.
    {
        const int before = e.frame->GetTreeView()->m_nBatchesEnded;
        if (e.Originate(++seq) < 0 || e.BatchEnded(before) < 0)
            return state.SkipWithError("the first event does not reach the tree");
    }
    for (auto _ : state) {
        for (int i = 0; i < 20; ++i) {
            const int before = e.frame->GetTreeView()->m_nBatchesEnded;
            const int64_t sent = e.Originate(++seq);
            const int64_t tree = e.BatchEnded(before);
            int64_t plain = -1;
            for (int n = 0; n < 30000 && (plain = e.subscriber.arrival(seq)) < 0; ++n)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (sent < 0 || tree < 0 || plain < 0) return state.SkipWithError("an event was lost");
            g_tree.push_back(static_cast<double>(tree - sent));
            g_plain.push_back(static_cast<double>(plain - sent));
            // The next event's batch gets a tick of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}
BENCHMARK(BM_HealthEventToTheTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!g_tree.empty()) {
        const double t = median(g_tree), p = median(g_plain);
        std::printf("health event to the tree's status: median %.1f us; to the plain subscriber's callback: median %.1f us "
                    "(%zu events); ratio %.2f (aim at most 3)\n",
                    t / 1000, p / 1000, g_tree.size(), t / std::max(1.0, p));
    }
    benchmark::Shutdown();
    return 0;
}
