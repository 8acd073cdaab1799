// The finer pattern-level measures on a module small enough to count by hand: the interval
// classes that sounding tones form, the lead channel, its leaps, and the distinct drum bars.
#include "analysis.h"
#include "voicing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace soundtrack::analysis;

// A looped sine of 64-sample period (pitched) and a burst of noise (unpitched).
s3m::Module two_instrument_module() {
    s3m::Module m;
    m.initial_speed = 6;
    m.initial_tempo = 125;
    s3m::Instrument sine;
    sine.c4_speed = 16744;
    sine.sixteen_bit = true;
    sine.loop = true;
    sine.loop_start = 0;
    sine.loop_end = 4096;
    for (int i = 0; i < 4096; ++i)
        sine.data.push_back(static_cast<int16_t>(20000 * std::sin(i * 2 * 3.14159265358979 / 64)));
    s3m::Instrument noise;
    noise.c4_speed = 16744;
    noise.sixteen_bit = true;
    uint32_t x = 1;
    for (int i = 0; i < 2048; ++i) {
        x = x * 1664525u + 1013904223u;
        noise.data.push_back(static_cast<int16_t>(static_cast<int32_t>(x >> 16) - 32768));
    }
    m.instruments = {sine, noise};
    for (int c = 0; c < 3; ++c) m.channels.push_back({static_cast<uint8_t>(c), 8});
    m.patterns.emplace_back(3);
    m.orders = {0, 255};
    return m;
}

void put(s3m::Module& m, int row, int channel, int pitch, int instrument) {
    s3m::Cell& c = m.patterns[0].at(row, channel);
    c.note = s3m::note(pitch);
    c.instrument = static_cast<uint8_t>(instrument);
}

TEST(Voicing, CountsIntervalClassesLeadLeapsAndDrumBars) {
    s3m::Module m = two_instrument_module();
    // Channel 0 holds C-4; channel 1 plays D-4 (a 2nd), G-4 (a 5th) and F#-4 (a tritone), 4
    // rows each, then A#-4 over a cut (a lone tone).
    put(m, 0, 0, 48, 1);
    put(m, 0, 1, 50, 1);
    put(m, 4, 1, 55, 1);
    put(m, 8, 1, 54, 1);
    m.patterns[0].at(12, 0).note = s3m::kNoteCut;
    put(m, 12, 1, 58, 1);
    // Drums: the same bar twice, a different one, and an empty bar.
    put(m, 0, 2, 48, 2);
    put(m, 16, 2, 48, 2);
    put(m, 36, 2, 48, 2);

    const Walk w = walk(m);
    ASSERT_EQ(w.rows.size(), 64u);
    const std::vector<std::vector<Tone>> tones = sounding(m, w);
    ASSERT_EQ(tones.size(), 64u);
    EXPECT_EQ(tones[0].size(), 2u) << "the noise is no tone";
    EXPECT_EQ(tones[12].size(), 1u) << "the cut channel no longer sounds";

    const std::vector<std::vector<double>> equal(64, std::vector<double>(3, 1.0));
    const IntervalShares s = interval_shares(tones, w, equal);
    EXPECT_NEAR(s.whole_tone, 1.0 / 3, 1e-9);
    EXPECT_NEAR(s.harsh, 1.0 / 3, 1e-9);
    // The quieter tone's weight counts: with channel 1 silent on the tritone's rows, that
    // pair counts nothing.
    std::vector<std::vector<double>> weights = equal;
    for (int r = 8; r < 12; ++r) weights[static_cast<size_t>(r)][1] = 0;
    EXPECT_NEAR(interval_shares(tones, w, weights).harsh, 0.0, 1e-9);

    const std::vector<int> lead = lead_channels(tones, w, 1);
    ASSERT_EQ(lead.size(), 1u);
    EXPECT_EQ(lead[0], 1);
    // D-4 G-4 F#-4 A#-4: steps of 5, 1 and 4 semitones.
    EXPECT_NEAR(lead_leap_share(m, w, lead), 1.0 / 3, 1e-9);
    EXPECT_NEAR(distinct_drum_bars(m, w), 2.0 / 3, 1e-9);
}

TEST(Voicing, ArpeggioRowsSoundThreeTonesAndSlidesMoveThePitch) {
    s3m::Module m = two_instrument_module();
    put(m, 0, 0, 48, 1);
    m.patterns[0].at(0, 0).command = s3m::cmd('J');
    m.patterns[0].at(0, 0).info = 0x47;
    put(m, 8, 1, 60, 1);
    m.patterns[0].at(8, 1).command = s3m::cmd('E'); // down: the period grows
    m.patterns[0].at(8, 1).info = 0x10;
    const Walk w = walk(m);
    const std::vector<std::vector<Tone>> tones = sounding(m, w);
    ASSERT_EQ(tones[0].size(), 3u);
    EXPECT_NEAR(tones[0][1].pitch, 52, 1e-6);
    EXPECT_NEAR(tones[0][2].power_share, 1.0 / 3, 1e-9);
    ASSERT_EQ(tones[9].size(), 2u);
    EXPECT_LT(tones[9][1].pitch, 60 - 0.5);
}

} // namespace
