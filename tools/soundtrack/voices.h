// The composer's building blocks: the voices of the arrangement written into the song grid
// over its chord chart (one chord a bar), row by row, on the channels compose.h assigns. The
// arrangement itself, section by section, is in compose.cpp.
#pragma once

#include "score.h"

#include <array>
#include <string_view>
#include <vector>

namespace soundtrack {

// A drum hit: one character a row of a drum pattern, '.' for none; instrument 0 plays nothing.
struct Hit {
    int instrument = 0;
    int volume = 0;
    int pitch = 48;
    char command = 0;
    int info = 0;
};

// The drum kits' characters: the kick (X x o), the snare with its flam and toms (X x o Q H M L),
// the hats (c C o O) and the clap (x X).
Hit kick_hit(char c);
Hit snare_hit(char c);
Hit hat_hit(char c);
Hit clap_hit(char c);

class Voices {
  protected:
    explicit Voices(int orders);

    Song song_;
    std::vector<Chord> chords_; // one per bar
    std::array<int, 3> voicing_{};
    std::array<int, 3> pad_sounding_{-1, -1, -1};

    const Chord& chord_at(int row) const { return chords_[static_cast<size_t>(row / kRowsPerBar)]; }

    // Arpeggio figures over four chord tones, lowest first.
    using Figure = std::array<int, 8>;
    static constexpr Figure kRolling = {0, 1, 2, 3, 2, 1, 2, 3};
    static constexpr Figure kBroken = {0, 2, 1, 3, 0, 2, 1, 3};
    static constexpr Figure kRising = {0, 1, 2, 3, 0, 1, 2, 3};

    void hits(int start, int channel, std::string_view pattern, Hit (*map)(char),
              int volume_offset = 0);
    void beat(int first, int last, std::string_view kick, std::string_view snare,
              std::string_view hat);
    void vary(int bar);
    void roll(int start, int rows, int v0, int v1);
    void bass(int start, int end, std::string_view bar_pattern, int volume);
    void pads(int start, int end, int instrument, int volume, int low = 43, int high = 62);
    void pad_release(int row);
    void arp(int start, int end, int step, int v0, int v1, int low = 48,
             const Figure& shape = kRolling);
    void chip_chords(int start, int end, int volume);
    void vibrato(int channel, int note_row, int length, int pitch);
    void melody(int start, int channel, int instrument, std::string_view text, int transpose,
                int volume, bool sing = true);
    void stab(int row, int volume);
    void crash(int row, int volume = 40);
    void reverse_crash(int downbeat, int volume = 34);
    void echo(int from, int to, int first, int end, int delay, int percent);

    static bool in_chord(const Chord& chord, int pitch);
};

} // namespace soundtrack
