// The console reporter of the benchmarks that print ratios: it prints as usual and keeps the median
// real time (and CPU time) of each benchmark, in nanoseconds, by function name (and, for one with
// arguments, also by NAME/ARGS).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
public:
    explicit MedianReporter(OutputOptions options = OO_Defaults) : ConsoleReporter(options) {}
    std::map<std::string, double> ns, cpu_ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                const double real = r.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                const double cpu = r.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                ns[r.run_name.function_name] = real;
                cpu_ns[r.run_name.function_name] = cpu;
                if (!r.run_name.args.empty()) {
                    ns[r.run_name.function_name + "/" + r.run_name.args] = real;
                    cpu_ns[r.run_name.function_name + "/" + r.run_name.args] = cpu;
                }
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the benchmarks the command line selects with a MedianReporter (tabular columns when asked) and
// gives their medians in ns; false when the command line holds an argument the library does not know.
inline bool RunForMedians(int& argc, char** argv, std::map<std::string, double>& ns, bool tabular,
                          std::map<std::string, double>* cpu_ns = nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    MedianReporter reporter(tabular ? benchmark::ConsoleReporter::OO_Tabular : benchmark::ConsoleReporter::OO_Defaults);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    ns = reporter.ns;
    if (cpu_ns) *cpu_ns = reporter.cpu_ns;
    return true;
}
