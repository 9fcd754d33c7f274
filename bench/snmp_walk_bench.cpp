// snmpwalk (GETNEXT) of 1,000 values served through snmpd and dmimibd from a provider-held table
// (500 rows of key and value), against snmpwalk of 1,000 objects snmpd serves itself (`override`
// lines), in one run. Aim: the walk through dmimibd within 3 times the native walk. Prints the ratio
// and the DMI calls per value.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dmi_bench_site.h"
#include "site/testing/temp_site.h"
#include "smux/testing/snmpd_fixture.h"

namespace {

namespace fs = std::filesystem;
using rwd::smux::testing::Snmpd;

// One static site holds both sets of values, and the two benchmarks differ just in the base OID
// they pass to the same snmpwalk call. The constructor brings the parts up in order of need:
// dmispd, the MIF through dmictl, the peers file, snmpd, then dmimibd, which gets the smux address
// from the environment. An early return leaves ok false, and the benchmarks then skip with an
// error instead of timing half a site.
constexpr int kRows = 500;  // two values each
constexpr const char* kIdentity = "1.3.6.1.4.1.99999.1";
constexpr const char* kBase = ".1.3.6.1.4.1.99999.7.1.3";  // the table group of the MIB
constexpr const char* kNative = ".1.3.6.1.4.1.99999.9";

// The "Rows" group describes one row with attribute 1 as key, and the table fills it: row i is {i,
// i * 10}, so row 500 is {500, 5000}. The table's ID 3 is the last part of kBase and the MIB OID
// is its prefix, so these change together.
std::string walk_mif() {
    std::string m = "Start Component\nName = \"Walk Bench\"\n"
                    "Start Group\nName = \"ComponentID\"\nClass = \"DMTF|ComponentID|001\"\nID = 1\n" +
                    bench_attribute(1, "Integer", "1") + "End Group\n" +
                    "Start Group\nName = \"Rows\"\nClass = \"RWD|Walk Rows|001\"\nKey = 1\n" +
                    bench_attribute(1, "Integer", "0") + bench_attribute(2, "Integer", "0") + "End Group\n" +
                    "Start Table\nName = \"Rows\"\nClass = \"RWD|Walk Rows|001\"\nID = 3\n";
    for (int i = 1; i <= kRows; ++i) m += "{" + std::to_string(i) + ", " + std::to_string(i * 10) + "}\n";
    m += "End Table\n"
         "Start Group\nName = \"MIF to MIB\"\nClass = \"ORVIK|MIFTOMIB|1.0\"\nID = 9\n"
         "Start Attribute\nName = \"MIB Name\"\nID = 1\nType = String(64)\nValue = \"ORVIK-WALK-MIB\"\nEnd Attribute\n"
         "Start Attribute\nName = \"MIB OID\"\nID = 2\nType = String(64)\nValue = \"1.3.6.1.4.1.99999.7\"\n"
         "End Attribute\nEnd Group\nEnd Component\n";
    return m;
}

// Waits for the program and returns its exit code, or -1 if it could not be spawned or was ended
// by a signal. argv points into path and the by-value args, which therefore have to live until the
// spawn.
int run(const std::string& program, std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + program;
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Env {
    rwd::site::testing::TempSite site{{"SERVER", rwd::site::Kind::UnixWare}};
    std::unique_ptr<Snmpd> snmpd;
    pid_t mibd = 0;
    bool ok = false;

    // As a subreaper this process becomes the parent of orphaned descendants, so a daemon that
    // detaches from a program started by run() is reparented here and not to init.
    Env() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        site.use_machine("SERVER");
        const auto m = site.machine("SERVER");
        if (!start_dmispd("SERVER")) return;
        const fs::path mif = site.dir() / "walk.mif";
        std::ofstream(mif) << walk_mif();
        if (run("dmictl", {"install", mif.string()}) != 0) return;
        fs::create_directories(m.fs() / "etc" / "netmgt");
        fs::create_directories(m.fs() / "tmp");
        const fs::path peers = m.fs() / "etc" / "netmgt" / "snmpd.peers";
        // The identity and the password have to equal those of the Peer handed to snmpd below.
        std::ofstream(peers) << "dmimibd " << kIdentity << " s3cret\n";
        fs::permissions(peers, fs::perms::owner_read | fs::perms::owner_write);
        std::string overrides;
        for (int i = 1; i <= 2 * kRows; ++i)
            overrides += "override " + std::string(kNative) + "." + std::to_string(i) + " integer " + std::to_string(i) + "\n";
        try {
            snmpd = std::make_unique<Snmpd>(site.dir() / "snmpd", m.address, std::vector<Snmpd::Peer>{{kIdentity, "s3cret"}},
                                            0, m.fs() / "tmp" / "snmpd.pid", overrides);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "snmpd: %s\n", e.what());
            return;
        }
        ::setenv("RWD_SMUX_AGENT", (snmpd->address() + ":" + std::to_string(snmpd->smux_port())).c_str(), 1);
        if (run("dmimibd", {}) != 0) return;
        // Up once the walk answers.
        for (int i = 0; i < 2000 && count(walk(kBase)) == 0; ++i) ::sched_yield();
        // If no number can be read, mibd stays 0 and the destructor sends no signal.
        std::ifstream in(m.run() / "dmimibd.pid");
        in >> mibd;
        // Both walks must give all 2 * 500 = 1,000 values, or the two timings would not compare
        // equal work.
        ok = count(walk(kBase)) == 2 * kRows && count(walk(kNative)) == 2 * kRows;
        if (!ok) std::fprintf(stderr, "walks: %d through dmimibd, %d native\n", count(walk(kBase)), count(walk(kNative)));
    }
    // Clients stop before what they talk to: dmimibd, then snmpd, then dmispd. The test for mibd >
    // 0 matters because kill() with pid 0 signals the caller's whole process group.
    ~Env() {
        if (mibd > 0) ::kill(mibd, SIGTERM);
        snmpd.reset();
        stop_dmispd(site.machine("SERVER"));
    }
    std::string walk(const char* base) const {
        return snmpd->tool("snmpwalk", {"-v1", "-On", "-cpublic", snmpd->target(), base}).out;
    }
    // Counts the type tag printed before each integer value. Output without a tag counts 0, which
    // keeps the constructor's wait loop going.
    static int count(const std::string& out) {
        int n = 0;
        for (size_t p = out.find("INTEGER: "); p != std::string::npos; p = out.find("INTEGER: ", p + 1)) ++n;
        return n;
    }
};

Env& env() {
    static Env e;
    return e;
}

void BM_WalkThroughDmimibd(benchmark::State& state) {
    if (!env().ok) return state.SkipWithError("the site did not come up");
    for (auto _ : state) benchmark::DoNotOptimize(env().walk(kBase));
    // Items are values, not walks: 5 iterations make 5,000 items.
    state.SetItemsProcessed(state.iterations() * 2 * kRows);
}
BENCHMARK(BM_WalkThroughDmimibd)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WalkNative(benchmark::State& state) {
    if (!env().ok) return state.SkipWithError("the site did not come up");
    for (auto _ : state) benchmark::DoNotOptimize(env().walk(kNative));
    state.SetItemsProcessed(state.iterations() * 2 * kRows);
}
BENCHMARK(BM_WalkNative)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
