// One frame of the voxel landscape (clear the off-screen image, draw the view, present it)
// against a 64 KB memory copy, timed in the same run. The terrain is a smooth height field
// made here, the camera flies it as the effect does.
#include "effects/voxel_landscape.h"
#include "gfx/toolkit.h"
#include "host/headless.h"
#include "pc/machine.h"
#include "pc/system.h"

#include "copy_ratio.h"

#include <benchmark/benchmark.h>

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

// The buffers lie where the effect's lie: the image, the height map and the colour map on the
// machine's heap in the effect's order, and the presented frame in video memory.
struct Terrain {
    host::HeadlessHost host;
    uint8_t* image = nullptr;
    uint8_t* heights = nullptr;
    uint8_t* colours = nullptr;

    Terrain() {
        pc::boot(host, {});
        image = pc::GetMem(kBlock, "bench");
        heights = pc::GetMem(kBlock, "bench");
        colours = pc::GetMem(kBlock, "bench");
        constexpr double k = 2 * std::numbers::pi / 256.0;
        for (int v = 0; v < 256; ++v) {
            for (int u = 0; u < 256; ++u) {
                const double h = 110 + 50 * std::sin(3 * k * u) * std::cos(2 * k * v) +
                                 30 * std::sin(7 * k * (u + v)) + 12 * std::cos(17 * k * u);
                heights[v * 256 + u] = static_cast<uint8_t>(h);
                colours[v * 256 + u] = static_cast<uint8_t>(64 + h / 2 + ((u ^ v) & 15));
            }
        }
    }
};

void VoxelFrame(benchmark::State& state, const EffectLoops& loops) {
    static Terrain terrain;
    BuildVoxelTables();
    uint8_t* video = VideoMemory();
    VoxelCameraState cam;
    for (auto _ : state) {
        FillDwords(terrain.image, 16000, 0);
        cam.heading = VoxelHeading(cam.frame);
        loops.voxel_view(terrain.heights, terrain.colours, cam.x, cam.y, cam.altitude, cam.heading,
                         32, 72, 63, terrain.image);
        CopyDwords(terrain.image, video, 16000);
        MoveVoxelCamera(cam, terrain.heights);
        benchmark::DoNotOptimize(video);
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    return copy_ratio::Main(argc, argv, {{"VoxelFrame", 35, 4}}, [] {
        copy_ratio::RegisterPaths("VoxelFrame", &EffectLoops::voxel_view, VoxelFrame);
    });
}
