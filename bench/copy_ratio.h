// The yardstick of the effect benchmarks: one 64 KB copy between two page-aligned 64 KB blocks
// (as two blocks of the emulated PC's heap lie), timed in the same run as the frames, and a
// main that prints each frame's time in copies of 64 KB beside its aim.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace copy_ratio {

constexpr size_t kBlock = 65536;

inline void BM_Copy64K(benchmark::State& state) {
    auto* blocks = static_cast<uint8_t*>(std::aligned_alloc(4096, 2 * kBlock));
    std::memset(blocks, 1, 2 * kBlock);
    for (auto _ : state) {
        std::memcpy(blocks + kBlock, blocks, kBlock);
        benchmark::DoNotOptimize(blocks);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    std::free(blocks);
}

// Keeps each benchmark's time per iteration: the median when runs are repeated, else the run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians.contains(name)) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

// A frame benchmark (by name prefix) and how many copies' time it aims to stay within;
// 0 for none.
struct Aim {
    std::string prefix;
    double copies;
};

// Runs the registered benchmarks and the copy, then prints the ratios.
inline int Main(int argc, char** argv, const std::vector<Aim>& aims) {
    benchmark::RegisterBenchmark("BM_Copy64K", BM_Copy64K);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto copy = reporter.times.find("BM_Copy64K");
    if (copy == reporter.times.end() || copy->second <= 0) return 0;
    for (const auto& [name, time] : reporter.times) {
        for (const Aim& aim : aims) {
            if (name.rfind(aim.prefix, 0) != 0) continue;
            std::printf("%s: %.2f copies of 64 KB", name.c_str(), time / copy->second);
            if (aim.copies > 0) std::printf(" (aim: at most %g)", aim.copies);
            std::printf("\n");
        }
    }
    return 0;
}

} // namespace copy_ratio
