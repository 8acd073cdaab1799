#include "pc/bios.h"

#include "pc/font_rom.h"
#include "pc/machine.h"

#include <algorithm>
#include <array>

namespace pc::bios {
namespace {

// The standard register sets of the two modes, as the video BIOS programs them.
struct ModeRegisters {
    uint8_t misc;
    std::array<uint8_t, vga::kSeqCount> seq;
    std::array<uint8_t, vga::kCrtcCount> crtc;
    std::array<uint8_t, vga::kGcCount> gc;
    std::array<uint8_t, vga::kAttrCount> attr;
};

// 80x25 colour text, 9x16 characters, 28.322 MHz dot clock, 400 lines at 70 Hz.
constexpr ModeRegisters kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

// 320x200 in 256 colours, chained, 25.175 MHz dot clock, 400 lines at 70 Hz.
constexpr ModeRegisters kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

void program(const ModeRegisters& r) {
    outp(vga::kSeqIndex, vga::kSeqReset);
    outp(vga::kSeqData, 0x01); // synchronous reset while the clock changes
    outp(vga::kMiscWrite, r.misc);
    for (uint8_t i = 1; i < vga::kSeqCount; ++i) {
        outp(vga::kSeqIndex, i);
        outp(vga::kSeqData, r.seq[i]);
    }
    outp(vga::kSeqIndex, vga::kSeqReset);
    outp(vga::kSeqData, r.seq[0]);
    // Unlock CRTC registers 00h-07h, then load all of them; register 11h locks them again.
    outp(vga::kCrtcIndex, vga::kVRetraceEnd);
    outp(vga::kCrtcData, static_cast<uint8_t>(r.crtc[vga::kVRetraceEnd] & 0x7F));
    for (uint8_t i = 0; i < vga::kCrtcCount; ++i) {
        outp(vga::kCrtcIndex, i);
        outp(vga::kCrtcData,
             i == vga::kVRetraceEnd ? static_cast<uint8_t>(r.crtc[i] & 0x7F) : r.crtc[i]);
    }
    outp(vga::kCrtcIndex, vga::kVRetraceEnd);
    outp(vga::kCrtcData, r.crtc[vga::kVRetraceEnd]);
    for (uint8_t i = 0; i < vga::kGcCount; ++i) {
        outp(vga::kGcIndex, i);
        outp(vga::kGcData, r.gc[i]);
    }
    inp(vga::kInputStatus1); // attribute flip-flop to index
    for (uint8_t i = 0; i < vga::kAttrCount; ++i) {
        outp(vga::kAttrAddress, i);
        outp(vga::kAttrAddress, r.attr[i]);
    }
    outp(vga::kAttrAddress, 0x20); // palette address source: screen on
}

void load_dac(const std::array<uint8_t, 768>& palette) {
    outp(vga::kDacMask, 0xFF);
    outp(vga::kDacWriteIndex, 0);
    for (uint8_t c : palette) outp(vga::kDacData, c);
}

// The 64 colours of the text modes: bits 0-2 blue, green, red at two thirds, bits 3-5 the
// same at one third.
std::array<uint8_t, 768> text_palette() {
    std::array<uint8_t, 768> p{};
    for (int i = 0; i < 64; ++i) {
        const int bits[3] = {2, 1, 0}; // red, green, blue bit positions in the low three
        for (int c = 0; c < 3; ++c) {
            const int hi = (i >> bits[c]) & 1;
            const int lo = (i >> (bits[c] + 3)) & 1;
            p[i * 3 + c] = static_cast<uint8_t>(hi * 42 + lo * 21);
        }
    }
    return p;
}

// The 256-colour default: the 16 CGA colours, 16 greys, then three groups of 72 colours (full,
// medium and low intensity), each three saturation rings of 24 hues, and 8 black entries.
std::array<uint8_t, 768> vga256_palette() {
    std::array<uint8_t, 768> p{};
    static constexpr uint8_t cga[16][3] = {{0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},
                                           {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
                                           {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
                                           {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
    static constexpr uint8_t grey[16] = {0,  5,  8,  11, 14, 17, 20, 24,
                                         28, 32, 36, 40, 45, 50, 56, 63};
    static constexpr uint8_t rings[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16}};
    int n = 0;
    auto put = [&](int r, int g, int b) {
        p[n * 3] = static_cast<uint8_t>(r);
        p[n * 3 + 1] = static_cast<uint8_t>(g);
        p[n * 3 + 2] = static_cast<uint8_t>(b);
        ++n;
    };
    for (auto& c : cga) put(c[0], c[1], c[2]);
    for (uint8_t g : grey) put(g, g, g);
    for (auto& a : rings) {
        const int lo = a[0], hi = a[4];
        // Blue to magenta to red to yellow to green to cyan and back towards blue.
        for (int i = 0; i < 4; ++i) put(a[i], lo, hi);
        for (int i = 4; i > 0; --i) put(hi, lo, a[i]);
        for (int i = 0; i < 4; ++i) put(hi, a[i], lo);
        for (int i = 4; i > 0; --i) put(a[i], hi, lo);
        for (int i = 0; i < 4; ++i) put(lo, hi, a[i]);
        for (int i = 4; i > 0; --i) put(lo, a[i], hi);
    }
    return p;
}

} // namespace

void reset(State& bios) {
    bios = State{};
}

void set_video_mode(uint8_t mode) {
    Machine& m = machine();
    if (mode != 0x13) mode = 0x03;
    m.vga.font = kRomFont8x16; // the character generator is reloaded from ROM
    if (mode == 0x13) {
        program(kMode13);
        std::fill(m.vga.window.begin(), m.vga.window.end(), 0);
        static const auto palette = vga256_palette();
        load_dac(palette);
        m.bios.columns = 40;
        m.bios.rows = 25;
    } else {
        program(kMode03);
        for (size_t i = 0; i < m.vga.text.size(); i += 2) {
            m.vga.text[i] = ' ';
            m.vga.text[i + 1] = 0x07;
        }
        static const auto palette = text_palette();
        load_dac(palette);
        m.bios.columns = 80;
        m.bios.rows = 25;
    }
    m.bios.video_mode = mode;
    set_cursor(0, 0);
}

uint8_t video_mode() {
    return machine().bios.video_mode;
}

void set_cursor(uint8_t row, uint8_t col) {
    Machine& m = machine();
    m.bios.cursor_row = row;
    m.bios.cursor_col = col;
    if (m.bios.video_mode == 0x13) return;
    const int at = row * m.bios.columns + col;
    outp(vga::kCrtcIndex, vga::kCursorLocHigh);
    outp(vga::kCrtcData, static_cast<uint8_t>(at >> 8));
    outp(vga::kCrtcIndex, vga::kCursorLocLow);
    outp(vga::kCrtcData, static_cast<uint8_t>(at & 0xFF));
}

bool key_available(uint16_t& word) {
    key_test_pacing();
    Machine& m = machine();
    if (!keyboard::has_key(m.keyboard)) return false;
    word = keyboard::peek(m.keyboard);
    return true;
}

uint16_t read_key() {
    Machine& m = machine();
    sync();
    while (!keyboard::has_key(m.keyboard)) {
        if (!idle_for_input(now() + 1.0) && !keyboard::has_key(m.keyboard) &&
            m.host->virtual_time()) {
            // Virtual time with no scripted key left: nothing will ever come; give up as the
            // PC's operator would, with a break.
            keyboard::ctrl_break(m.keyboard);
            console::on_break();
        }
    }
    uint16_t w = keyboard::take(m.keyboard);
    // The non-extended read service reports the grey keys as the keys they double: character
    // E0h becomes 0, and the keypad's Enter and slash (scan code E0h) their main-block codes.
    if ((w & 0xFF) == 0xE0 && (w >> 8) != 0) w &= 0xFF00;
    if ((w >> 8) == 0xE0) {
        const uint8_t ch = static_cast<uint8_t>(w & 0xFF);
        const uint8_t scan = ch == '/' ? 0x35 : 0x1C;
        w = static_cast<uint16_t>((scan << 8) | ch);
    }
    return w;
}

} // namespace pc::bios
