// bbinstd through dmispd: DmiGetAttribute of a probe reading (dmispd -> bbinstd over its CI channel
// -> the simulated module) against a provider-held integer on the same dmispd (the ComponentID's
// Verify attribute), over the local socket and over TCP, in one run; and a walk of the voltage probe
// table. Aim: the probe read within 2.5 times the provider-held read. Prints both ratios.
// And a DMI_FIRST/DMI_NEXT walk over TCP of a 1,000-record event log served by bbinstd against the
// same walk of a provider-held table of 1,000 rows with the event log group's five attributes (same
// types) on the same dmispd. Aim: within 3 times.
#include <benchmark/benchmark.h>

#include <sys/inotify.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "dmi/client.h"
#include "dmi_bench_site.h"
#include "median_reporter.h"
#include "site/testing/temp_site.h"

namespace {

namespace dc = rwd::dmi::client;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so start_bbinstd can call this before the
// log exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The constructor builds the site step by step and returns at the first failure with ok still
// false. Each benchmark tests ok before measuring, and the destructor copes with a half-built
// object.
struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}, {"SERVER", rwd::site::Kind::UnixWare}};
    std::shared_ptr<dc::Connection> local, tcp;
    // A registration belongs to one connection, so lh goes with local and th with tcp; they must
    // not be swapped.
    DmiHandle lh = 0, th = 0;
    DmiId comp = 0;
    pid_t bbinstd = 0;
    bool ok = false;

    Env() {
        const auto server = site.machine("SERVER");
        fs::create_directories(server.fs() / "usr" / "lib" / "dmi");
        fs::copy_file(fs::path(RWD_SOURCE_DIR) / "data" / "mif" / "basebrd.mif",
                      server.fs() / "usr" / "lib" / "dmi" / "basebrd.mif");
        // The demo baseboard with an event log of kBenchRows records.
        {
            std::ifstream in(fs::path(RWD_SOURCE_DIR) / "data" / "probeio" / "baseboard.scn");
            // The scenario's own "sel " lines are left out, so the log holds just the records
            // written below. Both streams close at the end of this block, before a daemon can read
            // the file.
            std::ofstream out(server.root / "bench.scn");
            for (std::string line; std::getline(in, line);)
                if (line.rfind("sel ", 0) != 0) out << line << "\n";
            for (int id = 1; id <= kBenchRows; ++id) {
                char hex[40];
                // The record number comes first with its low byte leading: 1 gives "0100" and 1000
                // gives "e803". The text is 32 hex digits, a 16-byte record, and fits hex with its
                // closing zero.
                std::snprintf(hex, sizeof hex, "%02x%02x0200f1536520000401016f02ffff", id & 0xFF, id >> 8);
                out << "sel " << id << " " << 1700000000 + id << " " << hex << "\n";
            }
        }
        // Appends to the machine's existing settings. The stream closes with the statement, so the
        // line is on disk before the daemons start.
        std::ofstream(server.root / "machine.conf", std::ios::app)
            << "probeio_scenario = " << (server.root / "bench.scn").string() << "\n";
        if (!start_dmispd("SERVER")) return;
        // bbinstd connects to dmispd, so dmispd has to be up first.
        if (!start_bbinstd()) return;
        const auto s = site.site();
        DmiErrorStatus st = 0;
        // Both connections lead to SERVER and differ in the machine they are opened from: SERVER
        // itself gives the local socket, CONSOLE gives TCP.
        local = dc::open_connection(dc::endpoint_for(s, *s.find("SERVER"), "SERVER"), nullptr, &st);
        tcp = dc::open_connection(dc::endpoint_for(s, *s.find("SERVER"), "CONSOLE"), nullptr, &st);
        if (!local || !tcp || local->DmiRegister(&lh) || tcp->DmiRegister(&th)) return;
        DmiComponentList* l = nullptr;
        if (tcp->DmiListComponents(th, DMI_FIRST, 0, 0, 0, 0, &l)) return;
        // The component is found by its name because its id is given out at installation. The
        // names belong to the list, so they are compared before it is freed.
        for (DmiUnsigned i = 0; l && i < l->size; ++i)
            if (rwd::dmi::text_of(l->list[i].name) == "Orvik Corporation, Baseboard") comp = l->list[i].id;
        DmiFreeComponentList(l, nullptr);
        // held is declared further down but is set to 0 before the constructor's body runs, so the
        // id stored by add_held_log stays.
        ok = comp != 0 && add_held_log();
    }

    // A provider-held table shaped as the event log group: integer key, date, integer, integer,
    // octet string of 9 bytes (the data of a 16-byte record), kBenchRows rows.
    DmiId held = 0;
    bool add_held_log() {
        std::string m = "Start Component\n    Name = \"Held Event Log\"\n";
        m += "    Start Group\n        Name = \"ComponentID\"\n        Class = \"DMTF|ComponentID|001\"\n"
             "        ID = 1\n";
        m += bench_attribute(1, "String(64)", "\"Rackwarden Project\"") + "    End Group\n";
        // This group has no ID and serves as the template: the table below refers to it by the
        // same Class string, and the table's ID 2 is the group id that the walk asks for.
        m += "    Start Group\n        Name = \"Log\"\n        Class = \"RWD|Bench Event Log|001\"\n        Key = 1\n";
        m += bench_attribute(1, "Integer", "0") + bench_attribute(2, "Date", "\"00000000000000.000000+000\"") +
             bench_attribute(3, "Integer", "0") + bench_attribute(4, "Integer", "0") +
             bench_attribute(5, "OctetString(123)", "\"\"");
        m += "    End Group\n    Start Table\n        Name = \"Log Table\"\n        Class = \"RWD|Bench Event Log|001\"\n"
             "        ID = 2\n";
        // The key r is different in every row. The last digit keeps the data at 9 bytes
        // throughout: row 10 gets "ev-data-0".
        for (int r = 1; r <= kBenchRows; ++r)
            m += "        {" + std::to_string(r) + ", \"20231114221320.000000+000\", 2, 16, \"ev-data-" +
                 std::to_string(r % 10) + "\"}\n";
        m += "    End Table\nEnd Component\n";
        DmiFileDataList* f = DmiNewFileDataList(1, nullptr, nullptr);
        // The MIF text is handed over in memory and not as a file name.
        f->list[0].fileType = DMI_MIF_FILE_DATA;
        f->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(m.size()), m.data(), nullptr, nullptr);
        // The status is kept until the list has been freed, so the memory is released on failure
        // as well.
        const DmiErrorStatus st = tcp->DmiAddComponent(th, f, &held, nullptr);
        DmiFreeFileDataList(f, nullptr);
        return st == DMIERR_NO_ERROR;
    }

    bool start_bbinstd() {
        std::string path = std::string(RWD_STAGE_DIR) + "/bin/bbinstd";
        std::vector<std::string> env_text;
        // RWD_MACHINE is left out of the copy and added again below, so the daemon sees one value
        // for it, SERVER.
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("RWD_MACHINE=", 0) != 0) env_text.emplace_back(*e);
        env_text.push_back("RWD_MACHINE=SERVER");
        env_text.push_back("UXDMIPATH=/usr/lib/dmi");
        // The pointers are taken only when env_text is complete, since another push_back could
        // move the strings. The null at the end closes the array, as posix_spawn requires.
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {path.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
        // This waits for the started process itself to exit. The daemon that stays behind is
        // another process, and its id comes from the pid file.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Ready when its log says so (file events, bounded).
        const fs::path log = site.machine("SERVER").log() / "syslog";
        // The folder is watched because the log may not exist yet. The watch is set before the
        // first look at the log, so a line written in between still wakes the poll.
        const int in = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(in, log.parent_path().c_str(), IN_MODIFY | IN_CREATE);
        bool up = false;
        // At most 300 rounds of up to 100 ms, so about 30 seconds in a quiet folder; file events
        // shorten a round.
        for (int i = 0; i < 300 && !up; ++i) {
            up = slurp(log).find("Up and Running") != std::string::npos;
            pollfd p{in, POLLIN, 0};
            if (!up && ::poll(&p, 1, 100) > 0) {
                // The events are read only to empty the queue. Left there, they would make every
                // later poll return at once and use up the rounds.
                char buf[4096];
                [[maybe_unused]] ssize_t k = ::read(in, buf, sizeof buf);
            }
        }
        ::close(in);
        // Read even when the ready line did not come, so the destructor can still stop the daemon.
        // Without a pid file bbinstd stays 0 and nothing is signalled.
        std::ifstream pf(site.machine("SERVER").run() / "bbinstd.pid");
        pf >> bbinstd;
        return up;
    }

    ~Env() {
        // The clients disconnect first, then bbinstd stops, and dmispd, which it depends on, goes
        // last.
        local.reset();
        tcp.reset();
        if (bbinstd > 0) {
            // The daemon is not a child of this process, so waitpid cannot wait for it. A pidfd
            // becomes readable when the process ends. It is opened before the signal, while the id
            // still belongs to the daemon.
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, bbinstd, 0));
            ::kill(bbinstd, SIGTERM);
            if (fd >= 0) {
                pollfd p{fd, POLLIN, 0};
                ::poll(&p, 1, 60000);
                ::close(fd);
            }
        }
        stop_dmispd(site.machine("SERVER"));
    }
};

// Built on first use and shared by all the benchmarks, so the daemons start once. Each benchmark
// calls it before its timed loop, which keeps the setup out of the figures; the destructor runs at
// program exit.
Env& env() {
    static Env e;
    return e;
}

// A key list with one entry, attribute 1 equal to 1, which selects the first probe. The caller
// frees it.
DmiAttributeValues* key1() {
    DmiAttributeValues* k = DmiNewAttributeValues(1, nullptr, nullptr);
    k->list[0].id = 1;
    k->list[0].data.type = MIF_INTEGER;
    k->list[0].data.value.integer = 1;
    return k;
}

void read_loop(benchmark::State& state, dc::Connection& c, DmiHandle h, DmiId group, DmiId attr, bool keyed) {
    Env& e = env();
    // The key list is built once and used again for every read. A group with a single row needs
    // none and gets null.
    DmiAttributeValues* keys = keyed ? key1() : nullptr;
    for (auto _ : state) {
        DmiDataUnion* v = nullptr;
        // A nonzero status ends the run through break and not return, so the key list below is
        // still freed. Freeing the value is part of the timed round for both kinds of read.
        if (c.DmiGetAttribute(h, e.comp, group, attr, keys, &v)) {
            state.SkipWithError("DmiGetAttribute failed");
            break;
        }
        DmiFreeDataUnion(v, nullptr);
    }
    if (keys) DmiFreeAttributeValues(keys, nullptr);
}

// Voltage probe 1's reading (group 10, attribute 5), and the ComponentID's Verify (group 1, attribute 6).
void BM_ProbeReadingLocal(benchmark::State& s) {
    if (!env().ok) return s.SkipWithError("no bbinstd");
    read_loop(s, *env().local, env().lh, 10, 5, true);
}
void BM_ProviderIntegerLocal(benchmark::State& s) {
    if (!env().ok) return s.SkipWithError("no bbinstd");
    read_loop(s, *env().local, env().lh, 1, 6, false);
}
void BM_ProbeReadingTcp(benchmark::State& s) {
    if (!env().ok) return s.SkipWithError("no bbinstd");
    read_loop(s, *env().tcp, env().th, 10, 5, true);
}
void BM_ProviderIntegerTcp(benchmark::State& s) {
    if (!env().ok) return s.SkipWithError("no bbinstd");
    read_loop(s, *env().tcp, env().th, 1, 6, false);
}

// DMI_FIRST then DMI_NEXT over the rows of a table, every attribute, over TCP; the rows walked.
int walk_tcp(DmiId comp, DmiId group) {
    Env& e = env();
    int rows = 0;
    DmiMultiRowRequest* q = DmiNewMultiRowRequest(1, nullptr, nullptr);
    q->list[0].compId = comp;
    q->list[0].groupId = group;
    q->list[0].requestMode = DMI_FIRST;
    for (;;) {
        DmiMultiRowData* r = nullptr;
        const DmiErrorStatus st = e.tcp->DmiGetMultiple(e.th, q, &r);
        // The end of the table and a failure both stop the walk here. table_walk tells them apart
        // by comparing the row count with the expected one.
        if (st || !r || r->size == 0) {
            DmiFreeMultiRowData(r, nullptr);
            break;
        }
        ++rows;
        // The key list of the row just read moves into the request, where DMI_NEXT continues from
        // it. The previous list is freed first, and the reply's pointer is cleared so that freeing
        // the reply does not free the moved list. A table of 1,000 rows takes 1,001 calls, the
        // last one finding nothing.
        if (q->list[0].keyList) DmiFreeAttributeValues(q->list[0].keyList, nullptr);
        q->list[0].keyList = r->list[0].keyList;
        r->list[0].keyList = nullptr;
        q->list[0].requestMode = DMI_NEXT;
        DmiFreeMultiRowData(r, nullptr);
    }
    DmiFreeMultiRowRequest(q, nullptr);
    return rows;
}

void table_walk(benchmark::State& state, DmiId comp, DmiId group, int expected) {
    if (!env().ok) return state.SkipWithError("no bbinstd");
    for (auto _ : state) {
        const int rows = walk_tcp(comp, group);
        // An expected count of 0 switches the check off, as for the voltage probes. For the two
        // logs a short walk must not count, because it would look faster than it is.
        if (expected && rows != expected) return state.SkipWithError("the walk did not reach every row");
        state.counters["rows"] = rows;
    }
}

// The voltage probe table (group 10); the event log (group 50) through bbinstd; the held table.
void BM_ProbeTableWalkTcp(benchmark::State& s) { table_walk(s, env().comp, 10, 0); }
// The arguments call env() before table_walk does, so the site may be built here, still ahead of
// the loop.
void BM_EventLogWalkTcp(benchmark::State& s) { table_walk(s, env().comp, 50, kBenchRows); }
void BM_HeldLogWalkTcp(benchmark::State& s) { table_walk(s, env().held, 2, kBenchRows); }

// The five repetitions supply the medians that main compares, and the single runs are not
// reported.
BENCHMARK(BM_ProbeReadingLocal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProviderIntegerLocal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProbeReadingTcp)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProviderIntegerTcp)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProbeTableWalkTcp)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_EventLogWalkTcp)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_HeldLogWalkTcp)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    for (const char* way : {"Local", "Tcp"}) {
        // Looking up a missing name in the map gives 0. When a filter leaves a benchmark out, the
        // test below skips its line and no division by zero takes place. Times are in nanoseconds:
        // 50000 is printed as 50.0 us.
        const double probe = ns[std::string("BM_ProbeReading") + way], held = ns[std::string("BM_ProviderInteger") + way];
        if (probe > 0 && held > 0)
            std::printf("\nProbe reading through bbinstd (%s): %.1f us, provider-held integer: %.1f us, ratio %.2f "
                        "(aim: at most 2.5)\n",
                        way, probe / 1000, held / 1000, probe / held);
    }
    const double sel = ns["BM_EventLogWalkTcp"], held = ns["BM_HeldLogWalkTcp"];
    // The two numbers at the end of the output, 5 calls and 1 round trip, are constants passed to
    // printf and are not counted during the run.
    if (sel > 0 && held > 0)
        std::printf("Event log walk of %d records through bbinstd (TCP): %.1f ms, provider-held table: %.1f ms, "
                    "ratio %.2f (aim: at most 3); %d instrumentation calls per row in %d round trip (the key's get-next "
                    "and the four gets in one call)\n",
                    kBenchRows, sel / 1e6, held / 1e6, sel / held, 5, 1);
    return 0;
}
