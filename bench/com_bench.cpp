// Automation costs: a dual interface's method called through its vtable and the same call through
// Invoke by dispatch id, a name lookup, an integer changed to text, and a 1,000-element BSTR array
// built and destroyed. Prints the Invoke-to-vtable ratio after the figures (no target: it guides later
// work).
#include "com/com.h"

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdio>
#include <map>
#include <string>

namespace {

const IID IID_IBench = rwd::com::make_guid("{6F7B0E20-1C2D-4E3F-8A90-00000000BE01}");

struct IBench : IDispatch {
    virtual HRESULT Add(LONG a, LONG b, LONG* r) = 0;
};

struct BenchTable {
    static const rwd::com::DispatchTable& table() {
        static const rwd::com::DispatchTable t =
            rwd::com::DispatchTable::Builder<IBench>(IID_IBench, u"IBench").method(u"Add", 1, &IBench::Add, {u"a", u"b"}).build();
        return t;
    }
};

struct Bench final : rwd::com::IDispatchImpl<IBench, BenchTable> {
    HRESULT QueryInterface(REFIID, void** ppv) override { *ppv = nullptr; return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Not inlined: the figure is that of a real call, as across a module boundary.
    __attribute__((noinline)) HRESULT Add(LONG a, LONG b, LONG* r) override {
        *r = a + b;
        return S_OK;
    }
};

IBench* object() {
    static Bench b;
    IBench* p = &b;
    benchmark::DoNotOptimize(p);  // keeps the call virtual
    return p;
}

void BM_VtableCall(benchmark::State& state) {
    IBench* p = object();
    LONG r = 0;
    for (auto _ : state) {
        p->Add(2, 3, &r);
        benchmark::DoNotOptimize(r);
    }
}

void BM_InvokeById(benchmark::State& state) {
    IDispatch* p = object();
    VARIANT args[2];
    for (auto& a : args) {
        VariantInit(&a);
        a.vt = VT_I4;
        a.lVal = 2;
    }
    DISPPARAMS dp{args, nullptr, 2, 0};
    VARIANT r;
    for (auto _ : state) {
        VariantInit(&r);
        p->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr);
        benchmark::DoNotOptimize(r.lVal);
    }
}

void BM_GetIDsOfNames(benchmark::State& state) {
    IDispatch* p = object();
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"add")};
    DISPID id;
    for (auto _ : state) {
        p->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
        benchmark::DoNotOptimize(id);
    }
}

void BM_ChangeTypeI4ToText(benchmark::State& state) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_I4;
    src.lVal = 1048570;
    for (auto _ : state) {
        VariantChangeType(&dst, &src, 0, VT_BSTR);
        benchmark::DoNotOptimize(dst.bstrVal);
        VariantClear(&dst);
    }
}

void BM_BstrSafeArray1000(benchmark::State& state) {
    BSTR text = SysAllocString(u"attribute value");
    for (auto _ : state) {
        SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 1000);
        for (LONG i = 0; i < 1000; ++i) SafeArrayPutElement(a, &i, text);
        SafeArrayDestroy(a);
    }
    SysFreeString(text);
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_VtableCall)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_InvokeById)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetIDsOfNames)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChangeTypeI4ToText)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BstrSafeArray1000)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps each benchmark's median time per iteration for the ratio.

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, double> ns;
    if (!RunForMedians(argc, argv, ns, false)) return 1;
    if (ns.count("BM_VtableCall") && ns.count("BM_InvokeById") && ns["BM_VtableCall"] > 0) {
        std::fflush(stdout);
        std::printf("\nInvoke by dispatch id / vtable call:  %.1f\n", ns["BM_InvokeById"] / ns["BM_VtableCall"]);
    }
    benchmark::Shutdown();
    return 0;
}
