// The finer figures of a render (soundtrack-figures.md's "Finer figures"): row levels of the
// mix and of each channel alone and without it, the lead over the rest of the mix, spectral
// flatness, the loudness range, the clicks, and the agreement of the two players row by row.
#pragma once

#include "render.h"
#include "voicing.h"

#include <string>
#include <vector>

namespace soundtrack::measure {

// One player's channel renders, summed row by row over the walk: the RMS (linear, both
// channels) of the mix, of each channel alone and of the mix without it.
struct RowLevels {
    std::vector<double> mix;                // [row]
    std::vector<std::vector<double>> alone; // [row][channel]
    std::vector<std::vector<double>> rest;  // [row][channel]
};

struct Click {
    double time = 0;
    int order = 0, row = 0;
    int channel = -1; // the channel whose render alone jumps most there
};

struct Finer {
    RowLevels levels;
    std::vector<Click> clicks;
    double loudness_range = 0; // LU
    double flatness = 0;       // median over the active seconds
    analysis::IntervalShares intervals;
    double lead_median = 0;            // dB, over the rows of orders 2-21
    std::vector<double> lead_by_order; // dB, -999 where the order has no lead
};

// Renders every channel alone with the player of `mix` and measures. `tones` and `lead` are the
// pattern-level voices and lead channels (voicing.h).
Finer finer_of(const std::vector<uint8_t>& bytes, const Render& mix,
               const std::vector<Second>& secs, const analysis::Walk& w,
               const std::vector<std::vector<analysis::Tone>>& tones, const std::vector<int>& lead,
               int channels);

// EBU R128 loudness range (EBU Tech 3342) of a render, in LU.
double loudness_range(const Render& r);
// Click positions (frames) on the mono sum, closer ones than 5 ms counted once.
std::vector<size_t> clicks_of(const Render& r);

} // namespace soundtrack::measure
