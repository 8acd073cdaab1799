// The finer pattern-level measures; see voicing.h. The channel model follows the players as
// far as these measures need: pitches move in periods (14317056 / rate), four period units a
// tick for E, F and G, on every tick of a row but the first; volume slides run on the same
// ticks; a one-shot sample stops when it has played through at its note's rate.
#include "voicing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace soundtrack::analysis {

namespace {

// Replays the walked rows through a simplified channel model to find which pitches sound together,
// and derives musical measures from the result. sounding carries one ChannelState per channel from
// row to row and returns one tone list per played row. interval_shares and lead_channels match
// those lists to the walk by index, so both must come from the same walk. The leads found per
// order then feed lead_leap_share, which reads notes from the pattern cells, as distinct_drum_bars
// does for the unpitched instruments.
constexpr uint8_t kCmdA = s3m::cmd('A'), kCmdD = s3m::cmd('D'), kCmdE = s3m::cmd('E'),
                  kCmdF = s3m::cmd('F'), kCmdG = s3m::cmd('G'), kCmdJ = s3m::cmd('J'),
                  kCmdL = s3m::cmd('L'), kCmdK = s3m::cmd('K'), kCmdS = s3m::cmd('S');

bool is_note(uint8_t note) {
    return note < 0x80 && (note & 15) < 12;
}

// The high nibble is the octave and the low one the semitone: 0x49 gives 4 * 12 + 9 = 57.
int pitch_of(uint8_t note) {
    return (note >> 4) * 12 + (note & 15);
}

// Pitch 48 at a C-4 speed of 16744 gives a period of about 855; an octave higher halves it. A
// larger period is a lower pitch.
double period_of(double pitch, uint32_t c4_speed) {
    return 14317056.0 / (c4_speed * std::exp2((pitch - 48) / 12.0));
}

double pitch_at(double period, uint32_t c4_speed) {
    return 48 + 12 * std::log2(14317056.0 / (period * c4_speed));
}

// What a channel remembers between rows. The instrument counts from 1, with 0 for none yet; slide,
// porta, volume_slide and arpeggio keep the last non-zero parameter for commands that come with
// zero.
struct ChannelState {
    int instrument = 0;
    bool on = false;
    int volume = 0;
    double period = 0, target = 0;
    double ends = 0; // when a one-shot sample has played through (seconds)
    int slide = 0, porta = 0, volume_slide = 0, arpeggio = 0;
    bool cut_after_row = false;
};

std::vector<bool> pitched_instruments(const s3m::Module& m) {
    std::vector<bool> p;
    for (const s3m::Instrument& in : m.instruments) p.push_back(fundamental(in).pitched);
    return p;
}

} // namespace

// Each row's tones are taken after its notes and volumes are applied but before its slides, which
// only change the state the next row starts from.
std::vector<std::vector<Tone>> sounding(const s3m::Module& m, const Walk& w) {
    const std::vector<bool> pitched = pitched_instruments(m);
    const int channels = static_cast<int>(m.channels.size());
    std::vector<ChannelState> st(static_cast<size_t>(channels));
    std::vector<std::vector<Tone>> out;
    int speed = m.initial_speed ? m.initial_speed : 6;
    for (const PlayedRow& pr : w.rows) {
        const s3m::Pattern& pat = m.patterns[static_cast<size_t>(pr.pattern)];
        // Speed is settled across all channels first, since a change in a later channel also sets
        // the tick count for slides in earlier ones. If several channels set it, the last one
        // wins.
        for (int c = 0; c < std::min(channels, pat.channels()); ++c)
            if (pat.at(pr.row, c).command == kCmdA && pat.at(pr.row, c).info)
                speed = pat.at(pr.row, c).info;
        // Speed 6 leaves 5 sliding ticks; speed 1 leaves none.
        const int ticks = std::max(0, speed - 1); // the ticks on which slides act
        std::vector<Tone> row;
        for (int c = 0; c < std::min(channels, pat.channels()); ++c) {
            ChannelState& s = st[static_cast<size_t>(c)];
            const s3m::Cell& cell = pat.at(pr.row, c);
            // The cut falls due before the new cell is read, so a note on this row can still start
            // the channel again.
            if (s.cut_after_row) s.on = false, s.cut_after_row = false;
            const bool valid_ins =
                cell.instrument >= 1 && cell.instrument <= static_cast<int>(m.instruments.size());
            // An instrument number restores its default volume even without a note; a volume in
            // the cell overrides it further down.
            if (valid_ins) {
                s.instrument = cell.instrument;
                s.volume = m.instruments[static_cast<size_t>(cell.instrument - 1)].volume;
            }
            const bool has_ins =
                s.instrument >= 1 && s.instrument <= static_cast<int>(m.instruments.size());
            const s3m::Instrument* in =
                has_ins ? &m.instruments[static_cast<size_t>(s.instrument - 1)] : nullptr;
            const bool porta = cell.command == kCmdG || cell.command == kCmdL;
            if (cell.note == s3m::kNoteCut) s.on = false;
            if (is_note(cell.note) && in && in->c4_speed) {
                const double p = period_of(pitch_of(cell.note), in->c4_speed);
                // During a portamento the note only sets the target, and the sounding sample keeps
                // its period and end time. On a silent channel it is struck like any other note.
                if (porta && s.on) {
                    s.target = p;
                } else {
                    s.period = s.target = p;
                    // Unpitched instruments leave the channel off, so drums add no tones.
                    s.on = pitched[static_cast<size_t>(s.instrument - 1)];
                    // Length over playback rate gives seconds: 16744 samples at that C-4 speed
                    // last 1 s at pitch 48 and half a second at 60. Looped samples get an end that
                    // is never reached.
                    s.ends = in->loop
                                 ? 1e300
                                 : pr.time + in->length() /
                                                 (in->c4_speed *
                                                  std::exp2((pitch_of(cell.note) - 48) / 12.0));
                }
            }
            if (cell.volume != s3m::kNoVolume) s.volume = std::min<int>(cell.volume, 64);
            if (s.on && pr.time >= s.ends) s.on = false;
            int arp = -1;
            if (cell.command == kCmdJ) {
                if (cell.info) s.arpeggio = cell.info;
                arp = s.arpeggio;
            }
            if (s.on && s.volume > 0 && in) {
                const double p = pitch_at(s.period, in->c4_speed);
                if (arp >= 0) {
                    // An arpeggio of 0x37 yields the pitch, +3 and +7, each with a third of the
                    // power.
                    for (int k : {0, arp >> 4, arp & 15}) row.push_back({c, p + k, 1.0 / 3});
                } else {
                    row.push_back({c, p, 1.0});
                }
            }
            // What the rest of the row's ticks do to the next row's state.
            const int info = cell.info;
            if (cell.command == kCmdE || cell.command == kCmdF) {
                if (info) s.slide = info;
                const int x = s.slide;
                // At speed 6, 0x05 moves 4 * 5 * 5 = 100 units over the row, while 0xF2 moves 8
                // and 0xE2 moves 2, once each.
                const double step = x >= 0xF0   ? 4.0 * (x & 15)
                                    : x >= 0xE0 ? (x & 15)
                                                : 4.0 * x * ticks;
                s.period += cell.command == kCmdE ? step : -step;
                // Moving the target along keeps a later portamento without a new note from pulling
                // the pitch back.
                s.target = s.period;
            }
            if (porta) {
                // L takes its speed from the last G, because its own parameter is the volume
                // slide.
                if (cell.command == kCmdG && info) s.porta = info;
                const double step = 4.0 * s.porta * ticks;
                // The step stops at the target: from 855 towards 800, a step of 100 ends at 800.
                s.period = s.period < s.target ? std::min(s.target, s.period + step)
                                               : std::max(s.target, s.period - step);
            }
            if (cell.command == kCmdD || cell.command == kCmdK || cell.command == kCmdL) {
                if (info) s.volume_slide = info;
                const int x = s.volume_slide, up = x >> 4, down = x & 15;
                int v = s.volume;
                // A nibble of 15 beside a non-zero one marks a single fine step: 0x3F adds 3, 0xF3
                // takes 3. Otherwise 0x30 adds 3 a tick and 0x03 takes 3 a tick; other pairs of
                // non-zero nibbles change nothing.
                if (down == 15 && up)
                    v += up;
                else if (up == 15 && down)
                    v -= down;
                else if (down == 0)
                    v += up * ticks;
                else if (up == 0)
                    v -= down * ticks;
                s.volume = std::clamp(v, 0, 64);
            }
            // The cut happens inside this row, so its tone still counts here and the channel goes
            // silent from the next one. A tick at or beyond the speed is never reached.
            if (cell.command == kCmdS && (info >> 4) == 0xC && (info & 15) < speed)
                s.cut_after_row = true;
        }
        // Rows without tones are stored too, which keeps the indices in step with w.rows.
        out.push_back(std::move(row));
    }
    return out;
}

// Weighs each pair of tones from different channels by row duration and by the quieter tone's
// level, so a faint voice adds little.
IntervalShares interval_shares(const std::vector<std::vector<Tone>>& tones, const Walk& w,
                               const std::vector<std::vector<double>>& rms) {
    std::array<double, 7> classes{};
    for (size_t r = 0; r < tones.size() && r < w.rows.size() && r < rms.size(); ++r) {
        const std::vector<Tone>& t = tones[r];
        for (size_t i = 0; i < t.size(); ++i)
            for (size_t j = i + 1; j < t.size(); ++j) {
                if (t[i].channel == t[j].channel) continue;
                const auto weight = [&](const Tone& x) {
                    // The square root turns a share of power into a share of amplitude, to match
                    // the RMS level it scales.
                    return rms[r][static_cast<size_t>(x.channel)] * std::sqrt(x.power_share);
                };
                int d = std::abs(static_cast<int>(std::lround(t[i].pitch)) -
                                 static_cast<int>(std::lround(t[j].pitch))) %
                        12;
                // Intervals fold to 0..6 semitones: 7 becomes 5 and 11 becomes 1, so an inversion
                // counts like its original.
                if (d > 6) d = 12 - d;
                classes[static_cast<size_t>(d)] +=
                    w.rows[r].duration * std::min(weight(t[i]), weight(t[j]));
            }
    }
    double total = 0;
    for (double c : classes) total += c;
    IntervalShares s;
    if (total > 0) {
        s.harsh = (classes[1] + classes[6]) / total;
        s.whole_tone = classes[2] / total;
    }
    return s;
}

// Credits each row's duration to the channel with the highest tone and picks the channel with the
// most time in each order; an order with no credit keeps -1.
std::vector<int> lead_channels(const std::vector<std::vector<Tone>>& tones, const Walk& w,
                               int orders) {
    std::vector<std::map<int, double>> time(static_cast<size_t>(orders));
    for (size_t r = 0; r < tones.size() && r < w.rows.size(); ++r) {
        const PlayedRow& pr = w.rows[r];
        if (pr.order < 0 || pr.order >= orders || tones[r].empty()) continue;
        const Tone* top = &tones[r].front();
        for (const Tone& t : tones[r])
            if (t.pitch > top->pitch) top = &t;
        // The half semitone lets a slightly flat 43 still count. If the top tone is lower, the row
        // is credited to no channel.
        if (top->pitch >= 43 - 0.5)
            time[static_cast<size_t>(pr.order)][top->channel] += pr.duration;
    }
    std::vector<int> lead(static_cast<size_t>(orders), -1);
    for (size_t o = 0; o < time.size(); ++o) {
        double best = 0;
        // The map runs in channel order and the test is strict, so a tie goes to the lower
        // channel.
        for (const auto& [ch, t] : time[o])
            if (t > best) best = t, lead[o] = ch;
    }
    return lead;
}

// Compares successive lead notes, even across rests, orders and changes of channel: 57, 60, 65
// make two steps and one leap, so 0.5.
double lead_leap_share(const s3m::Module& m, const Walk& w, const std::vector<int>& lead) {
    int previous = -1, steps = 0, leaps = 0;
    for (const PlayedRow& pr : w.rows) {
        if (pr.order < 0 || pr.order >= static_cast<int>(lead.size())) continue;
        const int ch = lead[static_cast<size_t>(pr.order)];
        const s3m::Pattern& pat = m.patterns[static_cast<size_t>(pr.pattern)];
        if (ch < 0 || ch >= pat.channels() || !is_note(pat.at(pr.row, ch).note)) continue;
        const int p = pitch_of(pat.at(pr.row, ch).note);
        if (previous >= 0) {
            ++steps;
            if (std::abs(p - previous) >= 5) ++leaps;
        }
        previous = p;
    }
    return steps ? static_cast<double>(leaps) / steps : 0;
}

// Divides the number of different bars by the number of bars with drums: A A B A gives 2 / 4 =
// 0.5. Volumes and effects are not compared.
double distinct_drum_bars(const s3m::Module& m, const Walk& w) {
    const std::vector<bool> pitched = pitched_instruments(m);
    using Hit = std::tuple<int, int, int>; // row in the bar, channel, instrument
    std::vector<std::set<Hit>> bars;
    std::vector<int> instrument(m.channels.size(), 0);
    std::set<Hit> bar;
    bool open = false;
    // Bars without drum hits are dropped, and so are rows gathered before the first bar line,
    // while open is still false.
    const auto close = [&] {
        if (open && !bar.empty()) bars.push_back(bar);
        bar.clear();
    };
    for (const PlayedRow& pr : w.rows) {
        if (pr.row % 16 == 0) close(), open = true;
        const s3m::Pattern& pat = m.patterns[static_cast<size_t>(pr.pattern)];
        for (int c = 0; c < std::min<int>(pat.channels(), static_cast<int>(instrument.size()));
             ++c) {
            const s3m::Cell& cell = pat.at(pr.row, c);
            // A note without an instrument number plays the channel's last one, so the number has
            // to outlive the row and the bar.
            if (cell.instrument) instrument[static_cast<size_t>(c)] = cell.instrument;
            const int ins = instrument[static_cast<size_t>(c)];
            if (!is_note(cell.note) || ins < 1 || ins > static_cast<int>(pitched.size()) ||
                pitched[static_cast<size_t>(ins - 1)])
                continue;
            bar.insert({pr.row % 16, c, ins});
        }
    }
    // No bar line follows the last bar, so it is stored here.
    close();
    if (bars.empty()) return 0;
    const std::set<std::set<Hit>> distinct(bars.begin(), bars.end());
    return static_cast<double>(distinct.size()) / static_cast<double>(bars.size());
}

} // namespace soundtrack::analysis
