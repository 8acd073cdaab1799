// Fixed-point routines of fixed.h. The sine table and exp2 are built from Taylor series in
// integer arithmetic, accurate to a few parts in 10^9, far below the 16-bit output.
#include "fixed.h"

#include <algorithm>
#include <array>

namespace soundtrack::fx {

namespace {

constexpr int64_t kHalfPiQ30 = 1686629713;    // pi/2 * 2^30
constexpr int64_t kLn2 = 186065279;           // ln 2 * 2^28
constexpr int64_t kTwoPiOverLn2 = 2433292323; // 2 pi / ln 2 * 2^28
constexpr int64_t kC4MilliHz = 261626;        // 440 Hz * 2^(-9/12)

constexpr int kTableBits = 16;
constexpr int kQuarter = 1 << (kTableBits - 2);

// sin(x) for 0 <= x <= pi/2, x and result in Q30.
int64_t taylor_sin_q30(int64_t x) {
    // x is at most 1.571 in Q30, so x * x stays below 2^62 and fits.
    const int64_t x2 = (x * x) >> 30;
    int64_t term = x, sum = x;
    for (int k = 1; k < 16 && term != 0; ++k) {
        // Each term comes from the one before: dividing by 2 * 3 and then by 4 * 5 builds up 3!,
        // then 5!.
        term = -((term * x2) >> 30) / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// Built on the first call and kept. One quadrant is computed and the others are mirrored or
// negated from it; the extra last entry repeats entry 0, so that sin() can read t[i + 1] at the
// end of the turn.
const std::array<int32_t, (1 << kTableBits) + 1>& sine_table() {
    static const auto table = [] {
        std::array<int32_t, (1 << kTableBits) + 1> t{};
        std::array<int32_t, kQuarter + 1> quarter{};
        for (int i = 0; i <= kQuarter; ++i)
            quarter[static_cast<size_t>(i)] = static_cast<int32_t>(
                std::min<int64_t>(taylor_sin_q30(kHalfPiQ30 * i / kQuarter), 1 << 30));
        for (int i = 0; i <= (1 << kTableBits); ++i) {
            const int j = i & ((1 << kTableBits) - 1);
            const int quadrant = j / kQuarter, k = j % kQuarter;
            int32_t v = 0;
            switch (quadrant) {
            case 0:
                v = quarter[static_cast<size_t>(k)];
                break;
            case 1:
                v = quarter[static_cast<size_t>(kQuarter - k)];
                break;
            case 2:
                v = -quarter[static_cast<size_t>(k)];
                break;
            default:
                v = -quarter[static_cast<size_t>(kQuarter - k)];
                break;
            }
            t[static_cast<size_t>(i)] = v;
        }
        return t;
    }();
    return table;
}

} // namespace

q sin(uint32_t phase) {
    const auto& t = sine_table();
    // The top 16 bits choose the entry and the low 16 interpolate towards the next. Phase
    // 0x40000000 gives entry 16384, the peak.
    const uint32_t i = phase >> (32 - kTableBits);
    const int64_t frac = phase & ((1u << (32 - kTableBits)) - 1);
    const int64_t a = t[i], b = t[i + 1];
    const int64_t v = a + (((b - a) * frac) >> (32 - kTableBits));
    return v >> 2; // Q30 -> Q28
}

uint32_t phase_step(int64_t millihertz, int64_t rate) {
    // The shift fits while the frequency is below 2^31 milli-Hz. 3 kHz at 32000 Hz gives 0.09375
    // of a turn, or 402653184.
    return static_cast<uint32_t>((millihertz << 32) / (1000 * rate));
}

q exp2(q x) {
    // Flooring keeps f in [0, 1) for negative x too: -1.25 splits into -2 and 0.75, and 1.68 >> 2
    // gives 0.42.
    const int64_t ip = x >> kBits; // floor
    const q f = x - ip * kOne;
    if (ip < -60) return 0;
    const q y = mul(f, kLn2);
    q term = kOne, sum = kOne;
    for (int k = 1; k < 16; ++k) {
        term = mul(term, y) / k;
        sum += term;
    }
    // sum is below 2^29, so the capped shift cannot overflow.
    if (ip >= 0) return sum << std::min<int64_t>(ip, 30);
    return sum >> -ip;
}

q decay(int64_t t, int64_t half_life) {
    return exp2(-ratio(t, half_life));
}

q settle(int64_t t, int64_t half_life, int64_t end) {
    if (t >= end) return 0;
    const q d = decay(t, half_life), de = decay(end, half_life);
    // Subtracting the end value and rescaling moves the end to 0 and keeps the start at 1. With
    // end at two half-lives, de is 0.25 and one half-life gives 0.25 / 0.75 = 1/3.
    return div(d - de, kOne - de);
}

q smooth_rise(int64_t t, int64_t length) {
    // Tested before the division, so a length of 0 gives a full-level result from t = 0 on.
    if (t >= length) return kOne;
    if (t <= 0) return 0;
    const q x = ratio(t, length);
    return mul(mul(x, x), 3 * kOne - 2 * x);
}

q soft_clip(q x) {
    if (x >= 3 * kOne) return kOne;
    if (x <= -3 * kOne) return -kOne;
    const q x2 = mul(x, x);
    // x (27 + x^2) / (27 + 9 x^2) reaches 3 * 36 / 108 = 1 at x = 3, so it meets the clamps
    // without a step. The numerator there is 108 * 2^56, just under 2^63, so the clamps also
    // prevent overflow.
    return mul(x, 27 * kOne + x2) * kOne / (27 * kOne + 9 * x2);
}

int64_t note_millihertz(int semitones) {
    return (exp2(ratio(semitones - 48, 12)) * kC4MilliHz) >> kBits;
}

uint32_t Rng::next() {
    s_ ^= s_ >> 12;
    s_ ^= s_ << 25;
    s_ ^= s_ >> 27;
    return static_cast<uint32_t>((s_ * 0x2545F4914F6CDD1Dull) >> 32);
}

q Rng::uniform() {
    // The shift by 3 maps the 32-bit range to [-1, 1) in Q28; +1 itself is not reached.
    return (static_cast<int64_t>(next()) - (int64_t{1} << 31)) >> (31 - kBits);
}

OnePole::OnePole(int64_t cutoff_hz, int64_t rate)
    : a_(kOne - exp2(-(kTwoPiOverLn2 * cutoff_hz / rate))) {}

q OnePole::low(q x) {
    // Each call advances the filter, and high() calls this too, so use only one of them per
    // sample.
    y_ += mul(a_, x - y_);
    return y_;
}

Svf::Svf(int64_t cutoff_hz, int64_t rate, q damping) : rate_(rate), damping_(damping) {
    set_cutoff(cutoff_hz);
}

void Svf::set_cutoff(int64_t cutoff_hz) {
    // f = 2 sin(pi fc / (2 rate)) for the twice-oversampled loop.
    f_ = 2 * sin(static_cast<uint32_t>((cutoff_hz << 30) / rate_));
}

void Svf::run(q x) {
    for (int i = 0; i < 2; ++i) {
        // The order matters: low_ uses the old band_, high_ the new low_, and band_ the new high_.
        low_ += mul(f_, band_);
        high_ = x - low_ - mul(damping_, band_);
        band_ += mul(f_, high_);
    }
}

std::vector<int16_t> to_pcm16(const std::vector<q>& signal, int peak) {
    q m = 0;
    for (q v : signal) m = std::max(m, v < 0 ? -v : v);
    std::vector<int16_t> out(signal.size());
    if (m == 0) return out;
    for (size_t i = 0; i < signal.size(); ++i) {
        const q v = signal[i];
        // Adding half the divisor with the sign of v rounds halves away from zero: v = 1, m = 4,
        // peak = 10 gives 24 / 8 = 3, and v = -1 gives -3.
        const int64_t num = 2 * v * peak + (v < 0 ? -m : m);
        out[i] = static_cast<int16_t>(num / (2 * m));
    }
    return out;
}

} // namespace soundtrack::fx
