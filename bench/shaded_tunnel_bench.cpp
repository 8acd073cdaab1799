// One frame of the shaded tunnel's band against a 64 KB memory copy, timed in the same run.
// The band is drawn over the cloud texture through a tunnel table made here: row bytes from
// the angle around the screen's centre, column bytes from the inverse distance.
#include "effects/shaded_tunnel.h"
#include "gfx/toolkit.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/system.h"

#include "copy_ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = 65536;

std::vector<uint8_t> MakeTunnelTable() {
    std::vector<uint8_t> table(kBlock, 0);
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 320; ++x) {
            const double dx = x - 160.0;
            const double dy = y - 50.0 + 0.5;
            const double angle = std::atan2(dy, dx) / (2 * std::numbers::pi) + 0.5;
            const double dist = std::sqrt(dx * dx + dy * dy);
            const int p = y * 320 + x;
            table[p] = static_cast<uint8_t>(static_cast<int>(angle * 256.0) & 0xFF);
            table[32768 + p] = static_cast<uint8_t>(std::clamp(4096.0 / (dist + 8.0), 0.0, 255.0));
        }
    }
    return table;
}

// The buffers lie where the effect's lie: table and texture on the machine's heap, in the
// effect's order, and the band in video memory. How far apart buffers lie changes how fast a
// byte loop runs (a write and a later read 4 KB apart look alike to the processor at first),
// so the benchmark takes the effect's own layout.
struct Fixture {
    host::HeadlessHost host;
    uint8_t* table = nullptr;
    uint8_t* texture = nullptr;
    uint8_t* video = nullptr;

    Fixture() {
        pc::boot(host, {});
        ResetShadedTunnel();
        table = pc::GetMem(kBlock, "bench");
        texture = pc::GetMem(kBlock, "bench");
        video = VideoMemory();
        const std::vector<uint8_t> tunnel = MakeTunnelTable();
        std::memcpy(table, tunnel.data(), kBlock);
        ShadedTunnelTexture = texture;
        MakeCloudTexture();
        ShadedTunnelTexture = nullptr;
    }
};

Fixture& TheFixture() {
    static Fixture fixture;
    return fixture;
}

// A frame between the two tears, and one from the tear at the end.
void TunnelFrame(benchmark::State& state, const EffectLoops& loops, int16_t shift) {
    Fixture& f = TheFixture();
    uint16_t scroll = 0;
    for (auto _ : state) {
        loops.shaded_tunnel_band(f.video, f.table, f.texture, shift, scroll);
        scroll = static_cast<uint16_t>(scroll + 258);
        benchmark::DoNotOptimize(f.video);
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    return copy_ratio::Main(
        argc, argv, {{"ShadedTunnel/shift:0", 19, 2}, {"ShadedTunnel/shift:-100", 19, 2}}, [] {
            for (const int shift : {0, -100}) {
                copy_ratio::RegisterPaths(
                    "ShadedTunnel/shift:" + std::to_string(shift), &EffectLoops::shaded_tunnel_band,
                    [shift](benchmark::State& state, const EffectLoops& loops) {
                        TunnelFrame(state, loops, static_cast<int16_t>(shift));
                    });
            }
        });
}
