// The soundtrack keeps the timeline the effects are timed by (orders 0..21 of 64 rows, played
// straight through, the sections turning on the rows the effects key on), fits the demo's
// 14-channel sound kit, renders without clipping, and keeps its pattern-level voicing rules:
// vibrato depth at the played pitch, register ceilings, a wide and balanced pan table.
#include "analysis.h"
#include "compose.h"
#include "data/timeline.h"
#include "instruments.h"
#include "s3m.h"
#include "voicing.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>
#include <libopenmpt/libopenmpt_ext.hpp>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace {

const std::vector<uint8_t>& bytes() {
    static const std::vector<uint8_t> b = soundtrack::compose_bytes();
    return b;
}

const s3m::Module& module() {
    static const s3m::Module m = s3m::read(bytes());
    return m;
}

openmpt::module load() {
    static std::ostringstream log;
    return openmpt::module(bytes(), log);
}

TEST(Soundtrack, HasScrmAtBytes44To47) {
    ASSERT_GE(bytes().size(), 48u);
    EXPECT_EQ(std::string(bytes().begin() + 44, bytes().begin() + 48), "SCRM");
}

TEST(Soundtrack, UsesAtMost14Channels) {
    EXPECT_LE(module().channel_count(), 14);
    EXPECT_LE(load().get_num_channels(), 14);
}

TEST(Soundtrack, HasAtLeast22OrdersOf64RowPatterns) {
    const s3m::Module& m = module();
    ASSERT_GE(m.orders.size(), 22u);
    openmpt::module mod = load();
    ASSERT_GE(mod.get_num_orders(), 22);
    for (int o = 0; o < 22; ++o) {
        const uint8_t p = m.orders[static_cast<size_t>(o)];
        ASSERT_LT(p, m.patterns.size()) << "order " << o << " is a marker, not a pattern";
        EXPECT_EQ(mod.get_order_pattern(o), p);
        EXPECT_EQ(mod.get_pattern_num_rows(p), 64) << "order " << o;
    }
}

TEST(Soundtrack, NoJumpOrBreakBeforeTheEndOfOrder21) {
    const s3m::Module& m = module();
    for (int o = 0; o < 22; ++o) {
        const s3m::Pattern& p = m.patterns[m.orders[static_cast<size_t>(o)]];
        for (int r = 0; r < s3m::kRows; ++r)
            for (int c = 0; c < p.channels(); ++c) {
                const uint8_t cmd = p.at(r, c).command;
                EXPECT_NE(cmd, s3m::cmd('B')) << "order " << o << " row " << r << " channel " << c;
                EXPECT_NE(cmd, s3m::cmd('C')) << "order " << o << " row " << r << " channel " << c;
            }
    }
}

TEST(Soundtrack, PlaysOrders0To21StraightThroughRowByRow) {
    // Every row of orders 0..21 is reached in sequence, each order's row 0 right after row 63
    // of the one before, and each lasts 0.12 s (speed 6, tempo 125).
    openmpt::module mod = load();
    const int rate = 8000;
    std::vector<float> buffer(40); // 5 ms
    std::pair<int, int> last{0, 0};
    double last_change = 0, t = 0;
    int rows_seen = 1;
    while (last.first < 22) {
        const std::size_t got = mod.read(rate, buffer.size(), buffer.data());
        ASSERT_GT(got, 0u) << "song ended at order " << last.first;
        t += static_cast<double>(got) / rate;
        const std::pair<int, int> now{mod.get_current_order(), mod.get_current_row()};
        if (now == last) continue;
        const std::pair<int, int> expected = last.second == 63
                                                 ? std::pair{last.first + 1, 0}
                                                 : std::pair{last.first, last.second + 1};
        ASSERT_EQ(now, expected) << "after order " << last.first << " row " << last.second;
        if (now.first < 22) {
            EXPECT_NEAR(t - last_change, 0.12, 0.006)
                << "order " << last.first << " row " << last.second;
            ++rows_seen;
        }
        last = now;
        last_change = t;
    }
    EXPECT_EQ(rows_seen, 22 * 64);
}

TEST(Soundtrack, PeakStaysHalfADecibelBelowFullScale) {
    openmpt::module mod = load();
    std::vector<float> left(4800), right(4800);
    float peak = 0;
    while (const std::size_t got = mod.read(48000, left.size(), left.data(), right.data()))
        for (std::size_t i = 0; i < got; ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    const double peak_db = 20 * std::log10(peak);
    EXPECT_LE(peak_db, -0.5);
    EXPECT_GT(peak_db, -12.0) << "the song is far too quiet";
}

// --- voicing rules ---------------------------------------------------------------------------

const s3m::Cell& cell(int order, int row, int channel) {
    const s3m::Module& m = module();
    return m.patterns[m.orders[static_cast<size_t>(order)]].at(row, channel);
}

bool is_note(uint8_t n) {
    return n < s3m::kNoteCut;
}

TEST(Soundtrack, ComposesTheSameBytesEveryTime) {
    EXPECT_EQ(soundtrack::compose_bytes(), bytes());
}

TEST(Soundtrack, VibratoIsShallowAtThePlayedPitchAndDelayedOntoLongNotes) {
    const std::vector<soundtrack::analysis::VibratoCell> cells =
        soundtrack::analysis::vibrato_cells(module());
    ASSERT_FALSE(cells.empty()) << "no vibrato at all";
    std::vector<double> cents;
    for (const auto& v : cells) {
        cents.push_back(v.cents);
        EXPECT_LE(v.cents, 30.0) << "order " << v.order << " row " << v.row << " channel "
                                 << v.channel << ": " << v.command << v.depth << " at pitch "
                                 << v.pitch;
        // Delayed: the note that the vibrato bends was struck (or glided to) rows before.
        const int at = v.order * 64 + v.row;
        int struck = at;
        while (struck > 0 && !is_note(cell(struck / 64, struck % 64, v.channel).note)) --struck;
        EXPECT_GE(at - struck, 3) << "order " << v.order << " row " << v.row;
    }
    EXPECT_LE(soundtrack::analysis::median(cents), 40.0);
}

TEST(Soundtrack, TonalNotesStayBelowTheirInstrumentsCeilings) {
    const std::vector<soundtrack::analysis::NoteOn> ons = soundtrack::analysis::note_ons(module());
    std::vector<double> hz;
    for (const auto& n : ons) {
        const int top = soundtrack::highest_note(n.instrument);
        if (top >= 0) {
            EXPECT_LE(n.pitch, top) << "order " << n.order << " row " << n.row << " channel "
                                    << n.channel << " instrument " << n.instrument;
        }
        if (n.hz > 0) hz.push_back(n.hz);
    }
    ASSERT_FALSE(hz.empty());
    EXPECT_LE(soundtrack::analysis::percentile(hz, 90), 1000.0);
}

TEST(Soundtrack, TonalSamplesKeepEveryPartialBelowHalfTheMixingRateAtTheirHighestNote) {
    const s3m::Module& m = module();
    for (int number : {soundtrack::kLead, soundtrack::kBell, soundtrack::kPluck, soundtrack::kPad})
        EXPECT_TRUE(soundtrack::analysis::fundamental(m.instruments[number - 1]).pitched)
            << m.instruments[number - 1].name << " is not recognised as pitched";
    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        const int top = soundtrack::highest_note(number);
        if (top < 0 || !soundtrack::analysis::fundamental(m.instruments[i]).pitched) continue;
        const double partial =
            soundtrack::analysis::top_partial_hz(m.instruments[i]) * std::exp2((top - 48) / 12.0);
        EXPECT_GT(partial, 0.0) << m.instruments[i].name;
        EXPECT_LT(partial, 22050.0) << m.instruments[i].name << " at note " << top;
    }
}

TEST(Soundtrack, SamplesStartAtZeroAndLoopsJoinWithoutAStep) {
    // A sample that starts or (played through) ends away from zero clicks at its note-on or
    // where it stops; a loop clicks where its end does not run on into its start. The step
    // across the seam, as the second difference, stays within those inside the loop.
    for (const s3m::Instrument& ins : module().instruments) {
        const std::vector<int16_t>& d = ins.data;
        ASSERT_GE(d.size(), 3u) << ins.name;
        EXPECT_LE(std::abs(d.front()), 64) << ins.name;
        if (!ins.loop) {
            EXPECT_LE(std::abs(d.back()), 64) << ins.name;
            continue;
        }
        const auto at = [&](int64_t i) { return static_cast<int64_t>(d[static_cast<size_t>(i)]); };
        const int64_t start = ins.loop_start, end = ins.loop_end;
        ASSERT_LT(start + 2, end) << ins.name;
        ASSERT_LE(end, static_cast<int64_t>(d.size())) << ins.name;
        int64_t inside = 0;
        for (int64_t i = start + 2; i < end; ++i)
            inside = std::max(inside, std::abs(at(i) - 2 * at(i - 1) + at(i - 2)));
        const int64_t seam = std::max(std::abs(at(start) - 2 * at(end - 1) + at(end - 2)),
                                      std::abs(at(start + 1) - 2 * at(start) + at(end - 1)));
        EXPECT_LE(seam, inside) << ins.name << ": loop " << start << ".." << end;
    }
}

TEST(Soundtrack, PanTableSpreadsThePairsWideAndStaysBalanced) {
    const s3m::Module& m = module();
    ASSERT_EQ(m.channels.size(), static_cast<size_t>(soundtrack::kChannels));
    auto pan = [&](int ch) {
        const auto& p = m.channels[static_cast<size_t>(ch)].pan;
        EXPECT_TRUE(p.has_value()) << "channel " << ch << " has no default pan";
        return p.value_or(8);
    };
    using namespace soundtrack;
    const std::pair<int, int> pairs[] = {
        {kChLead, kChLeadEcho}, {kChArp, kChArpEcho}, {kChPad1, kChPad2}, {kChHat, kChPerc}};
    for (const auto& [a, b] : pairs) {
        EXPECT_LT((pan(a) - 7.5) * (pan(b) - 7.5), 0) << "channels " << a << " and " << b;
        EXPECT_GE(std::abs(pan(a) - pan(b)), 8) << "channels " << a << " and " << b;
    }
    for (int ch : {kChKick, kChBass}) EXPECT_NEAR(pan(ch), 7.5, 0.5) << "channel " << ch;
    double sum = 0;
    for (int ch = 0; ch < kChannels; ++ch) sum += pan(ch);
    EXPECT_NEAR(sum / kChannels, 7.5, 1.0) << "the mix leans to one side";
}

// The pitch a channel sounds at an absolute row of orders 0..21 (its last note, unless cut
// since), or -1.
int sounding_pitch(int at, int channel) {
    for (int r = at; r >= 0; --r) {
        const s3m::Cell& c = cell(r / 64, r % 64, channel);
        if (c.note == s3m::kNoteCut) return -1;
        if (is_note(c.note)) return (c.note >> 4) * 12 + (c.note & 15);
    }
    return -1;
}

TEST(Soundtrack, EchoesFallSilentAtABarLineRatherThanClashWithTheNewChord) {
    // The first rows of a bar on an echo channel repeat the end of the bar before; whatever
    // the echo sounds there, with the tones an arpeggio command (J) adds to it, must be a tone
    // of the new chord, which the three pad voices and the bass hold (a seventh or an added
    // ninth leaves the root to the bass).
    using namespace soundtrack;
    int checked = 0;
    for (int bar = 16; bar < 21 * 64 + 16; bar += 16)
        for (int at = bar; at < bar + 2; ++at) {
            std::vector<int> chord;
            for (int ch : {kChPad1, kChPad2, kChPad3, kChBass})
                if (const int p = sounding_pitch(at, ch); p >= 0) chord.push_back(p % 12);
            if (chord.empty()) continue;
            for (int echo : {kChLeadEcho, kChArpEcho}) {
                const int p = sounding_pitch(at, echo);
                if (p < 0) continue;
                ++checked;
                const s3m::Cell& c = cell(at / 64, at % 64, echo);
                std::vector<int> tones = {p};
                if (c.command == s3m::cmd('J')) tones = {p, p + (c.info >> 4), p + (c.info & 15)};
                for (int t : tones)
                    EXPECT_NE(std::find(chord.begin(), chord.end(), t % 12), chord.end())
                        << "order " << at / 64 << " row " << at % 64 << " channel " << echo
                        << " sounds pitch " << t;
            }
        }
    EXPECT_GT(checked, 0);
}

// Each channel's RMS on each row of the walk, rendered alone: the weights the interval shares
// count (a lower rate than the report's; the shares hardly move with it).
std::vector<std::vector<double>> channel_row_rms(const soundtrack::analysis::Walk& w) {
    const int rate = 22050, channels = module().channel_count();
    std::vector<std::vector<double>> rms(w.rows.size(), std::vector<double>(channels, 0.0));
    for (int solo = 0; solo < channels; ++solo) {
        std::ostringstream log;
        openmpt::module_ext mod(bytes(), log);
        auto* interactive = static_cast<openmpt::ext::interactive*>(
            mod.get_interface(openmpt::ext::interactive_id));
        for (int c = 0; c < channels; ++c)
            if (c != solo) interactive->set_channel_mute_status(c, true);
        std::vector<float> l, r, bl(4096), br(4096);
        while (const std::size_t got = mod.read(rate, bl.size(), bl.data(), br.data())) {
            l.insert(l.end(), bl.begin(), bl.begin() + static_cast<std::ptrdiff_t>(got));
            r.insert(r.end(), br.begin(), br.begin() + static_cast<std::ptrdiff_t>(got));
        }
        for (size_t i = 0; i < w.rows.size(); ++i) {
            const auto a = static_cast<size_t>(w.rows[i].time * rate);
            const auto b = std::min(
                l.size(), static_cast<size_t>((w.rows[i].time + w.rows[i].duration) * rate));
            double sum = 0;
            for (size_t k = a; k < b; ++k) sum += l[k] * l[k] + r[k] * r[k];
            if (b > a)
                rms[i][static_cast<size_t>(solo)] =
                    std::sqrt(sum / (2.0 * static_cast<double>(b - a)));
        }
    }
    return rms;
}

// The harmony, the beat and the melody by the measures that period tracker songs were held
// against: some whole-tone colour (sevenths, ninths) and few harsh clashes between the voices,
// a beat that does not repeat bar for bar, a lead that leaps now and then.
TEST(Soundtrack, ColoursItsHarmonyVariesItsDrumBarsAndLeapsInTheLead) {
    using namespace soundtrack::analysis;
    const Walk w = walk(module());
    const std::vector<std::vector<Tone>> tones = sounding(module(), w);
    const IntervalShares shares = interval_shares(tones, w, channel_row_rms(w));
    EXPECT_GE(shares.whole_tone, 0.06);
    EXPECT_LE(shares.harsh, 0.027);
    EXPECT_GE(distinct_drum_bars(module(), w), 0.40);
    const std::vector<int> lead = lead_channels(tones, w, 22);
    for (int o = 4; o < 22; ++o) EXPECT_GE(lead[static_cast<size_t>(o)], 0) << "order " << o;
    EXPECT_GE(lead_leap_share(module(), w, lead), 0.20);
}

bool plays(int order, int row, int channel, int instrument) {
    const s3m::Cell& c = cell(order, row, channel);
    return is_note(c.note) && c.instrument == instrument;
}

TEST(Soundtrack, SectionsTurnOnTheRowsTheEffectsKeyOn) {
    using namespace soundtrack;
    const analysis::Walk w = analysis::walk(module());
    EXPECT_NEAR(w.order_start(22), 168.96, 1e-9);
    // A crash on every section's first row and on the picture warp's new layouts.
    for (int order : {4, 8, 14, 16, 17, 18, 19, 20, 21})
        EXPECT_TRUE(plays(order, 0, kChPerc, kCrash)) << "order " << order;
    // The last four orders accent rows 0, 16, 32 and 48 with a crash and a kick.
    for (int order = 18; order <= 21; ++order)
        for (int row : {0, 16, 32, 48}) {
            EXPECT_TRUE(plays(order, row, kChPerc, kCrash)) << order << "/" << row;
            EXPECT_TRUE(plays(order, row, kChKick, kKick)) << order << "/" << row;
        }
    // Order 8: an impact, then the breakbeat from row 16, when the tunnel starts to break up.
    for (int row = 1; row < 16; ++row)
        for (int ch : {kChKick, kChSnare, kChHat})
            EXPECT_FALSE(is_note(cell(8, row, ch).note)) << "order 8 row " << row;
    EXPECT_TRUE(plays(8, 16, kChKick, kKick));
    EXPECT_TRUE(plays(8, 16, kChHat, kHatClosed));
    // The bridge's first order has no drums.
    for (int row = 0; row < 64; ++row)
        for (int ch : {kChKick, kChSnare, kChHat})
            EXPECT_FALSE(is_note(cell(12, row, ch).note)) << "order 12 row " << row;
    // The final chord is struck on order 21 row 16, while the global volume is still full.
    EXPECT_TRUE(plays(21, 16, kChKick, kKick));
    EXPECT_TRUE(plays(21, 16, kChStab, kStab));
    EXPECT_TRUE(plays(21, 16, kChBass, kBass));
    int volume = 64;
    for (int row = 0; row < 64; ++row) {
        for (int ch = 0; ch < kChannels; ++ch)
            if (cell(21, row, ch).command == s3m::cmd('V')) volume = cell(21, row, ch).info;
        if (row <= 27) {
            EXPECT_EQ(volume, 64) << "order 21 row " << row;
        }
        if (row >= 60) {
            EXPECT_EQ(volume, 0) << "order 21 row " << row;
        }
    }
}

// The turns of the show's timeline that the effects start, end or change on, and what the
// soundtrack strikes there: a section moved in the composer without its effect fails here.
TEST(Soundtrack, StrikesTheTurnsOfTheShowsTimeline) {
    using namespace soundtrack;
    struct Mark {
        const char* what;
        timeline::Turn turn;
        int rows_after; // 1: the row after the turn (a phase that ends the row before a hit)
        int channel, instrument;
    };
    const Mark marks[] = {
        {"the intro's strings, the tunnel fading in", timeline::kIntro, 0, kChPad1, kPad},
        {"the intro's arpeggio, the tunnel faded in", timeline::kIntroArpeggio, 0, kChArp, kPluck},
        {"the snare roll, the tunnel fading to white", timeline::kIntroRoll, 0, kChSnare, kSnare},
        {"the groove's crash, the landscape", timeline::kGroove, 0, kChPerc, kCrash},
        {"the groove's theme", timeline::kGroove, 0, kChLead, kLead},
        {"the tom fill, the landscape fading to black", timeline::kGrooveFill, 0, kChSnare, kSnare},
        {"the dark theme's impact, the textured tunnel", timeline::kDarkTheme, 0, kChKick, kKick},
        {"the breakbeat, the tunnel eaten away", timeline::kBreakbeat, 0, kChKick, kKick},
        {"the breakbeat's hats", timeline::kBreakbeat, 0, kChHat, kHatClosed},
        {"the dark theme's arpeggio", timeline::kDarkArpeggio, 0, kChArp, kPluck},
        {"the last hit, the tunnel fading out", timeline::kDarkThinsOut, 0, kChPerc, kCrash},
        {"the bridge's chip chords, the object", timeline::kBridge, 0, kChArp, kChip},
        {"the build's kick, the object faded in", timeline::kBuild, 0, kChKick, kKick},
        {"the build's roll, the object fading out", timeline::kBuildRoll, 0, kChSnare, kSnare},
        {"the climax's crash, the picture warp", timeline::kClimax, 0, kChPerc, kCrash},
        {"the warp's second layout", timeline::kClimaxLayoutEnds[0], 1, kChPerc, kCrash},
        {"the warp's third layout", timeline::kClimaxLayoutEnds[1], 1, kChPerc, kCrash},
        {"the warp laid out on the beat", timeline::kClimaxLayoutEnds[2], 1, kChPerc, kCrash},
        {"the final climax", timeline::kFinalClimax, 0, kChStab, kStab},
        {"the last order, the warp fading", timeline::kFinalFadeAfter, 1, kChPerc, kCrash},
        {"the final chord", timeline::kFinalChord, 0, kChKick, kKick},
        {"the final chord's stab", timeline::kFinalChord, 0, kChStab, kStab},
    };
    for (const Mark& m : marks) {
        const int at = m.turn.SongRow() + m.rows_after;
        EXPECT_TRUE(plays(at / 64, at % 64, m.channel, m.instrument))
            << m.what << ": order " << at / 64 << " row " << at % 64;
    }
    // On the tail, the silence after the show, every channel is cut.
    for (int ch = 0; ch < kChannels; ++ch)
        EXPECT_EQ(cell(timeline::kTail.order, timeline::kTail.row, ch).note, s3m::kNoteCut)
            << "channel " << ch;
}

TEST(Soundtrack, SectionsFollowOneAnotherOnTheTurnsTheEffectsStartOn) {
    using namespace soundtrack;
    const timeline::Turn starts[] = {timeline::kIntro,  timeline::kGroove, timeline::kDarkTheme,
                                     timeline::kBridge, timeline::kClimax, timeline::kFinalClimax,
                                     timeline::kTail};
    ASSERT_EQ(std::size(starts), kSections.size());
    for (size_t i = 0; i < kSections.size(); ++i) {
        EXPECT_EQ(kSections[i].first, starts[i].order) << kSections[i].name;
        EXPECT_EQ(starts[i].row, 0) << kSections[i].name << " starts on an order's first row";
        EXPECT_LT(kSections[i].first, kSections[i].end) << kSections[i].name;
        if (i + 1 < kSections.size()) {
            EXPECT_EQ(kSections[i].end, kSections[i + 1].first) << kSections[i].name;
        }
    }
    EXPECT_EQ(kSections.back().end, static_cast<int>(module().orders.size()));
    EXPECT_NEAR(analysis::walk(module()).order_start(timeline::kTail.order),
                timeline::kTail.SongRow() * 0.12, 1e-9);
}

} // namespace
