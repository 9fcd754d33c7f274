// A control's event: FireEvent with two arguments (a long and a text) to one connected sink,
// against the same sink's Invoke called directly with the same arguments built the same way. Prints
// the ratio after the figures (aim: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "afx/afx.h"
#include "afx/olectl.h"
#include "com/comutil.h"
#include "median_reporter.h"

namespace {

const IID DIID_BenchEvents = rwd::com::make_guid("{6F7B0E20-1C2D-4E3F-8A90-00000000BE11}");

// A sink that looks at what it is given, as a container's sink does.
struct Sink final : IDispatch {
    LONG seen = 0;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_BenchEvents) ? this : nullptr;
        return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(UINT* p) override { *p = 0; return S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    __attribute__((noinline)) HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*,
                                             UINT*) override {
        if (dp->cArgs == 2 && dp->rgvarg[1].vt == VT_I4) seen += dp->rgvarg[1].lVal;
        return S_OK;
    }
};

class CBenchCtl : public COleControl {
public:
    CBenchCtl() { InitializeIIDs(&IID_IDispatch, &DIID_BenchEvents); }
    HRESULT GetClassID(LPCLSID p) override { *p = CLSID_NULL; return S_OK; }
    UINT GetUserTypeNameID() override { return 0; }
    DWORD GetMiscStatus() override { return 0; }
    void Fire(LONG n, LPCSTR text) { FireEvent(1, EVENT_PARAM(VTS_I4 VTS_BSTR), n, text); }
};

struct Fixture {
    Fixture() {
        CoInitialize(nullptr);
        ctl = new CBenchCtl;
        IConnectionPointContainer* cpc = nullptr;
        ctl->ExternalQueryInterface(&IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        cpc->FindConnectionPoint(DIID_BenchEvents, &cp);
        cpc->Release();
        cp->Advise(&sink, &cookie);
    }
    CBenchCtl* ctl;
    IConnectionPoint* cp = nullptr;
    DWORD cookie = 0;
    Sink sink;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_FireEvent(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) f.ctl->Fire(7, "sensor 7 changed");
    benchmark::DoNotOptimize(f.sink.seen);
}

void BM_DirectInvoke(benchmark::State& state) {
    Fixture& f = fixture();
    IDispatch* sink = &f.sink;
    benchmark::DoNotOptimize(sink);
    for (auto _ : state) {
        // The same arguments, made the same way: a long and a BSTR from UTF-8 text, last first.
        _variant_t args[2];
        args[0] = _bstr_t("sensor 7 changed");
        args[1] = _variant_t(LONG(7));
        DISPPARAMS dp{args, nullptr, 2, 0};
        sink->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr);
    }
    benchmark::DoNotOptimize(f.sink.seen);
}

BENCHMARK(BM_FireEvent)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DirectInvoke)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    if (ns.count("BM_FireEvent") && ns.count("BM_DirectInvoke") && ns["BM_DirectInvoke"] > 0) {
        std::fflush(stdout);
        std::printf("\nFireEvent / direct Invoke:  %.2f (aim: at most 1.5)\n", ns["BM_FireEvent"] / ns["BM_DirectInvoke"]);
    }
    benchmark::Shutdown();
    return 0;
}
