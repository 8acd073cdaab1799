// The Velmaron soundtrack: composes velmaron.000 as an S3M module, deterministically.
// Orders 0..21 carry the demo's timeline (intro, groove, dark theme, bridge, two climaxes,
// a fade to silence over order 21); orders 22 and 23 are a silent tail, and order 23 repeats
// itself so that a player set to loop never returns to the loud start.
#pragma once

#include "data/timeline.h"
#include "s3m.h"

#include <array>
#include <cstdint>
#include <vector>

namespace soundtrack {

inline constexpr int kTimelineOrders = timeline::kTail.order; // orders the show is timed by
inline constexpr int kOrders = kTimelineOrders + 2;           // plus the silent tail: an even count
inline constexpr int kChannels = 14;                          // the most the demo's sound kit opens

// What each of the 14 channels plays.
enum Channel : int {
    kChKick,
    kChSnare, // snare, toms and retriggered rolls
    kChHat,
    kChPerc, // crash and reverse crash
    kChBass,
    kChPad1, // the three pad voices, lowest first
    kChPad2,
    kChPad3,
    kChLead,
    kChLeadEcho, // the lead, three rows later and softer, on the other side
    kChArp,
    kChArpEcho, // the arpeggio (or the chip chords), two rows later, on the other side;
                // both echoes fall silent at a bar line whose chord lacks what they repeat
    kChStab,    // power stabs, and the clap in the climaxes
    kChAux,     // the counter-melody and the doubling voice
};
static_assert(kChAux + 1 == kChannels);

// The module's default panning, 0 (left) .. 15 (right), one entry a channel. Kick and bass in
// the middle, the snare just left of it and the stabs and claps right; every pair wide and on
// opposite sides: the two lower pad voices at 1 and 14 with the top voice right of centre, hats
// right and cymbals left, the lead left with its echo right, the arpeggio right with its echo
// left, the counter-melody right against the lead. Pearson correlation of one source is 1
// wherever it is panned; only independent parts on opposite sides make the mix wide, and the
// balance between the sides keeps it from leaning.
inline constexpr std::array<uint8_t, kChannels> kPan = {8,  6, 12, 3,  8, 1,  14,
                                                        11, 4, 12, 13, 2, 10, 11};

// The arrangement's sections, orders [first, end), each starting on the turn of the show's
// timeline that its effect starts on (the tail on the silence after the show).
struct Section {
    const char* name;
    int first, end;
};
inline constexpr std::array<Section, 7> kSections = {{
    {"intro", timeline::kIntro.order, timeline::kGroove.order},
    {"groove", timeline::kGroove.order, timeline::kDarkTheme.order},
    {"dark", timeline::kDarkTheme.order, timeline::kBridge.order},
    {"bridge", timeline::kBridge.order, timeline::kClimax.order},
    {"climax", timeline::kClimax.order, timeline::kFinalClimax.order},
    {"final", timeline::kFinalClimax.order, timeline::kTail.order},
    {"tail", timeline::kTail.order, kOrders},
}};

s3m::Module compose();
std::vector<uint8_t> compose_bytes(); // s3m::write(compose())

} // namespace soundtrack
