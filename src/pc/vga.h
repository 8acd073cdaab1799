// The VGA adapter: the 64 KB graphics window at A000h, the text page at B800h, the DAC, the CRT
// controller, sequencer, graphics and attribute controllers and the miscellaneous output.
// Display geometry and timing are derived from register values alone, never from a mode number.
// Left out: planar (unchained) memory, latches and write modes other than chained writes,
// smooth scrolling and the light pen. Chained 256-colour and colour text modes are drawn.
#pragma once

#include "pc/host.h"

#include <array>
#include <cstdint>

namespace pc::vga {

// I/O ports (colour addressing).
constexpr uint16_t kAttrAddress = 0x3C0;   // attribute controller index / data (flip-flop)
constexpr uint16_t kAttrRead = 0x3C1;      // attribute controller data read
constexpr uint16_t kMiscWrite = 0x3C2;     // miscellaneous output, write
constexpr uint16_t kSeqIndex = 0x3C4;      // sequencer index
constexpr uint16_t kSeqData = 0x3C5;       // sequencer data
constexpr uint16_t kDacMask = 0x3C6;       // DAC pixel mask
constexpr uint16_t kDacReadIndex = 0x3C7;  // write: DAC read index; read: DAC state
constexpr uint16_t kDacWriteIndex = 0x3C8; // DAC write index
constexpr uint16_t kDacData = 0x3C9;       // DAC data, three components per entry
constexpr uint16_t kMiscRead = 0x3CC;      // miscellaneous output, read
constexpr uint16_t kGcIndex = 0x3CE;       // graphics controller index
constexpr uint16_t kGcData = 0x3CF;        // graphics controller data
constexpr uint16_t kCrtcIndex = 0x3D4;     // CRT controller index
constexpr uint16_t kCrtcData = 0x3D5;      // CRT controller data
constexpr uint16_t kInputStatus1 = 0x3DA;  // input status 1 (read)

// Input status 1 bits.
constexpr uint8_t kStatusDisplayOff = 0x01; // horizontal or vertical blanking
constexpr uint8_t kStatusVRetrace = 0x08;   // vertical retrace in progress

// CRT controller registers.
enum Crtc : uint8_t {
    kHTotal = 0x00,
    kHDisplayEnd = 0x01,
    kHBlankStart = 0x02,
    kHBlankEnd = 0x03,
    kHRetraceStart = 0x04,
    kHRetraceEnd = 0x05,
    kVTotal = 0x06,
    kOverflow = 0x07,
    kPresetRowScan = 0x08,
    kMaxScanLine = 0x09,
    kCursorStart = 0x0A,
    kCursorEnd = 0x0B,
    kStartAddrHigh = 0x0C,
    kStartAddrLow = 0x0D,
    kCursorLocHigh = 0x0E,
    kCursorLocLow = 0x0F,
    kVRetraceStart = 0x10,
    kVRetraceEnd = 0x11,
    kVDisplayEnd = 0x12,
    kOffset = 0x13,
    kUnderline = 0x14,
    kVBlankStart = 0x15,
    kVBlankEnd = 0x16,
    kModeControl = 0x17,
    kLineCompare = 0x18,
    kCrtcCount = 0x19,
};

// Sequencer registers.
enum Seq : uint8_t {
    kSeqReset = 0x00,
    kSeqClocking = 0x01, // bit 0: 8-dot characters; bit 3: dot clock / 2; bit 5: screen off
    kSeqMapMask = 0x02,
    kSeqCharMap = 0x03,
    kSeqMemoryMode = 0x04, // bit 3: chain-4
    kSeqCount = 0x05,
};

// Graphics controller registers.
enum Gc : uint8_t {
    kGcSetReset = 0x00,
    kGcEnableSetReset = 0x01,
    kGcColorCompare = 0x02,
    kGcDataRotate = 0x03,
    kGcReadMap = 0x04,
    kGcMode = 0x05, // bit 6: 256-colour shift mode
    kGcMisc = 0x06, // bit 0: graphics; bits 3-2: memory window
    kGcColorDontCare = 0x07,
    kGcBitMask = 0x08,
    kGcCount = 0x09,
};

// Attribute controller registers.
enum Attr : uint8_t {
    kAttrPalette0 = 0x00,    // 0x00..0x0F: the 16 palette registers
    kAttrModeControl = 0x10, // bit 0: graphics; bit 3: blink; bit 6: 8-bit colour
    kAttrOverscan = 0x11,
    kAttrPlaneEnable = 0x12,
    kAttrHPanning = 0x13,
    kAttrColorSelect = 0x14,
    kAttrCount = 0x15,
};

constexpr int kWindowSize = 65536;
constexpr int kTextPageSize = 32768;

struct State {
    std::array<uint8_t, kWindowSize> window{}; // graphics memory at A000h, one byte a pixel
    std::array<uint8_t, kTextPageSize> text{}; // text page at B800h: character, attribute pairs
    std::array<uint8_t, 256 * 16> font{};      // character generator: 16 rows a glyph, CP437

    uint8_t misc = 0;                       // miscellaneous output register
    uint8_t seq_index = 0;                  // selected sequencer register
    std::array<uint8_t, kSeqCount> seq{};   // sequencer registers
    uint8_t gc_index = 0;                   // selected graphics controller register
    std::array<uint8_t, kGcCount> gc{};     // graphics controller registers
    uint8_t crtc_index = 0;                 // selected CRT controller register
    std::array<uint8_t, kCrtcCount> crtc{}; // CRT controller registers
    bool attr_data_next = false;            // attribute flip-flop: next 3C0h write is data
    uint8_t attr_index = 0;                 // selected attribute register (bit 5: video on)
    std::array<uint8_t, kAttrCount> attr{}; // attribute controller registers

    std::array<uint8_t, 768> dac{};     // 256 entries of red, green, blue, 6 bits each
    uint8_t dac_mask = 0xFF;            // pixel mask
    uint8_t dac_write_index = 0;        // entry the next data write goes to
    uint8_t dac_read_index = 0;         // entry the next data read comes from
    uint8_t dac_write_step = 0;         // component 0..2 of the entry being written
    uint8_t dac_read_step = 0;          // component 0..2 of the entry being read
    std::array<uint8_t, 3> dac_latch{}; // components collected before an entry is written
    uint8_t dac_state = 0;              // 0: last index written was the write index, 3: read index

    double timing_epoch = 0.0; // machine time at which the present display timing began
};

// The display as the registers define it.
struct Geometry {
    bool graphics = false; // graphics (attribute mode bit 0) or text
    bool color256 = false; // 256-colour shift mode: two dots a pixel
    int dots_per_char = 8; // 8 or 9
    int width = 0;         // pixels (graphics) or character columns (text)
    int height = 0;        // pixel rows (graphics) or character rows (text)
    int bytes_per_row = 0; // CPU bytes from one pixel row or character row to the next
    int scan_lines_per_row = 1;
    int displayed_dots = 0;  // dots across the displayed area
    int displayed_lines = 0; // scan lines down the displayed area
    int h_total_dots = 0;    // dots a line, blanking included
    int v_total_lines = 0;   // scan lines a frame, blanking included
    int v_retrace_start = 0; // first scan line of the vertical retrace
    int v_retrace_end = 0;   // first scan line after it
    int line_compare = 0;    // split-screen line
    double dot_clock = 0.0;  // Hz
    double refresh_hz = 0.0; // frames a second
};

void reset(State& vga);
uint8_t port_in(State& vga, uint16_t port, double now);
void port_out(State& vga, uint16_t port, uint8_t value, double now);

Geometry geometry(const State& vga);
// The start of the first vertical retrace strictly after `now`.
double next_retrace_start(const State& vga, double now);
bool in_retrace(const State& vga, double now);
// The picture as the monitor shows it at `now`.
void render(const State& vga, double now, Frame& out);

} // namespace pc::vga
