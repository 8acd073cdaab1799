// The VGA's picture against a plain model of the adapter that works out every dot on its own
// from the registers, the DAC and memory: the renderer's row and glyph-row shortcuts must give
// the very same bytes for every mode and register feature the show uses.
#include "host/headless.h"
#include "pc/bios.h"
#include "pc/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <string>

namespace {

using namespace pc;

uint32_t Rgb(const vga::State& v, int entry) {
    const uint8_t* e = &v.dac[(entry & v.dac_mask) * 3];
    uint32_t rgb = 0;
    for (int i = 0; i < 3; ++i) rgb = (rgb << 8) | static_cast<uint32_t>((e[i] << 2) | (e[i] >> 4));
    return rgb;
}

// The DAC entry of a 4-bit colour through the attribute controller's palette.
int PaletteEntry(const vga::State& v, int color) {
    const int pal = v.attr[color & 0x0F];
    const int select = v.attr[vga::kAttrColorSelect];
    if (v.attr[vga::kAttrModeControl] & 0x80) return ((select & 0x0F) << 4) | (pal & 0x0F);
    return ((select & 0x0C) << 4) | (pal & 0x3F);
}

uint32_t GraphicsDot(const vga::State& v, const vga::Geometry& g, int x, int y) {
    const int start = (v.crtc[vga::kStartAddrHigh] << 8) | v.crtc[vga::kStartAddrLow];
    const int split_row = g.line_compare / g.scan_lines_per_row;
    const int base =
        y < split_row ? start + y * g.bytes_per_row : (y - split_row) * g.bytes_per_row;
    const uint8_t value = v.window[(base + x) & 0xFFFF];
    return Rgb(v, g.color256 ? value : PaletteEntry(v, value));
}

uint32_t TextDot(const vga::State& v, const vga::Geometry& g, double now, int x, int y) {
    const int column = x / g.dots_per_char;
    const int dot = x % g.dots_per_char;
    const int line = y % g.scan_lines_per_row;
    const int cell = ((v.crtc[vga::kStartAddrHigh] << 8) | v.crtc[vga::kStartAddrLow]) +
                     y / g.scan_lines_per_row * (g.bytes_per_row / 2) + column;
    const uint8_t code = v.text[(cell * 2) & 0x7FFF];
    const uint8_t attr = v.text[((cell * 2) & 0x7FFF) + 1];
    const long frame = static_cast<long>(now * 70.0);
    int fg = attr & 0x0F;
    int bg = attr >> 4;
    if (v.attr[vga::kAttrModeControl] & 0x08) {
        bg &= 7;
        if ((attr & 0x80) && (frame / 16) % 2 != 0) fg = bg;
    }
    const bool cursor = (v.crtc[vga::kCursorStart] & 0x20) == 0 && (frame / 8) % 2 == 0 &&
                        cell == ((v.crtc[vga::kCursorLocHigh] << 8) | v.crtc[vga::kCursorLocLow]) &&
                        line >= (v.crtc[vga::kCursorStart] & 0x1F) &&
                        line <= (v.crtc[vga::kCursorEnd] & 0x1F);
    const int bits = line < 16 ? v.font[code * 16 + line] : 0;
    bool on = false;
    if (cursor) {
        on = true;
    } else if (dot < 8) {
        on = ((bits >> (7 - dot)) & 1) != 0;
    } else {
        on = (v.attr[vga::kAttrModeControl] & 0x04) && code >= 0xC0 && code <= 0xDF && (bits & 1);
    }
    return Rgb(v, PaletteEntry(v, on ? fg : bg));
}

// The picture worked out dot by dot.
Frame Reference(const vga::State& v, double now) {
    const vga::Geometry g = vga::geometry(v);
    Frame f;
    f.width = g.graphics ? g.width : g.width * g.dots_per_char;
    f.height = g.graphics ? g.height : g.height * g.scan_lines_per_row;
    const bool off = (v.seq[vga::kSeqClocking] & 0x20) || !(v.attr_index & 0x20);
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            f.pixels.push_back(off          ? 0
                               : g.graphics ? GraphicsDot(v, g, x, y)
                                            : TextDot(v, g, now, x, y));
        }
    }
    return f;
}

struct RenderCase {
    std::string name;
    uint8_t mode;
    double now;
    std::function<void(vga::State&)> set;
};
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.name;
}

class VgaRenderTest : public ::testing::TestWithParam<RenderCase> {
  protected:
    void SetUp() override { boot(host, {}); }
    host::HeadlessHost host;
};

TEST_P(VgaRenderTest, PictureMatchesTheDotByDotModel) {
    const RenderCase& c = GetParam();
    bios::set_video_mode(c.mode);
    vga::State v = machine().vga;
    // Every byte of memory and the DAC, so that each value and glyph row is seen.
    std::mt19937 random(7);
    for (uint8_t& b : v.window) b = static_cast<uint8_t>(random());
    for (uint8_t& b : v.text) b = static_cast<uint8_t>(random());
    for (uint8_t& b : v.dac) b = static_cast<uint8_t>(random() & 0x3F);
    c.set(v);
    const Frame want = Reference(v, c.now);
    ASSERT_GT(want.pixels.size(), 0u);
    Frame got;
    got.pixels.assign(7, 0x123456); // what an earlier picture left
    vga::render(v, c.now, got);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    for (size_t i = 0; i < want.pixels.size(); ++i) {
        ASSERT_EQ(got.pixels[i], want.pixels[i])
            << "at x " << i % want.width << ", y " << i / want.width;
    }
}

void Crtc(vga::State& v, uint8_t index, uint8_t value) {
    v.crtc[index] = value;
}
void Start(vga::State& v, int address) {
    Crtc(v, vga::kStartAddrHigh, static_cast<uint8_t>(address >> 8));
    Crtc(v, vga::kStartAddrLow, static_cast<uint8_t>(address));
}
// The split line, bit 8 in the overflow register and bit 9 in the maximum scan line.
void LineCompare(vga::State& v, int line) {
    Crtc(v, vga::kLineCompare, static_cast<uint8_t>(line));
    v.crtc[vga::kOverflow] =
        static_cast<uint8_t>((v.crtc[vga::kOverflow] & ~0x10) | ((line >> 4) & 0x10));
    v.crtc[vga::kMaxScanLine] =
        static_cast<uint8_t>((v.crtc[vga::kMaxScanLine] & ~0x40) | ((line >> 3) & 0x40));
}
void Cursor(vga::State& v, int cell, int first, int last) {
    Crtc(v, vga::kCursorLocHigh, static_cast<uint8_t>(cell >> 8));
    Crtc(v, vga::kCursorLocLow, static_cast<uint8_t>(cell));
    Crtc(v, vga::kCursorStart, static_cast<uint8_t>(first));
    Crtc(v, vga::kCursorEnd, static_cast<uint8_t>(last));
}
void RandomFont(vga::State& v) {
    std::mt19937 random(11);
    for (uint8_t& b : v.font) b = static_cast<uint8_t>(random());
}

// Times in the blink cycle: the cursor shows in frames 0-7 of every 16, blinking text in
// frames 0-15 of every 32.
constexpr double kBothShown = 0.01;    // frame 0
constexpr double kCursorHidden = 0.13; // frame 9
constexpr double kBlinkHidden = 0.25;  // frame 17: the cursor shows, blinking text does not

INSTANTIATE_TEST_SUITE_P(
    Modes, VgaRenderTest,
    ::testing::Values(
        RenderCase{"Mode13h", 0x13, 0.0, [](vga::State&) {}},
        RenderCase{"Mode13hDacMask", 0x13, 0.0, [](vga::State& v) { v.dac_mask = 0x5A; }},
        // Rows that run past the end of the 64 KB window go on at its start.
        RenderCase{"Mode13hStartWrapsRoundTheWindow", 0x13, 0.0,
                   [](vga::State& v) { Start(v, 0xFF9B); }},
        RenderCase{"Mode13hSplitScreen", 0x13, 0.0,
                   [](vga::State& v) {
                       Start(v, 0x4321);
                       LineCompare(v, 201);
                   }},
        RenderCase{"Mode13hSplitAtLineNine", 0x13, 0.0,
                   [](vga::State& v) {
                       Start(v, 0x0640);
                       LineCompare(v, 9);
                   }},
        RenderCase{"Mode13hWiderOffset", 0x13, 0.0,
                   [](vga::State& v) { Crtc(v, vga::kOffset, 0x53); }},
        // Four scan lines a row by the maximum scan line, then doubled by its bit 7.
        RenderCase{"Mode13hFourLinesARow", 0x13, 0.0,
                   [](vga::State& v) { Crtc(v, vga::kMaxScanLine, 0x43); }},
        RenderCase{"Mode13hScanDoubled", 0x13, 0.0,
                   [](vga::State& v) { Crtc(v, vga::kMaxScanLine, 0xC1); }},
        // The 256x256 mode's display: 64 character clocks, 512 lines of two a row, 256 bytes.
        RenderCase{"Mode256x256", 0x13, 0.0,
                   [](vga::State& v) {
                       Crtc(v, vga::kHTotal, 0x5F);
                       Crtc(v, vga::kHDisplayEnd, 0x3F);
                       Crtc(v, vga::kOverflow, 0xB2);
                       Crtc(v, vga::kMaxScanLine, 0x61);
                       Crtc(v, vga::kVDisplayEnd, 0xFF);
                       Crtc(v, vga::kOffset, 0x20);
                       Start(v, 0x0123);
                   }},
        // Graphics in 16 colours: each value through the attribute palette and colour select.
        RenderCase{"SixteenColours", 0x13, 0.0,
                   [](vga::State& v) {
                       v.attr[vga::kAttrModeControl] = 0x01;
                       v.gc[vga::kGcMode] = 0x00;
                       for (int i = 0; i < 16; ++i) v.attr[i] = static_cast<uint8_t>(i * 7 + 3);
                       v.attr[vga::kAttrColorSelect] = 0x0D;
                   }},
        RenderCase{"SixteenColoursSelectBits", 0x13, 0.0,
                   [](vga::State& v) {
                       v.attr[vga::kAttrModeControl] = 0x81;
                       v.gc[vga::kGcMode] = 0x00;
                       v.attr[vga::kAttrColorSelect] = 0x06;
                   }},
        RenderCase{"ScreenOff", 0x13, 0.0,
                   [](vga::State& v) { v.seq[vga::kSeqClocking] |= 0x20; }},
        RenderCase{"Text", 0x03, kBothShown, [](vga::State& v) { Cursor(v, 85, 13, 14); }},
        RenderCase{"TextCursorHidden", 0x03, kCursorHidden,
                   [](vga::State& v) { Cursor(v, 85, 13, 14); }},
        RenderCase{"TextBlinkHidden", 0x03, kBlinkHidden,
                   [](vga::State& v) { Cursor(v, 1999, 0, 15); }},
        RenderCase{"TextCursorOff", 0x03, kBothShown,
                   [](vga::State& v) { Cursor(v, 3, 0x20 | 2, 9); }},
        // Bright backgrounds instead of blinking, and no line-drawing ninth dot.
        RenderCase{"TextNoBlinkNoLineGraphics", 0x03, kBlinkHidden,
                   [](vga::State& v) {
                       v.attr[vga::kAttrModeControl] = 0x00;
                       Cursor(v, 0, 4, 2);
                   }},
        RenderCase{"TextEveryGlyphRow", 0x03, kBothShown,
                   [](vga::State& v) {
                       RandomFont(v);
                       Cursor(v, 1000, 3, 31);
                   }},
        RenderCase{"TextEightDotsAndPalette", 0x03, kBothShown,
                   [](vga::State& v) {
                       RandomFont(v);
                       v.seq[vga::kSeqClocking] |= 0x01;
                       for (int i = 0; i < 16; ++i) v.attr[i] = static_cast<uint8_t>(63 - i * 3);
                       v.attr[vga::kAttrModeControl] = 0x8C;
                       v.attr[vga::kAttrColorSelect] = 0x0B;
                   }},
        // Rows of 32 scan lines (the glyph's 16 and 16 blank), a start address and an offset
        // that run the page past its 32 KB end, and the cursor in the wrapped part.
        RenderCase{"TextTallRowsWrapRoundThePage", 0x03, kBothShown,
                   [](vga::State& v) {
                       RandomFont(v);
                       Crtc(v, vga::kMaxScanLine, 0x1F);
                       Crtc(v, vga::kVDisplayEnd, 0x7F);
                       Crtc(v, vga::kOffset, 0x2B);
                       Start(v, 0x3F00);
                       Cursor(v, 0x3F00 + 5 * 86 + 7, 20, 30);
                   }},
        RenderCase{"TextScreenOff", 0x03, kBothShown,
                   [](vga::State& v) { v.attr_index = 0; }}),
    [](const auto& p) { return p.param.name; });

} // namespace
