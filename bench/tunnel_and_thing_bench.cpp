// One frame of each band of the textured tunnel and warped object, timed against a 64 KB
// memory copy in the same run; the ratios are printed after the table.
#include "effects/tunnel_and_thing.h"
#include "gfx/trig.h"

#include "copy_ratio.h"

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

Buffers& TheBuffers() {
    static Buffers buffers;
    return buffers;
}

// Phase 1 in the middle of its run: a few hundred pixels eaten.
void TunnelPhaseFrame(benchmark::State& state, LoopPath path) {
    Buffers& b = TheBuffers();
    uint16_t scroll = 0;
    for (auto _ : state) {
        DrawTunnelBandOn(path, b.video.data(), b.table.data(), b.texture.data(), 300, scroll);
        scroll = static_cast<uint16_t>(scroll + 258);
        benchmark::DoNotOptimize(b.video.data());
        benchmark::ClobberMemory();
    }
}

// Phase 2 at T = 3072: the wobble and the band.
void ObjectPhaseFrame(benchmark::State& state, LoopPath path) {
    Buffers& b = TheBuffers();
    MakeTrigTables();
    uint16_t scroll = 0;
    for (auto _ : state) {
        const int16_t shift = ThingWobble(3072);
        DrawThingBandOn(path, b.video.data(), b.table.data(), b.texture.data(), shift, scroll);
        scroll = static_cast<uint16_t>(scroll + 258);
        benchmark::DoNotOptimize(b.video.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    return copy_ratio::Main(argc, argv, {{"TunnelPhase", 23, 2}, {"ObjectPhase", 15, 1.8}}, [] {
        copy_ratio::RegisterPaths("TunnelPhase", TunnelPhaseFrame);
        copy_ratio::RegisterPaths("ObjectPhase", ObjectPhaseFrame);
    });
}
