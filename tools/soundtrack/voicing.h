// The finer pattern-level measures of a module, by the soundtrack's agreed definitions: which
// voices sound on each row of the walk, the intervals between them, the lead channel of each
// order and the leaps of its notes, and how many of the 16-row drum bars differ. The weights
// that the interval shares count come from renders of each channel alone (measure, render.h),
// so that a pattern-level test can supply its own.
#pragma once

#include "analysis.h"

#include <vector>

namespace soundtrack::analysis {

// One sounding tone of a row: an arpeggio row (J) sounds three, each with a third of the
// channel's power.
struct Tone {
    int channel = 0;
    double pitch = 0;         // semitones from C-0, moved by slides and portamento
    double power_share = 1.0; // of the channel's power on the row
};
// The tones of every row of the walk (indexed as walk().rows).
std::vector<std::vector<Tone>> sounding(const s3m::Module& module, const Walk& w);

// Shares of the interval classes between tones on different channels: each pair counts the
// row's duration times the quieter tone's weight (the channel's RMS on the row, rendered alone,
// times the square root of the tone's power share). rms[row][channel], linear.
struct IntervalShares {
    double harsh = 0;      // classes 1 and 6: minor 2nds, major 7ths, minor 9ths, tritones
    double whole_tone = 0; // class 2: major 2nds, minor 7ths, major 9ths
};
IntervalShares interval_shares(const std::vector<std::vector<Tone>>& tones, const Walk& w,
                               const std::vector<std::vector<double>>& rms);

// The lead channel of each order [0, orders): the channel that is the top tone, at G-3 or
// above, for the longest time in it; -1 where none is.
std::vector<int> lead_channels(const std::vector<std::vector<Tone>>& tones, const Walk& w,
                               int orders);
// The share of steps of 5 semitones or more between successive notes struck on the lead
// channels, in play order over the song.
double lead_leap_share(const s3m::Module& module, const Walk& w, const std::vector<int>& lead);
// The number of different drum bars over the number of drum bars: a drum bar is the set of
// (row in the bar, channel, instrument) of the note-ons of unpitched instruments in 16 rows
// from a row that is a multiple of 16; empty bars are left out.
double distinct_drum_bars(const s3m::Module& module, const Walk& w);

} // namespace soundtrack::analysis
