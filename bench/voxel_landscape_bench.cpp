// One frame of the voxel landscape (clear the off-screen image, draw the view, present it)
// against a 64 KB memory copy, timed in the same run. The terrain is a smooth height field
// made here, the camera flies it as the effect does.
#include "effects/voxel_landscape.h"
#include "gfx/toolkit.h"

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

struct Terrain {
    std::vector<uint8_t> heights = std::vector<uint8_t>(kBlock, 0);
    std::vector<uint8_t> colours = std::vector<uint8_t>(kBlock, 0);

    Terrain() {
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

void VoxelFrame(benchmark::State& state, LoopPath path) {
    static const Terrain terrain;
    BuildVoxelTables();
    std::vector<uint8_t> image(kBlock, 0);
    std::vector<uint8_t> video(kBlock, 0);
    VoxelCameraState cam;
    for (auto _ : state) {
        FillDwords(image.data(), 16000, 0);
        cam.heading = VoxelHeading(cam.frame);
        RenderVoxelViewOn(path, terrain.heights.data(), terrain.colours.data(), cam.x, cam.y,
                          cam.altitude, cam.heading, 32, 72, 63, image.data());
        CopyDwords(image.data(), video.data(), 16000);
        MoveVoxelCamera(cam, terrain.heights.data());
        benchmark::DoNotOptimize(video.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv) {
    return copy_ratio::Main(argc, argv, {{"VoxelFrame", 66, 2}},
                            [] { copy_ratio::RegisterPaths("VoxelFrame", VoxelFrame); });
}
