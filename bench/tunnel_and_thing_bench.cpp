// One frame of each band of the textured tunnel and warped object, timed against a 64 KB
// memory copy in the same run; the ratios are printed after the table.
#include "effects/tunnel_and_thing.h"
#include "gfx/toolkit.h"
#include "gfx/trig.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/system.h"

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
// The buffers lie where the effect's lie: table and texture on the machine's heap, in the
// effect's order, and the bands in video memory (how far apart buffers lie changes how fast a
// byte loop runs).
struct Buffers {
    host::HeadlessHost host;
    uint8_t* table = nullptr;
    uint8_t* texture = nullptr;
    uint8_t* video = nullptr;
    Buffers() {
        pc::boot(host, {});
        table = pc::GetMem(kBlock, "bench");
        texture = pc::GetMem(kBlock, "bench");
        video = VideoMemory();
        std::mt19937 gen(1994);
        for (size_t i = 0; i < kBlock; ++i) table[i] = static_cast<uint8_t>(gen());
        for (size_t i = 0; i < kBlock; ++i) texture[i] = static_cast<uint8_t>(gen());
    }
};

Buffers& TheBuffers() {
    static Buffers buffers;
    return buffers;
}

// Phase 1 in the middle of its run: a few hundred pixels eaten.
void TunnelPhaseFrame(benchmark::State& state, const EffectLoops& loops) {
    Buffers& b = TheBuffers();
    uint16_t scroll = 0;
    for (auto _ : state) {
        loops.tunnel_band(b.video, b.table, b.texture, 300, scroll);
        scroll = static_cast<uint16_t>(scroll + 258);
        benchmark::DoNotOptimize(b.video);
        benchmark::ClobberMemory();
    }
}

// Phase 2 at T = 3072: the wobble and the band.
void ObjectPhaseFrame(benchmark::State& state, const EffectLoops& loops) {
    Buffers& b = TheBuffers();
    MakeTrigTables();
    uint16_t scroll = 0;
    for (auto _ : state) {
        const int16_t shift = ThingWobble(3072);
        loops.thing_band(b.video, b.table, b.texture, shift, scroll);
        scroll = static_cast<uint16_t>(scroll + 258);
        benchmark::DoNotOptimize(b.video);
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    return copy_ratio::Main(argc, argv, {{"TunnelPhase", 23, 2}, {"ObjectPhase", 15, 1.8}}, [] {
        copy_ratio::RegisterPaths("TunnelPhase", &EffectLoops::tunnel_band, TunnelPhaseFrame);
        copy_ratio::RegisterPaths("ObjectPhase", &EffectLoops::thing_band, ObjectPhaseFrame);
    });
}
