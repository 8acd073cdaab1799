// The graphics toolkit's palette ramp and block operations, and the 256x256 register program.
#include "gfx/mode256.h"
#include "gfx/toolkit.h"
#include "host/headless.h"
#include "pc/machine.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

class ToolkitTest : public ::testing::Test {
  protected:
    // Booting before each test gives it a fresh machine, so palette and register changes do not
    // leak from one test to the next.
    void SetUp() override { pc::boot(host, {}); }
    std::array<uint8_t, 3> entry(int i) const {
        const auto& dac = pc::machine().vga.dac;
        return {dac[i * 3], dac[i * 3 + 1], dac[i * 3 + 2]};
    }
    host::HeadlessHost host;
};

struct RampCase {
    int16_t slope, base;
    int entry;
    std::array<uint8_t, 3> rgb;
};

class PaletteRampTest : public ToolkitTest, public ::testing::WithParamInterface<RampCase> {};

// The expected values follow base + slope * k / 768 rounded down, where k counts components from 0
// to 767. Entry 4 at slope 63 has k = 12, 13 and 14, giving 0.98, 1.07 and 1.15, hence 0, 1, 1.
// Negative results wrap and are capped at 63, which is why slope -4 leaves only component 0 black.
TEST_P(PaletteRampTest, WritesTheLinearRampWithItsWrapAndCap) {
    const RampCase c = GetParam();
    PaletteRamp(c.slope, c.base);
    EXPECT_EQ(entry(c.entry), c.rgb);
}

INSTANTIATE_TEST_SUITE_P(
    Ramps, PaletteRampTest,
    ::testing::Values(RampCase{0, 0, 0, {0, 0, 0}}, RampCase{0, 0, 255, {0, 0, 0}},
                      RampCase{0, 63, 100, {63, 63, 63}}, RampCase{63, 0, 0, {0, 0, 0}},
                      RampCase{63, 0, 4, {0, 1, 1}}, RampCase{63, 0, 128, {31, 31, 31}},
                      RampCase{63, 0, 255, {62, 62, 62}}, RampCase{-4, 0, 0, {0, 63, 63}},
                      RampCase{-4, 0, 1, {63, 63, 63}}, RampCase{-4, 0, 255, {63, 63, 63}},
                      RampCase{-1, 64, 3, {63, 63, 63}}),
    [](const auto& p) {
        return "Slope" + testing_support::Number(p.param.slope) + "Base" +
               testing_support::Number(p.param.base) + "Entry" + std::to_string(p.param.entry);
    });

TEST_F(ToolkitTest, PaletteRampMakesExactly769PortWrites) {
    // Write index 0 then 768 components: the DAC's write index ends back at 0 (256 wrapped).
    pc::outp(0x3C8, 77);
    PaletteRamp(63, 0);
    EXPECT_EQ(pc::inp(0x3C8), 0);
}

// An unsigned comparison would treat -1 as the largest value and return 63 in the second case.
TEST(IntMinTest, ComparesSigned) {
    EXPECT_EQ(IntMin(63, 64), 63);
    EXPECT_EQ(IntMin(63, -1), -1);
    EXPECT_EQ(IntMin(-5, -5), -5);
}

TEST(BlockOpsTest, CopiesAndFillsWriteExactlyTheirCount) {
    std::vector<uint8_t> src(16), dst(16, 0xEE);
    for (int i = 0; i < 16; ++i) src[i] = static_cast<uint8_t>(i + 1);
    // Counts of 3 and 7 are not multiples of four, so a copy that moves whole dwords must still
    // handle the remaining bytes without touching the next one.
    for (uint32_t count : {0u, 3u, 7u}) {
        std::fill(dst.begin(), dst.end(), 0xEE);
        CopyBytes(src.data(), dst.data(), count);
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(dst[i], i < count ? src[i] : 0xEE) << count;
    }
    std::fill(dst.begin(), dst.end(), 0xEE);
    FillBytes(dst.data(), 5, 0x42);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 6),
              (std::vector<uint8_t>{0x42, 0x42, 0x42, 0x42, 0x42, 0xEE}));
    std::fill(dst.begin(), dst.end(), 0xEE);
    // The count is in dwords and the value is stored low byte first, so two dwords of 1 cover
    // eight bytes and the ninth keeps its marker.
    FillDwords(dst.data(), 2, 1);
    EXPECT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 9),
              (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 0xEE}));
    std::fill(dst.begin(), dst.end(), 0xEE);
    // A count of zero must write nothing; a loop that tests its counter only after the first write
    // would fail here.
    CopyDwords(src.data(), dst.data(), 0);
    FillDwords(dst.data(), 0, 7);
    FillBytes(dst.data(), 0, 7);
    EXPECT_EQ(dst, std::vector<uint8_t>(16, 0xEE));
    // Three dwords are twelve bytes: index 11 receives the source value 12 and index 12 keeps its
    // marker.
    CopyDwords(src.data(), dst.data(), 3);
    EXPECT_EQ(dst[11], 12);
    EXPECT_EQ(dst[12], 0xEE);
}

TEST_F(ToolkitTest, Mode13hClearsMemoryAndLoadsTheDefaultPalette) {
    // The byte is made non-zero first, so that reading 0 afterwards proves the mode switch cleared
    // it.
    VideoMemory()[100] = 9;
    SetMode13h();
    EXPECT_EQ(VideoMemory()[100], 0);
    EXPECT_EQ(entry(15), (std::array<uint8_t, 3>{63, 63, 63}));
    EXPECT_EQ(entry(31), (std::array<uint8_t, 3>{63, 63, 63}));
    EXPECT_EQ(entry(32), (std::array<uint8_t, 3>{0, 0, 63}));
}

TEST_F(ToolkitTest, Mode256x256ComesFromTheRegisterProgram) {
    SetMode13h();
    PaletteRamp(63, 0);
    for (int i = 0; i < 64000; ++i) VideoMemory()[i] = static_cast<uint8_t>(i % 320);
    const auto dac_before = pc::machine().vga.dac;
    const auto window_before = pc::machine().vga.window;

    SetMode256x256();
    const pc::vga::Geometry g = pc::vga::geometry(pc::machine().vga);
    EXPECT_TRUE(g.graphics);
    EXPECT_EQ(g.width, 256);
    EXPECT_EQ(g.height, 256);
    EXPECT_EQ(g.bytes_per_row, 256);
    EXPECT_EQ(g.scan_lines_per_row, 2);
    EXPECT_EQ(g.v_total_lines, 549);
    EXPECT_EQ(g.h_total_dots, 800);
    // The VGA dot clock of 25.175 MHz divided by 800 * 549 dots per frame gives about 57.3 Hz.
    EXPECT_NEAR(g.refresh_hz, 57.3, 0.05);
    // Bit 7 of CRTC register 11h write-protects registers 0 to 7, which include the horizontal
    // timing.
    EXPECT_NE(pc::machine().vga.crtc[0x11] & 0x80, 0); // protected again
    // Neither memory nor palette is touched; the Mode 13h picture shows re-wrapped.
    EXPECT_EQ(pc::machine().vga.dac, dac_before);
    EXPECT_EQ(pc::machine().vga.window, window_before);
    pc::Frame f;
    pc::vga::render(pc::machine().vga, pc::now(), f);
    ASSERT_EQ(f.width, 256);
    ASSERT_EQ(f.height, 256);
    EXPECT_NEAR(f.width_fraction, 0.8, 1e-3);
    // Each pixel shows the byte at row * 256 + column through the DAC.
    const auto shown = [&](int k) {
        const auto e = entry(VideoMemory()[k]);
        // Widens a 6-bit DAC level to 8 bits by repeating its top bits below, so 0 stays 0 and 63
        // becomes exactly 255.
        auto w = [](uint8_t c) { return static_cast<uint32_t>((c << 2) | (c >> 4)); };
        return (w(e[0]) << 16) | (w(e[1]) << 8) | w(e[2]);
    };
    // The offsets take in both ends of the first row, the start of the second, row 18 column 52,
    // and the last byte of the 64K window, which Mode 13h's 64000 pixels do not reach.
    for (int k : {0x0000, 0x00FF, 0x0100, 0x1234, 0xFFFF}) {
        VideoMemory()[k] = static_cast<uint8_t>(k * 7 + 1);
    }
    // The earlier frame was rendered before these bytes were written, so it has to be drawn again.
    pc::vga::render(pc::machine().vga, pc::now(), f);
    for (int k : {0x0000, 0x00FF, 0x0100, 0x1234, 0xFFFF}) {
        EXPECT_EQ(f.pixels[(k >> 8) * 256 + (k & 0xFF)], shown(k)) << k;
    }

    // Twice in a row leaves the same registers as once.
    const auto crtc = pc::machine().vga.crtc;
    const auto seq = pc::machine().vga.seq;
    const auto gc = pc::machine().vga.gc;
    const auto misc = pc::machine().vga.misc;
    // This second call starts with the CRTC protection bit already set, so the program has to lift
    // it itself and end in the same state.
    SetMode256x256();
    EXPECT_EQ(pc::machine().vga.crtc, crtc);
    EXPECT_EQ(pc::machine().vga.seq, seq);
    EXPECT_EQ(pc::machine().vga.gc, gc);
    EXPECT_EQ(pc::machine().vga.misc, misc);
}

TEST_F(ToolkitTest, TextModeIsEightyByTwentyFive) {
    SetMode13h();
    SetTextMode();
    const pc::vga::Geometry g = pc::vga::geometry(pc::machine().vga);
    EXPECT_FALSE(g.graphics);
    // In text mode the geometry counts character cells, not pixels.
    EXPECT_EQ(g.width, 80);
    EXPECT_EQ(g.height, 25);
}

} // namespace
