// The VGA model through its ports: DAC, CRTC protection, and geometry and timing derived from
// the registers the BIOS loads.
#include "host/headless.h"
#include "pc/bios.h"
#include "pc/machine.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace pc;

// Fixture for tests that work on the VGA of a freshly booted machine. They write through the ports
// or set a mode through the BIOS, then look at the registers, the DAC or a rendered picture.
class VgaTest : public ::testing::Test {
  protected:
    void SetUp() override { boot(host, {}); }
    host::HeadlessHost host;
};

TEST_F(VgaTest, DacWritesThreeComponentsPerEntryAndMovesOn) {
    outp(vga::kDacWriteIndex, 10);
    // Entry 10 starts at byte 30, three bytes to an entry. Six writes fill entries 10 and 11,
    // bytes 30 to 35, and leave the index at 12 without its being set again.
    for (int v : {1, 2, 3, 4, 5, 0xFF}) outp(vga::kDacData, static_cast<uint8_t>(v));
    const auto& dac = machine().vga.dac;
    EXPECT_EQ(dac[30], 1);
    EXPECT_EQ(dac[31], 2);
    EXPECT_EQ(dac[32], 3);
    EXPECT_EQ(dac[33], 4);
    EXPECT_EQ(dac[34], 5);
    EXPECT_EQ(dac[35], 63); // only the low six bits are kept
    EXPECT_EQ(inp(vga::kDacWriteIndex), 12);
}

TEST_F(VgaTest, DacEntryChangesOnlyWithItsThirdComponent) {
    outp(vga::kDacWriteIndex, 5);
    outp(vga::kDacData, 20);
    outp(vga::kDacData, 21);
    // The first two components are held back until the third arrives, so a half-written colour
    // never shows.
    EXPECT_EQ(machine().vga.dac[15], 42); // entry 5 keeps the text palette's magenta
    outp(vga::kDacData, 22);
    EXPECT_EQ(machine().vga.dac[15], 20);
}

TEST_F(VgaTest, DacReadIndexReadsBackAndReportsState) {
    outp(vga::kDacWriteIndex, 200);
    for (int v : {7, 8, 9, 10, 11, 12}) outp(vga::kDacData, static_cast<uint8_t>(v));
    EXPECT_EQ(inp(vga::kDacReadIndex), 0); // write mode
    // Setting the read index starts at the red component of entry 200; like writing, reading moves
    // on to entry 201 after three components.
    outp(vga::kDacReadIndex, 200);
    EXPECT_EQ(inp(vga::kDacReadIndex), 3); // read mode
    std::vector<int> got;
    for (int i = 0; i < 6; ++i) got.push_back(inp(vga::kDacData));
    EXPECT_EQ(got, (std::vector<int>{7, 8, 9, 10, 11, 12}));
}

TEST_F(VgaTest, CrtcRegisters0To7AreWriteProtectedByBit7OfRegister11) {
    // A CRTC register is reached in two steps: its number goes to the index port, then its value
    // to the data port.
    auto write = [](uint8_t index, uint8_t value) {
        outp(vga::kCrtcIndex, index);
        outp(vga::kCrtcData, value);
    };
    auto& crtc = machine().vga.crtc;
    ASSERT_NE(crtc[vga::kVRetraceEnd] & 0x80, 0); // the BIOS leaves them protected
    const uint8_t total = crtc[vga::kHTotal];
    write(vga::kHTotal, 0x11);
    EXPECT_EQ(crtc[vga::kHTotal], total);
    // Bit 4 of the overflow register (line compare bit 8) stays writable.
    const uint8_t overflow = crtc[vga::kOverflow];
    // Asks for every bit to flip, so the result shows exactly which ones the protection lets
    // through: bit 4 alone.
    write(vga::kOverflow, static_cast<uint8_t>(overflow ^ 0xFF));
    EXPECT_EQ(crtc[vga::kOverflow], overflow ^ 0x10);
    write(vga::kOffset, 0x33); // registers from 08h on are never protected
    EXPECT_EQ(crtc[vga::kOffset], 0x33);
    // Register 11h lies above the protected range, so its own bit 7 can be cleared while
    // protection is on. Only after that does the same write to the horizontal total take effect.
    write(vga::kVRetraceEnd, static_cast<uint8_t>(crtc[vga::kVRetraceEnd] & 0x7F));
    write(vga::kHTotal, 0x11);
    EXPECT_EQ(crtc[vga::kHTotal], 0x11);
}

// What a mode should give. `width` and `height` count dots in graphics modes but character cells
// in text modes, while the frame size is in dots for both: 80 cells of 9 dots make 720, and 25
// rows of 16 lines make 400.
struct ModeGeometry {
    uint8_t mode;
    bool graphics;
    int width, height, bytes_per_row, scan_lines_per_row;
    double refresh_hz;
    int frame_width, frame_height;
};

// Takes the parameter through `WithParamInterface`, since `VgaTest` already derives from
// `::testing::Test` and `TestWithParam` would bring in a second such base.
class VgaModeTest : public VgaTest, public ::testing::WithParamInterface<ModeGeometry> {};

TEST_P(VgaModeTest, GeometryAndRefreshFollowFromTheRegisters) {
    const ModeGeometry want = GetParam();
    bios::set_video_mode(want.mode);
    const vga::Geometry g = vga::geometry(machine().vga);
    EXPECT_EQ(g.graphics, want.graphics);
    EXPECT_EQ(g.width, want.width);
    EXPECT_EQ(g.height, want.height);
    EXPECT_EQ(g.bytes_per_row, want.bytes_per_row);
    EXPECT_EQ(g.scan_lines_per_row, want.scan_lines_per_row);
    EXPECT_NEAR(g.refresh_hz, want.refresh_hz, 0.01);
    Frame f;
    vga::render(machine().vga, now(), f);
    EXPECT_EQ(f.width, want.frame_width);
    EXPECT_EQ(f.height, want.frame_height);
    EXPECT_NEAR(f.width_fraction, 1.0, 1e-3);
}

// Mode 13h shows each row on two scan lines, yet its picture has 200 rows: the renderer gives one
// per row of memory and does not double them.
INSTANTIATE_TEST_SUITE_P(
    BiosModes, VgaModeTest,
    ::testing::Values(ModeGeometry{0x13, true, 320, 200, 320, 2, 70.086, 320, 200},
                      ModeGeometry{0x03, false, 80, 25, 160, 16, 70.087, 720, 400}),
    [](const auto& p) { return "Mode" + testing_support::Hex(p.param.mode); });

TEST_F(VgaTest, Mode13hShowsVideoMemoryThroughTheDac) {
    bios::set_video_mode(0x13);
    video_window()[199 * 320 + 319] = 4; // default palette entry 4: red (42, 0, 0)
    Frame f;
    vga::render(machine().vga, now(), f);
    // The DAC's six bits are widened to eight by repeating the top two below: 42 becomes 42 * 4 +
    // 2 = 170, or AAh.
    EXPECT_EQ(f.pixels[199 * 320 + 319], 0xAA0000u);
    EXPECT_EQ(f.pixels[0], 0u);
}

TEST_F(VgaTest, TextModeDrawsCharactersWithTheirAttributes) {
    bios::set_video_mode(0x03);
    text_page()[0] = 0xDB; // full block
    text_page()[1] = 0x1E; // yellow on blue
    Frame f;
    vga::render(machine().vga, 1.0, f);
    EXPECT_EQ(f.pixels[0], 0xFFFF55u);        // yellow foreground
    // Only codes C0h to DFh carry their eighth dot on into the ninth; DBh is one of them. For
    // other characters this dot has the background colour.
    EXPECT_EQ(f.pixels[8], 0xFFFF55u);        // ninth dot of a line character
    EXPECT_EQ(f.pixels[16 * 720], 0x000000u); // next row: blank on black
}

TEST_F(VgaTest, RetraceStartsAtTheStatedLineOfEveryFrame) {
    bios::set_video_mode(0x13);
    const vga::State& v = machine().vga;
    const double t0 = now();
    const double r1 = vga::next_retrace_start(v, t0);
    // Asked from exactly `r1`, it must give the following start and not `r1` again, so the
    // difference is one full frame: 800 dot clocks on each of 449 lines at 25.175 MHz, about 14.27
    // ms.
    const double r2 = vga::next_retrace_start(v, r1);
    EXPECT_NEAR(r2 - r1, 800.0 * 449 / 25.175e6, 1e-9);
    // A microsecond to either side keeps rounding at the boundary out of the check.
    EXPECT_TRUE(vga::in_retrace(v, r1 + 1e-6));
    EXPECT_FALSE(vga::in_retrace(v, r1 - 1e-6));
    // Two scan lines of retrace (412 to 414).
    EXPECT_FALSE(vga::in_retrace(v, r1 + 2.01 * 800 / 25.175e6));
}

} // namespace
