// The automation frame's cost per dual call: a handler called directly, the same handler through
// DmiDualCall (module state, the API mutex taken with the pumping wait and let go, exception guard),
// and a pumping wait on an event that is already set.
#include "afx/afx.h"
#include "automation/dual_frame.h"
#include "base/sync.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

__attribute__((noinline)) void Handler(LONG* out) { *out += 1; }

void BM_DirectHandler(benchmark::State& state) {
    LONG n = 0;
    for (auto _ : state) {
        Handler(&n);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_DirectHandler);

void BM_DualCallThroughTheFrame(benchmark::State& state) {
    CCmdTarget target;
    LONG n = 0;
    for (auto _ : state) {
        HRESULT hr = DmiDualCall(&target, GUID_NULL, [&] { Handler(&n); });
        benchmark::DoNotOptimize(hr);
    }
}
BENCHMARK(BM_DualCallThroughTheFrame);

void BM_PumpingWaitOnASetEvent(benchmark::State& state) {
    HANDLE ev = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(MsgWaitForObject(ev, INFINITE, TRUE));
    CloseHandle(ev);
}
BENCHMARK(BM_PumpingWaitOnASetEvent);

}  // namespace
