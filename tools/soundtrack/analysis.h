// Pattern-level measures of an S3M module, by the soundtrack's agreed definitions (written out
// at each function below): the order walk with its row times, the vibrato depth at the played
// pitch, and the sounding fundamental of every note-on. The measuring mode (report.h) prints them;
// the tests guard them. Floating point is fine here: nothing of it goes into the module.
#pragma once

#include "s3m.h"

#include <vector>

namespace soundtrack::analysis {

// One row as a player reaches it, walking the orders from the start with the module's speed
// and tempo (A, and T with xx >= 20h), pattern jumps (B) and breaks (C). The walk stops at the
// end of the order list or at a jump back to an order already played (the song's loop).
struct PlayedRow {
    int order = 0;
    int row = 0;
    int pattern = 0;
    double time = 0;     // seconds from the start at which the row starts
    double duration = 0; // seconds
};
struct Walk {
    std::vector<PlayedRow> rows;
    double length = 0; // seconds: the end of the last row
    // The time at which an order index first starts, or -1 if the walk never reaches it.
    double order_start(int order) const;
    double row_start(int order, int row) const;
};
Walk walk(const s3m::Module& module);

// A cell with H, U or K on a channel that has played a note with an instrument of nonzero C-4
// speed, and the depth it swings at the channel's note, in cents.
struct VibratoCell {
    int order = 0, row = 0, channel = 0;
    char command = 'H';
    int depth = 0;      // the depth nibble in force
    int pitch = 0;      // semitones from C-0 of the channel's note
    int instrument = 0; // 1-based
    double cents = 0;
};
std::vector<VibratoCell> vibrato_cells(const s3m::Module& module);
// 1200 log2((P + u d) / P) with P = 14317056 / (c4_speed 2^((pitch - 48) / 12)), u = 8 for H
// and K, 2 for U.
double vibrato_cents(char command, int depth, int pitch, uint32_t c4_speed);

// An instrument's fundamental at C-4 from the highest peak of its normalised autocorrelation
// (lags 16..2047 in its first 8192 samples, mean removed); pitched when that peak reaches 0.85
// and the sample is 512 samples or longer and not silent.
struct Fundamental {
    bool pitched = false;
    double hz_at_c4 = 0;
    double peak = 0; // the autocorrelation's highest peak
    int lag = 0;
};
Fundamental fundamental(const s3m::Instrument& instrument);

// Every note-on in play order; `hz` is the sounding fundamental for pitched instruments, else 0.
struct NoteOn {
    int order = 0, row = 0, channel = 0;
    int pitch = 0;      // semitones from C-0
    int instrument = 0; // 1-based, the channel's instrument when the cell names none
    double hz = 0;
};
std::vector<NoteOn> note_ons(const s3m::Module& module);

double median(std::vector<double> values);
// The p-th percentile (0..100), interpolating linearly between the closest ranks.
double percentile(std::vector<double> values, double p);

} // namespace soundtrack::analysis
