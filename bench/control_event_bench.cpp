// The engine control's event delivery against a plain WDMC subscriber, both receiving the same events
// from one dmispd (local socket): the control ("PyxDmiEngine.1" of the registered PyxDmiEngine.so,
// created on this thread, which pumps its messages) fires DMIEvent to a sink whose Invoke takes the
// time; the subscriber process (wdmc_subscriber "timed") writes each callback's time. Latency: 200
// events one at a time, origination to arrival, medians of both and their ratio (aim: the control at
// most 2 times the plain callback). Throughput: 10,000 events originated in one burst: how many
// arrive at each, whether the control's came in order and once each, events per second, and the
// high-water marks of the engine's event queue and the control's pending list.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "automation/dual_control.h"
#include "automation/dual_mgmtnode.h"
#include "base/module.h"
#include "bench_child.h"
#include "bench_event.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/comutil.h"
#include "com/connpoint.h"
#include "dmi/client.h"
#include "dmi/protocol.h"
#include "dmi/util.h"
#include "control_sink.h"
#include "dmi_bench_site.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"
#include "ui/ui.h"

namespace {

using Entry = HRESULT (*)();
// The module's read of an engine control's queue high-water marks (dmi/automation/README.md).
using MarksEntry = HRESULT (*)(IUnknown*, ULONG*);

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The event's sequence number, carried in the microseconds of its time stamp.
std::string StampOf(int seq) {
    char text[32];
    std::snprintf(text, sizeof text, "20261215120000.%06d+000", seq);
    return text;
}

// The plain subscriber: a process whose lines ("t SEQ NS") a reader thread collects.
struct Subscriber {
    BenchChild child;
    std::mutex lock;
    std::vector<std::pair<int, int64_t>> got;
    bool ready = false;
    std::thread reader;

    bool start() {
        if (!child.spawn({WDMC_SUBSCRIBER, "1024", "-1", "||", "63", "timed"})) return false;
        reader = std::thread([this] {
            for (std::string l; child.read_line(l, -1);) {
                long long seq = -1, ns = 0;
                std::lock_guard<std::mutex> g(lock);
                if (l.rfind("ready", 0) == 0) ready = true;
                if (std::sscanf(l.c_str(), "t %lld %lld", &seq, &ns) == 2) got.emplace_back(static_cast<int>(seq), ns);
            }
        });
        return true;
    }
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return got.size();
    }
    // Its stdin closed, it ends; its lines are read to the end.
    void stop() {
        child.end();
        if (reader.joinable()) reader.join();
    }
    ~Subscriber() { stop(); }
};

// The control's sink (the tests' counting sink, keeping nothing itself): the arrival time and the
// event's sequence number.
struct Arrivals {
    std::vector<std::pair<int, int64_t>> got;
    DISPID timeId = DISPID_UNKNOWN;
    void operator()(DISPID dispid, IDispatch* event) {
        const int64_t at = now_ns();
        if (dispid != DispidDualintEvents::DMIEvent || !event) return;
        if (timeId == DISPID_UNKNOWN) {
            LPOLESTR names[] = {const_cast<LPOLESTR>(reinterpret_cast<const OLECHAR*>(u"EventTime"))};
            event->GetIDsOfNames(IID_NULL, names, 1, 0, &timeId);
        }
        _variant_t time;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        event->Invoke(timeId, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &time, nullptr, nullptr);
        int seq = -1;
        if (time.vt == VT_BSTR) {
            const std::string t = rwd::com::bstr_to_utf8(time.bstrVal);
            if (t.size() >= 21) seq = std::atoi(t.substr(15, 6).c_str());
        }
        got.emplace_back(seq, at);
    }
};

void Pump(int waitMs) {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
    if (waitMs > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(waitMs), QS_ALLINPUT);
}

// Everything both measurements stand on: the site, dmispd, the module, the control with its sink
// and a node of the local machine with events enabled, the subscriber, the provider connection.
struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    Subscriber subscriber;
    std::shared_ptr<rwd::dmi::client::Connection> provider;
    HMODULE module = nullptr;
    IDispatch* control = nullptr;
    IDispatch* node = nullptr;
    control_test::Sink* sink = nullptr;
    Arrivals arrivals;
    bool ok = false;
    std::string error;

    Env() { setup(); }
    void setup() {
        if (rwd::registry::import_regedit4(nullptr, slurp(std::string(RWD_SOURCE_DIR) + "/data/registry/dmi_engine_defaults.reg"),
                                           &error) != ERROR_SUCCESS)
            return;
        HKEY k = nullptr;
        RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
        if (k) RegCloseKey(k);
        if (!start_dmispd("CONSOLE")) return fail("cannot start dmispd");
        module = LoadLibrary("PyxDmiEngine.dll");
        auto reg = module ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer"))) : nullptr;
        if (!reg || reg() != S_OK) return fail("PyxDmiEngine.dll did not register");
        if (CoInitialize(nullptr) != S_OK) return fail("no apartment");
        CLSID clsid{};
        _DualDMIEngine* dual = nullptr;
        if (CLSIDFromProgID(u"PyxDmiEngine.1", &clsid) != S_OK ||
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__DualDMIEngine, reinterpret_cast<void**>(&dual)) != S_OK)
            return fail("no control");
        dual->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&control));
        IDualMgmtNode* mgmt = nullptr;
        if (CLSIDFromProgID(u"PyxDmiEngine.DMIMgmtNode", &clsid) != S_OK ||
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDualMgmtNode, reinterpret_cast<void**>(&mgmt)) != S_OK)
            return fail("no node");
        BSTR path = rwd::com::bstr_from_utf8("local");
        VARIANT_BOOL connected = VARIANT_FALSE, enabled = VARIANT_FALSE;
        mgmt->Connect(&path, &connected);
        SysFreeString(path);
        if (connected != VARIANT_TRUE) return fail("no connection");
        IConnectionPointContainerPtr container;
        IConnectionPointPtr point;
        DWORD cookie = 0;
        sink = new control_test::Sink();
        sink->record = false;
        sink->hook = [this](DISPID dispid, IDispatch* event) { arrivals(dispid, event); };
        if (FAILED(dual->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
            FAILED(container->FindConnectionPoint(DIID__DDualintEvents, &point)) || FAILED(point->Advise(sink, &cookie)))
            return fail("no event point");
        dual->EnableEvents(mgmt, &enabled);
        mgmt->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&node));
        mgmt->Release();
        dual->Release();
        if (enabled != VARIANT_TRUE) return fail("EnableEvents answered FALSE");
        if (!subscriber.start()) return fail("no subscriber");
        for (int i = 0; i < 2000 && !subscriberReady(); ++i) Pump(5);
        if (!subscriberReady()) return fail("the subscriber did not start");
        const auto s = site.site();
        DmiErrorStatus st = 0;
        provider = rwd::dmi::client::open_connection(rwd::dmi::client::endpoint_for(s, *s.find("CONSOLE"), "CONSOLE"),
                                                     nullptr, &st);
        if (!provider) return fail("cannot reach dmispd");
        ok = true;
    }
    void fail(const char* what) { error = what; }
    bool subscriberReady() {
        std::lock_guard<std::mutex> g(subscriber.lock);
        return subscriber.ready;
    }

    // Originates event seq (attribute 3 and the stamp's microseconds carry it); its time of sending.
    int64_t originate(int seq) {
        rwd::dmi::Owned<DmiMultiRowData> rows = BenchEventRows(seq);
        int64_t sent = 0;
        return OriginateBenchEvent(*provider, 1, rows.get(), StampOf(seq), [&] { sent = now_ns(); }) == 0 ? sent : -1;
    }

    ~Env() {
        if (sink) sink->Release();
        if (node) node->Release();
        if (control) control->Release();
        subscriber.stop();
        stop_dmispd(site.machine("CONSOLE"));
        CoFreeUnusedLibraries();
    }
};

Env* g_env = nullptr;

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_EventLatencyControlAgainstPlainCallback(benchmark::State& state) {
    Env& env = *g_env;
    if (!env.ok) return state.SkipWithError(env.error.c_str());
    constexpr int kEvents = 200;
    std::vector<double> control, plain;
    int seq = 100000;
    for (auto _ : state) {
        for (int i = 0; i < kEvents; ++i, ++seq) {
            const size_t sinkBefore = env.arrivals.got.size(), subBefore = env.subscriber.count();
            const int64_t sent = env.originate(seq);
            if (sent < 0) return state.SkipWithError("DmiOriginateEvent failed");
            const int64_t deadline = now_ns() + 10000000000LL;
            while ((env.arrivals.got.size() == sinkBefore || env.subscriber.count() == subBefore) && now_ns() < deadline) Pump(1);
            if (env.arrivals.got.size() == sinkBefore || env.subscriber.count() == subBefore)
                return state.SkipWithError("an event did not arrive");
            control.push_back(static_cast<double>(env.arrivals.got.back().second - sent) / 1e3);
            std::lock_guard<std::mutex> g(env.subscriber.lock);
            plain.push_back(static_cast<double>(env.subscriber.got.back().second - sent) / 1e3);
        }
    }
    const double c = Median(control), p = Median(plain);
    state.counters["control_median_us"] = c;
    state.counters["plain_median_us"] = p;
    state.counters["ratio"] = p > 0 ? c / p : 0;
    std::printf("latency: control median %.1f us, plain WDMC callback median %.1f us, ratio %.2f (aim <= 2)\n", c, p,
                p > 0 ? c / p : 0.0);
}

void BM_Burst10000Events(benchmark::State& state) {
    Env& env = *g_env;
    if (!env.ok) return state.SkipWithError(env.error.c_str());
    constexpr int kBurst = 10000;
    for (auto _ : state) {
        env.arrivals.got.clear();
        {
            std::lock_guard<std::mutex> g(env.subscriber.lock);
            env.subscriber.got.clear();
        }
        const int64_t start = now_ns();
        for (int i = 0; i < kBurst; ++i) {
            if (env.originate(i) < 0) return state.SkipWithError("DmiOriginateEvent failed");
            if ((i & 63) == 0) Pump(0);
        }
        // Until both have everything, or nothing more arrived for 5 s.
        size_t seen = 0;
        int64_t quiet = now_ns();
        while (env.arrivals.got.size() < kBurst || env.subscriber.count() < kBurst) {
            Pump(2);
            const size_t now = env.arrivals.got.size() + env.subscriber.count();
            if (now != seen) {
                seen = now;
                quiet = now_ns();
            } else if (now_ns() - quiet > 5000000000LL) {
                break;
            }
        }
        int64_t lastControl = 0, lastPlain = 0;
        // In order and none twice: each sequence number above the one before (a gap is a loss).
        bool inOrder = true;
        int previous = -1;
        for (const auto& e : env.arrivals.got) {
            if (e.first <= previous) inOrder = false;
            previous = e.first;
            lastControl = std::max(lastControl, e.second);
        }
        std::lock_guard<std::mutex> g(env.subscriber.lock);
        for (const auto& e : env.subscriber.got) lastPlain = std::max(lastPlain, e.second);
        // The marks since the control was made: the engine's event queue and the control's pending list.
        ULONG marks[4] = {0, 0, 0, 0};
        auto readMarks = reinterpret_cast<MarksEntry>(
            reinterpret_cast<void*>(GetProcAddress(env.module, "RwdEngineControlQueueMarks")));
        if (!readMarks || readMarks(env.control, marks) != S_OK) return state.SkipWithError("no queue high-water marks");
        const double controlRate = env.arrivals.got.empty() ? 0 : env.arrivals.got.size() / ((lastControl - start) / 1e9);
        const double plainRate = env.subscriber.got.empty() ? 0 : env.subscriber.got.size() / ((lastPlain - start) / 1e9);
        state.counters["control_received"] = static_cast<double>(env.arrivals.got.size());
        state.counters["plain_received"] = static_cast<double>(env.subscriber.got.size());
        state.counters["control_in_order"] = inOrder ? 1 : 0;
        state.counters["control_events_per_s"] = controlRate;
        state.counters["plain_events_per_s"] = plainRate;
        state.counters["engine_queue_high_water"] = marks[0];
        state.counters["control_pending_high_water"] = marks[1];
        std::printf("burst of %d: control received %zu (%s), %.0f events/s; plain callback received %zu, %.0f events/s%s\n",
                    kBurst, env.arrivals.got.size(), inOrder ? "in order, none twice" : "OUT OF ORDER OR REPEATED",
                    controlRate, env.subscriber.got.size(), plainRate,
                    env.arrivals.got.size() < static_cast<size_t>(kBurst) ? " -- the control's road did not keep up (aim missed)" : "");
        std::printf("high-water marks: engine event queue %lu, control pending events %lu; %zu missing at the control "
                    "(the engine queue and the pending list drop nothing; the provider keeps at most 4096 queued deliveries per "
                    "subscriber and drops the oldest beyond)\n",
                    static_cast<unsigned long>(marks[0]), static_cast<unsigned long>(marks[1]),
                    static_cast<size_t>(kBurst) - std::min(env.arrivals.got.size(), static_cast<size_t>(kBurst)));
    }
}

BENCHMARK(BM_EventLatencyControlAgainstPlainCallback)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Burst10000Events)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Env env;
    g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_env = nullptr;
    return 0;
}
