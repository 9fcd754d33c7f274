// bmq's start-up walk of a 40-record repository over LAN to OpenIPMI's simulator, against the same
// requests sent by ipmitool in one session (per record a Reserve SDR Repository, then its 16-byte Get
// SDR chunks with reservation 0: 160 chunks), and ipmitool's own "sdr dump", in one run on one
// simulator. Aim: bmq within 1.5 times ipmitool's session. Each bmq load opens a session of its own.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/env.h"
#include "base/module.h"
#include "bmq/bmq.h"
#include "hwb/backend.h"
#include "hwb/testing/ipmi_sim.h"
#include "site/testing/temp_site.h"

namespace {

// Each record is 57 bytes, read as 16 + 16 + 16 + 9, so 40 records make the 160 chunks.
constexpr int kRecords = 40;

// Builds one sensor record: 48 fixed bytes, then the name. The id goes in low byte first, and byte
// 30 holds 100 + id, which fits a byte up to id 155.
std::vector<uint8_t> record(uint16_t id) {
    std::vector<uint8_t> r(48, 0);
    r[0] = uint8_t(id);
    r[1] = uint8_t(id >> 8);
    r[2] = 0x51;
    r[3] = 0x01;
    r[5] = 0x20;
    r[7] = uint8_t(id);
    r[20] = 4;
    r[23] = 1;
    r[29] = 7;
    r[30] = uint8_t(100 + id);
    char name[16];
    std::snprintf(name, sizeof name, "Sensor %02u", unsigned(id));
    // The low bits hold the name's length: "Sensor 01" has 9 characters, giving 0xC9.
    r[47] = uint8_t(0xC0 | std::strlen(name));
    r.insert(r.end(), name, name + std::strlen(name));
    // Set last, because it counts the bytes after the first five, name included: 57 - 5 = 52.
    r[4] = uint8_t(r.size() - 5);
    return r;
}

// The simulator and the ipmitool script are made from the same records, so both sides read the
// same data. The site is declared before the simulator, which uses its address, and is therefore
// destroyed after it.
struct Env {
    rwd::site::testing::TempSite site{{"NT1", rwd::site::Kind::WinNT}};
    std::unique_ptr<rwd::hwb::testing::IpmiSim> sim;
    std::string script;
    size_t chunks = 0;

    Env() {
        rwd::hwb::testing::IpmiSimConfig config;
        for (int i = 1; i <= kRecords; ++i) config.sdrs.push_back(record(uint16_t(i)));
        sim = std::make_unique<rwd::hwb::testing::IpmiSim>(site.machine("NT1").address, config);
        sim->configure_current_machine();
        SetEnvironmentVariable("WIN32DMIPATH", nullptr);
        script = sim->ipmitool_script_path();
        std::ofstream out(script);
        for (auto& r : config.sdrs) {
            out << "raw 0x0a 0x22\n";
            // For record 1 the offsets are 0x00, 0x10, 0x20 and 0x30, with counts 0x10 three times
            // and then 0x09; the last chunk asks only for what is left.
            for (size_t off = 0; off < r.size(); off += 16) {
                size_t count = std::min<size_t>(16, r.size() - off);
                char line[96];
                std::snprintf(line, sizeof line, "raw 0x0a 0x23 0x00 0x00 0x%02x 0x%02x 0x%02zx 0x%02zx\n", r[0], r[1], off,
                              count);
                out << line;
                // Counts the chunk reads only, not the reserve request before each record.
                ++chunks;
            }
        }
    }
};

// Built on first use and shared by the three benchmarks, which call it before their loops so that
// starting the simulator is not timed.
Env& env() {
    static Env* e = new Env;
    return *e;
}

// An iteration covers loading the library, the first record read and unloading it. Unloading lets
// the next iteration load it afresh.
void BM_BmqStartupWalk(benchmark::State& state) {
    auto& e = env();
    for (auto _ : state) {
        rwd::hwb::install_backend(nullptr);  // a new session, as for a fresh client process
        HMODULE h = LoadLibrary("bmq");
        if (!h) {
            state.SkipWithError("bmq did not load");
            return;
        }
        WORD id = 0;
        BmqSensorInfo info;
        auto get = reinterpret_cast<int (*)(WORD*, BmqSensorInfo*)>(reinterpret_cast<void*>(GetProcAddress(h, "GetSensorDataRecord")));
        // Record 1 has 100 + 1 = 101 in byte 30, and bmq reports it times 1000, hence 101000.
        // Checking it shows that the walk really reached the simulator's data.
        if (get(&id, &info) != 0 || info.nominal != 101000u) state.SkipWithError("the walk read no sensor");
        FreeLibrary(h);
    }
    state.counters["chunks"] = double(e.chunks);
}

// The time includes starting the ipmitool process, with all the script's requests sent in its one
// session.
void BM_IpmitoolExecSession(benchmark::State& state) {
    auto& e = env();
    for (auto _ : state) {
        auto r = e.sim->ipmitool({"exec", e.script});
        if (r.status != 0) state.SkipWithError(("ipmitool exec failed: " + r.err).c_str());
    }
}

// Reported for comparison only; the ratio printed by main does not use it.
void BM_IpmitoolSdrDump(benchmark::State& state) {
    auto& e = env();
    for (auto _ : state) {
        auto r = e.sim->ipmitool({"sdr", "dump", e.script + ".dump"});
        if (r.status != 0) state.SkipWithError(("ipmitool sdr dump failed: " + r.err).c_str());
    }
}

// Five repetitions give main a median for each name, and only the aggregates are reported.
BENCHMARK(BM_BmqStartupWalk)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IpmitoolExecSession)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IpmitoolSdrDump)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    // A benchmark filter can leave either side out, and then no ratio is printed. The count checks
    // come first because indexing the map would insert a zero entry.
    if (ns.count("BM_BmqStartupWalk") && ns.count("BM_IpmitoolExecSession") && ns["BM_IpmitoolExecSession"] > 0) {
        std::fflush(stdout);
        std::printf("\nbmq start-up walk / ipmitool session: %.2f (aim: at most 1.5)\n",
                    ns["BM_BmqStartupWalk"] / ns["BM_IpmitoolExecSession"]);
    }
    benchmark::Shutdown();
    // The environment is a heap object behind a static pointer, so nothing else destroys it. This
    // must follow the last use of env(); if no benchmark ran, the call builds one just to delete
    // it.
    delete &env();
    return 0;
}
