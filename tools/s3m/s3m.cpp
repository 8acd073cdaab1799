// S3M writer and reader; see s3m.h. The writer lays the file out as Scream Tracker 3 does:
// header, order list, parapointers, panning table, then instrument headers and patterns (whose
// 16-bit parapointers must stay below 1 MB), and the sample data last (24-bit parapointers).
#include "s3m.h"

#include <algorithm>
#include <cstring>

namespace s3m {

namespace {

// The fixed header ends with the 32 channel settings at 0x40 to 0x5F, so the order list starts at
// this offset in both write() and read().
constexpr size_t kHeaderSize = 0x60;
constexpr size_t kInstrumentSize = 0x50;
// Set in a panning table entry whose low four bits hold a position; read() takes an entry without
// it as no default panning.
constexpr uint8_t kPanValid = 0x20;
constexpr uint8_t kPanTablePresent = 252;

// Parts of the byte that starts a packed cell: the low five bits are the channel, the top three
// say which fields follow. A note and a volume on channel 2 give 2 + 32 + 64 = 98. A zero byte
// ends the row.
enum : uint8_t {
    kWhatChannel = 31,
    kWhatNote = 32,
    kWhatVolume = 64,
    kWhatCommand = 128,
};

enum : uint8_t {
    kSampleLoop = 1,
    kSampleStereo = 2,
    kSample16Bit = 4,
};

// Little-endian byte buffer with 16-byte alignment, the unit of parapointers.
class Out {
  public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    // Keeps the low 16 bits and drops the rest, so callers check their ranges first.
    void u16(uint32_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    // Cuts long text and zero-pads short text to exactly size bytes. Text that fills the field
    // gets no terminator, which is why In::text() also stops at the field size.
    void text(const std::string& s, size_t size) {
        for (size_t i = 0; i < size; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    }
    void zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    // The outer modulo makes the padding 0 instead of 16 when the size is already a multiple of
    // 16.
    void align16() { zeros((16 - bytes_.size() % 16) % 16); }
    size_t size() const { return bytes_.size(); }
    // Overwrites two bytes that were appended earlier. It does not grow the buffer, so the space
    // must have been reserved beforehand.
    void put16(size_t at, uint32_t v) {
        bytes_[at] = static_cast<uint8_t>(v);
        bytes_[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void put8(size_t at, uint8_t v) { bytes_[at] = v; }
    // Moves the buffer out and leaves this object empty, so it has to be the last call.
    std::vector<uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

// Bounds-checked little-endian reads; every failure is a FormatError.
class In {
  public:
    explicit In(std::span<const uint8_t> b) : b_(b) {}
    size_t size() const { return b_.size(); }
    void need(size_t at, size_t n, const char* what) const {
        // Compares by subtraction because at + n could wrap around for huge values. An empty range
        // exactly at the end of the file passes, which a zero-length sample stored last relies on.
        if (at > b_.size() || n > b_.size() - at)
            throw FormatError(std::string("S3M: ") + what + " lies outside the file");
    }
    uint8_t u8(size_t at) const {
        need(at, 1, "a field");
        return b_[at];
    }
    uint16_t u16(size_t at) const {
        need(at, 2, "a field");
        return static_cast<uint16_t>(b_[at] | b_[at + 1] << 8);
    }
    uint32_t u32(size_t at) const {
        return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
    }
    std::string text(size_t at, size_t size) const {
        // The whole field must lie in the file, even when a zero byte ends the text early.
        need(at, size, "a text");
        std::string s;
        for (size_t i = 0; i < size && b_[at + i] != 0; ++i)
            s.push_back(static_cast<char>(b_[at + i]));
        return s;
    }
    bool magic(size_t at, const char* m) const {
        need(at, 4, "a signature");
        return std::memcmp(b_.data() + at, m, 4) == 0;
    }

  private:
    std::span<const uint8_t> b_;
};

void check(bool ok, const std::string& message) {
    if (!ok) throw FormatError("S3M: " + message);
}

bool valid_note(uint8_t n) {
    // The low four bits are the semitone, so 12 to 15 are rejected. The highest note is 0x9B,
    // octave 9 semitone 11.
    return n == kNoNote || n == kNoteCut || ((n & 15) < 12 && n < 0xA0);
}

// Packs one pattern as a 16-bit length followed by 64 rows, each a run of non-empty cells closed
// by a zero byte. A cell takes at most 6 bytes, so the largest pattern is 2 + 64 * (32 * 6 + 1) =
// 12354 bytes and its length fits in 16 bits.
void write_pattern(Out& out, const Pattern& p) {
    const size_t start = out.size();
    out.u16(0); // packed length, patched below
    for (int row = 0; row < kRows; ++row) {
        for (int ch = 0; ch < p.channels(); ++ch) {
            const Cell& c = p.at(row, ch);
            // Besides saving space, this keeps the format unambiguous: a non-empty cell sets at
            // least one flag below, so the byte for channel 0 can't be mistaken for the zero that
            // ends a row.
            if (c.empty()) continue;
            check(valid_note(c.note), "note byte out of range");
            check(c.volume <= 64 || c.volume == kNoVolume, "volume out of range");
            uint8_t what = static_cast<uint8_t>(ch);
            // Note and instrument share one flag and are stored together. An instrument without a
            // note is written with kNoNote, and a note without an instrument with 0.
            if (c.note != kNoNote || c.instrument != 0) what |= kWhatNote;
            if (c.volume != kNoVolume) what |= kWhatVolume;
            if (c.command != 0 || c.info != 0) what |= kWhatCommand;
            out.u8(what);
            if (what & kWhatNote) {
                out.u8(c.note);
                out.u8(c.instrument);
            }
            if (what & kWhatVolume) out.u8(c.volume);
            if (what & kWhatCommand) {
                out.u8(c.command);
                out.u8(c.info);
            }
        }
        out.u8(0);
    }
    // The stored length counts its own two bytes, so an empty pattern stores 2 + 64 = 66. read()
    // relies on this when it computes the end of the data.
    out.put16(start, static_cast<uint32_t>(out.size() - start));
}

} // namespace

// ---------------------------------------------------------------------------------------------

Pattern::Pattern(int channels) {
    resize(channels);
}

Cell& Pattern::at(int row, int channel) {
    // Both indices are checked separately, since a channel that is too large could otherwise land
    // on a valid cell of the next row.
    if (row < 0 || row >= kRows || channel < 0 || channel >= channels_)
        throw std::out_of_range("s3m::Pattern::at");
    return cells_[static_cast<size_t>(row * channels_ + channel)];
}

const Cell& Pattern::at(int row, int channel) const {
    // Casting away const is fine here because the other overload modifies nothing and the result
    // is handed back as const.
    return const_cast<Pattern*>(this)->at(row, channel);
}

void Pattern::resize(int channels) {
    if (channels < 0 || channels > kMaxChannels) throw std::out_of_range("s3m::Pattern::resize");
    // Cells are stored row by row, so a new channel count moves nearly all of them. They are
    // copied into a fresh grid whose added channels start as default, empty cells.
    std::vector<Cell> cells(static_cast<size_t>(kRows * channels));
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < std::min(channels, channels_); ++c)
            cells[static_cast<size_t>(r * channels + c)] =
                cells_[static_cast<size_t>(r * channels_ + c)];
    // Set after the copy, which still needs the old count to find the source cells.
    channels_ = channels;
    cells_ = std::move(cells);
}

int Module::channel_count() const {
    // Unused slots between used ones are left out, so the result can be smaller than
    // channels.size() and is no substitute for the pattern width.
    return static_cast<int>(std::count_if(channels.begin(), channels.end(), [](const Channel& c) {
        return c.setting != kChannelUnused;
    }));
}

// ---------------------------------------------------------------------------------------------

std::vector<uint8_t> write(const Module& m) {
    // Module-wide limits are checked before any output. Notes, volumes, loops and sample values
    // are checked while writing, but the buffer is local, so a failure there returns no partial
    // file.
    check(m.channels.size() <= kMaxChannels, "more than 32 channels");
    check(m.instruments.size() <= 99, "more than 99 instruments");
    check(m.patterns.size() <= 255, "more than 255 patterns");
    check(m.orders.size() <= 255, "more than 255 orders");
    check(m.global_volume <= 64, "global volume above 64");
    check(m.master_volume <= 127, "master volume above 127");
    for (uint8_t o : m.orders)
        check(o == kOrderSkip || o == kOrderEnd || o < m.patterns.size(),
              "order names a missing pattern");
    for (const Pattern& p : m.patterns)
        check(p.channels() <= static_cast<int>(m.channels.size()),
              "pattern has more channels than the module");
    for (const Channel& c : m.channels) check(!c.pan || *c.pan <= 15, "default panning above 15");

    std::vector<uint8_t> orders = m.orders;
    // A list of 255 orders grows to 256 here, which is why read() accepts 256 and not just the 255
    // allowed above.
    if (orders.size() % 2) orders.push_back(kOrderEnd);

    Out out;
    out.text(m.name, 28);
    out.put8(27, 0); // the name stays zero-terminated
    out.u8(0x1A);
    out.u8(16);
    out.u16(0);
    out.u16(static_cast<uint32_t>(orders.size()));
    out.u16(static_cast<uint32_t>(m.instruments.size()));
    out.u16(static_cast<uint32_t>(m.patterns.size()));
    out.u16(m.flags);
    out.u16(m.tracker_version);
    out.u16(static_cast<uint32_t>(m.sample_format));
    out.text("SCRM", 4);
    out.u8(m.global_volume);
    out.u8(m.initial_speed);
    out.u8(m.initial_tempo);
    // The low seven bits hold the volume and the top bit the stereo flag: 48 in stereo is stored
    // as 0xB0.
    out.u8(static_cast<uint8_t>(m.master_volume | (m.stereo ? 0x80 : 0)));
    out.u8(0); // ultra-click removal
    out.u8(m.write_panning ? kPanTablePresent : 0);
    out.zeros(8);
    out.u16(0); // special parapointer
    // All 32 slots are stored whatever the module uses, since the header has a fixed size; the
    // missing ones are marked unused.
    for (size_t i = 0; i < kMaxChannels; ++i)
        out.u8(i < m.channels.size() ? m.channels[i].setting : kChannelUnused);
    for (uint8_t o : orders) out.u8(o);
    // The pointer tables come before the things they point to, so they are reserved as zeros now
    // and patched as each header and pattern is placed.
    const size_t ins_pointers = out.size();
    out.zeros(2 * m.instruments.size());
    const size_t pat_pointers = out.size();
    out.zeros(2 * m.patterns.size());
    if (m.write_panning) {
        for (size_t i = 0; i < kMaxChannels; ++i) {
            const bool has = i < m.channels.size() && m.channels[i].pan;
            out.u8(has ? static_cast<uint8_t>(kPanValid | *m.channels[i].pan) : 0);
        }
    }

    // Instrument headers first, with their sample pointers patched once the data is placed.
    std::vector<size_t> ins_at;
    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const Instrument& ins = m.instruments[i];
        // A parapointer is the file offset divided by 16, so the data must start on a multiple of
        // 16. At size 0x123 this pads to 0x130 and the pointer is 0x13.
        out.align16();
        check(out.size() / 16 <= 0xFFFF, "instrument headers past 1 MB");
        out.put16(ins_pointers + 2 * i, static_cast<uint32_t>(out.size() / 16));
        // Recorded for empty slots too, so that ins_at[i] stays in step with instrument i when the
        // sample pointers are patched.
        ins_at.push_back(out.size());
        if (ins.type == Instrument::Type::Empty) {
            out.u8(0);
            out.text(ins.filename, 12);
            // Fills the fields between filename and name, 35 bytes, so that the name starts at
            // 0x30 as in a sample header: 1 + 12 + 35 = 48.
            out.zeros(3 + 12 + 1 + 3 + 4 + 12);
            out.text(ins.name, 28);
            out.zeros(4);
            continue;
        }
        check(ins.volume <= 64, "instrument volume above 64");
        // With an odd count, length() would round down and the header would disagree with the data
        // written.
        check(!ins.stereo || ins.data.size() % 2 == 0, "stereo sample with odd data size");
        // The end is exclusive, so a loop may end exactly at length() but must hold at least one
        // frame.
        check(!ins.loop || (ins.loop_start < ins.loop_end && ins.loop_end <= ins.length()),
              "sample loop outside the sample");
        if (!ins.sixteen_bit)
            for (int16_t v : ins.data)
                check(v >= -128 && v <= 127, "8-bit sample value out of range");
        out.u8(1);
        out.text(ins.filename, 12);
        out.zeros(3); // data parapointer, patched below
        out.u32(ins.length());
        out.u32(ins.loop ? ins.loop_start : 0);
        out.u32(ins.loop ? ins.loop_end : 0);
        out.u8(ins.volume);
        out.u8(0);
        out.u8(0); // packing: none
        out.u8(static_cast<uint8_t>((ins.loop ? kSampleLoop : 0) |
                                    (ins.stereo ? kSampleStereo : 0) |
                                    (ins.sixteen_bit ? kSample16Bit : 0)));
        out.u32(ins.c4_speed);
        out.zeros(12);
        out.text(ins.name, 28);
        out.text("SCRS", 4);
    }

    // Patterns without any cells are written too, so each index has a non-zero pointer.
    for (size_t i = 0; i < m.patterns.size(); ++i) {
        out.align16();
        check(out.size() / 16 <= 0xFFFF, "patterns past 1 MB");
        out.put16(pat_pointers + 2 * i, static_cast<uint32_t>(out.size() / 16));
        write_pattern(out, m.patterns[i]);
    }

    const bool unsigned_data = m.sample_format == SampleFormat::Unsigned;
    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const Instrument& ins = m.instruments[i];
        if (ins.type != Instrument::Type::Sample) continue;
        out.align16();
        const size_t para = out.size() / 16;
        check(para <= 0xFFFFFF, "sample data past 256 MB");
        // The 24-bit pointer is split, high byte first and then the low 16 bits in little-endian
        // order. Paragraph 0x12345 becomes the bytes 01 45 23 at 0x0D to 0x0F.
        out.put8(ins_at[i] + 0x0D, static_cast<uint8_t>(para >> 16));
        out.put16(ins_at[i] + 0x0E, static_cast<uint32_t>(para & 0xFFFF));
        // Flipping the top bit turns signed values into unsigned ones with the midpoint at 0x80 or
        // 0x8000. The 8-bit value 48 is 0x30 and is stored as 0xB0, while -128 becomes 0. Stereo
        // data goes out in its in-memory order, left half then right half.
        for (int16_t v : ins.data) {
            if (ins.sixteen_bit)
                out.u16(static_cast<uint16_t>(v) ^ (unsigned_data ? 0x8000u : 0u));
            else
                out.u8(
                    static_cast<uint8_t>(static_cast<uint8_t>(v) ^ (unsigned_data ? 0x80u : 0u)));
        }
    }
    out.align16();
    return out.take();
}

// ---------------------------------------------------------------------------------------------

Module read(std::span<const uint8_t> bytes) {
    const In in(bytes);
    check(bytes.size() >= kHeaderSize, "file shorter than the header");
    check(in.magic(0x2C, "SCRM"), "no SCRM signature at byte 44");

    Module m;
    m.name = in.text(0, 28);
    const size_t ord_num = in.u16(0x20);
    const size_t ins_num = in.u16(0x22);
    const size_t pat_num = in.u16(0x24);
    check(ord_num <= 256 && ins_num <= 256 && pat_num <= 256,
          "too many orders, instruments or patterns");
    m.flags = in.u16(0x26);
    m.tracker_version = in.u16(0x28);
    const uint16_t format = in.u16(0x2A);
    // Must come before the cast below, because SampleFormat has no other values.
    check(format == 1 || format == 2, "unknown sample format");
    m.sample_format = static_cast<SampleFormat>(format);
    m.global_volume = in.u8(0x30);
    m.initial_speed = in.u8(0x31);
    m.initial_tempo = in.u8(0x32);
    m.master_volume = in.u8(0x33) & 0x7F;
    m.stereo = (in.u8(0x33) & 0x80) != 0;
    // Kept in the module so that writing it again produces a panning table under the same
    // condition.
    m.write_panning = in.u8(0x35) == kPanTablePresent;

    std::array<uint8_t, kMaxChannels> settings{};
    for (size_t i = 0; i < kMaxChannels; ++i) settings[i] = in.u8(0x40 + i);

    size_t at = kHeaderSize;
    // One check covers the order list and both pointer tables, which follow each other without
    // gaps.
    in.need(at, ord_num + 2 * ins_num + 2 * pat_num, "the order list or parapointers");
    for (size_t i = 0; i < ord_num; ++i) m.orders.push_back(in.u8(at + i));
    at += ord_num;
    const size_t ins_pointers = at;
    const size_t pat_pointers = at + 2 * ins_num;
    const size_t pan_table = pat_pointers + 2 * pat_num;
    std::array<uint8_t, kMaxChannels> pans{};
    // Without a table the entries stay 0, so kPanValid is clear in them and no channel gets a
    // default panning further down.
    if (m.write_panning) {
        in.need(pan_table, kMaxChannels, "the panning table");
        for (size_t i = 0; i < kMaxChannels; ++i) pans[i] = in.u8(pan_table + i);
    }

    const bool unsigned_data = m.sample_format == SampleFormat::Unsigned;
    for (size_t i = 0; i < ins_num; ++i) {
        const size_t h = static_cast<size_t>(in.u16(ins_pointers + 2 * i)) * 16;
        Instrument ins;
        // A null pointer marks an unused slot. It still adds an instrument, because cells refer to
        // instruments by position.
        if (h == 0) {
            ins.type = Instrument::Type::Empty;
            m.instruments.push_back(std::move(ins));
            continue;
        }
        in.need(h, kInstrumentSize, "an instrument header");
        const uint8_t type = in.u8(h);
        ins.filename = in.text(h + 1, 12);
        ins.name = in.text(h + 0x30, 28);
        if (type != 1) {
            // Empty slots and AdLib instruments carry no sample; both read as empty.
            ins.type = Instrument::Type::Empty;
            m.instruments.push_back(std::move(ins));
            continue;
        }
        check(in.magic(h + 0x4C, "SCRS"), "sample instrument header without SCRS");
        // The mirror of the split in write(): the byte at 0x0D supplies bits 16 to 23. The
        // paragraph number times 16 gives the file offset.
        const size_t data = (static_cast<size_t>(in.u8(h + 0x0D)) << 16 | in.u16(h + 0x0E)) * 16;
        const uint32_t length = in.u32(h + 0x10);
        ins.loop_start = in.u32(h + 0x14);
        ins.loop_end = in.u32(h + 0x18);
        ins.volume = in.u8(h + 0x1C);
        check(in.u8(h + 0x1E) == 0, "packed sample data");
        const uint8_t flags = in.u8(h + 0x1F);
        ins.loop = (flags & kSampleLoop) != 0;
        ins.stereo = (flags & kSampleStereo) != 0;
        ins.sixteen_bit = (flags & kSample16Bit) != 0;
        ins.c4_speed = in.u32(h + 0x20);
        // Loop points may hold leftovers when the loop flag is off. Clearing them matches the
        // zeros write() stores for an unlooped sample.
        if (!ins.loop) ins.loop_start = ins.loop_end = 0;
        check(!ins.loop || (ins.loop_start < ins.loop_end && ins.loop_end <= length),
              "sample loop outside the sample");
        // This limit keeps the byte count at or below 2^28 * 2 * 2 = 2^30, so the products below
        // can't overflow even a 32-bit size_t.
        check(length <= (1u << 28), "sample longer than 256M frames");
        const size_t values = static_cast<size_t>(length) * (ins.stereo ? 2 : 1);
        // Checked before the resize, so a false length in a short file fails here and does not
        // allocate memory first.
        in.need(data, values * (ins.sixteen_bit ? 2 : 1), "sample data");
        ins.data.resize(values);
        // Flips the top bit back for unsigned data, then narrows to a signed type of the sample's
        // width so that the sign extends: 0xB0 becomes 0x30, or 48, and 0x00 becomes 0x80, or
        // -128.
        for (size_t k = 0; k < values; ++k) {
            if (ins.sixteen_bit)
                ins.data[k] =
                    static_cast<int16_t>(in.u16(data + 2 * k) ^ (unsigned_data ? 0x8000 : 0));
            else
                ins.data[k] = static_cast<int8_t>(in.u8(data + k) ^ (unsigned_data ? 0x80 : 0));
        }
        m.instruments.push_back(std::move(ins));
    }

    // Patterns are read at full width first; all are narrowed to the module's width after.
    int width = 0;
    // Takes the highest used slot plus one, so unused slots in between keep their place and
    // channel numbers don't shift.
    for (int i = 0; i < kMaxChannels; ++i)
        if (settings[static_cast<size_t>(i)] != kChannelUnused) width = i + 1;
    for (size_t i = 0; i < pat_num; ++i) {
        // Packed data can name any of 32 channels, including ones the header marks unused, so the
        // pattern needs room for all of them.
        Pattern p(kMaxChannels);
        const size_t start = static_cast<size_t>(in.u16(pat_pointers + 2 * i)) * 16;
        // A null pointer stands for an empty pattern, which keeps all 64 rows with default cells.
        if (start != 0) {
            const size_t length = in.u16(start);
            check(length >= 2, "pattern length below 2");
            in.need(start, length, "pattern data");
            const size_t end = start + length;
            size_t pos = start + 2;
            // Reads one byte at a time and stops at the pattern's own stated end, so corrupt data
            // can't run on into whatever follows it in the file.
            auto next = [&]() {
                check(pos < end, "pattern data overruns its length");
                return in.u8(pos++);
            };
            for (int row = 0; row < kRows; ++row) {
                // A zero byte ends the row. If a channel occurs twice in a row, the later entry
                // replaces just the fields its flags announce.
                for (uint8_t what = next(); what != 0; what = next()) {
                    const int ch = what & kWhatChannel;
                    Cell& c = p.at(row, ch);
                    width = std::max(width, ch + 1);
                    if (what & kWhatNote) {
                        c.note = next();
                        c.instrument = next();
                    }
                    if (what & kWhatVolume) c.volume = next();
                    if (what & kWhatCommand) {
                        c.command = next();
                        c.info = next();
                    }
                }
            }
        }
        m.patterns.push_back(std::move(p));
    }
    // No stored cell is lost, because width was raised for each channel the packed data named.
    // This has to wait until all patterns are read, as a later one may still widen the module.
    for (Pattern& p : m.patterns) p.resize(width);

    for (int i = 0; i < width; ++i) {
        Channel c;
        c.setting = settings[static_cast<size_t>(i)];
        if (pans[static_cast<size_t>(i)] & kPanValid) c.pan = pans[static_cast<size_t>(i)] & 15;
        m.channels.push_back(c);
    }
    return m;
}

// ---------------------------------------------------------------------------------------------

Module minimal_module(int channels, int orders) {
    if (channels < 1 || channels > kMaxChannels) throw std::out_of_range("minimal_module channels");
    if (orders < 1 || orders > 255) throw std::out_of_range("minimal_module orders");
    Module m;
    m.name = "minimal";
    for (int i = 0; i < channels; ++i) {
        Channel c;
        // ST3 numbers its channels L1..L8 (0..7) and R1..R8 (8..15); beyond 16 slots the
        // settings repeat, which players accept.
        c.setting = static_cast<uint8_t>((i % 2 ? 8 : 0) + (i / 2) % 8);
        c.pan = static_cast<uint8_t>(i % 2 ? 12 : 3);
        m.channels.push_back(c);
    }
    Instrument tone;
    tone.name = "square";
    tone.filename = "square.smp";
    tone.volume = 32;
    // With 32 frames per cycle, C-4 sounds at 8363 / 32, about 261 Hz.
    tone.c4_speed = 8363;
    tone.loop = true;
    // 64 cycles of a 32-frame square: long enough that the file passes a 1084-byte header read.
    tone.data.resize(2048);
    for (size_t i = 0; i < tone.data.size(); ++i) tone.data[i] = i % 32 < 16 ? 48 : -48;
    // The loop spans 64 whole cycles, so the wave continues evenly where the end meets the start.
    tone.loop_start = 0;
    tone.loop_end = 2048;
    m.instruments.push_back(std::move(tone));
    for (int i = 0; i < orders; ++i) {
        Pattern p(channels);
        p.at(0, 0).note = note(4, 0);
        p.at(0, 0).instrument = 1;
        m.patterns.push_back(std::move(p));
        m.orders.push_back(static_cast<uint8_t>(i));
    }
    return m;
}

} // namespace s3m
