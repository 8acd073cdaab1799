// Pattern-level measures; see analysis.h.
#include "analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <set>

namespace soundtrack::analysis {

namespace {

constexpr uint8_t kCmdB = s3m::cmd('B'), kCmdC = s3m::cmd('C'), kCmdA = s3m::cmd('A'),
                  kCmdT = s3m::cmd('T'), kCmdH = s3m::cmd('H'), kCmdU = s3m::cmd('U'),
                  kCmdK = s3m::cmd('K');

// Turns a note byte into semitones from C-0: 0x49 gives 4 * 12 + 9 = 57. Callers test is_note()
// first, since the marker bytes would also yield a number.
int pitch_of(uint8_t note) {
    return (note >> 4) * 12 + (note & 15);
}

// Accepts octaves 0 to 7. The bound also excludes kNoNote and kNoteCut, which lie above it.
bool is_note(uint8_t note) {
    return note < 0x80 && (note & 15) < 12;
}

// Calls f(played row, pattern) for every row of the walk, in play order.
template <typename F>
void for_each_row(const s3m::Module& m, F f) {
    const Walk w = walk(m);
    // The index needs no check, because walk() records rows just for orders that name an existing
    // pattern.
    for (const PlayedRow& r : w.rows) f(r, m.patterns[static_cast<size_t>(r.pattern)]);
}

} // namespace

double Walk::order_start(int order) const {
    // An order can be visited more than once, so this returns the time of its first played row, or
    // -1 if the walk never reached it.
    for (const PlayedRow& r : rows)
        if (r.order == order) return r.time;
    return -1;
}

double Walk::row_start(int order, int row) const {
    for (const PlayedRow& r : rows)
        if (r.order == order && r.row == row) return r.time;
    return -1;
}

// Steps through the song as a player would, following jumps and breaks and adding up time, until
// the order list ends or a jump leads to an order already played. Speed and tempo carry over from
// pattern to pattern.
Walk walk(const s3m::Module& m) {
    Walk w;
    // Unusable header values fall back to speed 6 and tempo 125; a zero tempo would otherwise
    // divide by zero below.
    int speed = m.initial_speed ? m.initial_speed : 6;
    int tempo = m.initial_tempo >= 32 ? m.initial_tempo : 125;
    double t = 0;
    std::set<int> played;
    int order = 0, start_row = 0;
    const int n = static_cast<int>(m.orders.size());
    while (order < n) {
        const uint8_t p = m.orders[static_cast<size_t>(order)];
        if (p == s3m::kOrderEnd) break;
        if (p == s3m::kOrderSkip || p >= m.patterns.size()) {
            // start_row is left alone, so the target row of a break carries over to the next
            // playable order.
            ++order;
            continue;
        }
        played.insert(order);
        const s3m::Pattern& pat = m.patterns[p];
        int next_order = order + 1, next_row = 0;
        bool jumped = false;
        for (int r = start_row; r < s3m::kRows; ++r) {
            bool leave = false;
            // All channels are scanned before the row is timed, so a speed or tempo change already
            // applies to its own row, and the rightmost one wins.
            for (int c = 0; c < pat.channels(); ++c) {
                const s3m::Cell& cell = pat.at(r, c);
                if (cell.command == kCmdA && cell.info) speed = cell.info;
                if (cell.command == kCmdT && cell.info >= 0x20) tempo = cell.info;
                if (cell.command == kCmdB) {
                    next_order = cell.info, next_row = 0, jumped = true, leave = true;
                }
                if (cell.command == kCmdC) {
                    // When a jump stands further left in the same row, its target order is kept
                    // and this command just picks the row.
                    if (!jumped) next_order = order + 1;
                    // The parameter is read as two decimal digits, so 0x16 means row 16, not 22.
                    next_row = (cell.info >> 4) * 10 + (cell.info & 15);
                    leave = true;
                }
            }
            // Duration in seconds: speed 6 at tempo 125 gives 6 * 2.5 / 125 = 0.12. The row is
            // recorded before leaving, so a row with a jump still lasts its full time.
            const double d = speed * 2.5 / tempo;
            w.rows.push_back({order, r, p, t, d});
            t += d;
            if (leave) break;
        }
        // Applies to explicit jumps; moving on to the next order in sequence does not end the walk
        // even if that order was played.
        if (jumped && played.count(next_order)) break; // the song loops from here
        order = next_order;
        // A break to row 64 or beyond starts at row 0.
        start_row = next_row < s3m::kRows ? next_row : 0;
    }
    w.length = t;
    return w;
}

// Converts a period offset to cents, so the same depth is wider on high notes, whose period is
// shorter. At pitch 48 and c4_speed 8363 the period is about 1712; depth 4 adds 32 for 'H', about
// 32 cents, but 8 for 'U', about 8 cents. c4_speed must not be zero.
double vibrato_cents(char command, int depth, int pitch, uint32_t c4_speed) {
    const double rate = c4_speed * std::exp2((pitch - 48) / 12.0);
    const double period = 14317056.0 / rate;
    const int u = command == 'U' ? 2 : 8;
    return 1200 * std::log2((period + u * depth) / period);
}

std::vector<VibratoCell> vibrato_cells(const s3m::Module& m) {
    std::vector<VibratoCell> out;
    const int channels = static_cast<int>(m.channels.size());
    // What each channel remembers between rows: its last pitch (-1 before any note), instrument
    // and vibrato depth.
    std::vector<int> pitch(static_cast<size_t>(channels), -1),
        ins(static_cast<size_t>(channels), 0), depth(static_cast<size_t>(channels), 0);
    for_each_row(m, [&](const PlayedRow& pr, const s3m::Pattern& pat) {
        for (int c = 0; c < std::min(channels, pat.channels()); ++c) {
            const s3m::Cell& cell = pat.at(pr.row, c);
            const size_t k = static_cast<size_t>(c);
            // Memory is updated before the cells without vibrato are skipped, because a later
            // vibrato cell often has no note or instrument of its own.
            if (cell.instrument) ins[k] = cell.instrument;
            if (is_note(cell.note)) pitch[k] = pitch_of(cell.note);
            const bool hu = cell.command == kCmdH || cell.command == kCmdU;
            if (!hu && cell.command != kCmdK) continue;
            // A zero depth keeps the previous one, and command K takes the remembered depth
            // without changing it.
            if (hu && (cell.info & 15)) depth[k] = cell.info & 15;
            if (pitch[k] < 0 || ins[k] < 1 || ins[k] > static_cast<int>(m.instruments.size()))
                continue;
            const s3m::Instrument& in = m.instruments[static_cast<size_t>(ins[k] - 1)];
            if (in.c4_speed == 0) continue;
            VibratoCell v;
            v.order = pr.order, v.row = pr.row, v.channel = c;
            v.command = static_cast<char>('A' + cell.command - 1);
            v.depth = depth[k];
            v.pitch = pitch[k];
            v.instrument = ins[k];
            v.cents = vibrato_cents(v.command, v.depth, v.pitch, in.c4_speed);
            out.push_back(v);
        }
    });
    return out;
}

// Finds the period by autocorrelation: the sample is compared with itself shifted by 16 to 2047
// frames, and the shift with the highest local peak wins.
Fundamental fundamental(const s3m::Instrument& in) {
    Fundamental f;
    // Counts frames, so for a stereo sample just the left half, stored first, is analysed.
    const size_t n = std::min<size_t>(in.length(), 8192);
    if (in.type != s3m::Instrument::Type::Sample || in.length() < 512) return f;
    std::vector<double> x(n);
    double mean = 0;
    for (size_t i = 0; i < n; ++i) mean += x[i] = in.data[i];
    mean /= static_cast<double>(n);
    double energy = 0;
    for (double& v : x) {
        // A constant offset would correlate at all shifts and hide the real peak.
        v -= mean;
        energy += v * v;
    }
    // A constant or silent sample has no energy to divide by.
    if (energy <= 0) return f;
    std::vector<double> r(2049, 0);
    // Covers one shift more on either side than the peak search, which compares neighbours. Longer
    // shifts sum fewer products, which favours the shortest period: a 2048-frame square with a
    // 32-frame cycle scores 0.984 at 32 and 0.969 at 64.
    for (size_t lag = 15; lag <= 2048 && lag < n; ++lag) {
        double s = 0;
        for (size_t t = 0; t + lag < n; ++t) s += x[t] * x[t + lag];
        r[lag] = s / energy;
    }
    for (size_t lag = 16; lag <= 2047 && lag + 1 < n; ++lag)
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] > f.peak) {
            f.peak = r[lag];
            f.lag = static_cast<int>(lag);
        }
    f.pitched = f.lag > 0 && f.peak >= 0.85;
    if (f.pitched) f.hz_at_c4 = static_cast<double>(in.c4_speed) / f.lag;
    return f;
}

std::vector<NoteOn> note_ons(const s3m::Module& m) {
    std::vector<Fundamental> fund;
    // Computed once per instrument, since the correlation is far too slow to repeat for each note.
    for (const s3m::Instrument& in : m.instruments) fund.push_back(fundamental(in));
    std::vector<NoteOn> out;
    const int channels = static_cast<int>(m.channels.size());
    std::vector<int> ins(static_cast<size_t>(channels), 0);
    for_each_row(m, [&](const PlayedRow& pr, const s3m::Pattern& pat) {
        for (int c = 0; c < std::min(channels, pat.channels()); ++c) {
            const s3m::Cell& cell = pat.at(pr.row, c);
            const size_t k = static_cast<size_t>(c);
            if (cell.instrument) ins[k] = cell.instrument;
            if (!is_note(cell.note) || ins[k] < 1 || ins[k] > static_cast<int>(fund.size()))
                continue;
            NoteOn on;
            on.order = pr.order, on.row = pr.row, on.channel = c;
            on.pitch = pitch_of(cell.note);
            on.instrument = ins[k];
            const Fundamental& f = fund[static_cast<size_t>(ins[k] - 1)];
            // Pitch 48 is C-4 and plays at the base rate; each 12 semitones double it. Without a
            // clear pitch, hz keeps its default.
            if (f.pitched) on.hz = f.hz_at_c4 * std::exp2((on.pitch - 48) / 12.0);
            out.push_back(on);
        }
    });
    return out;
}

std::vector<double> hann(size_t n) {
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i)
        w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                    static_cast<double>(n));
    return w;
}

// Power spectrum (bins 0..n/2) of n samples from `s` starting at `at`, under the window.
std::vector<double> power(const Fft& fft, const std::vector<double>& window,
                          const std::vector<int16_t>& s, size_t at) {
    const size_t n = fft.size();
    std::vector<cplx> x(n);
    // Positions past the end of the sample count as silence. The window must have as many entries
    // as the transform.
    for (size_t i = 0; i < n; ++i) x[i] = at + i < s.size() ? s[at + i] / 32768.0 * window[i] : 0.0;
    fft.run(x);
    std::vector<double> p(n / 2 + 1);
    for (size_t i = 0; i < p.size(); ++i) p[i] = std::norm(x[i]);
    return p;
}

double top_partial_hz(const s3m::Instrument& in) {
    const size_t len = in.length();
    size_t n = 1;
    while (n * 2 <= std::min<size_t>(len, 16384)) n *= 2;
    if (n < 256) return 0;
    // Measures inside the loop when it holds a full window, since that is the part a held note
    // repeats; otherwise starts at the beginning.
    const size_t at = in.loop && in.loop_end - in.loop_start >= n ? in.loop_start : 0;
    const Fft fft(n);
    const std::vector<double> p = power(fft, hann(n), in.data, at);
    const double m = *std::max_element(p.begin(), p.end());
    size_t top = 0;
    // Keeps the highest bin within 50 dB of the strongest one (a power ratio of 1e-5). For silence
    // no bin passes and the result is 0.
    for (size_t k = 0; k < p.size(); ++k)
        if (p[k] > m * 1e-5) top = k;
    return static_cast<double>(top) * in.c4_speed / static_cast<double>(n);
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 50);
}

double percentile(std::vector<double> v, double p) {
    // Also keeps size() - 1 below from wrapping around.
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // Interpolates between neighbours, with p from 0 to 100: for 1, 2, 3, 4 and p = 50 the
    // position is 1.5 and the result 2.5. At p = 100 the upper index is clamped to the last value.
    const double at = p / 100 * static_cast<double>(v.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(at));
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

} // namespace soundtrack::analysis
