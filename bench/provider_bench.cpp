// The DMI provider in process: DmiGetMultiple of a 20-attribute row (aim: at least 500,000 attribute
// values per second), a DMI_FIRST/DMI_NEXT walk of a 1,000-row table (aim: under 10 ms) and a
// component install from a 2,000-line MIF. Prints the figures against their aims after the runs.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "dmi/provider.h"
#include "site/testing/temp_site.h"

namespace {

namespace dp = rwd::dmi::provider;

// This number and kTable must match the ID lines that make_mif writes, since the benchmarks
// address the groups by them.
constexpr DmiId kWide = 2;    // the scalar group of 20 attributes
constexpr DmiId kTable = 3;   // the table of 1,000 rows
constexpr int kRows = 1000;

// The value goes into the text as given, so string and date values must bring their own quotes:
// "\"row\"" for a string, "0" for a number.
std::string attribute(int id, const char* type, const std::string& value) {
    return "        Start Attribute\n            Name = \"Attribute " + std::to_string(id) + "\"\n            ID = " +
           std::to_string(id) + "\n            Type = " + type + "\n            Value = " + value +
           "\n        End Attribute\n";
}

// A component with group 1, a scalar group of 20 attributes (integers, strings, a date), and a
// table of `rows` rows of 4 attributes; `extra_lines` comment lines pad it to a size.
std::string make_mif(int rows, int extra_lines = 0) {
    std::string m = "Start Component\n    Name = \"Bench Component\"\n";
    m += "    Start Group\n        Name = \"ComponentID\"\n        Class = \"DMTF|ComponentID|001\"\n        ID = 1\n";
    m += attribute(1, "String(64)", "\"Rackwarden Project\"");
    m += "    End Group\n";
    m += "    Start Group\n        Name = \"Wide\"\n        Class = \"RWD|Bench Wide|001\"\n        ID = 2\n";
    // Ids 4, 8, 12, 16 and 20 become strings, 19 the date and the other fourteen integers, so id 7
    // holds 7000.
    for (int i = 1; i <= 20; ++i) {
        if (i % 4 == 0) m += attribute(i, "String(64)", "\"value of attribute " + std::to_string(i) + "\"");
        else if (i == 19) m += attribute(i, "Date", "\"20240501120000.000000+000\"");
        else m += attribute(i, "Integer", std::to_string(i * 1000));
    }
    m += "    End Group\n";
    // This group carries a key but no ID. The table below repeats its class string exactly and
    // takes ID 3.
    m += "    Start Group\n        Name = \"Rows\"\n        Class = \"RWD|Bench Rows|001\"\n        Key = 1\n";
    m += attribute(1, "Integer", "0") + attribute(2, "String(32)", "\"row\"") + attribute(3, "Gauge", "0") +
         attribute(4, "Counter", "0");
    m += "    End Group\n    Start Table\n        Name = \"Row Table\"\n        Class = \"RWD|Bench Rows|001\"\n"
         "        ID = 3\n";
    // The row number is the key, so keys are distinct and run from 1 to rows. Row 500 reads {500,
    // "row 500", 1500, 3500}.
    for (int r = 1; r <= rows; ++r)
        m += "        {" + std::to_string(r) + ", \"row " + std::to_string(r) + "\", " + std::to_string(r * 3) + ", " +
             std::to_string(r * 7) + "}\n";
    m += "    End Table\n";
    for (int i = 0; i < extra_lines; ++i) m += "    // padding line " + std::to_string(i) + "\n";
    m += "End Component\n";
    return m;
}

// Counts newline characters, so a last line without one would not count; make_mif ends each line
// with one.
size_t lines_of(const std::string& s) {
    size_t n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// Wraps the MIF text as a list of one entry, with its length passed explicitly. The caller
// releases the list with DmiFreeFileDataList.
DmiFileDataList* file_data(const std::string& bytes) {
    DmiFileDataList* f = DmiNewFileDataList(1, nullptr, nullptr);
    f->list[0].fileType = DMI_MIF_FILE_DATA;
    f->list[0].fileData = DmiNewOctetString(static_cast<DmiUnsigned>(bytes.size()), bytes.data(), nullptr, nullptr);
    return f;
}

// The state the benchmarks share. Members are destroyed in reverse order, so the session goes
// before the provider that opened it, and the temporary site goes last.
struct Env {
    rwd::site::testing::TempSite site{{"BENCH", rwd::site::Kind::UnixWare}};
    std::unique_ptr<dp::Provider> provider;
    std::unique_ptr<dp::Session> session;
    DmiHandle h = 0;
    DmiId comp = 0;
    std::string install_mif;

    Env() {
        DmiErrorStatus st = 0;
        std::string error;
        provider = dp::Provider::open({}, &st, &error);
        if (!provider) {
            std::fprintf(stderr, "provider_bench: cannot open the provider: %s\n", error.c_str());
            std::exit(1);
        }
        session = provider->open_session();
        // The handle filled in here goes with each later call on the session, so registration has
        // to come before the install.
        session->DmiRegister(&h);
        DmiFileDataList* f = file_data(make_mif(kRows));
        st = session->DmiAddComponent(h, f, &comp, nullptr);
        // The status is kept in st and tested only afterwards, so the list is freed on success and
        // on failure alike.
        DmiFreeFileDataList(f, nullptr);
        if (st) {
            std::fprintf(stderr, "provider_bench: cannot install the bench component: 0x%x\n", st);
            std::exit(1);
        }
        // About 2,000 lines: 1,860 table rows and the definitions around them.
        install_mif = make_mif(1860);
        // The padding is measured from the unpadded text. That text has 2,033 lines (173 around
        // the 1,860 rows), so min caps the count at 2000 and no padding is added; without the cap
        // the unsigned subtraction would wrap.
        install_mif = make_mif(1860, static_cast<int>(2000 - std::min<size_t>(2000, lines_of(install_mif))));
    }
};

// Built on the first call, which each benchmark makes before its timed loop, so the setup is not
// measured. The object is on the heap so that main can destroy it at a chosen moment.
Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_GetMultiple20Attributes(benchmark::State& state) {
    Env& e = env();
    // One request serves all iterations, as the loop does not alter it; the timing covers the call
    // and the freeing of its reply.
    DmiMultiRowRequest* r = DmiNewMultiRowRequest(1, nullptr, nullptr);
    r->list[0].compId = e.comp;
    r->list[0].groupId = kWide;
    r->list[0].requestMode = DMI_UNIQUE;
    r->list[0].ids = DmiNewAttributeIds(20, nullptr, nullptr);
    for (DmiId i = 0; i < 20; ++i) r->list[0].ids->list[i] = i + 1;
    for (auto _ : state) {
        DmiMultiRowData* reply = nullptr;
        if (e.session->DmiGetMultiple(e.h, r, &reply) != 0 || reply->list[0].values->size != 20)
            state.SkipWithError("read");
        DmiFreeMultiRowData(reply, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * 20);
    DmiFreeMultiRowRequest(r, nullptr);
}

void BM_Walk1000Rows(benchmark::State& state) {
    Env& e = env();
    for (auto _ : state) {
        // The walk changes the mode and the key list, so each iteration needs a fresh request that
        // starts at DMI_FIRST.
        DmiMultiRowRequest* r = DmiNewMultiRowRequest(1, nullptr, nullptr);
        r->list[0].compId = e.comp;
        r->list[0].groupId = kTable;
        r->list[0].requestMode = DMI_FIRST;
        r->list[0].ids = DmiNewAttributeIds(4, nullptr, nullptr);
        for (DmiId i = 0; i < 4; ++i) r->list[0].ids->list[i] = i + 1;
        int rows = 0;
        for (;;) {
            DmiMultiRowData* reply = nullptr;
            const DmiErrorStatus st = e.session->DmiGetMultiple(e.h, r, &reply);
            // Any nonzero status ends the walk, be it the end of the table or an error; the row
            // count checked below tells a full walk from a short one.
            if (st) {
                DmiFreeMultiRowData(reply, nullptr);
                break;
            }
            ++rows;
            // The reply's key list becomes the position for the next DMI_NEXT. The old list is
            // freed before it is overwritten, and the reply's pointer is cleared so that freeing
            // the reply does not free the list now owned by the request.
            DmiFreeAttributeValues(r->list[0].keyList, nullptr);
            r->list[0].keyList = reply->list[0].keyList;
            reply->list[0].keyList = nullptr;
            r->list[0].requestMode = DMI_NEXT;
            DmiFreeMultiRowData(reply, nullptr);
        }
        DmiFreeMultiRowRequest(r, nullptr);
        if (rows != kRows) state.SkipWithError("walk");
    }
}

void BM_InstallFrom2000LineMif(benchmark::State& state) {
    Env& e = env();
    DmiFileDataList* f = file_data(e.install_mif);
    for (auto _ : state) {
        DmiId id = 0;
        if (e.session->DmiAddComponent(e.h, f, &id, nullptr) != 0) state.SkipWithError("install");
        // The removal is kept out of the timing, and it stops installed components from piling up
        // over the iterations.
        state.PauseTiming();
        e.session->DmiDeleteComponent(e.h, id);
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(lines_of(e.install_mif));
    DmiFreeFileDataList(f, nullptr);
}

// The repetitions are needed for the summary: MedianReporter stores only median aggregates.
BENCHMARK(BM_GetMultiple20Attributes)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Walk1000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_InstallFrom2000LineMif)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Keeps each benchmark's median time per iteration (ns) for the summary.

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    // A benchmark left out by the command line has no entry, and its line is skipped. A median of
    // 40,000 ns gives 20 / 0.00004 s = 500,000 values per second, just meeting the aim.
    if (ns.count("BM_GetMultiple20Attributes") && ns["BM_GetMultiple20Attributes"] > 0)
        std::printf("\nattribute values read per second:  %.0f (aim: at least 500000)\n",
                    20 / (ns["BM_GetMultiple20Attributes"] * 1e-9));
    if (ns.count("BM_Walk1000Rows"))
        std::printf("walk of 1,000 rows:                 %.2f ms (aim: under 10 ms)\n", ns["BM_Walk1000Rows"] / 1e6);
    if (ns.count("BM_InstallFrom2000LineMif"))
        std::printf("install from a 2,000-line MIF:      %.2f ms\n", ns["BM_InstallFrom2000LineMif"] / 1e6);
    benchmark::Shutdown();
    // Runs the destructors of the session, provider and site, which the static pointer alone would
    // not do.
    delete &env();
    return 0;
}
