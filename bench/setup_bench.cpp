// The setup library against the plain work under it, in one run: parsing a 5,000-line setup script of
// all ten sections against splitting the same text into trimmed lines (aim: at most 3 times), and
// 200 AddReg lines applied through TU_InstallComponent against the same 200 RegCreateKeyEx +
// RegSetValueEx + RegCloseKey (aim: at most 1.5 times). Prints the ratios after the figures.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "registry/registry.h"
#include "setup/operations.h"
#include "setup/script.h"
#include "base/module.h"
#include "site/testing/temp_site.h"

namespace {

// Measures script parsing and registry installation, each against a plain loop doing comparable
// work. The table holds pairs, a section header followed by the format of its entries, which
// big_script expands into one text. The shared Env keeps that text and writes a second script,
// Reg.ini, into a temporary site. The two registry benchmarks write the same 200 keys and values,
// so their medians can be divided directly in main.
const char* const kLines[] = {
    "[NTServices]", "Svc %d, S%d, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, s.exe, , Tcpip",
    "[NTDrivers]", "Drv %d, D%d, SERVICE_SYSTEM_START, SERVICE_ERROR_NORMAL, d%d.sys",
    "[NTRegChanges]", "AddReg, HKEY_USERS, K%d, V%d, reg_sz, \" t%d \"",
    "[Known Platforms]", "BIOS*%d*, Platform %d, CompA, CompB, CompC",
    "[COM/OCX]", "C:\\RWD\\Control%d.ocx, Control%d",
    "[RWD SetupFiles]", "missing%d.ini",
    "[EMC Consoles]", "Console %d, REG, SOFTWARE\\Console%d",
    "[Copy Files]", "CopyRename, f%d.dll, REG, SOFTWARE\\O, P, bin, n%d.dll",
    "[Install/Remove Mif]", "InstallMif, Component %d, comp%d.mif",
    "[Applications Launch]", "new, ENV, RWDDIR, , Program%d.exe, /arg %d, TRUE",
};

// 5,000 lines within the format's 65,535 bytes: 40 entries in each of nine sections, the rest short
// lines of RWD SetupFiles.
std::string big_script() {
    std::string text;
    int lines = 0;
    for (int s = 0; s < 10; ++s) {
        text += std::string(kLines[2 * s]) + "\r\n";
        ++lines;
        const bool files = std::string(kLines[2 * s]) == "[RWD SetupFiles]";
        // Nine sections take a header and 40 entries each, 9 * 41 = 369 lines, and this section's
        // own header takes one more, which leaves 5,000 - 369 - 1 = 4,630 entries here.
        const int count = files ? 5000 - 9 * 41 - 1 : 40;
        for (int i = 0; i < count; ++i) {
            char line[256];
            // These entries take at most 7 bytes with their line end, which keeps 4,630 of them
            // near 32 KB. The other formats use two or three numbers; i is passed three times, and
            // snprintf ignores arguments the format does not use.
            if (files) std::snprintf(line, sizeof line, "m%d", i);
            else std::snprintf(line, sizeof line, kLines[2 * s + 1], i, i, i);
            text += std::string(line) + "\r\n";
            ++lines;
        }
    }
    // Stops the run if an edit to the table or the counts breaks the size the printed result
    // claims, or makes the text longer than the parser's limit.
    if (lines != 5000 || text.size() > CSetupScript::kMaxBytes) {
        std::fprintf(stderr, "setup_bench: the script has %d lines and %zu bytes\n", lines, text.size());
        std::exit(1);
    }
    return text;
}

struct Env {
    rwd::site::testing::TempSite site{{"BENCH", rwd::site::Kind::WinNT}};
    std::string text = big_script();
    Env() {
        // The folder that BM_InstallComponentRegChanges names as C:\Payload; the two have to
        // change together.
        const auto dir = site.machine("BENCH").fs() / "C" / "Payload";
        std::filesystem::create_directories(dir);
        // Binary mode writes the "\r\n" line ends exactly as given.
        std::ofstream out(dir / "Reg.ini", std::ios::binary);
        out << "[NTRegChanges]\r\n";
        // Key, value name and data match those of BM_DirectRegistryWrites: for i = 7 both write
        // "text 7" to Value under Key7. A change to one side has to be made to the other, or the
        // ratio compares different work.
        for (int i = 0; i < 200; ++i)
            out << "AddReg, HKEY_LOCAL_MACHINE, SOFTWARE\\Orvik\\Bench\\Key" << i << ", Value, reg_sz, text " << i << "\r\n";
    }
};

// The first benchmark to call this pays for the set-up, but does so ahead of its timing loop.
Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_PlainSplit(benchmark::State& state) {
    const std::string& text = env().text;
    for (auto _ : state) {
        std::vector<std::string> lines;
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            // A last line without a newline ends at the end of the text; at then moves past the
            // size and the loop stops.
            if (nl == std::string::npos) nl = text.size();
            // The view avoids copying the line before the trim. The piece still has its '\r' at
            // this point, as only '\n' is searched for.
            lines.push_back(rwd::setup::trim(std::string_view(text).substr(at, nl - at)));
            at = nl + 1;
        }
        benchmark::DoNotOptimize(lines.data());
    }
}

void BM_LoadScript(benchmark::State& state) {
    const std::string& text = env().text;
    for (auto _ : state) {
        // A new object for each pass, so nothing loaded earlier is carried over; its construction
        // and destruction are part of the time.
        CSetupScript s;
        if (!s.LoadText(text, "bench.ini")) state.SkipWithError(s.LastError().c_str());
        benchmark::DoNotOptimize(s.services.size());
    }
}

void BM_DirectRegistryWrites(benchmark::State& state) {
    // Called for its effect alone: the temporary site has to exist before the first registry
    // write.
    env();
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            const std::string key = "SOFTWARE\\Orvik\\Bench\\Key" + std::to_string(i);
            const std::string data = "text " + std::to_string(i);
            HKEY k = nullptr;
            // The keys are not deleted between passes, so from the second pass on this opens
            // existing keys and the write below replaces equal data.
            RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
            RegSetValueEx(k, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
            RegCloseKey(k);
        }
    }
}

void BM_InstallComponentRegChanges(benchmark::State& state) {
    env();
    // The export as the installer reaches it: the module from the stage, loaded by name.
    static HMODULE module = LoadLibrary("TU_Api");
    using Install = DWORD (*)(LPCSTR, LPCSTR, LPCSTR);
    // Being static, the lookup is done once and stays out of the loop. The cast goes through void*
    // because compilers may warn about a direct cast between unrelated function types.
    static auto install =
        reinterpret_cast<Install>(reinterpret_cast<void*>(GetProcAddress(module, "TU_InstallComponent")));
    if (!install) {
        state.SkipWithError("TU_Api cannot be loaded");
        return;
    }
    for (auto _ : state) {
        // The section is named without the brackets it has in the file, and 0 means success. The
        // call gets the script's path, not a parsed script, so handling the file counts towards
        // the ratio.
        if (install("C:\\Payload", "C:\\Payload\\Reg.ini", "NTRegChanges") != 0)
            state.SkipWithError("TU_InstallComponent failed");
    }
}

}  // namespace

BENCHMARK(BM_PlainSplit)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadScript)->Repetitions(5)->ReportAggregatesOnly(true);
// Milliseconds suit a pass of 200 writes; the unit changes how the figures are displayed.
BENCHMARK(BM_DirectRegistryWrites)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstallComponentRegChanges)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    std::fflush(stdout);
    // Indexing the map adds a 0 for a benchmark that did not run, so this test both skips the line
    // and prevents a division by zero. The numerator is checked with count, or a filtered run
    // would print a ratio of 0.00.
    if (ns["BM_PlainSplit"] > 0 && ns.count("BM_LoadScript"))
        std::printf("\nLoad of 5,000 lines / plain split:          %.2f (aim: at most 3)\n",
                    ns["BM_LoadScript"] / ns["BM_PlainSplit"]);
    if (ns["BM_DirectRegistryWrites"] > 0 && ns.count("BM_InstallComponentRegChanges"))
        std::printf("200 AddReg through the script / direct:     %.2f (aim: at most 1.5)\n",
                    ns["BM_InstallComponentRegChanges"] / ns["BM_DirectRegistryWrites"]);
    benchmark::Shutdown();
    return 0;
}
