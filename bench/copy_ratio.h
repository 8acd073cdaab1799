// The yardstick of the effect benchmarks: one 64 KB copy between two page-aligned 64 KB blocks
// (as two blocks of the emulated PC's heap lie), timed in the same run as the frames. Every
// frame benchmark is registered once per loop path the processor can run that has a form of
// its own for the frame, named "<frame>/<path>"; the reporter adds two counters to each: `copies`,
// its time in 64 KB copies, and `speedup`, the reference path's time over its own. With
// --benchmark_repetitions the medians are what the counters and the closing summary compare.
#pragma once

#include "effects/loop_path.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace copy_ratio {

constexpr size_t kBlock = 65536;
inline const std::string kCopy = "BM_Copy64K";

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

// "<frame>/<path>" back to its frame and path name.
inline std::pair<std::string, std::string> Split(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return {name, ""};
    return {name.substr(0, slash), name.substr(slash + 1)};
}

// Keeps each benchmark's time per iteration (the median when runs are repeated, else the run)
// and puts the two counters on every run it passes on.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> out = runs;
        for (Run& run : out) {
            if (run.error_occurred) continue;
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median) {
                times[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians.contains(name)) {
                times[name] = run.GetAdjustedRealTime();
            }
            if (run.run_type == Run::RT_Aggregate && !median && run.aggregate_name != "mean") {
                continue; // a spread, not a time
            }
            const double time = run.GetAdjustedRealTime();
            if (time <= 0) continue;
            if (const auto copy = times.find(kCopy); copy != times.end() && name != kCopy) {
                run.counters["copies"] = benchmark::Counter(time / copy->second);
            }
            const auto [frame, path] = Split(name);
            const auto reference = times.find(frame + "/" + LoopPathName(LoopPath::Reference));
            if (reference != times.end()) {
                run.counters["speedup"] = benchmark::Counter(reference->second / time);
            }
        }
        ConsoleReporter::ReportRuns(out);
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

// A frame and its aims: at most `copies` copies of 64 KB and at least `speedup` times the
// reference's speed on the fastest path; 0 for none.
struct Aim {
    std::string frame;
    double copies;
    double speedup;
};

// Registers `run` as "<frame>/<path>" for every available loop path, the reference first, that
// has a form of its own for the frame's kernel, its `entry` in the table: a path that keeps a
// slower path's form would only time the same code again.
template <class Form>
inline void RegisterPaths(const std::string& frame, Form EffectLoops::*entry,
                          const std::function<void(benchmark::State&, const EffectLoops&)>& run) {
    std::vector<Form> timed;
    for (LoopPath path : AvailableLoopPaths()) {
        const EffectLoops* loops = &LoopsOn(path);
        if (std::find(timed.begin(), timed.end(), loops->*entry) != timed.end()) continue;
        timed.push_back(loops->*entry);
        benchmark::RegisterBenchmark((frame + "/" + LoopPathName(path)).c_str(),
                                     [run, loops](benchmark::State& state) { run(state, *loops); });
    }
}

// The copy first, then the frames `register_frames` adds; prints the ratios at the end.
inline int Main(int argc, char** argv, const std::vector<Aim>& aims,
                const std::function<void()>& register_frames) {
    benchmark::RegisterBenchmark(kCopy.c_str(), BM_Copy64K);
    register_frames();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto copy = reporter.times.find(kCopy);
    if (copy == reporter.times.end() || copy->second <= 0) return 0;
    std::printf("\nloop path chosen at start on this processor: %s\n",
                LoopPathName(AvailableLoopPaths().back()));
    for (const Aim& aim : aims) {
        const auto reference =
            reporter.times.find(aim.frame + "/" + LoopPathName(LoopPath::Reference));
        // The path the effect runs this frame's kernel on: the last one timed.
        LoopPath chosen = LoopPath::Reference;
        for (LoopPath path : AvailableLoopPaths()) {
            if (reporter.times.contains(aim.frame + "/" + LoopPathName(path))) chosen = path;
        }
        for (LoopPath path : AvailableLoopPaths()) {
            const auto it = reporter.times.find(aim.frame + "/" + LoopPathName(path));
            if (it == reporter.times.end() || it->second <= 0) continue;
            std::printf("%-28s %6.2f copies", it->first.c_str(), it->second / copy->second);
            if (reference != reporter.times.end()) {
                std::printf("  speedup %5.2f", reference->second / it->second);
            }
            if (path == chosen && path != LoopPath::Reference && aim.copies > 0) {
                std::printf("  (aims: at most %g copies, speedup at least %g)", aim.copies,
                            aim.speedup);
            }
            std::printf("\n");
        }
    }
    return 0;
}

} // namespace copy_ratio
