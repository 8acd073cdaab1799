// One frame of the picture warp, built off screen and shown in video memory, against a 64 KB
// memory copy in the same run. The buffers come from the machine's heap in the effect's order,
// the tables and the layout are the effect's own, and the frame counter runs on as it does.
#include "effects/picture_warp.h"
#include "gfx/toolkit.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/system.h"

#include "copy_ratio.h"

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

// A whole frame as the effect runs it: the warp into F, then F copied to video memory.
void WarpFrameBench(benchmark::State& state, const EffectLoops& loops) {
    TheFixture();
    uint16_t f = 0;
    for (auto _ : state) {
        loops.warp_frame(WarpFrame, WarpSource, WarpColumnTable, WarpRowTable, f);
        CopyDwords(WarpFrame, VideoMemory(), 16384);
        ++f;
        benchmark::DoNotOptimize(VideoMemory());
        benchmark::ClobberMemory();
    }
}

// The two halves apart, to see where the time goes.
void WarpBuildBench(benchmark::State& state, const EffectLoops& loops) {
    TheFixture();
    uint16_t f = 0;
    for (auto _ : state) {
        loops.warp_frame(WarpFrame, WarpSource, WarpColumnTable, WarpRowTable, f);
        ++f;
        benchmark::DoNotOptimize(WarpFrame);
        benchmark::ClobberMemory();
    }
}

void BM_WarpShow(benchmark::State& state) {
    TheFixture();
    for (auto _ : state) {
        CopyDwords(WarpFrame, VideoMemory(), 16384);
        benchmark::DoNotOptimize(VideoMemory());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    return copy_ratio::Main(argc, argv, {{"WarpFrame", 25, 1.15}, {"WarpBuild", 0, 0}}, [] {
        copy_ratio::RegisterPaths("WarpFrame", &EffectLoops::warp_frame, WarpFrameBench);
        copy_ratio::RegisterPaths("WarpBuild", &EffectLoops::warp_frame, WarpBuildBench);
        benchmark::RegisterBenchmark("WarpShow", BM_WarpShow);
    });
}
