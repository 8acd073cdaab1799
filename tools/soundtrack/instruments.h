// The soundtrack's instruments, synthesised from scratch in fixed-point arithmetic: drums from
// pitched sines and filtered noise, tonal instruments from band-limited additive partials.
// Looped instruments hold only whole cycles of every partial in their loop, so loops are seamless.
#pragma once

#include "s3m.h"

#include <cstdint>
#include <vector>

namespace soundtrack {

// Instrument numbers as the patterns use them (1-based, in the order make_instruments() gives).
enum InstrumentNumber : uint8_t {
    kKick = 1,
    kSnare,
    kClap,
    kHatClosed,
    kHatOpen,
    kCrash,
    kReverseCrash, // a crash played backwards, exactly 16 rows long: it swells into a downbeat
    kTom,          // pitched: C-4 is a low tom, the melody's notes tune it
    kBass,         // saw and sub with a closing filter, looped
    kPad,          // detuned saw ensemble with a slow attack, looped
    kChoir,        // "aah" formant ensemble, looped
    kLead,         // two detuned saws and a square, looped
    kDarkLead,     // hollow square and pulse, looped
    kPluck,        // decaying saw pluck for arpeggios
    kStab,         // brass-like power chord (root, fifth, octave) with a closing filter
    kBell,         // electric-piano bell
    kInstrumentCount = kBell,
};

// The tonal instruments sound their written pitch: note C-4 (48) plays 261.63 Hz.
std::vector<s3m::Instrument> make_instruments();

} // namespace soundtrack
