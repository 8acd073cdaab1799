// The sharp filter as the CPU works it out, against the two steps it stands for done the long
// way: the picture enlarged by whole factors with hard edges, then sampled linearly at the
// centre of every pixel of the box, clamped at the picture's edges.
#include "host/sharp_scale.h"

#include "host/display_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct SharpCase {
    const char* name;
    int src_w, src_h;
    int dst_w, dst_h;
};

class SharpScalerTest : public testing::TestWithParam<SharpCase> {};

uint32_t Channel(uint32_t p, int c) {
    return p >> (8 * c) & 0xFFu;
}

// One channel of output pixel (x, y), in floating point.
double Reference(const std::vector<uint32_t>& src, const SharpCase& c, int x, int y, int ch) {
    const host::ViewRect e = host::SharpSize(c.src_w, c.src_h, c.dst_w, c.dst_h);
    const auto texel = [&](int tx, int ty) {
        tx = std::clamp(tx, 0, e.w - 1);
        ty = std::clamp(ty, 0, e.h - 1);
        const int sx = tx / (e.w / c.src_w);
        const int sy = ty / (e.h / c.src_h);
        return static_cast<double>(Channel(src[static_cast<size_t>(sy) * c.src_w + sx], ch));
    };
    const double u = (x + 0.5) * e.w / c.dst_w - 0.5;
    const double v = (y + 0.5) * e.h / c.dst_h - 0.5;
    const int u0 = static_cast<int>(std::floor(u));
    const int v0 = static_cast<int>(std::floor(v));
    const double fu = u - u0;
    const double fv = v - v0;
    const double top = texel(u0, v0) * (1 - fu) + texel(u0 + 1, v0) * fu;
    const double bottom = texel(u0, v0 + 1) * (1 - fu) + texel(u0 + 1, v0 + 1) * fu;
    return top * (1 - fv) + bottom * fv;
}

TEST_P(SharpScalerTest, GivesThePictureEnlargedByWholeFactorsThenScaledLinearly) {
    const SharpCase& c = GetParam();
    std::mt19937 random(7);
    std::vector<uint32_t> src(static_cast<size_t>(c.src_w) * c.src_h);
    for (uint32_t& p : src) p = random() & 0xFFFFFFu;
    // The rows of the result lie further apart than its width, as in a texture.
    const int pitch = c.dst_w + 5;
    std::vector<uint32_t> dst(static_cast<size_t>(pitch) * c.dst_h, 0xDEADBEEFu);
    host::SharpScaler scaler;
    // Twice, the second time over tables made the first.
    for (int pass = 0; pass < 2; ++pass) {
        scaler.scale(src.data(), c.src_w, c.src_h, dst.data(), c.dst_w, c.dst_h, pitch);
        int worst = 0;
        int worst_x = 0;
        int worst_y = 0;
        for (int y = 0; y < c.dst_h; ++y) {
            for (int x = 0; x < c.dst_w; ++x) {
                const uint32_t got = dst[static_cast<size_t>(y) * pitch + x];
                ASSERT_EQ(got >> 24, 0u) << x << "," << y;
                for (int ch = 0; ch < 3; ++ch) {
                    const double want = Reference(src, c, x, y, ch);
                    const int off =
                        static_cast<int>(std::lround(std::abs(Channel(got, ch) - want)));
                    if (off > worst) {
                        worst = off;
                        worst_x = x;
                        worst_y = y;
                    }
                }
            }
            // Past the row's width the texture's words are left alone.
            for (int x = c.dst_w; x < pitch; ++x) {
                ASSERT_EQ(dst[static_cast<size_t>(y) * pitch + x], 0xDEADBEEFu);
            }
        }
        // Weights in 256ths, rounded down: at most two steps off in any channel.
        EXPECT_LE(worst, 2) << "at " << worst_x << "," << worst_y << " in pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharpScalerTest,
                         testing::Values(SharpCase{"TextModeAtTheDefaultSize", 720, 400, 960, 720},
                                         SharpCase{"Mode13hAtTheDefaultSize", 320, 200, 960, 720},
                                         SharpCase{"Mode256AtTheDefaultSize", 256, 256, 768, 720},
                                         SharpCase{"TextModeInAnOddBox", 720, 400, 808, 606},
                                         SharpCase{"Mode13hInAWideBox", 320, 200, 817, 613},
                                         SharpCase{"AWholeMultiple", 320, 200, 960, 600},
                                         SharpCase{"SmallerThanThePicture", 720, 400, 500, 300},
                                         SharpCase{"Tiny", 3, 2, 7, 5}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
