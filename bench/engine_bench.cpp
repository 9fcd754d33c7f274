// The DMI engine against dmispd of a temporary site: resolving a 7-segment attribute path on a warm
// tree (TCP, the row read included), reading one attribute of a held row, and a 1,000-row table walk
// through the group's row cursor over the local socket, measured in the same run as the same walk
// made directly through the client library's entry points (aim: the engine's walk within 1.5 times
// the direct one). Prints the ratio after the runs.
#include <benchmark/benchmark.h>

#include "dmi_bench_site.h"
#include "median_reporter.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "dmi/client.h"
#include "dmi/util.h"
#include "engine/dmi_access.h"
#include "engine/dmi_client_api.h"
#include "engine/dmi_component.h"
#include "engine/dmi_engine_manager.h"
#include "engine/dmi_exception.h"
#include "engine/dmi_machine.h"
#include "engine/dmi_node.h"
#include "engine/dmi_rows.h"
#include "engine/dmi_value.h"
#include "registry/regedit4.h"
#include "site/testing/temp_site.h"

namespace {

constexpr int kRows = kBenchRows;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Env {
    rwd::site::testing::TempSite site{{"CONSOLE", rwd::site::Kind::WinNT}};
    CDmiRootNode* root = nullptr;
    CDmiGroupNode* group = nullptr;  // local|<comp>|3, held for the whole run (a warm tree)
    CDmiNode* tcpGroup = nullptr;    // the same group over TCP, held likewise
    CDmiRowNode* row = nullptr;      // row 500, read once
    std::string tcpPath;             // 7 segments down to attribute 2 of row 500
    DWORD comp = 0;
    bool ok = false;

    Env() {
        std::string error;
        if (rwd::registry::import_regedit4(nullptr, slurp(std::string(RWD_SOURCE_DIR) + "/data/registry/dmi_engine_defaults.reg"),
                                           &error) != ERROR_SUCCESS)
            return;
        if (!start_dmispd("CONSOLE")) return;
        const std::string mifPath = site.dir().string() + "/bench.mif";
        std::ofstream(mifPath) << bench_mif();
        try {
            root = DmiGetRootNode();
            CDmiNode* machine = root->ResolvePath("local");
            comp = static_cast<CDmiMachineNode*>(machine)->AddComponent(mifPath.c_str());
            machine->Release();
            group = static_cast<CDmiGroupNode*>(root->ResolvePath(("local|" + std::to_string(comp) + "|3").c_str()));
            row = group->FindRowByKeyText("1=\"500\"");
            const std::string address = site.machine("CONSOLE").address;
            const std::string groupPath = "dce|ncacn_ip_tcp|" + address + "|" + std::to_string(comp) + "|3";
            tcpGroup = root->ResolvePath(groupPath.c_str());
            tcpPath = groupPath + "|1=\"500\"|2";
        } catch (CDmiException* e) {
            std::fprintf(stderr, "engine setup failed: 0x%x\n", static_cast<unsigned>(e->GetErrorCode()));
            e->Delete();
            return;
        }
        ok = true;
    }
    ~Env() {
        for (CDmiNode* n : {static_cast<CDmiNode*>(row), static_cast<CDmiNode*>(group), tcpGroup})
            if (n) n->Release();
        if (root) root->Release();
        DmiEngineManager().ReleaseRoot();
        stop_dmispd(site.machine("CONSOLE"));
    }
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

void BM_EngineResolveAttributePath(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no engine tree to measure");
    const CString path(e.tcpPath.c_str());
    for (auto _ : state) {
        CDmiNode* n = e.root->ResolvePath(path);
        if (!n || n->GetKind() != DMI_NODE_ATTRIBUTE) return state.SkipWithError("the path named no attribute");
        n->Release();
    }
}

void BM_EngineReadHeldAttribute(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no engine tree to measure");
    CDmiAttributeValue* v = e.row->GetValues()->ValueAt(1);
    CString text;
    for (auto _ : state) {
        v->GetText(&text, TextDefault);
        benchmark::DoNotOptimize(text.GetLength());
    }
    if (text != "row 500") state.SkipWithError("the held value is not the row's");
}

void BM_EngineWalk1000Rows(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no engine tree to measure");
    for (auto _ : state) {
        int rows = 0;
        CDmiNodeArray* cursor = e.group->GetChildren();
        try {
            for (CDmiNode* row = cursor->FirstChild(); row; row = cursor->NextChild()) {
                ++rows;
                row->Release();
            }
        } catch (CDmiException* x) {  // the provider's "row not found" after the last row
            x->Delete();
        }
        cursor->Release();
        if (rows != kRows) return state.SkipWithError("the walk did not see every row");
    }
}

// The same walk straight through the client library's entry points, on the machine's own handle.
void BM_DirectWdmcWalk1000Rows(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no engine tree to measure");
    CDmiMachineNode* machine = e.group->GetMachine();
    const DmiHandle h = machine->Connect();
    machine->Release();
    CDmiClientApi* api = DmiClientApi();
    for (auto _ : state) {
        int rows = 0;
        DmiMultiRowRequest* q = DmiApi_NewMultiRowRequest(api, 1);
        q->list[0].compId = e.comp;
        q->list[0].groupId = 3;
        q->list[0].requestMode = DMI_FIRST;
        for (;;) {
            DmiMultiRowData* r = nullptr;
            const DmiErrorStatus st = DmiApi_GetMultiple(api, h, q, &r);
            if (st || !r || r->size == 0) {
                if (r) DmiApi_FreeMultiRowData(api, r, TRUE);
                break;
            }
            ++rows;
            DmiAttributeValues* keys = q->list[0].keyList;
            q->list[0].keyList = r->list[0].keyList;
            r->list[0].keyList = keys;  // freed with the reply
            q->list[0].requestMode = DMI_NEXT;
            DmiApi_FreeMultiRowData(api, r, TRUE);
        }
        DmiApi_FreeMultiRowRequest(api, q, TRUE);
        if (rows != kRows) return state.SkipWithError("the walk did not see every row");
    }
}

BENCHMARK(BM_EngineResolveAttributePath)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineReadHeldAttribute)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EngineWalk1000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectWdmcWalk1000Rows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    if (ns.count("BM_EngineWalk1000Rows") && ns.count("BM_DirectWdmcWalk1000Rows") && ns["BM_DirectWdmcWalk1000Rows"] > 0)
        std::printf("\n1,000-row walk: engine %.2f ms, client library directly %.2f ms, ratio %.2f (aim: at most 1.5)\n",
                    ns["BM_EngineWalk1000Rows"] / 1e6, ns["BM_DirectWdmcWalk1000Rows"] / 1e6,
                    ns["BM_EngineWalk1000Rows"] / ns["BM_DirectWdmcWalk1000Rows"]);
    benchmark::Shutdown();
    delete &env();
    return 0;
}
