// Scream Tracker 3 (S3M) modules: a plain data model, a writer and a reader.
// The writer turns a Module into the bytes of an .s3m file (header, order list, instrument
// headers, packed patterns, 8- or 16-bit sample data with loops, default panning); the reader
// parses such bytes back and throws s3m::FormatError on anything malformed.
//
// Typical use, e.g. a test fixture with a pattern break:
//
//     s3m::Module m = s3m::minimal_module(4, 2);           // 4 channels, 2 orders
//     m.patterns[0].at(16, 0).command = s3m::cmd('C');     // break to the next order at row 16
//     std::vector<uint8_t> bytes = s3m::write(m);
//     s3m::Module back = s3m::read(bytes);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace s3m {

inline constexpr int kRows = 64;        // every S3M pattern has 64 rows
inline constexpr int kMaxChannels = 32; // channel slots in the header

inline constexpr uint8_t kNoNote = 255;   // note byte: no note
inline constexpr uint8_t kNoteCut = 254;  // note byte: "^^", cut the channel's note
inline constexpr uint8_t kNoVolume = 255; // volume column empty (real volumes are 0..64)

inline constexpr uint8_t kOrderSkip = 254; // order list: "+++" marker, skipped by players
inline constexpr uint8_t kOrderEnd = 255;  // order list: end of song ("---")

inline constexpr uint8_t kChannelUnused = 255; // channel setting of an unused channel

// Thrown by read() on malformed input and by write() on a Module that cannot be written.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The command number of an effect letter: cmd('A') == 1 (set speed) ... cmd('Z') == 26.
constexpr uint8_t cmd(char letter) {
    return static_cast<uint8_t>(letter - 'A' + 1);
}

// The note byte of an octave (0..9) and a semitone (0 = C .. 11 = B); note(4, 0) is C-4.
constexpr uint8_t note(int octave, int semitone) {
    return static_cast<uint8_t>(octave * 16 + semitone);
}
// The note byte of a semitone count from C-0 (0 = C-0, 48 = C-4, 57 = A-4).
constexpr uint8_t note(int semitones) {
    return note(semitones / 12, semitones % 12);
}

// One event of a pattern: what one channel does on one row. A default Cell is empty.
struct Cell {
    uint8_t note = kNoNote;     // octave * 16 + semitone, kNoteCut, or kNoNote
    uint8_t instrument = 0;     // 1-based instrument number; 0 = none
    uint8_t volume = kNoVolume; // 0..64, or kNoVolume
    uint8_t command = 0;        // 0 = none, 1 = 'A' .. 26 = 'Z' (see cmd())
    uint8_t info = 0;           // the command's parameter byte

    bool empty() const {
        return note == kNoNote && instrument == 0 && volume == kNoVolume && command == 0 &&
               info == 0;
    }
    friend bool operator==(const Cell&, const Cell&) = default;
};

// 64 rows of cells for a number of channels, row-major.
class Pattern {
  public:
    explicit Pattern(int channels = 0);

    int channels() const { return channels_; }
    Cell& at(int row, int channel);
    const Cell& at(int row, int channel) const;
    // Widens (keeping all cells) or narrows (dropping the channels past the new count).
    void resize(int channels);

    friend bool operator==(const Pattern&, const Pattern&) = default;

  private:
    int channels_ = 0;
    std::vector<Cell> cells_; // kRows * channels_
};

// A digital sample instrument (type 1), or an empty slot (type 0). Samples are kept signed
// whatever the file's sample format: -128..127 for 8-bit samples, -32768..32767 for 16-bit.
struct Instrument {
    enum class Type : uint8_t { Empty = 0, Sample = 1 };

    Type type = Type::Sample;
    std::string name;          // up to 28 characters
    std::string filename;      // DOS file name, up to 12 characters
    uint8_t volume = 64;       // default volume 0..64, used when a note has no volume
    uint32_t c4_speed = 8363;  // playback rate in Hz of note C-4
    bool sixteen_bit = false;  // 16-bit sample data instead of 8-bit
    bool stereo = false;       // data holds all left samples, then all right samples
    bool loop = false;         // loop [loop_start, loop_end) forever once reached
    uint32_t loop_start = 0;   // in sample frames
    uint32_t loop_end = 0;     // in sample frames, exclusive, <= length()
    std::vector<int16_t> data; // length() frames (twice as many values when stereo)

    uint32_t length() const {
        return static_cast<uint32_t>(stereo ? data.size() / 2 : data.size());
    }
    friend bool operator==(const Instrument&, const Instrument&) = default;
};

// One of the 32 channel slots of the header.
struct Channel {
    // 0..7 left sample channels L1..L8, 8..15 right sample channels R1..R8, kChannelUnused.
    uint8_t setting = kChannelUnused;
    // Default panning 0 (left) .. 15 (right), or none (the player's default for the setting).
    std::optional<uint8_t> pan;

    friend bool operator==(const Channel&, const Channel&) = default;
};

enum class SampleFormat : uint8_t { Signed = 1, Unsigned = 2 };

struct Module {
    std::string name;                  // up to 27 characters (28 bytes, zero-padded)
    uint8_t global_volume = 64;        // 0..64
    uint8_t initial_speed = 6;         // ticks per row
    uint8_t initial_tempo = 125;       // BPM; a tick lasts 2.5 / tempo seconds
    uint8_t master_volume = 48;        // 16..127, the mixing amplification
    bool stereo = true;                // master volume bit 7
    uint16_t tracker_version = 0x1320; // "created with": 0x1320 is Scream Tracker 3.20
    uint16_t flags = 0;                // header flags, 0 for ST3.20 behaviour
    SampleFormat sample_format = SampleFormat::Unsigned; // on disk; in memory always signed
    bool write_panning = true; // write the default panning table (byte 0x35 = 252)

    // Channel slot i is channel i of the patterns. At most 32.
    std::vector<Channel> channels;
    // Pattern numbers, kOrderSkip or kOrderEnd. The writer pads an odd count with kOrderEnd.
    std::vector<uint8_t> orders;
    std::vector<Instrument> instruments; // instrument number i + 1
    std::vector<Pattern> patterns;       // each with at most channels.size() channels

    // The number of channels in use: the slots whose setting is not kChannelUnused.
    int channel_count() const;
    friend bool operator==(const Module&, const Module&) = default;
};

// The bytes of an S3M file for the module. Throws FormatError when the module cannot be
// written: more than 32 channels, 256 or more orders, patterns or instruments (instruments
// are limited to 99), an order naming a missing pattern, a note, volume or loop out of range.
std::vector<uint8_t> write(const Module& module);

// Parses an S3M file. Throws FormatError when the data is not a well-formed S3M module: short,
// no "SCRM" at bytes 44..47, pointers or lengths outside the data, packed samples, a sample
// instrument header without "SCRS", a pattern whose packed data overruns its length.
// Patterns come back with as many channels as the module's channel slots (the highest used
// slot or pattern channel + 1); the order list comes back exactly as stored (with padding).
Module read(std::span<const uint8_t> bytes);

// A tiny valid module, quick to make in tests: `channels` channel slots (alternately left and
// right, panned 3 and 12), `orders` orders each naming its own empty pattern (order i plays
// pattern i), speed 6, tempo 125, and one quiet looped 8-bit square-wave instrument (2048
// frames, so that the written file is longer than the 1084 bytes a loader reads as its header)
// played once as C-4 on channel 0, row 0 of every pattern. `channels` may exceed 14 (up to 32)
// to build modules that a 14-channel player must refuse. An odd `orders` is written with one
// kOrderEnd of padding, which libopenmpt leaves out of its order count and libxmp counts.
Module minimal_module(int channels = 4, int orders = 1);

} // namespace s3m
