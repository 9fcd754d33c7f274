// The discovery plug-in's DMI client against the client library's calls made directly: GetNodeInfo
// resolving a server whose RPC type and transport are given (node address, registration,
// unregistration through WDMC.dll by ordinal), beside the same three calls made by hand; and the
// resolution that has to find them (dce over TCP answers first). A registration held for the run keeps
// the connection open in all three.
#include <cstdio>
#include <map>
#include <string>

#include "base/module.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "dmi/util.h"
#include "dmi_bench_site.h"
#include "median_reporter.h"
#include "site/testing/temp_site.h"
#include "txplugin/txplugin.h"

namespace {

using rwd::site::Kind;

struct Direct {
    DmiErrorStatus (*RegisterWithNode)(DmiHandle*, const DmiNodeAddress*);
    DmiErrorStatus (*Unregister)(DmiHandle);
};

struct Env {
    Env() : site({{"CONSOLE", Kind::WinNT}, {"SRV1", Kind::UnixWare}}) {
        rwd::dmi::mem_set_reporting(false);
        if (!start_dmispd("SRV1")) return;
        HMODULE wdmc = LoadLibrary("WDMC.dll");
        HMODULE plugin = LoadLibrary("TxPlugin.dll");
        if (!wdmc || !plugin) return;
        d.RegisterWithNode = reinterpret_cast<decltype(d.RegisterWithNode)>(
            reinterpret_cast<void*>(GetProcAddress(wdmc, "DmiRegisterWithNode")));
        d.Unregister = reinterpret_cast<decltype(d.Unregister)>(reinterpret_cast<void*>(GetProcAddress(wdmc, "DmiUnregister")));
        // The class object straight from the module (no registration needed to measure).
        using GetClassObject = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
        auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(plugin, "DllGetClassObject")));
        IClassFactory* factory = nullptr;
        if (CoInitialize(nullptr) < 0 || !get || get(CLSID_DMIClient, IID_IClassFactory, reinterpret_cast<void**>(&factory)) < 0)
            return;
        factory->CreateInstance(nullptr, IID_IDMIClient, reinterpret_cast<void**>(&client));
        factory->Release();
        address = site.machine("SRV1").address;
        // One registration held for the whole run keeps the connection to SRV1 open, so each round
        // measures the calls and not a new TCP connection with its handshake.
        keeper_node = DmiNewNodeAddress(address.c_str(), "dce", "ncacn_ip_tcp", nullptr, nullptr);
        ok = client && d.RegisterWithNode && d.Unregister && d.RegisterWithNode(&keeper, keeper_node) == 0;
    }
    ~Env() {
        if (client) client->Release();
        if (keeper) d.Unregister(keeper);
        if (keeper_node) DmiFreeNodeAddress(keeper_node, nullptr);
        stop_dmispd(site.machine("SRV1"));
    }
    rwd::site::testing::TempSite site;
    Direct d{};
    IDMIClient* client = nullptr;
    std::string address;
    DmiHandle keeper = 0;
    DmiNodeAddress* keeper_node = nullptr;
    bool ok = false;
};

Env& env() {
    static Env* e = new Env;
    return *e;
}

void resolve(benchmark::State& state, bool given) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    BSTR address = rwd::com::bstr_from_utf8(e.address);
    for (auto _ : state) {
        BSTR rpc = given ? rwd::com::bstr_from_utf8("dce") : nullptr, net = given ? rwd::com::bstr_from_utf8("TCPIP") : nullptr;
        if (e.client->GetNodeInfo(address, &rpc, &net, nullptr, nullptr, 0, nullptr, nullptr) != S_OK)
            return state.SkipWithError("no resolution");
        SysFreeString(rpc);
        SysFreeString(net);
    }
    SysFreeString(address);
}

void BM_GetNodeInfoGiven(benchmark::State& state) { resolve(state, true); }
void BM_GetNodeInfoFound(benchmark::State& state) { resolve(state, false); }

void BM_RawCalls(benchmark::State& state) {
    Env& e = env();
    if (!e.ok) return state.SkipWithError("no site to measure");
    for (auto _ : state) {
        DmiNodeAddress* node = DmiNewNodeAddress(e.address.c_str(), "dce", "ncacn_ip_tcp", nullptr, nullptr);
        DmiHandle h = 0;
        if (e.d.RegisterWithNode(&h, node) != 0) return state.SkipWithError("no registration");
        e.d.Unregister(h);
        DmiFreeNodeAddress(node, nullptr);
    }
}

BENCHMARK(BM_GetNodeInfoGiven)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetNodeInfoFound)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RawCalls)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, true)) return 1;
    std::fflush(stdout);
    auto us = [&](const char* n) { return ns.count(n) ? ns[n] / 1e3 : 0.0; };
    if (us("BM_RawCalls") > 0)
        std::printf("\nGetNodeInfo (rpc and net given): %.1f us, found: %.1f us; the three raw WDMC calls: %.1f us; "
                    "ratio %.2f\n",
                    us("BM_GetNodeInfoGiven"), us("BM_GetNodeInfoFound"), us("BM_RawCalls"),
                    us("BM_GetNodeInfoGiven") / us("BM_RawCalls"));
    benchmark::Shutdown();
    delete &env();
    return 0;
}
