// The voxel landscape. It runs from wherever the first effect ended to song row 512 (frame
// clock T = 2048): all white until T = 1024, fading to the grey ramp by 1280, left alone until
// 1984, then fading to black. Each frame is built in an off-screen 64 KB block and copied to
// the video window after the retrace wait.
#include "effects/voxel_landscape.h"
#include "effects/voxel_distances.h"

#include "data/libfile.h"
#include "data/music.h"
#include "data/timeline.h"
#include "demo/program.h"
#include "effects/effects.h"
#include "gfx/toolkit.h"
#include "pc/console.h"
#include "pc/system.h"

#include <array>
#include <cmath>
#include <numbers>

int16_t VoxelSin[512];
int16_t VoxelCos[512];
uint16_t VoxelRowOffset[256];
VoxelCameraState VoxelCamera;

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr uint32_t kHalfMap = 32768;
constexpr uint16_t kImageDwords = 16000; // screen rows 0..199

using voxel::kFarthest;
using voxel::kNearest;
using voxel::kScreenWidth;
constexpr int kEmptyColumn = 200;

// The effect's fixed view.
constexpr uint8_t kBrightness = 32;
constexpr uint8_t kFarLimit = 72;
constexpr uint8_t kFloorLevel = 63;

// Frame clock thresholds (four times the song row).
constexpr uint16_t kWhiteEnd = timeline::kGroove.Clock();
constexpr uint16_t kFadeInEnd = timeline::kGrooveFadedIn.Clock();
constexpr uint16_t kFadeOutStart = timeline::kGrooveFill.Clock();
constexpr uint16_t kEnd = timeline::kDarkTheme.Clock();

constexpr int kLookAhead = 10; // rows ahead of the camera the ground is read
constexpr int16_t kClearance = 128;
constexpr int16_t kLowestClimb = -4;

// The topmost row filled so far in each screen column of the view being drawn.
uint8_t YBuffer[kScreenWidth];

// floor(2^32 / n) + 1. For 0 <= a with a * n <= 2^32, (a * r) >> 32 is exactly a div n: the
// excess of r over 2^32 / n is below 1, so it adds less than a / 2^32 <= 1 / n to the
// quotient, never enough to reach the next integer.
constexpr std::array<uint64_t, 512> kReciprocal = [] {
    std::array<uint64_t, 512> r{};
    for (uint32_t n = 1; n < r.size(); ++n) r[n] = (uint64_t{1} << 32) / n + 1;
    return r;
}();

// a div n truncating towards zero, for |a| < 2^17 and n <= 511, given r = kReciprocal[n].
inline int32_t DivTrunc(int32_t a, uint64_t r) {
    const int32_t sign = a >> 31;
    const auto magnitude = static_cast<uint64_t>((a ^ sign) - sign);
    const auto q = static_cast<int32_t>((magnitude * r) >> 32);
    return (q ^ sign) - sign;
}

using voxel::Distance;
using voxel::kDistances;

uint8_t HeightAt(const uint8_t* map, int column, int row) {
    return map[static_cast<uint16_t>(row * 256 + column)];
}

} // namespace

void BuildVoxelTables() {
    for (int i = 0; i < 512; ++i) {
        const double angle = i * std::numbers::pi / 256.0;
        VoxelSin[i] = static_cast<int16_t>(std::lround(std::sin(angle) * 256.0));
        VoxelCos[i] = static_cast<int16_t>(std::lround(std::cos(angle) * 256.0));
    }
    for (int r = 0; r < 256; ++r) VoxelRowOffset[r] = static_cast<uint16_t>(r * kScreenWidth);
}

int16_t IntMax(int16_t a, int16_t b) {
    return a > b ? a : b;
}

void RenderVoxelView(const uint8_t* heightMap, const uint8_t* colourMap, int16_t x, int16_t y,
                     int16_t altitude, int16_t heading, uint8_t brightness, uint8_t farLimit,
                     uint8_t floorLevel, uint8_t* target) {
    FillBytes(YBuffer, kScreenWidth, kEmptyColumn);
    const int h = heading & 511;
    const int32_t sinH = VoxelSin[h];
    const int32_t cosH = VoxelCos[h];
    if (farLimit < kNearest) return;

    const uint64_t per_far_limit = kReciprocal[farLimit];
    // The floor only lifts ground that lies below it, and only while the eye is above it.
    const int floor = floorLevel < altitude ? floorLevel : 0;

    for (int d = kNearest; d <= farLimit; ++d) {
        const Distance& dist = kDistances[d];
        const int32_t q = DivTrunc((brightness + farLimit - d) * 16, per_far_limit);
        const uint64_t per_t = kReciprocal[dist.t];
        const int width = dist.width;

        int32_t along = d * sinH + dist.first_step * cosH;
        int32_t across = d * cosH - dist.first_step * sinH;
        for (int s = dist.first_step; s <= dist.last_step; ++s, along += cosH, across -= sinH) {
            const uint32_t u = static_cast<uint32_t>(x + (along >> 8)) & 0xFF;
            const uint32_t v = static_cast<uint32_t>(y + (across >> 8)) & 0xFF;
            const uint32_t cell = (v << 8) | u;
            int g = heightMap[cell];
            if (g < floor) g = floor;

            // The eye's height over the ground times 30, in 16 bits as the screen row takes it.
            const auto rise = static_cast<int16_t>(static_cast<int16_t>(altitude - g) * 30);
            const int32_t r = DivTrunc(rise, per_t) + 100;
            if (static_cast<uint32_t>(r) > 199) continue; // dropped, not clipped

            const int32_t k = colourMap[cell];
            const int32_t darkened = (q * k) >> 4;
            const auto shade = static_cast<uint8_t>(darkened < k ? darkened : k);

            const int col = DivTrunc(s * 360, per_t) + 160;
            uint8_t* column_top = target + VoxelRowOffset[r];
            for (int j = col; j <= col + width; ++j) {
                const int top = YBuffer[j];
                if (top <= r) continue;
                uint8_t* p = column_top + j;
                for (int row = r; row <= top; ++row, p += kScreenWidth) *p = shade;
                YBuffer[j] = static_cast<uint8_t>(r);
            }
        }
    }
}

int16_t VoxelHeading(int32_t n) {
    return static_cast<int16_t>(VoxelSin[2 * (n & 0xFF)] / 2);
}

void MoveVoxelCamera(VoxelCameraState& c, const uint8_t* heightMap) {
    const int ahead = c.y + kLookAhead;

    const int16_t m = IntMax(HeightAt(heightMap, c.x, c.y), HeightAt(heightMap, c.x, ahead));
    if (c.altitude < m + kClearance) {
        c.climb = static_cast<int16_t>(c.climb + 1);
    } else if (c.climb > kLowestClimb) {
        c.climb = static_cast<int16_t>(c.climb - 1);
    }

    if (c.heading < 0) c.heading = static_cast<int16_t>(c.heading + 512);
    c.dx = static_cast<int16_t>(VoxelSin[c.heading % 512] / 64);
    c.dy = static_cast<int16_t>(VoxelCos[c.heading % 512] / 64);

    const int a = HeightAt(heightMap, c.x, ahead);
    if (HeightAt(heightMap, c.x + c.dx + 1, ahead) < a - 1) {
        c.dx = static_cast<int16_t>(c.dx + 1);
    } else if (HeightAt(heightMap, c.x - c.dx - 1, ahead) < a - 1) {
        c.dx = static_cast<int16_t>(c.dx - 1);
    }

    c.frame = (c.frame + 1) % 1024;
    c.x = static_cast<int16_t>((c.x + c.dx) % 256);
    c.y = static_cast<int16_t>((c.y + c.dy) % 256);
    c.altitude = static_cast<int16_t>(c.altitude + c.climb);
}

void VoxelLandscape() {
    uint8_t* image = pc::GetMem(kBufferSize, "VoxelLandscape");
    BuildVoxelTables();

    uint8_t* heights = pc::GetMem(kBufferSize, "VoxelLandscape");
    SeekLibFile("voxel.mp");
    ReadLibFile(heights, kHalfMap);
    ReadLibFile(heights + kHalfMap, kHalfMap);

    // Short of memory, the terrain is coloured by its height.
    uint8_t* colours = heights;
    if (pc::MaxAvail() >= 65535) {
        colours = pc::GetMem(kBufferSize, "VoxelLandscape");
        SeekLibFile("voxel.mt");
        ReadLibFile(colours, kHalfMap);
        ReadLibFile(colours + kHalfMap, kHalfMap);
    }

    VoxelCamera = VoxelCameraState{};
    VoxelCameraState& cam = VoxelCamera;
    for (;;) {
        ReadMusicClock();
        const auto t = static_cast<uint16_t>(MusicPos * 256 + MusicRow * 4);

        if (t < kFadeInEnd) {
            const int e = (t - kWhiteEnd) / 4;
            PaletteRamp(static_cast<int16_t>(e), static_cast<int16_t>(63 - e));
        } else if (t > kFadeOutStart) {
            PaletteRamp(static_cast<int16_t>(kEnd - t), 0);
        }

        FillDwords(image, kImageDwords, 0);
        cam.heading = VoxelHeading(cam.frame);
        ActiveLoops.voxel_view(heights, colours, cam.x, cam.y, cam.altitude, cam.heading,
                               kBrightness, kFarLimit, kFloorLevel, image);
        if (RetraceWait) WaitRetrace();
        CopyDwords(image, VideoMemory(), kImageDwords);

        MoveVoxelCamera(cam, heights);

        if (pc::console::key_pressed()) break;
        if (t >= kEnd) break;
    }

    if (colours != heights) pc::FreeMem(colours);
    pc::FreeMem(heights);
    pc::FreeMem(image);
}
