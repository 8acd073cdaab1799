// Sample synthesis recipes. Everything is Q28 fixed point (fixed.h); times are given in
// milliseconds and turned into sample counts at each instrument's own rate.
//
// Tonal samples are "recorded" at C-4: a period of 64 samples with the C-4 speed set so that
// the period lasts 1/261.63 s. Each holds only the harmonics that stay below 16 kHz at the
// highest note the score plays it at (highest_note(), instruments.h): at the players' 44.1 kHz
// mixing rate anything above 22.05 kHz would fold back as an inharmonic tone. Looped samples
// are sums of partials with a whole number of cycles in a power-of-two loop, sounding only
// after every envelope has settled, so the loop end joins the loop start exactly.
//
// The drums are shaped for small speakers as much as for large ones: a short kick whose click
// sits at 2-4 kHz, a snare with its body at 185-240 Hz and its noise kept mostly below 5 kHz,
// and short hats; the score keeps the hats and cymbals quiet, so that the song's energy above
// 10 kHz stays a fraction of a percent.
#include "instruments.h"

#include "fixed.h"

#include <algorithm>
#include <array>
#include <string>

namespace soundtrack {

namespace {

using fx::kOne;
using fx::mul;
using fx::q;

constexpr int kPeak = 30000; // every sample is normalised to this 16-bit peak
// The C-4 speed of a 64-sample period at C-4. Kept this low on purpose: S3M players work in
// integer periods inversely proportional to the C-4 speed, so a low speed keeps them fine.
constexpr int kRate16 = 16744;
constexpr int64_t kC4MilliHz = 261626;

int64_t ms(int rate, int64_t millis) {
    return rate * millis / 1000;
}

// The partial phase of harmonic k of a periodic wave with `cycles` cycles in 2^log2_loop samples.
uint32_t loop_phase(int64_t t, int64_t cycles, int log2_loop) {
    const uint64_t c = static_cast<uint64_t>(t) * static_cast<uint64_t>(cycles);
    return static_cast<uint32_t>(c << (32 - log2_loop));
}

// 1 / (1 + (k / kc)^2): a gentle two-pole low-pass over harmonic numbers.
q lowpass_weight(int k, q kc) {
    const q r = std::min<q>(fx::div(k * kOne, kc), 10 * kOne);
    return fx::div(kOne, kOne + mul(r, r));
}

// A fade to 0 over the last `length` samples of an n-sample signal.
void fade_out(std::vector<q>& s, int64_t length) {
    const int64_t n = static_cast<int64_t>(s.size());
    for (int64_t t = std::max<int64_t>(0, n - length); t < n; ++t)
        s[static_cast<size_t>(t)] = mul(s[static_cast<size_t>(t)], fx::smooth_rise(n - t, length));
}

s3m::Instrument finish(const char* name, const char* file, int rate, const std::vector<q>& signal,
                       uint8_t volume) {
    s3m::Instrument ins;
    ins.name = name;
    ins.filename = file;
    ins.c4_speed = static_cast<uint32_t>(rate);
    ins.volume = volume;
    ins.sixteen_bit = true;
    ins.data = fx::to_pcm16(signal, kPeak);
    return ins;
}

s3m::Instrument looped(s3m::Instrument ins, uint32_t start, uint32_t end) {
    ins.loop = true;
    ins.loop_start = start;
    ins.loop_end = end;
    return ins;
}

// --- drums ------------------------------------------------------------------------------------

s3m::Instrument kick() {
    // 220 ms: a body that falls from ~400 Hz to 52 Hz and is gone by 200 ms, and a click of a
    // 3 kHz ping and band-passed noise in the first few milliseconds, which is what a small
    // speaker plays of a kick.
    const int rate = 32000;
    const int64_t n = ms(rate, 220);
    std::vector<q> s(static_cast<size_t>(n));
    fx::Rng rng(11);
    fx::Svf click_bp(3200, rate, fx::milli(800));
    uint32_t phase = 0, ping = 0;
    const uint32_t ping_step = fx::phase_step(3000000, rate);
    for (int64_t t = 0; t < n; ++t) {
        const int64_t f = 52000 + ((110000 * fx::decay(t, ms(rate, 22))) >> fx::kBits) +
                          ((240000 * fx::decay(t, ms(rate, 3))) >> fx::kBits);
        const q body = fx::sin(phase);
        phase += fx::phase_step(f, rate);
        const int64_t hold = ms(rate, 18);
        const q amp = t < hold ? kOne : fx::decay(t - hold, ms(rate, 38));
        click_bp.run(rng.uniform());
        const q click = mul(fx::sin(ping), fx::decay(t, ms(rate, 4))) * 9 / 10 +
                        mul(click_bp.band(), fx::decay(t, ms(rate, 5))) * 16 / 10;
        ping += ping_step;
        const q x = mul(body, amp) * 2 + click;
        s[static_cast<size_t>(t)] = mul(fx::soft_clip(x), fx::smooth_rise(t, 8));
    }
    fade_out(s, ms(rate, 30));
    return finish("kick", "KICK.SMP", rate, s, 64);
}

s3m::Instrument snare() {
    // 230 ms at 32 kHz: two drum-head modes at 185 Hz (falling from 250) and 240 Hz carry the
    // body; the wires are noise band-passed to 700 Hz-4 kHz with a short brighter snap.
    const int rate = 32000;
    const int64_t n = ms(rate, 230);
    std::vector<q> s(static_cast<size_t>(n));
    fx::Rng rng(22);
    fx::OnePole hp(700, rate), lp(4200, rate), lp2(5500, rate), snap_hp(2500, rate);
    uint32_t p1 = 0, p2 = 0;
    for (int64_t t = 0; t < n; ++t) {
        const int64_t f1 = 185000 + ((65000 * fx::decay(t, ms(rate, 9))) >> fx::kBits);
        const q body = mul(fx::sin(p1), fx::decay(t, ms(rate, 42))) +
                       mul(fx::sin(p2), fx::decay(t, ms(rate, 26))) * 6 / 10;
        p1 += fx::phase_step(f1, rate);
        p2 += fx::phase_step(240000, rate);
        const q w = rng.uniform();
        const q noise = lp2.low(lp.low(hp.high(w))) * 2;
        const q snap = mul(snap_hp.high(w), fx::decay(t, ms(rate, 4))) / 3;
        const q noise_env = fx::decay(t, ms(rate, 40)) + fx::decay(t, ms(rate, 7)) / 2;
        const q x = body + mul(noise, noise_env) * 15 / 10 + snap;
        s[static_cast<size_t>(t)] = mul(fx::soft_clip(x * 11 / 10), fx::smooth_rise(t, 6));
    }
    fade_out(s, ms(rate, 40));
    return finish("snare", "SNARE.SMP", rate, s, 64);
}

s3m::Instrument clap() {
    const int rate = 32000;
    const int64_t n = ms(rate, 260);
    std::vector<q> s(static_cast<size_t>(n));
    fx::Rng rng(33);
    fx::Svf bp(1250, rate, fx::milli(550));
    fx::OnePole hp(2500, rate), lp(6000, rate);
    for (int64_t t = 0; t < n; ++t) {
        q env = 0;
        for (int b = 0; b < 3; ++b) {
            const int64_t at = ms(rate, 10 * b);
            if (t >= at) env = std::max(env, fx::decay(t - at, ms(rate, 3)));
        }
        const int64_t tail = ms(rate, 30);
        if (t >= tail) env = std::max(env, fx::decay(t - tail, ms(rate, 55)));
        const q w = rng.uniform();
        bp.run(w);
        const q x = mul(bp.band() * 2 + lp.low(hp.high(w)) / 3, env);
        s[static_cast<size_t>(t)] = mul(x, fx::smooth_rise(t, 20));
    }
    fade_out(s, ms(rate, 50));
    return finish("clap", "CLAP.SMP", rate, s, 64);
}

// Six band-limited square waves at inharmonic ratios, the classic metallic cymbal source.
class Metal {
  public:
    Metal(int rate, int64_t scale_permille) : rate_(rate) {
        static constexpr std::array<int64_t, 6> base = {205300, 304400, 369600,
                                                        522700, 540000, 800000};
        for (size_t i = 0; i < base.size(); ++i) {
            freq_[i] = base[i] * scale_permille / 1000;
            step_[i] = fx::phase_step(freq_[i], rate);
        }
    }
    q next() {
        q sum = 0;
        for (size_t i = 0; i < freq_.size(); ++i) {
            for (int64_t k = 1; k * freq_[i] < 20000000 && k * freq_[i] * 2 < rate_ * 1000; k += 2)
                sum += fx::sin(static_cast<uint32_t>(phase_[i] * static_cast<uint32_t>(k))) / k;
            phase_[i] += step_[i];
        }
        return sum / 4;
    }

  private:
    int64_t rate_;
    std::array<int64_t, 6> freq_{};
    std::array<uint32_t, 6> step_{};
    std::array<uint32_t, 6> phase_{};
};

std::vector<q> hat_signal(int rate, int64_t length_ms, int64_t half_life_ms, uint64_t seed) {
    const int64_t n = ms(rate, length_ms);
    std::vector<q> s(static_cast<size_t>(n));
    fx::Rng rng(seed);
    Metal metal(rate, 1000);
    // Rolled off from 9 kHz: the top octave of a hat sampled in the period held little.
    fx::OnePole hp1(7000, rate), hp2(7000, rate), hpn(8000, rate), lp1(9000, rate), lp2(9000, rate);
    for (int64_t t = 0; t < n; ++t) {
        const q m = hp2.high(hp1.high(metal.next()));
        const q w = hpn.high(rng.uniform());
        const q x = lp2.low(lp1.low(mul(m, fx::milli(900)) + mul(w, fx::milli(550)))) * 3 / 2;
        s[static_cast<size_t>(t)] =
            mul(x, mul(fx::decay(t, ms(rate, half_life_ms)), fx::smooth_rise(t, 6)));
    }
    fade_out(s, ms(rate, length_ms / 4));
    return s;
}

s3m::Instrument hat_closed() {
    return finish("closed hat", "HATC.SMP", 44100, hat_signal(44100, 55, 8, 44), 64);
}

s3m::Instrument hat_open() {
    return finish("open hat", "HATO.SMP", 44100, hat_signal(44100, 300, 55, 55), 64);
}

std::vector<q> crash_signal(int rate, int64_t n, int64_t half_life_ms, uint64_t seed) {
    std::vector<q> s(static_cast<size_t>(n));
    fx::Rng rng(seed);
    Metal metal(rate, 1730);
    fx::OnePole hp1(2600, rate), hp2(2600, rate), lp(9000, rate), hpn(3500, rate), lpn(8000, rate);
    for (int64_t t = 0; t < n; ++t) {
        const q m = lp.low(hp2.high(hp1.high(metal.next())));
        const q w = lpn.low(hpn.high(rng.uniform()));
        const q env = fx::decay(t, ms(rate, half_life_ms));
        const q body = mul(m, fx::milli(700)) + mul(w, fx::milli(650));
        const q hit = mul(w, fx::decay(t, ms(rate, 25)));
        s[static_cast<size_t>(t)] = mul(mul(body, env) + hit / 2, fx::smooth_rise(t, ms(rate, 2)));
    }
    return s;
}

// The cymbals are recorded at 22,050 Hz: nothing of them above 11 kHz, and half the bytes.
s3m::Instrument crash() {
    const int rate = 22050;
    std::vector<q> s = crash_signal(rate, ms(rate, 1500), 300, 66);
    fade_out(s, ms(rate, 350));
    return finish("crash", "CRASH.SMP", rate, s, 64);
}

s3m::Instrument reverse_crash() {
    // 8 rows at 0.12 s: played on row 56 of an order, it peaks exactly on the next row 0.
    const int rate = 22050;
    const int64_t n = ms(rate, 960);
    std::vector<q> fwd = crash_signal(rate, n, 260, 77);
    std::vector<q> s(fwd.rbegin(), fwd.rend());
    for (int64_t t = 0; t < n; ++t)
        s[static_cast<size_t>(t)] = mul(s[static_cast<size_t>(t)], fx::smooth_rise(t, n / 2));
    fade_out(s, ms(rate, 4));
    return finish("reverse crash", "REVCRASH.SMP", rate, s, 64);
}

s3m::Instrument tom() {
    const int rate = 32000;
    const int64_t n = ms(rate, 420);
    std::vector<q> s(static_cast<size_t>(n));
    fx::Rng rng(88);
    fx::OnePole lp(3500, rate);
    uint32_t phase = 0;
    for (int64_t t = 0; t < n; ++t) {
        const int64_t f = 98000 + ((62000 * fx::decay(t, ms(rate, 35))) >> fx::kBits);
        const q body = mul(fx::sin(phase), fx::decay(t, ms(rate, 90)));
        phase += fx::phase_step(f, rate);
        const q hit = mul(lp.low(rng.uniform()), fx::decay(t, ms(rate, 7)));
        s[static_cast<size_t>(t)] =
            mul(fx::soft_clip(body * 14 / 10 + hit), fx::smooth_rise(t, 12));
    }
    fade_out(s, ms(rate, 60));
    return finish("tom", "TOM.SMP", rate, s, 64);
}

// --- tonal instruments ------------------------------------------------------------------------

// One voice of a looped additive ensemble: `cycles` cycles of its fundamental in the loop.
struct Voice {
    int64_t cycles;
    q amp;
    int harmonics;
    enum Wave { Saw, Square, Pulse25 } wave = Saw;
};

// The amplitude of harmonic k of a wave shape, before any filtering.
q wave_harmonic(Voice::Wave w, int k) {
    switch (w) {
    case Voice::Saw:
        return kOne / k;
    case Voice::Square:
        return k % 2 ? kOne / k : 0;
    case Voice::Pulse25: {
        // sin(pi k / 4) / k: harmonics 4, 8, ... vanish, which makes the hollow sound.
        const q sn = fx::sin(static_cast<uint32_t>(k) << 29);
        return sn / k;
    }
    }
    return 0;
}

// The integer square root of a non-negative number.
int64_t isqrt(int64_t v) {
    if (v <= 0) return 0;
    int64_t x = v, y = (x + 1) / 2;
    while (y < x) x = y, y = (x + v / x) / 2;
    return x;
}

// Band-passed noise that repeats every `n` samples: white noise filtered twice round the
// circle, so that the second pass starts in the state the first ended in and the last sample
// runs on into the first. Scaled to an RMS of `rms`.
std::vector<q> looped_noise(int64_t n, int rate, int64_t low_hz, int64_t high_hz, q rms,
                            uint64_t seed) {
    fx::Rng rng(seed);
    std::vector<q> white(static_cast<size_t>(n)), out(static_cast<size_t>(n));
    for (q& w : white) w = rng.uniform();
    fx::OnePole hp1(low_hz, rate), hp2(low_hz, rate), lp1(high_hz, rate), lp2(high_hz, rate),
        lp3(high_hz, rate);
    for (int pass = 0; pass < 2; ++pass)
        for (int64_t t = 0; t < n; ++t)
            out[static_cast<size_t>(t)] =
                lp3.low(lp2.low(lp1.low(hp2.high(hp1.high(white[static_cast<size_t>(t)])))));
    int64_t power = 0;
    for (q v : out) power += mul(v, v) / n;
    const q now = isqrt(power << fx::kBits);
    for (q& v : out) v = now ? fx::div(mul(v, rms), now) : 0;
    return out;
}

// A looped ensemble: partial weights from `weight(k)`, an amplitude rise of `attack` samples,
// loop [attack + 1, attack + 1 + 2^log2_loop). Random partial phases keep the crest low. A
// touch of band-passed noise, `breath` times the partials' RMS, gives the sound grain, as a
// sampled ensemble has it.
template <typename Weight>
s3m::Instrument ensemble(const char* name, const char* file, int rate, int log2_loop,
                         const std::vector<Voice>& voices, Weight weight, int64_t attack,
                         uint8_t volume, uint64_t seed, q breath = 0) {
    const int64_t loop = int64_t{1} << log2_loop;
    const int64_t start = attack + 1;
    const int64_t n = start + loop;
    std::vector<q> s(static_cast<size_t>(n));
    fx::Rng rng(seed);
    struct Partial {
        int64_t cycles;
        q amp;
        uint32_t phase;
    };
    std::vector<Partial> partials;
    for (const Voice& v : voices)
        for (int k = 1; k <= v.harmonics; ++k) {
            const q a = mul(mul(wave_harmonic(v.wave, k), weight(k)), v.amp);
            const uint32_t ph = rng.next();
            if (a != 0 && 2 * k * v.cycles < loop) partials.push_back({k * v.cycles, a, ph});
        }
    std::vector<q> cycle(static_cast<size_t>(loop));
    for (int64_t t = 0; t < loop; ++t) {
        q sum = 0;
        for (const Partial& p : partials)
            sum += mul(fx::sin(loop_phase(t, p.cycles, log2_loop) + p.phase), p.amp);
        cycle[static_cast<size_t>(t)] = sum;
    }
    if (breath) {
        int64_t power = 0;
        for (q v : cycle) power += mul(v, v) / loop;
        const q rms = mul(isqrt(power << fx::kBits), breath);
        // 1.2-4 kHz at C-4: the presence band, where a sampled ensemble's bow and breath sit.
        const std::vector<q> noise = looped_noise(loop, rate, 1200, 4000, rms, seed + 1);
        for (int64_t t = 0; t < loop; ++t)
            cycle[static_cast<size_t>(t)] += noise[static_cast<size_t>(t)];
    }
    for (int64_t t = 0; t < n; ++t)
        s[static_cast<size_t>(t)] =
            mul(cycle[static_cast<size_t>(t % loop)], fx::smooth_rise(t, attack));
    return looped(finish(name, file, rate, s, volume), static_cast<uint32_t>(start),
                  static_cast<uint32_t>(n));
}

s3m::Instrument pad() {
    // Five saws 0, +-6.8 and +-20 cents apart plus a soft octave: a wide string ensemble.
    const int h = harmonics_below_ceiling(highest_note(kPad), 24);
    const std::vector<Voice> voices = {
        {253, fx::milli(650), h}, {255, fx::milli(900), h}, {256, kOne, h},
        {257, fx::milli(900), h}, {259, fx::milli(650), h}, {513, fx::milli(220), h / 2},
    };
    return ensemble(
        "strings pad", "PAD.SMP", kRate16, 14, voices,
        [](int k) { return lowpass_weight(k, 9 * kOne); }, ms(kRate16, 260), 64, 101,
        fx::milli(200));
}

s3m::Instrument choir() {
    // Three voices 13.5 cents apart, harmonics weighted by the formants of an "aah".
    const int h = harmonics_below_ceiling(highest_note(kChoir), 28);
    const std::vector<Voice> voices = {
        {254, fx::milli(800), h}, {256, kOne, h}, {258, fx::milli(800), h}};
    auto formants = [](int k) {
        struct F {
            int64_t hz, width;
            q amp;
        };
        static constexpr std::array<F, 4> fs = {F{700, 120, kOne}, F{1150, 140, kOne / 2},
                                                F{2600, 220, kOne / 5}, F{3300, 260, kOne / 10}};
        // Formants placed for G-4, the middle of the choir's range, so that its notes from C-4
        // to E-5 stay within half an octave of the right vowel.
        const int64_t f = k * 392000;
        q w = kOne / 40;
        for (const F& x : fs) {
            const q d =
                std::clamp<q>(fx::ratio(f - x.hz * 1000, x.width * 1000), -10 * kOne, 10 * kOne);
            w += mul(x.amp, fx::div(kOne, kOne + mul(d, d)));
        }
        return w;
    };
    return ensemble("choir aah", "CHOIR.SMP", kRate16, 14, voices, formants, ms(kRate16, 320), 64,
                    202, fx::milli(220));
}

s3m::Instrument lead() {
    // Two saws 6.8 cents apart and a square a little flat: it sings from A-4 to B-5.
    const int h = harmonics_below_ceiling(highest_note(kLead), 18);
    const std::vector<Voice> voices = {
        {256, kOne, h}, {257, fx::milli(850), h}, {255, fx::milli(450), h, Voice::Square}};
    return ensemble(
        "lead", "LEAD.SMP", kRate16, 14, voices, [](int k) { return lowpass_weight(k, 13 * kOne); },
        ms(kRate16, 6), 64, 303);
}

s3m::Instrument dark_lead() {
    const int h = harmonics_below_ceiling(highest_note(kDarkLead), 15);
    const std::vector<Voice> voices = {{256, kOne, h, Voice::Square},
                                       {257, fx::milli(700), h, Voice::Pulse25}};
    return ensemble(
        "hollow lead", "HOLLOW.SMP", kRate16, 14, voices,
        [](int k) { return lowpass_weight(k, 8 * kOne); }, ms(kRate16, 12), 64, 404);
}

s3m::Instrument bass() {
    // Period 64 at C-4; the filter closes over 120 ms, after which the cycle repeats exactly.
    const int rate = kRate16;
    const int64_t start = 4224, loop = 1024, settled = start - 64;
    const int64_t n = start + loop;
    std::vector<q> s(static_cast<size_t>(n));
    constexpr int kHarmonics = 28;
    for (int64_t t = 0; t < n; ++t) {
        const q kc = fx::milli(4200) + 15 * fx::settle(t, ms(rate, 38), settled);
        q sum = 0;
        for (int k = 1; k <= kHarmonics; ++k) {
            const q a = mul(kOne / k, lowpass_weight(k, kc));
            sum += mul(fx::sin(loop_phase(t, k, 6)), a);
        }
        sum += fx::sin(loop_phase(t, 1, 6)) / 4; // sub
        const q amp =
            mul(fx::smooth_rise(t, 48),
                fx::milli(780) + mul(fx::milli(220), fx::settle(t, ms(rate, 55), settled)));
        s[static_cast<size_t>(t)] = mul(sum, amp);
    }
    return looped(finish("bass", "BASS.SMP", rate, s, 64), static_cast<uint32_t>(start),
                  static_cast<uint32_t>(n));
}

s3m::Instrument pluck() {
    const int rate = kRate16;
    const int64_t n = ms(rate, 620);
    std::vector<q> s(static_cast<size_t>(n));
    constexpr int kMaxHarmonics = 20;
    const int kHarmonics = harmonics_below_ceiling(highest_note(kPluck), kMaxHarmonics);
    std::array<int64_t, kMaxHarmonics + 1> half_life{};
    for (int k = 1; k <= kHarmonics; ++k)
        half_life[static_cast<size_t>(k)] = ms(rate, 420) * 10 / (10 + 4 * (k - 1));
    const uint32_t step2 = fx::phase_step(kC4MilliHz * 1004 / 1000, rate);
    uint32_t p2 = 0;
    // The pick: a short scrape of band-passed noise on the attack, the grain a sampled pluck
    // has and an additive one lacks.
    fx::Rng rng(141);
    fx::OnePole pick_hp(1000, rate), pick_lp(4000, rate), pick_lp2(4000, rate);
    for (int64_t t = 0; t < n; ++t) {
        const uint32_t p1 = loop_phase(t, 1, 6);
        q sum = mul(pick_lp2.low(pick_lp.low(pick_hp.high(rng.uniform()))),
                    fx::decay(t, ms(rate, 12))) *
                3 / 2;
        for (int k = 1; k <= kHarmonics; ++k) {
            const q a = mul(kOne / k, fx::decay(t, half_life[static_cast<size_t>(k)]));
            const uint32_t uk = static_cast<uint32_t>(k);
            // Every harmonic half a turn on (odd ones inverted): the saws start mid-ramp, far
            // from their jump, so a note begins without a step.
            const uint32_t half = uk * 0x80000000u;
            sum += mul(fx::sin(p1 * uk + half) + mul(fx::sin(p2 * uk + half), fx::milli(700)), a);
        }
        p2 += step2;
        // A rise of a few milliseconds: over a handful of samples the bright attack is a step
        // that one player's resampler rings on.
        s[static_cast<size_t>(t)] = mul(sum, fx::smooth_rise(t, ms(rate, 4)));
    }
    fade_out(s, ms(rate, 80));
    return finish("pluck", "PLUCK.SMP", rate, s, 64);
}

s3m::Instrument stab() {
    const int rate = kRate16;
    const int64_t n = ms(rate, 760);
    std::vector<q> s(static_cast<size_t>(n));
    struct Tone {
        int64_t millihertz;
        q amp;
        int harmonics;
    };
    std::vector<Tone> tones;
    // The fifth and the octave reach the ceiling sooner than the root.
    const int top = highest_note(kStab);
    for (int64_t detune : {995, 1005}) {
        tones.push_back({kC4MilliHz * detune / 1000, kOne / 2, harmonics_below_ceiling(top, 36)});
        tones.push_back({kC4MilliHz * 3 / 2 * detune / 1000, fx::milli(380),
                         harmonics_below_ceiling(top + 7, 24)});
        tones.push_back({kC4MilliHz * 2 * detune / 1000, fx::milli(300),
                         harmonics_below_ceiling(top + 12, 18)});
    }
    std::vector<uint32_t> phase(tones.size()), step(tones.size());
    for (size_t i = 0; i < tones.size(); ++i) {
        step[i] = fx::phase_step(tones[i].millihertz, rate);
        phase[i] = static_cast<uint32_t>(i) * 0x2F000000u;
    }
    std::array<q, 40> w{};
    for (int64_t t = 0; t < n; ++t) {
        const q kc = 3 * kOne + 22 * fx::decay(t, ms(rate, 70));
        for (int k = 1; k < 40; ++k)
            w[static_cast<size_t>(k)] = mul(kOne / k, lowpass_weight(k, kc));
        q sum = 0;
        for (size_t i = 0; i < tones.size(); ++i) {
            q v = 0;
            for (int k = 1; k <= tones[i].harmonics && 2 * k * tones[i].millihertz < rate * 1000;
                 ++k)
                v += mul(fx::sin(phase[i] * static_cast<uint32_t>(k)), w[static_cast<size_t>(k)]);
            sum += mul(v, tones[i].amp);
            phase[i] += step[i];
        }
        const q env = mul(fx::decay(t, ms(rate, 360)),
                          fx::milli(600) + mul(fx::milli(400), fx::decay(t, ms(rate, 60))));
        s[static_cast<size_t>(t)] = mul(mul(sum, env), fx::smooth_rise(t, ms(rate, 4)));
    }
    fade_out(s, ms(rate, 120));
    return finish("power stab", "STAB.SMP", rate, s, 64);
}

s3m::Instrument bell() {
    // Six partials up to 8.9 times the fundamental: below 8 kHz even at A-5.
    const int rate = kRate16;
    const int64_t n = ms(rate, 1200);
    std::vector<q> s(static_cast<size_t>(n));
    struct P {
        int64_t ratio_permille;
        q amp;
        int64_t half_life_ms;
    };
    static constexpr std::array<P, 6> parts = {P{1000, kOne, 950},
                                               P{2000, kOne * 45 / 100, 520},
                                               P{3000, kOne * 22 / 100, 300},
                                               P{4200, kOne * 16 / 100, 150},
                                               P{5400, kOne * 11 / 100, 90},
                                               P{8900, kOne / 10, 32}};
    std::array<uint32_t, parts.size()> phase{}, step{};
    for (size_t i = 0; i < parts.size(); ++i)
        step[i] = fx::phase_step(kC4MilliHz * parts[i].ratio_permille / 1000, rate);
    for (int64_t t = 0; t < n; ++t) {
        q sum = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            sum += mul(mul(fx::sin(phase[i]), parts[i].amp),
                       fx::decay(t, ms(rate, parts[i].half_life_ms)));
            phase[i] += step[i];
        }
        s[static_cast<size_t>(t)] = mul(sum, fx::smooth_rise(t, 12));
    }
    fade_out(s, ms(rate, 200));
    return finish("bell", "BELL.SMP", rate, s, 64);
}

s3m::Instrument chip() {
    // A softened square with a short loop: the tracker's chord shimmer under J.
    const int h = harmonics_below_ceiling(highest_note(kChip), 25);
    const std::vector<Voice> voices = {{64, kOne, h, Voice::Square}};
    return ensemble(
        "chip square", "CHIP.SMP", kRate16, 12, voices,
        [](int k) { return lowpass_weight(k, 9 * kOne); }, ms(kRate16, 4), 64, 505);
}

} // namespace

std::vector<s3m::Instrument> make_instruments() {
    std::vector<s3m::Instrument> v;
    v.push_back(kick());
    v.push_back(snare());
    v.push_back(clap());
    v.push_back(hat_closed());
    v.push_back(hat_open());
    v.push_back(crash());
    v.push_back(reverse_crash());
    v.push_back(tom());
    v.push_back(bass());
    v.push_back(pad());
    v.push_back(choir());
    v.push_back(lead());
    v.push_back(dark_lead());
    v.push_back(pluck());
    v.push_back(stab());
    v.push_back(bell());
    v.push_back(chip());
    return v;
}

int highest_note(int instrument) {
    switch (instrument) {
    case kBass:
        return 39; // D#-3: the octave above the highest root
    case kPad:
    case kChoir:
        return 64; // E-5
    case kLead:
        return 71; // B-5
    case kDarkLead:
        return 69;
    case kPluck:
        return 67; // G-5
    case kStab:
        return 58; // A#-4, the root; the sample adds the fifth and the octave
    case kBell:
        return 69;
    case kChip:
        return 67; // G-5, with what J adds
    case kTom:
        return 60;
    default:
        return -1;
    }
}

int harmonics_below_ceiling(int highest, int cap) {
    const int64_t f = fx::note_millihertz(highest);
    return static_cast<int>(std::min<int64_t>(cap, int64_t{kPartialCeilingHz} * 1000 / f));
}

} // namespace soundtrack
