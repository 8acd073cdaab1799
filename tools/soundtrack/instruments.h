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
    kChip,         // soft square, looped: chords through the arpeggio command J
    kInstrumentCount = kChip,
};

// The tonal instruments sound their written pitch: note C-4 (48) plays 261.63 Hz.
std::vector<s3m::Instrument> make_instruments();

// The highest note (semitones from C-0) that the score may play a tonal instrument at,
// counting what J adds on top; -1 for the drums. At the players' mixing rate of 44.1 kHz
// nothing above 22.05 kHz can exist: a partial that the resampler lifts past it folds back to
// 44.1 kHz minus its frequency, an inharmonic whistle that both players let through about
// 30 dB under the note. So each tonal sample holds only the harmonics that stay below 16 kHz
// at this note (kPartialCeilingHz), and the composer refuses a note above it. 16 kHz rather than
// the fold itself: the period's samples, recorded at lower rates, hold little up there, and a
// top octave full of saw harmonics sounds glassy beside them.
int highest_note(int instrument);
inline constexpr int kPartialCeilingHz = 16000;
// How many harmonics of a note stay below kPartialCeilingHz (at most `cap`).
int harmonics_below_ceiling(int highest, int cap);

} // namespace soundtrack
