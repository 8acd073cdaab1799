// The soundtrack keeps the timeline the effects are timed by (orders 0..21 of 64 rows, played
// straight through), fits the demo's 14-channel sound kit, and renders without clipping.
#include "compose.h"
#include "s3m.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <cmath>
#include <sstream>
#include <utility>

namespace {

const std::vector<uint8_t>& bytes() {
    static const std::vector<uint8_t> b = soundtrack::compose_bytes();
    return b;
}

const s3m::Module& module() {
    static const s3m::Module m = s3m::read(bytes());
    return m;
}

openmpt::module load() {
    static std::ostringstream log;
    return openmpt::module(bytes(), log);
}

TEST(Soundtrack, HasScrmAtBytes44To47) {
    ASSERT_GE(bytes().size(), 48u);
    EXPECT_EQ(std::string(bytes().begin() + 44, bytes().begin() + 48), "SCRM");
}

TEST(Soundtrack, UsesAtMost14Channels) {
    EXPECT_LE(module().channel_count(), 14);
    EXPECT_LE(load().get_num_channels(), 14);
}

TEST(Soundtrack, HasAtLeast22OrdersOf64RowPatterns) {
    const s3m::Module& m = module();
    ASSERT_GE(m.orders.size(), 22u);
    openmpt::module mod = load();
    ASSERT_GE(mod.get_num_orders(), 22);
    for (int o = 0; o < 22; ++o) {
        const uint8_t p = m.orders[static_cast<size_t>(o)];
        ASSERT_LT(p, m.patterns.size()) << "order " << o << " is a marker, not a pattern";
        EXPECT_EQ(mod.get_order_pattern(o), p);
        EXPECT_EQ(mod.get_pattern_num_rows(p), 64) << "order " << o;
    }
}

TEST(Soundtrack, NoJumpOrBreakBeforeTheEndOfOrder21) {
    const s3m::Module& m = module();
    for (int o = 0; o < 22; ++o) {
        const s3m::Pattern& p = m.patterns[m.orders[static_cast<size_t>(o)]];
        for (int r = 0; r < s3m::kRows; ++r)
            for (int c = 0; c < p.channels(); ++c) {
                const uint8_t cmd = p.at(r, c).command;
                EXPECT_NE(cmd, s3m::cmd('B')) << "order " << o << " row " << r << " channel " << c;
                EXPECT_NE(cmd, s3m::cmd('C')) << "order " << o << " row " << r << " channel " << c;
            }
    }
}

TEST(Soundtrack, PlaysOrders0To21StraightThroughRowByRow) {
    // Every row of orders 0..21 is reached in sequence, each order's row 0 right after row 63
    // of the one before, and each lasts 0.12 s (speed 6, tempo 125).
    openmpt::module mod = load();
    const int rate = 8000;
    std::vector<float> buffer(40); // 5 ms
    std::pair<int, int> last{0, 0};
    double last_change = 0, t = 0;
    int rows_seen = 1;
    while (last.first < 22) {
        const std::size_t got = mod.read(rate, buffer.size(), buffer.data());
        ASSERT_GT(got, 0u) << "song ended at order " << last.first;
        t += static_cast<double>(got) / rate;
        const std::pair<int, int> now{mod.get_current_order(), mod.get_current_row()};
        if (now == last) continue;
        const std::pair<int, int> expected = last.second == 63
                                                 ? std::pair{last.first + 1, 0}
                                                 : std::pair{last.first, last.second + 1};
        ASSERT_EQ(now, expected) << "after order " << last.first << " row " << last.second;
        if (now.first < 22) {
            EXPECT_NEAR(t - last_change, 0.12, 0.006)
                << "order " << last.first << " row " << last.second;
            ++rows_seen;
        }
        last = now;
        last_change = t;
    }
    EXPECT_EQ(rows_seen, 22 * 64);
}

TEST(Soundtrack, PeakStaysHalfADecibelBelowFullScale) {
    openmpt::module mod = load();
    std::vector<float> left(4800), right(4800);
    float peak = 0;
    while (const std::size_t got = mod.read(48000, left.size(), left.data(), right.data()))
        for (std::size_t i = 0; i < got; ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    const double peak_db = 20 * std::log10(peak);
    EXPECT_LE(peak_db, -0.5);
    EXPECT_GT(peak_db, -12.0) << "the song is far too quiet";
}

} // namespace
