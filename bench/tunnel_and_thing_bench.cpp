// One frame of each band of the textured tunnel and warped object, timed against a 64 KB
// memory copy in the same run; the ratios are printed after the table.
#include "effects/tunnel_and_thing.h"
#include "gfx/trig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 65536;

// Random tables send every texel read somewhere else: the least friendly case for the cache.
struct Buffers {
    std::vector<uint8_t> table = std::vector<uint8_t>(kBlock);
    std::vector<uint8_t> texture = std::vector<uint8_t>(kBlock);
    std::vector<uint8_t> video = std::vector<uint8_t>(kBlock);
    Buffers() {
        std::mt19937 gen(1994);
        for (auto& b : table) b = static_cast<uint8_t>(gen());
        for (auto& b : texture) b = static_cast<uint8_t>(gen());
    }
};

void BM_Copy64K(benchmark::State& state) {
    std::vector<uint8_t> from(kBlock, 1), to(kBlock);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kBlock);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Copy64K);

// Phase 1 in the middle of its run: a few hundred pixels eaten.
void BM_TunnelFrame(benchmark::State& state) {
    Buffers b;
    uint16_t scroll = 0;
    for (auto _ : state) {
        DrawTunnelBand(b.video.data(), b.table.data(), b.texture.data(), 300, scroll);
        scroll = static_cast<uint16_t>(scroll + 258);
        benchmark::DoNotOptimize(b.video.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TunnelFrame);

// Phase 2 at T = 3072: the wobble and the band.
void BM_ThingFrame(benchmark::State& state) {
    Buffers b;
    MakeTrigTables();
    uint16_t scroll = 0;
    for (auto _ : state) {
        const int16_t shift = ThingWobble(3072);
        DrawThingBand(b.video.data(), b.table.data(), b.texture.data(), shift, scroll);
        scroll = static_cast<uint16_t>(scroll + 258);
        benchmark::DoNotOptimize(b.video.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ThingFrame);

// Keeps the time of each benchmark beside the usual console table: the median of its
// repetitions, or its one run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration) {
                samples_[name].push_back(run.GetAdjustedRealTime());
            } else if (run.aggregate_name == "median") {
                medians_[name] = run.GetAdjustedRealTime();
            }
        }
    }
    double Time(const std::string& name) const {
        if (const auto m = medians_.find(name); m != medians_.end()) return m->second;
        const auto s = samples_.find(name);
        if (s == samples_.end() || s->second.empty()) return 0.0;
        std::vector<double> v = s->second;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    }

  private:
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double copy = reporter.Time("BM_Copy64K");
    if (copy <= 0) return 0;
    for (const char* name : {"BM_TunnelFrame", "BM_ThingFrame"}) {
        const double t = reporter.Time(name);
        if (t > 0) std::printf("%s / 64 KB copy: %.2f\n", name, t / copy);
    }
    return 0;
}
