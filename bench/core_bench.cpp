// The core services' link against dmispd of a temporary site over the local socket: one request
// reading N attributes (N = 4, 20) of one row through the link (connection check, N ReadAttributeText,
// ReleaseRows), beside the same row read through the automation objects directly (one DMIRow read,
// Attributes, N marker reads); the link with a live IsConnected before every cache hit (one provider
// round trip per attribute); and the cost of connecting: one attribute per request on a link
// connected once, a new link (node, connect, read, disconnect) per request, and the connection check
// alone. Aim: the link within 1.3 times the objects directly. Prints the medians and ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include "dmi_bench_site.h"
#include "median_reporter.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "automation/class_ids.h"
#include "base/text.h"
#include "com/activation.h"
#include "dmi_link.h"
#include "dmi_path.h"
#include "registry/regedit4.h"
#include "registry/registry.h"
#include "site/testing/temp_site.h"

namespace {

constexpr int kWide = 20;  // attributes of the bench row

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string wide_mif() {
    std::string m = "Start Component\n    Name = \"Core Bench\"\n";
    m += "    Start Group\n        Name = \"ComponentID\"\n        Class = \"DMTF|ComponentID|001\"\n        ID = 1\n";
    m += bench_attribute(1, "String(64)", "\"Rackwarden Project\"") + "    End Group\n";
    m += "    Start Group\n        Name = \"Wide\"\n        Class = \"RWD|Core Bench|001\"\n        Key = 1\n";
    for (int a = 1; a <= kWide; ++a) m += bench_attribute(a, "Integer", "0");
    m += "    End Group\n    Start Table\n        Name = \"Wide Table\"\n        Class = \"RWD|Core Bench|001\"\n"
         "        ID = 2\n";
    for (int r = 1; r <= 10; ++r) {
        m += "        {" + std::to_string(r);
        for (int a = 2; a <= kWide; ++a) m += ", " + std::to_string(r * 100 + a);
        m += "}\n";
    }
    return m + "    End Table\nEnd Component\n";
}

// Runs a staged tool and waits; its standard output.
std::string run_tool(const std::string& tool, std::vector<std::string> args) {
    std::string path = std::string(RWD_STAGE_DIR) + "/bin/" + tool;
    std::string out = "/tmp/core_bench_" + std::to_string(getpid()) + ".out";
    std::vector<char*> argv{path.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    std::string text = slurp(out);
    std::remove(out.c_str());
    return text;
}

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    std::string rowText;  // dce|ncalrpc|Local|<comp>|2|1="5"
    IClassFactory* rowFactory = nullptr;
    BSTR enginePath = nullptr;  // local|<comp>|2|1="5"
    CKdxDmiLink* link = nullptr;
    bool apartment = false;
    bool ok = false;

    Env() {
        std::string error;
        if (rwd::registry::import_regedit4(nullptr, slurp(std::string(RWD_SOURCE_DIR) + "/data/registry/dmi_engine_defaults.reg"),
                                           &error) != ERROR_SUCCESS)
            return;
        HKEY k = nullptr;
        if (RegCreateKeyEx(HKEY_CLASSES_ROOT, "TypeLib", 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
            return;
        RegCloseKey(k);
        if (!start_dmispd("CONSOLE")) return;
        const std::string mif = site.dir().string() + "/core_bench.mif";
        std::ofstream(mif) << wide_mif();
        std::string installed = run_tool("dmictl", {"install", mif});
        unsigned comp = 0;
        if (std::sscanf(installed.c_str(), "%*s %*s %u", &comp) != 1 || comp == 0) return;
        run_tool("regsvr", {"/s", "PyxDmiEngine.dll"});
        if (CoInitialize(nullptr) != S_OK) return;
        apartment = true;
        rowText = "dce|ncalrpc|Local|" + std::to_string(comp) + "|2|1=\"5\"";
        enginePath = SysAllocString(rwd::utf8_to_utf16("local|" + std::to_string(comp) + "|2|1=\"5\"").c_str());
        if (CoGetClassObject(DmiClass_DMIRow.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&rowFactory)) != S_OK)
            return;
        link = new CKdxDmiLink;
        link->CreateNode();
        ok = link->CheckConnection(rowText.c_str()) == S_OK;
    }
    ~Env() {
        delete link;
        SysFreeString(enginePath);
        if (rowFactory) rowFactory->Release();
        if (apartment) {
            CoFreeUnusedLibraries();
            CoUninitialize();
        }
        stop_dmispd(site.machine("CONSOLE"));
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

// One request of n attributes through a link; false when a read failed.
bool LinkRequest(Env& e, CKdxDmiLink& link, int n) {
    CKdxDmiPath path(e.rowText.c_str(), &link);
    if (link.CheckConnection(e.rowText.c_str()) != S_OK) return false;
    bool ok = true;
    for (int a = 1; a <= n; ++a) {
        CString text;
        ok = ok && link.ReadAttributeText(path, a, text) == S_OK;
        benchmark::DoNotOptimize(text.GetLength());
    }
    link.ReleaseRows();
    return ok;
}

void BM_LinkRequest(benchmark::State& state, int n, bool liveCheckEachHit) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    CKdxDmiLink::SetLiveCheckOnEveryHit(liveCheckEachHit);
    for (auto _ : state) {
        if (!LinkRequest(e, *e.link, n)) return state.SkipWithError("a read failed");
    }
    CKdxDmiLink::SetLiveCheckOnEveryHit(false);
}

void BM_ObjectModelRequest(benchmark::State& state, int n) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    for (auto _ : state) {
        IDualRowPtr row;
        if (e.rowFactory->CreateInstance(nullptr, IID_IDualRow, reinterpret_cast<void**>(&row)) != S_OK)
            return state.SkipWithError("no row");
        VARIANT path, mask;
        path.vt = VT_BSTR;
        path.bstrVal = e.enginePath;
        mask.vt = VT_I4;
        mask.lVal = 2;
        VARIANT_BOOL read = VARIANT_FALSE;
        IDualColAttributesPtr attrs;
        if (row->Read(path, mask, &read) != S_OK || !read || row->get_Attributes(&attrs) != S_OK)
            return state.SkipWithError("the row was not read");
        for (int a = 1; a <= n; ++a) {
            IDualAttributePtr attr;
            if (attrs->get_Item(_variant_t(static_cast<LONG>(a)), &attr) != S_OK) return state.SkipWithError("no attribute");
            VARIANT value;
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(DMI_CACHED_VALUE_MARKER);
            attr->get_Value(&value);
            benchmark::DoNotOptimize(value.lVal);
            VariantClear(&value);
        }
    }
}

void BM_NewLinkPerRequest(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    for (auto _ : state) {
        CKdxDmiLink link;
        link.CreateNode();
        if (!LinkRequest(e, link, 1)) return state.SkipWithError("a read failed");
    }
}

void BM_ConnectionCheck(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    for (auto _ : state) {
        if (e.link->CheckConnection(e.rowText.c_str()) != S_OK) return state.SkipWithError("lost");
    }
}

#define CORE_BENCH(...) BENCHMARK_CAPTURE(__VA_ARGS__)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true)
CORE_BENCH(BM_LinkRequest, n4, 4, false);
CORE_BENCH(BM_LinkRequest, n20, 20, false);
CORE_BENCH(BM_LinkRequest, n4_live_check_each_hit, 4, true);
CORE_BENCH(BM_LinkRequest, n20_live_check_each_hit, 20, true);
CORE_BENCH(BM_LinkRequest, n1, 1, false);
CORE_BENCH(BM_ObjectModelRequest, n4, 4);
CORE_BENCH(BM_ObjectModelRequest, n20, 20);
BENCHMARK(BM_NewLinkPerRequest)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConnectionCheck)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    auto show = [&](const char* what, const std::string& a, const std::string& b) {
        if (ns.count(a) && ns.count(b) && ns[b] > 0)
            std::printf("%s: %.1f us vs %.1f us, ratio %.2f\n", what, ns[a] / 1e3, ns[b] / 1e3, ns[a] / ns[b]);
    };
    show("4 attributes, link vs objects directly (aim: at most 1.3)", "BM_LinkRequest/n4", "BM_ObjectModelRequest/n4");
    show("20 attributes, link vs objects directly (aim: at most 1.3)", "BM_LinkRequest/n20", "BM_ObjectModelRequest/n20");
    show("4 attributes, a live check before every hit vs the request's check", "BM_LinkRequest/n4_live_check_each_hit", "BM_LinkRequest/n4");
    show("20 attributes, a live check before every hit vs the request's check", "BM_LinkRequest/n20_live_check_each_hit", "BM_LinkRequest/n20");
    show("one attribute, a new link per request vs a link connected once", "BM_NewLinkPerRequest", "BM_LinkRequest/n1");
    if (ns.count("BM_ConnectionCheck")) std::printf("the connection check alone: %.1f us\n", ns["BM_ConnectionCheck"] / 1e3);
    benchmark::Shutdown();
    delete &env();
    return 0;
}
