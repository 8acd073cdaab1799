#include "pc/vga.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace pc::vga {
namespace {

constexpr double kClock25 = 25'175'000.0;
constexpr double kClock28 = 28'322'000.0;
// The active line time of a standard 640-dot line at 25.175 MHz: the monitor's full width.
constexpr double kStandardActive = 640.0 / kClock25;

bool timing_register(uint8_t index) {
    return index <= kOverflow || index == kMaxScanLine ||
           (index >= kVRetraceStart && index <= kVDisplayEnd) || index == kVBlankStart ||
           index == kVBlankEnd;
}

void crtc_write(State& vga, uint8_t value, double now) {
    const uint8_t index = vga.crtc_index;
    if (index >= kCrtcCount) return;
    const bool locked = (vga.crtc[kVRetraceEnd] & 0x80) != 0;
    if (locked && index <= kOverflow) {
        // Write protection covers registers 00h-07h, except the line compare bit 8 in 07h.
        if (index != kOverflow) return;
        vga.crtc[kOverflow] = static_cast<uint8_t>((vga.crtc[kOverflow] & ~0x10) | (value & 0x10));
        return;
    }
    if (vga.crtc[index] == value) return;
    vga.crtc[index] = value;
    if (timing_register(index)) vga.timing_epoch = now;
}

void dac_data_write(State& vga, uint8_t value) {
    vga.dac_latch[vga.dac_write_step] = value & 0x3F;
    if (++vga.dac_write_step < 3) return;
    std::copy(vga.dac_latch.begin(), vga.dac_latch.end(),
              vga.dac.begin() + vga.dac_write_index * 3);
    vga.dac_write_step = 0;
    ++vga.dac_write_index;
}

uint8_t dac_data_read(State& vga) {
    const uint8_t v = vga.dac[vga.dac_read_index * 3 + vga.dac_read_step];
    if (++vga.dac_read_step == 3) {
        vga.dac_read_step = 0;
        ++vga.dac_read_index;
    }
    return v;
}

struct Timing {
    double frame; // seconds a frame
    double line;  // seconds a scan line
    Geometry g;
};

Timing timing(const State& vga) {
    Timing t{};
    t.g = geometry(vga);
    t.line = t.g.h_total_dots / t.g.dot_clock;
    t.frame = t.line * t.g.v_total_lines;
    return t;
}

// Position within the frame at `now`, as a scan line (with fraction).
double frame_phase(const Timing& t, const State& vga, double now) {
    const double since = std::max(0.0, now - vga.timing_epoch);
    const double in_frame = since - std::floor(since / t.frame) * t.frame;
    return in_frame / t.line;
}

} // namespace

void reset(State& vga) {
    auto font = vga.font; // the character generator keeps its glyphs across a reset
    vga = State{};
    vga.font = font;
}

Geometry geometry(const State& vga) {
    Geometry g;
    const auto& c = vga.crtc;
    g.graphics = (vga.attr[kAttrModeControl] & 0x01) != 0;
    g.color256 = (vga.attr[kAttrModeControl] & 0x40) != 0 || (vga.gc[kGcMode] & 0x40) != 0;
    g.dots_per_char = (vga.seq[kSeqClocking] & 0x01) ? 8 : 9;
    const int clock_select = (vga.misc >> 2) & 3;
    g.dot_clock = clock_select == 1 ? kClock28 : kClock25;
    if (vga.seq[kSeqClocking] & 0x08) g.dot_clock /= 2;

    const int h_total_chars = c[kHTotal] + 5;
    const int h_display_chars = c[kHDisplayEnd] + 1;
    g.h_total_dots = h_total_chars * g.dots_per_char;
    g.displayed_dots = h_display_chars * g.dots_per_char;

    const int ov = c[kOverflow];
    const int msl = c[kMaxScanLine];
    g.v_total_lines = (c[kVTotal] | ((ov & 0x01) << 8) | ((ov & 0x20) << 4)) + 2;
    g.displayed_lines = (c[kVDisplayEnd] | ((ov & 0x02) << 7) | ((ov & 0x40) << 3)) + 1;
    g.v_retrace_start = c[kVRetraceStart] | ((ov & 0x04) << 6) | ((ov & 0x80) << 2);
    // The retrace ends at the first line after its start whose low four bits match.
    const int end_low = c[kVRetraceEnd] & 0x0F;
    int end = (g.v_retrace_start & ~0x0F) | end_low;
    if (end <= g.v_retrace_start) end += 16;
    g.v_retrace_end = end;
    g.line_compare = c[kLineCompare] | ((ov & 0x10) << 4) | ((msl & 0x40) << 3);

    g.scan_lines_per_row = (msl & 0x1F) + 1;
    if (msl & 0x80) g.scan_lines_per_row *= 2; // scan doubling

    // Bytes from one row to the next: the offset register counts words; doubleword addressing
    // (underline bit 6) counts doublewords, byte mode (mode control bit 6) single bytes.
    int unit = 2;
    if (c[kUnderline] & 0x40) {
        unit = 4;
    } else if (c[kModeControl] & 0x40) {
        unit = 1;
    }
    const bool chain4 = (vga.seq[kSeqMemoryMode] & 0x08) != 0;
    g.bytes_per_row = c[kOffset] * unit * (g.graphics && chain4 ? 2 : 1);
    if (!g.graphics) g.bytes_per_row = c[kOffset] * 2 * 2; // character and attribute bytes

    if (g.graphics) {
        g.width = g.color256 ? g.displayed_dots / 2 : g.displayed_dots;
        g.height = g.displayed_lines / g.scan_lines_per_row;
    } else {
        g.width = h_display_chars;
        g.height = g.displayed_lines / g.scan_lines_per_row;
    }
    g.refresh_hz = g.dot_clock / (static_cast<double>(g.h_total_dots) * g.v_total_lines);
    return g;
}

double next_retrace_start(const State& vga, double now) {
    const Timing t = timing(vga);
    const double first = vga.timing_epoch + t.g.v_retrace_start * t.line;
    if (now < first) return first;
    // Retrace starts fall at first + k * frame; the tolerance absorbs the rounding of times
    // that were themselves computed as retrace starts.
    constexpr double kTolerance = 1e-12;
    const double k = std::floor((now - first) / t.frame + kTolerance) + 1.0;
    double next = first + k * t.frame;
    if (next <= now + kTolerance) next += t.frame;
    if (next - t.frame > now + kTolerance) next -= t.frame;
    return next;
}

bool in_retrace(const State& vga, double now) {
    const Timing t = timing(vga);
    if (now < vga.timing_epoch) return false;
    const double line = frame_phase(t, vga, now);
    return line >= t.g.v_retrace_start && line < t.g.v_retrace_end;
}

uint8_t port_in(State& vga, uint16_t port, double now) {
    switch (port) {
    case kAttrRead:
        return vga.attr_index < kAttrCount ? vga.attr[vga.attr_index & 0x1F] : 0;
    case kAttrAddress:
        return vga.attr_index;
    case kMiscRead:
        return vga.misc;
    case kSeqIndex:
        return vga.seq_index;
    case kSeqData:
        return vga.seq_index < kSeqCount ? vga.seq[vga.seq_index] : 0xFF;
    case kDacMask:
        return vga.dac_mask;
    case kDacReadIndex:
        return vga.dac_state;
    case kDacWriteIndex:
        return vga.dac_write_index;
    case kDacData:
        return dac_data_read(vga);
    case kGcIndex:
        return vga.gc_index;
    case kGcData:
        return vga.gc_index < kGcCount ? vga.gc[vga.gc_index] : 0xFF;
    case kCrtcIndex:
        return vga.crtc_index;
    case kCrtcData:
        return vga.crtc_index < kCrtcCount ? vga.crtc[vga.crtc_index] : 0xFF;
    case kInputStatus1: {
        vga.attr_data_next = false; // reading input status resets the attribute flip-flop
        const Timing t = timing(vga);
        const double line = frame_phase(t, vga, now);
        uint8_t status = 0;
        const bool vretrace = line >= t.g.v_retrace_start && line < t.g.v_retrace_end;
        const double in_line = (line - std::floor(line)) * t.g.h_total_dots;
        const bool hblank = in_line >= t.g.displayed_dots;
        if (vretrace) status |= kStatusVRetrace;
        if (vretrace || hblank || line >= t.g.displayed_lines) status |= kStatusDisplayOff;
        return status;
    }
    default:
        return 0xFF;
    }
}

void port_out(State& vga, uint16_t port, uint8_t value, double now) {
    switch (port) {
    case kAttrAddress:
        if (!vga.attr_data_next) {
            vga.attr_index = value & 0x3F;
        } else if ((vga.attr_index & 0x1F) < kAttrCount) {
            vga.attr[vga.attr_index & 0x1F] = value;
        }
        vga.attr_data_next = !vga.attr_data_next;
        break;
    case kMiscWrite:
        if (vga.misc != value) vga.timing_epoch = now;
        vga.misc = value;
        break;
    case kSeqIndex:
        vga.seq_index = value;
        break;
    case kSeqData:
        if (vga.seq_index < kSeqCount) {
            if (vga.seq_index == kSeqClocking && ((vga.seq[kSeqClocking] ^ value) & 0x09))
                vga.timing_epoch = now;
            vga.seq[vga.seq_index] = value;
        }
        break;
    case kDacMask:
        vga.dac_mask = value;
        break;
    case kDacReadIndex:
        vga.dac_read_index = value;
        vga.dac_read_step = 0;
        vga.dac_state = 3;
        break;
    case kDacWriteIndex:
        vga.dac_write_index = value;
        vga.dac_write_step = 0;
        vga.dac_state = 0;
        break;
    case kDacData:
        dac_data_write(vga, value);
        break;
    case kGcIndex:
        vga.gc_index = value;
        break;
    case kGcData:
        if (vga.gc_index < kGcCount) vga.gc[vga.gc_index] = value;
        break;
    case kCrtcIndex:
        vga.crtc_index = value;
        break;
    case kCrtcData:
        crtc_write(vga, value, now);
        break;
    default:
        break;
    }
}

namespace {

// 6-bit DAC components widened so that 63 becomes 255.
uint32_t widen(uint8_t c) {
    return static_cast<uint32_t>((c << 2) | (c >> 4));
}

uint32_t dac_rgb(const State& vga, uint8_t index) {
    const uint8_t* e = &vga.dac[(index & vga.dac_mask) * 3];
    return (widen(e[0]) << 16) | (widen(e[1]) << 8) | widen(e[2]);
}

// The DAC entry the attribute controller selects for a 4-bit text colour.
uint8_t text_color(const State& vga, int color) {
    const uint8_t pal = vga.attr[color & 0x0F];
    const uint8_t select = vga.attr[kAttrColorSelect];
    if (vga.attr[kAttrModeControl] & 0x80)
        return static_cast<uint8_t>(((select & 0x0F) << 4) | (pal & 0x0F));
    return static_cast<uint8_t>(((select & 0x0C) << 4) | (pal & 0x3F));
}

static_assert(std::endian::native == std::endian::little,
              "four pixel values are read as one little-endian word");

// Four output pixels as one vector: SSE2 on x86-64, 128-bit SIMD in the web edition, NEON on
// arm64.
typedef uint32_t Pixels __attribute__((vector_size(16)));

// Eight pixel values from two word reads, through eight table reads, out as two vector writes:
// a byte read or a word write per pixel costs as much as the table read itself (in the web
// edition each is a checked access), and a gather is slower than the table reads.
void expand_row(const uint8_t* src, uint32_t* dst, int count, const uint32_t* colour) {
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        uint32_t w = 0;
        uint32_t v = 0;
        std::memcpy(&w, src + x, sizeof w);
        std::memcpy(&v, src + x + 4, sizeof v);
        const Pixels low = {colour[w & 0xFF], colour[(w >> 8) & 0xFF], colour[(w >> 16) & 0xFF],
                            colour[w >> 24]};
        const Pixels high = {colour[v & 0xFF], colour[(v >> 8) & 0xFF], colour[(v >> 16) & 0xFF],
                             colour[v >> 24]};
        std::memcpy(dst + x, &low, sizeof low);
        std::memcpy(dst + x + 4, &high, sizeof high);
    }
    for (; x < count; ++x) dst[x] = colour[src[x]];
}

void render_graphics(const State& vga, const Geometry& g, Frame& out) {
    const int start = (vga.crtc[kStartAddrHigh] << 8) | vga.crtc[kStartAddrLow];
    // Both chained modes drawn here count the start address in CPU bytes.
    const int split_row = g.line_compare / g.scan_lines_per_row;
    // The colour of each pixel value, looked up once a picture rather than once a pixel.
    std::array<uint32_t, 256> colour{};
    for (int i = 0; i < 256; ++i) {
        const auto value = static_cast<uint8_t>(i);
        colour[i] = dac_rgb(vga, g.color256 ? value : text_color(vga, value & 0x0F));
    }
    for (int y = 0; y < out.height; ++y) {
        const int base =
            y < split_row ? start + y * g.bytes_per_row : (y - split_row) * g.bytes_per_row;
        uint32_t* row = &out.pixels[static_cast<size_t>(y) * out.width];
        const auto first = static_cast<uint16_t>(base);
        // A row that runs past the window's end goes on at its start.
        const int straight = std::min(out.width, kWindowSize - first);
        expand_row(&vga.window[first], row, straight, colour.data());
        for (int x = straight; x < out.width; x += kWindowSize) {
            expand_row(vga.window.data(), row + x, std::min(out.width - x, kWindowSize),
                       colour.data());
        }
    }
}

// Four dots of a glyph row: the same vectors as the graphics rows'.
using Dots = Pixels;

// For each glyph row byte, which of its eight dots are lit (all ones) and which are not (all
// zeros), so that four dots are bg ^ ((fg ^ bg) & mask) without a branch.
struct DotMask {
    Dots left;
    Dots right;
};
const std::array<DotMask, 256> kDotMasks = [] {
    std::array<DotMask, 256> masks{};
    for (int bits = 0; bits < 256; ++bits) {
        for (int d = 0; d < 4; ++d) {
            masks[bits].left[d] = ((bits >> (7 - d)) & 1) ? 0xFFFFFFFFu : 0u;
            masks[bits].right[d] = ((bits >> (3 - d)) & 1) ? 0xFFFFFFFFu : 0u;
        }
    }
    return masks;
}();

// What a character cell shows on every scan line of its row.
struct Cell {
    Dots bg;              // background colour, four times
    Dots diff;            // foreground ^ background, four times
    const uint8_t* glyph; // its 16 font rows
    bool cursor;          // the cursor is in this cell and shown
    bool ninth_repeats;   // a line-drawing character whose ninth dot repeats the eighth
};

void render_text(const State& vga, const Geometry& g, double now, Frame& out) {
    const int cols = g.width;
    const int rows = g.height;
    const int cw = g.dots_per_char;
    const int ch = g.scan_lines_per_row;
    const int start = (vga.crtc[kStartAddrHigh] << 8) | vga.crtc[kStartAddrLow];
    const int cursor = (vga.crtc[kCursorLocHigh] << 8) | vga.crtc[kCursorLocLow];
    const int cursor_start = vga.crtc[kCursorStart] & 0x1F;
    const int cursor_end = vga.crtc[kCursorEnd] & 0x1F;
    const bool cursor_off = (vga.crtc[kCursorStart] & 0x20) != 0;
    const bool blink_mode = (vga.attr[kAttrModeControl] & 0x08) != 0;
    // The cursor blinks every 16 frames and blinking text every 32, as on the adapter.
    const auto frame_no = static_cast<long>(now * 70.0);
    const bool cursor_phase = (frame_no / 8) % 2 == 0;
    const bool blink_phase = (frame_no / 16) % 2 == 0;
    const bool line_graphics = (vga.attr[kAttrModeControl] & 0x04) != 0;
    // The 16 text colours, looked up once a picture.
    std::array<uint32_t, 16> colour{};
    for (int i = 0; i < 16; ++i) colour[i] = dac_rgb(vga, text_color(vga, i));
    // The display is exactly `cols` cells of `cw` dots across and `rows` rows of `ch` lines,
    // drawn a scan line at a time so that the writes run straight through the picture.
    std::vector<Cell> cells(static_cast<size_t>(cols));
    uint32_t* px = out.pixels.data();
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const int cell = start + r * (g.bytes_per_row / 2) + c;
            const int addr = (cell * 2) & (kTextPageSize - 1);
            const uint8_t code = vga.text[addr];
            const uint8_t attr = vga.text[addr + 1];
            int fg = attr & 0x0F;
            int bg = attr >> 4;
            if (blink_mode) {
                bg &= 7;
                if ((attr & 0x80) && !blink_phase) fg = bg;
            }
            cells[c] = Cell{Dots{} + colour[bg], Dots{} + (colour[fg] ^ colour[bg]),
                            &vga.font[code * 16], !cursor_off && cursor_phase && cell == cursor,
                            line_graphics && code >= 0xC0 && code <= 0xDF};
        }
        for (int line = 0; line < ch; ++line) {
            const bool cursor_line = line >= cursor_start && line <= cursor_end;
            // Glyphs have 16 rows; taller character rows are blank below them.
            const int glyph_row = std::min(line, 15);
            const uint8_t glyph_mask = line < 16 ? 0xFF : 0;
            for (const Cell& cell : cells) {
                const bool full = cursor_line && cell.cursor;
                const uint8_t bits = full ? 0xFF : cell.glyph[glyph_row] & glyph_mask;
                const DotMask& mask = kDotMasks[bits];
                const Dots left = cell.bg ^ (cell.diff & mask.left);
                const Dots right = cell.bg ^ (cell.diff & mask.right);
                std::memcpy(px, &left, sizeof left);
                std::memcpy(px + 4, &right, sizeof right);
                if (cw == 9) {
                    const bool on = full || (cell.ninth_repeats && (bits & 1));
                    px[8] = on ? cell.bg[0] ^ cell.diff[0] : cell.bg[0];
                }
                px += cw;
            }
        }
    }
}

} // namespace

void render(const State& vga, double now, Frame& out) {
    const Geometry g = geometry(vga);
    const bool screen_off = (vga.seq[kSeqClocking] & 0x20) != 0 || (vga.attr_index & 0x20) == 0;
    if (g.graphics) {
        out.width = std::max(1, g.width);
        out.height = std::max(1, g.height);
    } else {
        out.width = std::max(1, g.width * g.dots_per_char);
        out.height = std::max(1, g.height * g.scan_lines_per_row);
    }
    out.width_fraction = std::clamp(g.displayed_dots / g.dot_clock / kStandardActive, 0.1, 1.5);
    const size_t count = static_cast<size_t>(out.width) * out.height;
    if (screen_off) {
        out.pixels.assign(count, 0);
        return;
    }
    // Both renderers write every pixel of the area: no clearing first.
    out.pixels.resize(count);
    if (g.graphics) {
        render_graphics(vga, g, out);
    } else {
        render_text(vga, g, now, out);
    }
}

} // namespace pc::vga
