#include "fixmath.h"

#include <array>
#include <cstdlib>

namespace velmaron::datagen {

namespace {

// atan(2^-i) in 2^-32 turns, rounded.
constexpr std::array<std::uint32_t, 31> kAtanSteps = {
    536870912, 316933406, 167458907, 85004756, 42667331, 21354465, 10679838, 5340245,
    2670163,   1335087,   667544,    333772,   166886,   83443,    41722,    20861,
    10430,     5215,      2608,      1304,     652,      326,      163,      81,
    41,        20,        10,        5,        3,        1,        1};

} // namespace

std::uint64_t isqrt(std::uint64_t v) {
    std::uint64_t root = 0;
    std::uint64_t bit = std::uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

std::uint32_t atan2_turn(std::int64_t y, std::int64_t x) {
    if (x == 0 && y == 0) return 0;
    // CORDIC in vectoring mode: rotate the vector onto the positive x axis in steps of
    // atan(2^-i), summing the steps. The vector is first scaled to about 2^30 so that the
    // shifts keep enough bits, and turned into the right half-plane.
    std::uint32_t angle = 0;
    if (x < 0) {
        x = -x;
        y = -y;
        angle = 0x80000000u;
    }
    while (std::llabs(x) < (std::int64_t{1} << 29) && std::llabs(y) < (std::int64_t{1} << 29)) {
        x *= 2;
        y *= 2;
    }
    while (std::llabs(x) >= (std::int64_t{1} << 31) || std::llabs(y) >= (std::int64_t{1} << 31)) {
        x /= 2;
        y /= 2;
    }
    for (int i = 0; i < static_cast<int>(kAtanSteps.size()); ++i) {
        const std::int64_t xs = x >> i;
        const std::int64_t ys = y >> i;
        if (y > 0) {
            x += ys;
            y -= xs;
            angle += kAtanSteps[i];
        } else {
            x -= ys;
            y += xs;
            angle -= kAtanSteps[i];
        }
    }
    return angle;
}

} // namespace velmaron::datagen
