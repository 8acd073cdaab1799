// Writing music into tracker rows: a song grid addressed by absolute row (order * 64 + row),
// a compact melody notation, chord symbols with voice leading, and the slicing of the grid into
// S3M patterns.
#pragma once

#include "data/timeline.h"
#include "s3m.h"

#include <array>
#include <string_view>
#include <vector>

namespace soundtrack {

inline constexpr int kRowsPerOrder = s3m::kRows;
inline constexpr int kRowsPerBar = 16; // four beats of four rows

// The absolute row of a row of an order.
constexpr int pos(int order, int row = 0) {
    return order * kRowsPerOrder + row;
}
constexpr int pos(timeline::Turn turn) {
    return pos(turn.order, turn.row);
}

// A grid of cells, `channels` wide and `orders` * 64 rows long; each order becomes a pattern.
class Song {
  public:
    Song(int orders, int channels);

    int rows() const { return static_cast<int>(grid_.size()) / channels_; }
    int channels() const { return channels_; }
    s3m::Cell& at(int row, int channel);

    // A note with instrument and volume (volume < 0: the instrument's default).
    void note(int row, int channel, int pitch, int instrument, int volume);
    void cut(int row, int channel);
    void volume(int row, int channel, int volume);
    void effect(int row, int channel, char command, int info);
    // A command that acts on the whole song (V, B): written into the first channel, from the
    // last one down, whose command column is free on that row. Returns false if none is.
    bool global(int row, char command, int info);
    // Clears every cell of rows [from, to).
    void clear(int from, int to);

    // One pattern per order.
    std::vector<s3m::Pattern> patterns() const;

  private:
    int channels_;
    std::vector<s3m::Cell> grid_;
};

// Melody notation: space-separated tokens "<note><octave>[~][:rows]", e.g. "a5:6 c#6~:2 bb5 r:4".
// A token without ":rows" lasts as long as the one before it. "r" is a rest; "~" glides into
// the note from the one before (tone portamento) instead of striking it.
struct MelodyNote {
    int start;          // rows from the melody's start
    int length;         // rows
    int pitch;          // semitones from C-0 (A-4 = 57), or -1 for a rest
    bool glide = false; // reached by tone portamento from the previous note
};
std::vector<MelodyNote> parse_melody(std::string_view text);
int melody_length(const std::vector<MelodyNote>& m);

// Chord symbols: a root ("A", "Bb", "F#") and a kind: "" major, "m" minor, "7", "m7", "sus4",
// "add9" (the ninth is kept as 14 semitones, so it lies above the fifth).
struct Chord {
    int root = 0;                   // pitch class 0 = C .. 11 = B
    std::array<int, 4> intervals{}; // from the root, ascending
    int size = 3;
    // The three tones the pads voice, as indices into `intervals`: a triad whole; a dominant
    // seventh as root, third and seventh; a minor seventh or an added ninth without its root,
    // which the bass holds, so that the colour tone gets a voice of its own.
    std::array<int, 3> voiced{0, 1, 2};
};
Chord parse_chord(std::string_view symbol);
// A progression, one chord per bar: "Am F C G".
std::vector<Chord> parse_progression(std::string_view text);

// Three pad voices for a chord within [low, high], moving as little as possible from `previous`
// (pass an empty voicing, all zeros, for the first chord).
std::array<int, 3> voice_chord(const Chord& chord, const std::array<int, 3>& previous, int low,
                               int high);
// The chord's tones (pitches) from `low` upwards, `count` of them.
std::vector<int> chord_tones_from(const Chord& chord, int low, int count);
// The chord's root pitch within [low, low + 11].
int root_in(const Chord& chord, int low);

} // namespace soundtrack
