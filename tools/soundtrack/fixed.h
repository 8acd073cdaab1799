// Deterministic fixed-point arithmetic for the sample synthesiser: Q28 numbers in int64, an
// integer-built sine table, exp2, soft clipping, filters and a fixed-seed noise generator.
// No floating point anywhere, so every build on every machine makes the same sample bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace soundtrack::fx {

using q = int64_t; // a Q28 fixed-point number: value * 2^28
inline constexpr int kBits = 28;
inline constexpr q kOne = q{1} << kBits;

// Products stay exact as long as both factors lie within +-11 (|a * b| < 2^63).
inline q mul(q a, q b) {
    return (a * b) >> kBits;
}
inline q div(q a, q b) {
    return a * kOne / b;
} // |a| < 2^35
inline constexpr q ratio(int64_t num, int64_t den) {
    return num * kOne / den;
}
inline constexpr q milli(int64_t thousandths) {
    return ratio(thousandths, 1000);
}

// One full turn of the sine is 2^32 phase units, so uint32 wrap-around is the modulo.
q sin(uint32_t phase);
// Phase units per sample of a frequency in milli-Hz at a sample rate in Hz.
uint32_t phase_step(int64_t millihertz, int64_t rate);

// 2^x for x up to about 8; large negative x gives 0.
q exp2(q x);
// The amplitude of an exponential decay after t samples with the given half-life in samples.
q decay(int64_t t, int64_t half_life);
// A decay that reaches exactly 0 at t = end and stays there, scaled to start at 1: envelopes
// made of it settle completely, so the waveform after `end` is strictly periodic.
q settle(int64_t t, int64_t half_life, int64_t end);
// 0..1 smooth rise (3x^2 - 2x^3) over `length` samples.
q smooth_rise(int64_t t, int64_t length);
// A tanh-like soft clipper, exactly +-1 from +-3 on.
q soft_clip(q x);

// The frequency in milli-Hz of a note counted in semitones from C-0 (48 = C-4 = 261.626 Hz).
int64_t note_millihertz(int semitones);

// xorshift64*, fixed seed: the noise source of the drums.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint32_t next();
    q uniform(); // -1 .. 1
  private:
    uint64_t s_;
};

// One-pole low-pass, y += a (x - y); high() gives x minus the low-passed part.
class OnePole {
  public:
    OnePole(int64_t cutoff_hz, int64_t rate);
    q low(q x);
    q high(q x) { return x - low(x); }

  private:
    q a_;
    q y_ = 0;
};

// Chamberlin state-variable filter, run twice per sample for stability up to ~rate/3.
class Svf {
  public:
    Svf(int64_t cutoff_hz, int64_t rate, q damping); // damping = 1/Q, 0.1 .. 2
    void set_cutoff(int64_t cutoff_hz);
    void run(q x);
    q low() const { return low_; }
    q band() const { return band_; }
    q high() const { return high_; }

  private:
    int64_t rate_;
    q f_ = 0, damping_;
    q low_ = 0, band_ = 0, high_ = 0;
};

// Scales a signal so that its largest magnitude becomes `peak` and rounds it to int16.
std::vector<int16_t> to_pcm16(const std::vector<q>& signal, int peak);

} // namespace soundtrack::fx
