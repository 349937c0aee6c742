// Ours against an outside library: keeps each run's time and prints the ratio per row.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace benchratio {

// Keeps each run's time per iteration for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (!run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

inline void runBenchmarks(int* argc, char** argv, RatioReporter& reporter)
{
    benchmark::Initialize(argc, argv);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}

// One summary row: ours/theirs, or n/a when either run is missing or took no time.
inline void printRatio(const RatioReporter& reporter, const std::string& ours, const std::string& theirs,
                       const char* label, int width)
{
    const auto o = reporter.times.find(ours);
    const auto t = reporter.times.find(theirs);
    if (o == reporter.times.end() || t == reporter.times.end() || t->second <= 0) {
        std::printf("  %-*s n/a\n", width, label);
        return;
    }
    std::printf("  %-*s %.2f\n", width, label, o->second / t->second);
}

} // namespace benchratio
