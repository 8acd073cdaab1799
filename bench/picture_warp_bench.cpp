// One frame of the picture warp, built off screen and shown in video memory, against a 64 KB
// memory copy in the same run. The buffers come from the machine's heap in the effect's order,
// the tables and the layout are the effect's own, and the frame counter runs on as it does.
#include "effects/picture_warp.h"
#include "gfx/toolkit.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/system.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 65536;

struct Fixture {
    host::HeadlessHost host;

    Fixture() {
        pc::boot(host, {});
        WarpFrame = pc::GetMem(kBlock, "bench");
        WarpSource = pc::GetMem(kBlock, "bench");
        WarpColumnTable = pc::GetMem(kBlock, "bench");
        WarpRowTable = pc::GetMem(kBlock, "bench");
        BuildWarpSine();
        BuildWarpTables(WarpColumnTable, WarpRowTable);
        LayOutWarpPicture(WarpLayout::Enlarged, WarpFrame, WarpSource, VideoMemory());
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

// The copy runs between two blocks of the machine's heap, as the effect's own copies do. Two
// std::vectors of 64 KB usually lie 16 bytes apart modulo 4 KB, which sends the copy down a
// path about fifteen times slower on some processors and would flatter every ratio.
void BM_Copy64K(benchmark::State& state) {
    TheFixture();
    static uint8_t* const source = pc::GetMem(kBlock, "bench");
    static uint8_t* const destination = pc::GetMem(kBlock, "bench");
    std::memset(source, 1, kBlock);
    for (auto _ : state) {
        std::memcpy(destination, source, kBlock);
        benchmark::DoNotOptimize(destination);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_Copy64K);

// A whole frame as the effect runs it: the warp into F, then F copied to video memory.
void BM_WarpFrame(benchmark::State& state) {
    TheFixture();
    uint16_t f = 0;
    for (auto _ : state) {
        BuildWarpFrame(WarpFrame, WarpSource, WarpColumnTable, WarpRowTable, f);
        CopyDwords(WarpFrame, VideoMemory(), 16384);
        ++f;
        benchmark::DoNotOptimize(VideoMemory());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpFrame);

// The two halves apart, to see where the time goes.
void BM_WarpBuild(benchmark::State& state) {
    TheFixture();
    uint16_t f = 0;
    for (auto _ : state) {
        BuildWarpFrame(WarpFrame, WarpSource, WarpColumnTable, WarpRowTable, f);
        ++f;
        benchmark::DoNotOptimize(WarpFrame);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpBuild);

void BM_WarpShow(benchmark::State& state) {
    TheFixture();
    for (auto _ : state) {
        CopyDwords(WarpFrame, VideoMemory(), 16384);
        benchmark::DoNotOptimize(VideoMemory());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WarpShow);

// Collects each benchmark's time per iteration for the closing ratios: the median when runs
// are repeated, else the one run.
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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto copy = reporter.times.find("BM_Copy64K");
    if (copy == reporter.times.end() || copy->second <= 0) return 0;
    for (const auto& [name, time] : reporter.times) {
        if (name.rfind("BM_Warp", 0) != 0) continue;
        std::printf("%s: %.2f copies of 64 KB%s\n", name.c_str(), time / copy->second,
                    name == "BM_WarpFrame" ? " (aim: at most 6)" : "");
    }
    return 0;
}
