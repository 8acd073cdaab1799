// What each distance of the voxel view fixes, shared by its plain and fast loops: t = 2d + 1,
// the span width w = 300 div t + 4, and the lateral steps whose screen column
// col = (s * 360) div t + 160 keeps the span on the screen (col >= 0 and col + w < 320). The
// column grows with s, so those steps are one run.
#pragma once

#include <array>
#include <cstdint>

namespace voxel {

constexpr int kScreenWidth = 320;
constexpr int kNearest = 8;
constexpr int kFarthest = 255; // the largest far limit a byte can give

struct Distance {
    uint16_t t;
    int16_t width;
    int16_t first_step;
    int16_t last_step; // below first_step when no span fits
};

constexpr std::array<Distance, kFarthest + 1> kDistances = [] {
    std::array<Distance, kFarthest + 1> table{};
    for (int d = 0; d <= kFarthest; ++d) {
        const int t = 2 * d + 1;
        const int w = 300 / t + 4;
        int first = d + 1;
        int last = d;
        for (int s = -d; s <= d; ++s) {
            const int col = (s * 360) / t + 160;
            if (col < 0 || col + w >= kScreenWidth) continue;
            if (first > d) first = s;
            last = s;
        }
        table[d] = {static_cast<uint16_t>(t), static_cast<int16_t>(w), static_cast<int16_t>(first),
                    static_cast<int16_t>(last)};
    }
    return table;
}();

} // namespace voxel
