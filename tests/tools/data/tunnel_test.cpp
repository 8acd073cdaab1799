#include "datagen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

using namespace velmaron::datagen;

const Member& tunnel() {
    static const Member table = make_tunnel_table();
    return table;
}

int angle_at(int x, int y) {
    return tunnel()[static_cast<std::size_t>(y * 320 + x)];
}
int depth_at(int x, int y) {
    return tunnel()[32768 + static_cast<std::size_t>(y * 320 + x)];
}

TEST(TunnelTable, AngleRunsOnceAroundTheCentreWithoutASeam) {
    // Walk a circle around the band's centre (159.5, 49.5) as it looks on a 4:3 screen, where a
    // pixel is 1.2 times as tall as it is wide: every step turns the angle a little, and the
    // steps add up to exactly one turn.
    const auto on_circle = [](int step) {
        const double a = (step % 720) * std::numbers::pi / 360;
        return std::pair{static_cast<int>(std::lround(159.5 + 45 * std::cos(a))),
                         static_cast<int>(std::lround(49.5 + 45 / 1.2 * std::sin(a)))};
    };
    int turned = 0;
    int previous = angle_at(on_circle(0).first, on_circle(0).second);
    for (int step = 1; step <= 720; ++step) {
        const auto [x, y] = on_circle(step);
        const int angle = angle_at(x, y);
        const int delta = static_cast<std::int8_t>(angle - previous);
        EXPECT_LE(std::abs(delta), 3) << "at " << x << "," << y;
        turned += delta;
        previous = angle;
    }
    EXPECT_EQ(std::abs(turned), 256);
}

TEST(TunnelTable, DepthGrowsTowardsTheCentreWhereItIsDarkest) {
    // Along every pixel row and column, the depth byte never falls on the way to the centre.
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 159; ++x) {
            EXPECT_LE(depth_at(x, y), depth_at(x + 1, y));
            EXPECT_LE(depth_at(319 - x, y), depth_at(318 - x, y));
        }
    }
    for (int x = 0; x < 320; ++x) {
        for (int y = 0; y < 49; ++y) {
            EXPECT_LE(depth_at(x, y), depth_at(x, y + 1));
            EXPECT_LE(depth_at(x, 99 - y), depth_at(x, 98 - y));
        }
    }
    // Black (255) at the centre, bright at the band's corners.
    for (const auto& [x, y] : {std::pair{159, 49}, {160, 49}, {159, 50}, {160, 50}}) {
        EXPECT_EQ(depth_at(x, y), 255);
    }
    for (const auto& [x, y] : {std::pair{0, 0}, {319, 0}, {0, 99}, {319, 99}}) {
        EXPECT_LT(depth_at(x, y), 16);
    }
}

TEST(TunnelTable, LooksRoundOnA4To3Screen) {
    // 41.5 pixels above or below the centre look as far from it as 49.8 pixels beside it, so
    // they lie at the same depth; without the 1.2 the vertical ones would lie much deeper.
    const int right = depth_at(159 + 50, 49); // 49.5 across, 0.5 up
    const int left = depth_at(159 - 49, 50);
    const int below = depth_at(159, 49 + 42); // 41.5 down, 0.5 across
    const int above = depth_at(160, 49 - 41);
    for (const int d : {left, below, above}) EXPECT_NEAR(d, right, 1);
}

TEST(TunnelTable, BytesOutsideTheBandAreZero) {
    EXPECT_TRUE(std::all_of(tunnel().begin() + 32000, tunnel().begin() + 32768,
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(tunnel().begin() + 64768, tunnel().end(),
                            [](std::uint8_t b) { return b == 0; }));
}

} // namespace
