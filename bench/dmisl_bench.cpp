// The service-layer library against the client library's calls made directly: one probe (register
// with a node, read one attribute of the version component, unregister) through TU_Dmi, and what a
// registration costs on each rung of the ladder (NTSRV answers rung 1, NWSRV only rung 3, LADDER only
// rung 5 of the second build, DOWN none).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "afx/afx.h"
#include "dmi/util.h"
#include "dmi_bench_site.h"
#include "dmisl/dmisl.h"
#include "median_reporter.h"
#include "site/testing/temp_site.h"

namespace {

using rwd::site::Kind;
namespace fs = std::filesystem;

// Times the same probe by two routes, through the CDmiCompGroupAttr class and through function
// pointers taken from WDMC.dll, and times one ping per iteration for the registration ladder. All
// benchmarks share one Env, built on first use, which holds the temporary site, the loaded
// libraries and the bound entry points. If its setup stops early, ok stays false and each
// benchmark skips itself. After the runs main turns the collected figures into ratios and deletes
// the Env, which stops the daemons.
const char* const kVersion = "Orvik Corporation - RWD Version Information";

// The client library's entry points the direct probe uses, bound by name.
struct Direct {
    // These signatures must agree with the library's exports: bind casts an untyped address to the
    // field's type, so the compiler cannot notice a mismatch.
    DmiErrorStatus (*RegisterWithNode)(DmiHandle*, const DmiNodeAddress*);
    DmiErrorStatus (*Unregister)(DmiHandle);
    DmiErrorStatus (*GetVersion)(DmiHandle, DmiString**, DmiString**, DmiFileTypeList**);
    DmiErrorStatus (*ListComponents)(DmiHandle, DmiRequestMode, DmiUnsigned, DmiBoolean, DmiBoolean, DmiId,
                                     DmiComponentList**);
    DmiErrorStatus (*GetAttribute)(DmiHandle, DmiId, DmiId, DmiId, const DmiAttributeValues*, DmiDataUnion**);
    void (*FreeString)(DmiString*, DmiMemDsc);
    void (*FreeFileTypeList)(DmiFileTypeList*, DmiMemDsc);
    void (*FreeComponentList)(DmiComponentList*, DmiMemDsc);
    void (*FreeDataUnion)(DmiDataUnion*, DmiMemDsc);
    DmiMemDsc (*GetClientMemDsc)(DmiErrorStatus*);
};

// F is deduced from the field passed in, so the field's declaration decides the cast. A name that
// is not exported leaves the pointer null.
template <typename F>
void bind(HMODULE m, const char* name, F& out) {
    out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// The constructor returns at the first step that fails and sets ok only in its last statement, so
// a half-built Env is never measured.
struct Env {
    Env()
        : site({{"CONSOLE", Kind::WinNT}, {"NTSRV", Kind::WinNT}, {"NWSRV", Kind::NetWare},
                {"LADDER", Kind::WinNT}, {"DOWN", Kind::WinNT}}) {
        rwd::dmi::mem_set_reporting(false);
        // Both settings are written before the daemons are started further down, so the files are
        // complete by then.
        setting("NWSRV", "dmi_rpc_types = onc\ndmi_transports = ncacn_spx\n");
        setting("LADDER", "dmi_rpc_types = rap\ndmi_transports = ipx\n");
        tu = LoadLibrary("TU_Dmi.dll");  // runs its start-up: the client library is bound
        rwd_dmi = LoadLibrary("RWD_Dmi.dll");
        HMODULE wdmc = LoadLibrary("WDMC.dll");
        if (!tu || !rwd_dmi || !wdmc) return;
        bind(wdmc, "DmiRegisterWithNode", d.RegisterWithNode);
        bind(wdmc, "DmiUnregister", d.Unregister);
        bind(wdmc, "DmiGetVersion", d.GetVersion);
        bind(wdmc, "DmiListComponents", d.ListComponents);
        bind(wdmc, "DmiGetAttribute", d.GetAttribute);
        bind(wdmc, "DmiFreeString", d.FreeString);
        bind(wdmc, "DmiFreeFileTypeList", d.FreeFileTypeList);
        bind(wdmc, "DmiFreeComponentList", d.FreeComponentList);
        bind(wdmc, "DmiFreeDataUnion", d.FreeDataUnion);
        bind(wdmc, "DmiGetClientMemDsc", d.GetClientMemDsc);
        // Both libraries export the same name; keeping two pointers lets the ladder choose which
        // build it times.
        bind(tu, "RWDDmi_PingRPCServer", ping_tu);
        bind(rwd_dmi, "RWDDmi_PingRPCServer", ping_rwd);
        // DOWN is left out on purpose: its benchmarks need a machine where nothing answers.
        for (const char* m : {"CONSOLE", "NTSRV", "NWSRV", "LADDER"})
            if (!start_dmispd(m)) return;
        // The version component on NTSRV, from a path in NTSRV's terms.
        const fs::path target = site.machine("NTSRV").root / "fs" / "C" / "TEMP" / "version.mif";
        // The directory fs/C/TEMP under NTSRV's root stands for C:\TEMP on that machine, which is
        // the path handed to the install call below.
        fs::create_directories(target.parent_path());
        fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "dmisl" / "version.mif", target,
                      fs::copy_options::overwrite_existing);
        auto install = reinterpret_cast<bool (*)(CString, CString)>(
            reinterpret_cast<void*>(GetProcAddress(tu, "RWDDmi_InstallMif")));
        // The order matters: the pointer is tested before it is called, and the install needs
        // NTSRV's daemon, started above.
        ok = install && install("C:\\TEMP\\version.mif", "NTSRV") && ping_tu && ping_rwd;
    }
    // Also works after a partial start, since stopping a machine without a readable pid file does
    // nothing. The site member is destroyed only after this body, so the pid files are still there
    // to read.
    ~Env() {
        for (const char* m : {"CONSOLE", "NTSRV", "NWSRV", "LADDER"}) stop_dmispd(site.machine(m));
    }
    // Appends, so settings already in the file are kept. The temporary stream closes at the end of
    // the statement, which puts the text in the file before the next step.
    void setting(const char* machine, const char* text) {
        std::ofstream(site.machine(machine).root / "machine.conf", std::ios::app) << text;
    }

    rwd::site::testing::TempSite site;
    HMODULE tu = nullptr, rwd_dmi = nullptr;
    Direct d{};
    bool (*ping_tu)(const char*, const char*, const char*) = nullptr;
    bool (*ping_rwd)(const char*, const char*, const char*) = nullptr;
    bool ok = false;
};

// Held by pointer, so nothing destroys it at exit; main has to delete it, and env must not be used
// after that.
Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_ProbeThroughTuDmi(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    // The length is 17, the characters of the name without a terminating null. The cast is needed
    // because the body is not const, while the literal is.
    DmiString name{17, const_cast<char*>("Orvik Corporation")};
    for (auto _ : state) {
        // Made inside the loop so that each iteration registers afresh, and the reader's
        // destruction is timed too.
        CDmiCompGroupAttr reader;
        DmiDataUnion* value = nullptr;
        if (!reader.RegisterWithSL("NTSRV", "", "") || !reader.DmiGetAttribute(&name, 2, 1, &value))
            return state.SkipWithError("the probe failed");
        e.d.FreeDataUnion(value, e.d.GetClientMemDsc(nullptr));
    }
}

// The node address and memory descriptor are prepared outside the loop, leaving only the library
// calls and the name search in the timing.
void BM_ProbeDirect(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    DmiNodeAddress* node = DmiNewNodeAddress("NTSRV", "dce", "ncacn_ip_tcp", nullptr, nullptr);
    const DmiMemDsc client = e.d.GetClientMemDsc(nullptr);
    for (auto _ : state) {
        DmiHandle h = 0;
        if (e.d.RegisterWithNode(&h, node) != 0) return state.SkipWithError("no registration");
        DmiString *level = nullptr, *description = nullptr;
        DmiFileTypeList* types = nullptr;
        // The answers are not used; the call is made for its cost, as part of the sequence being
        // compared, and its results are freed straight away.
        e.d.GetVersion(h, &level, &description, &types);
        e.d.FreeString(level, client);
        e.d.FreeString(description, client);
        e.d.FreeFileTypeList(types, client);
        DmiComponentList* list = nullptr;
        e.d.ListComponents(h, DMI_FIRST, 0, 0, 0, 0, &list);
        DmiDataUnion* value = nullptr;
        // Compares the first 17 characters without regard to case, so a longer component name also
        // matches. The search goes on past a match that yields no value and ends at the first one
        // that does.
        for (DmiUnsigned i = 0; list && i < list->size && !value; ++i)
            if (strncasecmp(list->list[i].name->body, "Orvik Corporation", 17) == 0)
                e.d.GetAttribute(h, list->list[i].id, 2, 1, nullptr, &value);
        e.d.FreeComponentList(list, client);
        if (!value) return state.SkipWithError("no value");
        e.d.FreeDataUnion(value, client);
        e.d.Unregister(h);
    }
    DmiFreeNodeAddress(node, nullptr);
}

// An answer other than the expected one ends the benchmark with an error, so a time is not
// reported for the wrong outcome. For DOWN the expected answer is false, which makes the cost of a
// failed registration measurable.
void ladder(benchmark::State& state, bool second, const char* node, bool expected) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    auto ping = second ? e.ping_rwd : e.ping_tu;
    for (auto _ : state)
        if (ping(node, "", "") != expected) return state.SkipWithError("unexpected answer");
}

void BM_LadderRung1(benchmark::State& s) { ladder(s, false, "NTSRV", true); }
void BM_LadderRung3(benchmark::State& s) { ladder(s, false, "NWSRV", true); }
void BM_LadderRung5Second(benchmark::State& s) { ladder(s, true, "LADDER", true); }
void BM_LadderDown(benchmark::State& s) { ladder(s, false, "DOWN", false); }
void BM_LadderDownSecond(benchmark::State& s) { ladder(s, true, "DOWN", false); }

BENCHMARK(BM_ProbeThroughTuDmi)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProbeDirect)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LadderRung1)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LadderRung3)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LadderRung5Second)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LadderDown)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LadderDownSecond)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    // Turns nanoseconds into microseconds, so 2,500,000 becomes 2,500.0. A benchmark that did not
    // run gives 0, and the count test keeps the lookup from adding an entry for it.
    auto us = [&](const char* n) { return ns.count(n) ? ns[n] / 1e3 : 0.0; };
    // Guards the division when the direct probe was filtered out of the run.
    if (us("BM_ProbeDirect") > 0)
        std::printf("\nprobe through TU_Dmi: %.1f us, the same calls made directly: %.1f us, ratio %.2f (aim: at most 1.2)\n",
                    us("BM_ProbeThroughTuDmi"), us("BM_ProbeDirect"), us("BM_ProbeThroughTuDmi") / us("BM_ProbeDirect"));
    // Rung 1 is the base of every ratio here: 400 us for it and 1,000 us for rung 3 would print
    // 2.50x.
    if (us("BM_LadderRung1") > 0)
        std::printf("registration: rung 1 %.1f us; rung 3 %.1f us (%.2fx); rung 5 (RWD_Dmi) %.1f us (%.2fx); "
                    "DOWN %.1f us (%.2fx), DOWN through RWD_Dmi %.1f us (%.2fx)\n",
                    us("BM_LadderRung1"), us("BM_LadderRung3"), us("BM_LadderRung3") / us("BM_LadderRung1"),
                    us("BM_LadderRung5Second"), us("BM_LadderRung5Second") / us("BM_LadderRung1"), us("BM_LadderDown"),
                    us("BM_LadderDown") / us("BM_LadderRung1"), us("BM_LadderDownSecond"),
                    us("BM_LadderDownSecond") / us("BM_LadderRung1"));
    benchmark::Shutdown();
    // Stops the daemons and removes the Env. If no benchmark has called env, this call first
    // builds the whole site and then takes it down.
    delete &env();
    return 0;
}
