// The finer figures of a render; see finer.h. Definitions as soundtrack-figures.md gives them:
// the lead over the rest is the lead channel's row RMS in dB (rendered alone) minus that of
// every other channel together (the mix minus the lead: both players mix linearly, and the
// peak stays under full scale, so nothing clips); clicks are samples whose absolute second
// difference on the mono sum exceeds both 8 times its RMS over 441 samples around it and 0.01.
#include "finer.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace soundtrack::measure {

namespace {

// A biquad in direct form I.
struct Biquad {
    // The feedback terms a1 and a2 are subtracted, and all coefficients are expected already
    // divided by a0 where the design calls for it. The history belongs to one signal, so each
    // channel and each stage needs its own instance.
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves on before the newer one is overwritten; in the other order both
        // delays would hold the same sample.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// The K-weighting of ITU-R BS.1770 at a sample rate: a high shelf and a high-pass.
std::array<Biquad, 2> k_weighting(double fs) {
    const double pi = 3.14159265358979323846;
    double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
    double k = std::tan(pi * f0 / fs);
    const double vh = std::pow(10.0, g / 20), vb = std::pow(vh, 0.4996667741545416);
    double a0 = 1 + k / q + k * k;
    Biquad shelf{(vh + vb * k / q + k * k) / a0, 2 * (k * k - vh) / a0,
                 (vh - vb * k / q + k * k) / a0, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
    // f0, q, k and a0 are reused for the high-pass, so the shelf has to be finished before this
    // point. The high-pass numerator stays 1, -2, 1 without the division by a0, as the standard
    // has it.
    f0 = 38.13547087602444, q = 0.5003270373238773;
    k = std::tan(pi * f0 / fs);
    a0 = 1 + k / q + k * k;
    Biquad high{1, -2, 1, 2 * (k * k - 1) / a0, (1 - k / q + k * k) / a0};
    return {shelf, high};
}

size_t row_frame(const analysis::PlayedRow& r) {
    return frame_at(r.time);
}
size_t row_end(const analysis::PlayedRow& r) {
    // The end is exclusive in the loops that use it. Adding before the conversion, instead of
    // converting the duration by itself, avoids a frame of gap or overlap between adjoining rows.
    return frame_at(r.time + r.duration);
}

} // namespace

double loudness_range(const Render& r) {
    // Short-term loudness: 3 s windows every 100 ms of the K-weighted mean square.
    std::array<std::array<Biquad, 2>, 2> kw = {k_weighting(kRate), k_weighting(kRate)};
    const size_t hop = kRate / 10, n = r.left.size();
    std::vector<double> hops;
    double acc = 0;
    for (size_t i = 0; i < n; ++i) {
        const double l = kw[0][1].run(kw[0][0].run(r.left[i] / 32768.0));
        const double rr = kw[1][1].run(kw[1][0].run(r.right[i] / 32768.0));
        acc += l * l + rr * rr;
        // Each entry is a sum of squares over both channels; the division by the frame count waits
        // until a whole window is added up. A last hop shorter than 100 ms is dropped.
        if ((i + 1) % hop == 0) hops.push_back(acc), acc = 0;
    }
    std::vector<double> st; // short-term loudness, LUFS
    // The first window needs 30 full hops, so a render under 3 s leaves st empty and the result is
    // 0.
    for (size_t h = 30; h <= hops.size(); ++h) {
        double s = 0;
        for (size_t j = h - 30; j < h; ++j) s += hops[j];
        const double ms = s / (30.0 * static_cast<double>(hop));
        // Digital silence has no logarithm, and it would fall below the -70 gate anyway.
        if (ms > 0) st.push_back(-0.691 + 10 * std::log10(ms));
    }
    std::vector<double> gated;
    // The relative gate lies 20 below the mean of the powers, not of the decibels, so each
    // loudness is turned back into a mean square. Two windows at -20 and -40 average to about -23,
    // which puts the gate near -43.
    double power = 0;
    for (double v : st)
        if (v > -70) gated.push_back(v), power += std::pow(10.0, (v + 0.691) / 10);
    if (gated.empty()) return 0;
    const double relative =
        -0.691 + 10 * std::log10(power / static_cast<double>(gated.size())) - 20;
    std::vector<double> kept;
    for (double v : gated)
        if (v > relative) kept.push_back(v);
    std::sort(kept.begin(), kept.end());
    // Picks the nearest rank: with 101 kept values, 0.95 gives index 95 and 0.10 gives index 10.
    // On an empty vector size() - 1 would wrap, so the return tests for that before calling it.
    const auto at = [&](double p) {
        return kept[static_cast<size_t>(std::lround(p * static_cast<double>(kept.size() - 1)))];
    };
    return kept.empty() ? 0 : at(0.95) - at(0.10);
}

namespace {

std::vector<double> mono(const Render& r) {
    std::vector<double> m(r.left.size());
    // Dividing by 65536 averages the two channels, so the sum stays within +-1 and the 0.01
    // threshold is relative to full scale.
    for (size_t i = 0; i < m.size(); ++i) m[i] = (r.left[i] + r.right[i]) / 65536.0;
    return m;
}

double second_difference(const std::vector<double>& x, size_t n) {
    // Positions without two predecessors or past the end count as 0, which lets finer_of probe
    // around a click without checking bounds.
    return n >= 2 && n < x.size() ? std::fabs(x[n] - 2 * x[n - 1] + x[n - 2]) : 0;
}

} // namespace

std::vector<size_t> clicks_of(const Render& r) {
    const std::vector<double> x = mono(r);
    std::vector<double> e(x.size(), 0);
    for (size_t n = 2; n < x.size(); ++n) e[n] = second_difference(x, n);
    // A running sum of e^2 over the 441 samples centred on n.
    std::vector<double> prefix(e.size() + 1, 0);
    // prefix[n + 1] includes sample n, so the sum over [a, b) is prefix[b] - prefix[a] whatever
    // the window's length.
    for (size_t n = 0; n < e.size(); ++n) prefix[n + 1] = prefix[n] + e[n] * e[n];
    std::vector<size_t> out;
    const size_t half = 220, apart = kRate * 5 / 1000;
    for (size_t n = 2; n < e.size(); ++n) {
        if (e[n] <= 0.01) continue;
        // The window is 220 + 1 + 220 samples, cut short at either end of the signal; the mean
        // therefore divides by b - a and not by 441.
        const size_t a = n >= half ? n - half : 0, b = std::min(e.size(), n + half + 1);
        const double local = std::sqrt((prefix[b] - prefix[a]) / static_cast<double>(b - a));
        // The sample itself is part of its window. A lone spike of height 1 in silence gives
        // differences of 1, 2 and 1, an RMS of sqrt(6 / 441) = 0.117 and a limit of 0.93, so its
        // first sample already passes.
        if (e[n] <= 8 * local) continue;
        // The distance is taken from the last click kept, not the last candidate, so a long burst
        // is counted again once 5 ms have gone by.
        if (!out.empty() && n - out.back() < apart) continue;
        out.push_back(n);
    }
    return out;
}

Finer finer_of(const std::vector<uint8_t>& bytes, const Render& mix,
               const std::vector<Second>& secs, const analysis::Walk& w,
               const std::vector<std::vector<analysis::Tone>>& tones, const std::vector<int>& lead,
               int channels) {
    Finer f;
    const size_t rows = w.rows.size(), chs = static_cast<size_t>(channels);
    f.levels.mix.assign(rows, 0);
    f.levels.alone.assign(rows, std::vector<double>(chs, 0));
    f.levels.rest.assign(rows, std::vector<double>(chs, 0));
    const auto sq = [](double v) { return v * v; };
    for (size_t r = 0; r < rows; ++r) {
        // A row that starts past the end of the render gets b <= a: the sum is skipped and its
        // level stays 0.
        const size_t a = row_frame(w.rows[r]), b = std::min(row_end(w.rows[r]), mix.left.size());
        double s = 0;
        for (size_t i = a; i < b; ++i) s += sq(mix.left[i] / 32768.0) + sq(mix.right[i] / 32768.0);
        f.levels.mix[r] = b > a ? std::sqrt(s / (2.0 * static_cast<double>(b - a))) : 0;
    }
    const std::vector<size_t> at = clicks_of(mix);
    // The largest jump found so far for each click. Starting from 0, it leaves the channel at -1
    // when no channel moves there.
    std::vector<double> jump(at.size(), 0);
    for (const size_t n : at) {
        Click c;
        c.time = static_cast<double>(n) / kRate;
        // There is no break: the last row in the walk that has started by the click's time wins.
        for (const analysis::PlayedRow& pr : w.rows)
            if (pr.time <= c.time) c.order = pr.order, c.row = pr.row;
        f.clicks.push_back(c);
    }
    for (int ch = 0; ch < channels; ++ch) {
        std::string error;
        const Render alone =
            mix.player == "libxmp" ? render_xmp(bytes, error, ch) : render_openmpt(bytes, ch);
        // The two renders may differ in length, and the subtraction needs a sample from both.
        const size_t len = std::min(alone.left.size(), mix.left.size());
        for (size_t r = 0; r < rows; ++r) {
            const size_t a = row_frame(w.rows[r]), b = std::min(row_end(w.rows[r]), len);
            double s = 0, rest = 0;
            for (size_t i = a; i < b; ++i) {
                const double l = alone.left[i] / 32768.0, rr = alone.right[i] / 32768.0;
                s += l * l + rr * rr;
                // The channel is subtracted sample by sample before squaring; subtracting RMS
                // values would ignore how the channel adds to or cancels the others.
                rest += sq(mix.left[i] / 32768.0 - l) + sq(mix.right[i] / 32768.0 - rr);
            }
            const double frames = b > a ? 2.0 * static_cast<double>(b - a) : 1;
            f.levels.alone[r][static_cast<size_t>(ch)] = std::sqrt(s / frames);
            f.levels.rest[r][static_cast<size_t>(ch)] = std::sqrt(rest / frames);
        }
        const std::vector<double> x = mono(alone);
        for (size_t k = 0; k < at.size(); ++k) {
            double e = 0;
            // clicks_of keeps the first sample over the limit, while the largest jump may come
            // just after it, so two samples on each side are searched too.
            for (size_t n = at[k] >= 2 ? at[k] - 2 : 0; n <= at[k] + 2; ++n)
                e = std::max(e, second_difference(x, n));
            // On a tie the lower channel keeps the click.
            if (e > jump[k]) jump[k] = e, f.clicks[k].channel = ch;
        }
    }
    f.loudness_range = loudness_range(mix);
    std::vector<double> flat;
    for (const Second& s : secs)
        if (s.active) flat.push_back(s.flatness);
    f.flatness = analysis::median(flat);
    // This reads the levels of each channel alone, so it has to follow the channel loop.
    f.intervals = analysis::interval_shares(tones, w, f.levels.alone);
    std::vector<std::vector<double>> by_order(lead.size());
    std::vector<double> all;
    for (size_t r = 0; r < rows; ++r) {
        const analysis::PlayedRow& pr = w.rows[r];
        if (pr.order < 0 || pr.order >= static_cast<int>(lead.size())) continue;
        const int ch = lead[static_cast<size_t>(pr.order)];
        if (ch < 0) continue;
        // A channel can still ring in a row where the pattern gives it no tone; such rows are left
        // out, as are zero levels, which have no decibel value.
        const bool sounds = std::any_of(tones[r].begin(), tones[r].end(),
                                        [&](const analysis::Tone& t) { return t.channel == ch; });
        const double a = f.levels.alone[r][static_cast<size_t>(ch)],
                     b = f.levels.rest[r][static_cast<size_t>(ch)];
        if (!sounds || a <= 0 || b <= 0) continue;
        const double d = db(a) - db(b);
        by_order[static_cast<size_t>(pr.order)].push_back(d);
        if (pr.order >= 2 && pr.order <= 21) all.push_back(d);
    }
    f.lead_median = analysis::median(all);
    // Orders without a usable row still get an entry, so the index remains the order number.
    for (const std::vector<double>& v : by_order)
        f.lead_by_order.push_back(v.empty() ? kSilence : analysis::median(v));
    return f;
}

} // namespace soundtrack::measure
