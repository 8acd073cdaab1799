// The shaded tunnel: the cloud texture and its generator, the band with its black strips, and
// the effect's course on a scripted music clock over a small library written here.
#include "effects/shaded_tunnel.h"

#include "data/libfile.h"
#include "effects/effects.h"
#include "gfx/toolkit.h"
#include "pc/console.h"
#include "pc/heap.h"
#include "support/demo_machine.h"

#include "support/library_fixture.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace {

constexpr size_t kBlock = 65536;
constexpr size_t kBandStart = 16000;
constexpr size_t kBandPixels = 32000;

using Bytes = std::vector<uint8_t>;

using testing_support::TemporaryLibrary;

// Row bytes anywhere, column bytes at most 200: with texels of at least 62 every drawn pixel
// is nonzero, so the black strips show exactly.
Bytes FixtureTable() {
    std::mt19937 rng(4711);
    Bytes table(kBlock, 0);
    for (size_t p = 0; p < kBandPixels; ++p) {
        table[p] = static_cast<uint8_t>(rng());
        table[32768 + p] = static_cast<uint8_t>(rng() % 201);
    }
    return table;
}

// The band as the drawing rule gives it, pixel by pixel.
Bytes ReferenceBand(const Bytes& table, const Bytes& texture, int shift, uint16_t scroll) {
    const int a = std::abs(shift);
    Bytes band(kBandPixels, 0);
    for (int p = 0; p < static_cast<int>(kBandPixels); ++p) {
        if (shift > 0 && p >= static_cast<int>(kBandPixels) - a) continue;
        if (shift < 0 && p < a) continue;
        const int row = table[p];
        const int col = table[(p + shift + 32768) % 65536];
        const int t = texture[(row * 256 + col + scroll) % 65536];
        band[p] = static_cast<uint8_t>(t * (255 - col) / 256);
    }
    return band;
}

Bytes CloudTexture() {
    Bytes texture(kBlock, 0);
    ResetShadedTunnel();
    ShadedTunnelTexture = texture.data();
    MakeCloudTexture();
    ShadedTunnelTexture = nullptr;
    return texture;
}

Bytes VideoBand() {
    const uint8_t* v = VideoMemory() + kBandStart;
    return Bytes(v, v + kBandPixels);
}

std::array<uint8_t, 768> Dac() {
    return pc::machine().vga.dac;
}

// The DAC as PaletteRamp(slope, base) leaves it.
std::array<uint8_t, 768> Ramp(int16_t slope, int16_t base) {
    const auto saved = Dac();
    PaletteRamp(slope, base);
    const auto ramp = Dac();
    pc::machine().vga.dac = saved;
    return ramp;
}

class ShadedTunnelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetShadedTunnel();
        m_.open_library(library_.path());
        RetraceWait = 1;
    }
    // Runs the effect with the clock reading song row `row_of(call)` at each call.
    void Run(std::function<uint32_t(int)> row_of) {
        m_.clock_by_call(std::move(row_of));
        ASSERT_EQ(m_.run(ShadedTunnel), std::nullopt);
    }
    // One frame at song row `row`: a key waits from the start, so the first frame ends it.
    void RunOneFrame(uint32_t row) {
        m_.host.add_key(0.0, 0x39, ' ');
        Run([row](int) { return row; });
        ASSERT_EQ(m_.clock_calls(), 1);
    }

    Bytes table_ = FixtureTable();
    TemporaryLibrary library_{{{"tunnel.tab", table_}}};
    // Made after the library and so gone before it: the machine holds the library file open,
    // and an open file's folder cannot be removed on every system.
    testing_support::DemoMachine m_;
};

TEST(CloudTextureTest, FromSeedZeroHasTheKnownBytesAndRange) {
    testing_support::DemoMachine m;
    const Bytes texture = CloudTexture();
    const Bytes first(texture.begin(), texture.begin() + 16);
    const Bytes last(texture.end() - 4, texture.end());
    EXPECT_EQ(first, (Bytes{125, 130, 114, 106, 109, 125, 139, 144, 151, 149, 141, 150, 153, 140,
                            133, 145}));
    EXPECT_EQ(last, (Bytes{153, 153, 134, 124}));
    const auto [lo, hi] = std::minmax_element(texture.begin(), texture.end());
    EXPECT_EQ(*lo, 62);
    EXPECT_EQ(*hi, 193);
}

TEST(CloudTextureTest, IsTheSameOnEveryRunOnceTheSeedIsReset) {
    testing_support::DemoMachine m;
    const Bytes once = CloudTexture();
    EXPECT_EQ(CloudTexture(), once);
}

TEST(CloudTextureTest, DrawsAreTheHighHalfOfSeedTimesN) {
    ResetShadedTunnel();
    EXPECT_EQ(CloudRandom(128), 0); // seed 1
    EXPECT_EQ(CloudSeed, 1u);
    EXPECT_EQ(CloudRandom(128), 4); // seed 134775814
    EXPECT_EQ(CloudSeed, 134775814u);
    CloudSeed = 0x80000000u; // times an odd factor stays 2^31; the seed wraps at 2^32
    EXPECT_EQ(CloudRandom(4), 2);
    EXPECT_EQ(CloudSeed, 0x80000001u);
}

TEST(CloudTextureTest, SmoothingWrapsAnAverageOfOneWithJitterBelowZero) {
    testing_support::DemoMachine m;
    Bytes texture(kBlock, 1);
    ResetShadedTunnel();
    std::vector<int> jitter(kBlock);
    for (size_t j = 0; j < kBlock; ++j) {
        const int d1 = CloudRandom(4);
        const int d2 = CloudRandom(4);
        jitter[j] = d2 - d1;
    }
    ResetShadedTunnel();
    ShadedTunnelTexture = texture.data();
    SmoothCloudTexture();
    ShadedTunnelTexture = nullptr;
    size_t wrapped = 0;
    for (size_t j = 0; j < kBlock; ++j) {
        ASSERT_EQ(texture[j], static_cast<uint8_t>(1 + jitter[j])) << "offset " << j;
        if (jitter[j] == -3) ++wrapped;
    }
    EXPECT_GT(wrapped, 0u); // 1 - 3 stored as 254
    EXPECT_EQ(std::memcmp(VideoMemory(), texture.data(), kBlock), 0);
}

TEST(ShadedTunnelBandTest, FollowsTheDrawingRuleForEveryShift) {
    std::mt19937 rng(99);
    Bytes table = FixtureTable();
    Bytes texture(kBlock);
    for (uint8_t& b : texture) b = static_cast<uint8_t>(rng());
    struct Case {
        int16_t shift;
        uint16_t scroll;
    };
    for (const Case c : {Case{160, 0}, Case{4, 258}, Case{0, 65534}, Case{-4, 1290},
                         Case{-96, 40000}, Case{-160, 12345}}) {
        Bytes video(kBlock, 0xAA);
        DrawShadedTunnelBand(video.data(), table.data(), texture.data(), c.shift, c.scroll);
        const Bytes band(video.begin() + kBandStart, video.begin() + kBandStart + kBandPixels);
        EXPECT_EQ(band, ReferenceBand(table, texture, c.shift, c.scroll)) << "shift " << c.shift;
        EXPECT_TRUE(std::all_of(video.begin(), video.begin() + kBandStart,
                                [](uint8_t b) { return b == 0xAA; }));
        EXPECT_TRUE(std::all_of(video.begin() + kBandStart + kBandPixels, video.end(),
                                [](uint8_t b) { return b == 0xAA; }));
    }
}

TEST(ShadedTunnelBandTest, ShiftFollowsTheClock) {
    struct Case {
        uint32_t t;
        int16_t shift;
    };
    for (const Case c : {Case{0, 160}, Case{156, 4}, Case{160, 0}, Case{864, 0}, Case{868, -4},
                         Case{1020, -156}, Case{1024, -160}}) {
        EXPECT_EQ(ShadedTunnelShift(c.t), c.shift) << "T " << c.t;
    }
}

struct StripCase {
    uint32_t row;       // song row of the one frame
    size_t black_first; // band pixels left black
    size_t black_count;
};

class ShadedTunnelStripTest : public ShadedTunnelTest,
                              public ::testing::WithParamInterface<StripCase> {};

TEST_P(ShadedTunnelStripTest, BlanksThePixelsTheShiftLeavesWithoutASource) {
    const StripCase c = GetParam();
    RunOneFrame(c.row);
    const Bytes band = VideoBand();
    for (size_t p = 0; p < kBandPixels; ++p) {
        const bool black = p >= c.black_first && p < c.black_first + c.black_count;
        ASSERT_EQ(band[p] == 0, black) << "band pixel " << p;
    }
    const uint8_t* v = VideoMemory();
    EXPECT_TRUE(std::all_of(v, v + kBandStart, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(
        std::all_of(v + kBandStart + kBandPixels, v + kBlock, [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(ShadedTunnelClock, ShadedTunnelStripTest,
                         ::testing::Values(StripCase{0, 31840, 160}, // T 0: right half of row 149
                                           StripCase{39, 31996, 4},  // T 156
                                           StripCase{100, 0, 0},     // T 400: whole band
                                           StripCase{217, 0, 4},     // T 868
                                           StripCase{256, 0, 160}),  // T 1024: left half of row 50
                         [](const auto& p) { return "Row" + std::to_string(p.param.row); });

struct PaletteCase {
    uint32_t row;
    bool written; // false: the black of the set-up stays
    int16_t slope;
    int16_t base;
};

class ShadedTunnelPaletteTest : public ShadedTunnelTest,
                                public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(ShadedTunnelPaletteTest, DacAfterTheFrameFollowsTheClock) {
    const PaletteCase c = GetParam();
    RunOneFrame(c.row);
    EXPECT_EQ(Dac(), c.written ? Ramp(c.slope, c.base) : Ramp(0, 0));
}

INSTANTIATE_TEST_SUITE_P(ShadedTunnelClock, ShadedTunnelPaletteTest,
                         ::testing::Values(PaletteCase{0, true, 0, 0},   // T 0: slope T/4
                                           PaletteCase{25, true, 25, 0}, // T 100
                                           PaletteCase{63, true, 63,
                                                       0}, // T 252: the full grey ramp
                                           PaletteCase{64, false, 0, 0},  // T 256: no palette write
                                           PaletteCase{240, false, 0, 0}, // T 960
                                           PaletteCase{241, true, 60, 4}, // T 964: towards white
                                           PaletteCase{255, true, 4, 60}), // T 1020
                         [](const auto& p) { return "Row" + std::to_string(p.param.row); });

TEST_F(ShadedTunnelTest, ClockAlreadyAtTheEndDrawsExactlyOneFrameAllWhite) {
    for (const uint32_t row : {256u, 300u}) {
        Run([row](int) { return row; });
        EXPECT_EQ(m_.clock_calls(), 1);
        const auto dac = Dac();
        EXPECT_TRUE(std::all_of(dac.begin(), dac.end(), [](uint8_t c) { return c == 63; }))
            << "row " << row;
    }
}

TEST_F(ShadedTunnelTest, TextureMovesByTwoColumnsAndOneRowAFrameAndTheLastFrameIsDrawn) {
    // Five frames between the tears, then the frame at T = 1024 with S = -160.
    Run([](int call) { return call < 5 ? 128u : 256u; });
    EXPECT_EQ(m_.clock_calls(), 6);
    const Bytes band = VideoBand();
    EXPECT_EQ(band, ReferenceBand(table_, CloudTexture(), -160, 5 * 258));
    EXPECT_EQ(pc::heap::blocks_in_use(pc::machine().heap), 0u);
    EXPECT_EQ(pc::machine().heap.peak, 2 * kBlock);
}

TEST_F(ShadedTunnelTest, KeyEndsTheEffectAndStaysPending) {
    m_.host.add_key(0.5, 0x2D, 'x');
    Run([](int) { return 100u; });
    EXPECT_GT(m_.clock_calls(), 1);
    EXPECT_GE(pc::now(), 0.5);
    ASSERT_TRUE(pc::console::key_pressed());
    EXPECT_EQ(pc::console::read_key(), 'x');
    EXPECT_EQ(ShadedTunnelTable, nullptr);
}

TEST_F(ShadedTunnelTest, MissingTableLeavesItZeroAndTheBandOneColour) {
    ASSERT_TRUE(library_.write({}));
    m_.open_library(library_.path());
    RunOneFrame(128);
    const Bytes band = VideoBand();
    const uint8_t expected = static_cast<uint8_t>(CloudTexture()[0] * 255 / 256);
    EXPECT_TRUE(std::all_of(band.begin(), band.end(), [&](uint8_t b) { return b == expected; }));
    EXPECT_NE(std::find(m_.host.lines().begin(), m_.host.lines().end(),
                        "File tunnel.tab does not exist in library!"),
              m_.host.lines().end());
}

} // namespace
