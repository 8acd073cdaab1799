// The textured tunnel and the warped object: the eaten tunnel band, the wobble offset and its
// black strips, the fades, the keys between and after the phases, and the 256x256 mode.
#include "effects/effects.h"
#include "effects/tunnel_and_thing.h"
#include "gfx/trig.h"
#include "pc/console.h"
#include "pc/heap.h"
#include "pc/vga.h"
#include "support/demo_machine.h"

#include "support/library_fixture.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTunnelStart = 16000, kTunnelPixels = 32000;
constexpr uint32_t kThingStart = 16128, kThingPixels = 32768;

struct Members {
    std::vector<uint8_t> tunnel, colour_map, thing, texture;
};

// Fixture members whose drawn pixels are never 0, so that a black pixel is always a blanked
// one: column bytes of the tunnel at most 127 and texels at least 2 keep the shaded value
// (t * (255 - col)) div 256 at 1 or more.
Members MakeMembers() {
    std::mt19937 gen(1994);
    auto bytes = [&gen](size_t from, size_t to, int lo, int hi, std::vector<uint8_t>& out) {
        std::uniform_int_distribution<int> d(lo, hi);
        for (size_t i = from; i < to; ++i) out[i] = static_cast<uint8_t>(d(gen));
    };
    Members m{std::vector<uint8_t>(65536), std::vector<uint8_t>(65536), std::vector<uint8_t>(65536),
              std::vector<uint8_t>(65536)};
    bytes(0, 32768, 0, 255, m.tunnel);
    bytes(32768, 65536, 0, 127, m.tunnel);
    bytes(0, 65536, 2, 255, m.colour_map);
    bytes(0, 65536, 0, 255, m.thing);
    bytes(0, 65536, 1, 255, m.texture);
    return m;
}

testing_support::LibraryMembers LibraryOf(const Members& m) {
    return {{"tunnel.tab", m.tunnel},
            {"voxel.mp", m.colour_map},
            {"thing.tab", m.thing},
            {"voxel.mt", m.texture}};
}

// What a band must hold, pixel by pixel; `frame` counts the frames of its phase from 0.
std::vector<uint8_t> TunnelReference(const Members& m, int s, int frame) {
    const auto scroll = static_cast<uint16_t>(258 * frame);
    const int a = std::min(std::abs(s), static_cast<int>(kTunnelPixels));
    std::vector<uint8_t> band(kTunnelPixels, 0);
    for (int p = 0; p < static_cast<int>(kTunnelPixels); ++p) {
        if ((s <= 0 && p < a) || (s >= 0 && p >= static_cast<int>(kTunnelPixels) - a)) continue;
        const uint8_t row = m.tunnel[static_cast<uint16_t>(p + s)];
        const uint8_t col = m.tunnel[p + 32768];
        const uint8_t t = m.colour_map[static_cast<uint16_t>(row * 256 + col + scroll)];
        band[p] = static_cast<uint8_t>(t * (255 - col) / 256);
    }
    return band;
}

std::vector<uint8_t> ThingReference(const Members& m, int s, int frame) {
    const auto scroll = static_cast<uint16_t>(258 * frame);
    const int a = std::abs(s);
    std::vector<uint8_t> band(kThingPixels, 0);
    for (int p = 0; p < static_cast<int>(kThingPixels); ++p) {
        if ((s <= 0 && p < a) || (s >= 0 && p >= static_cast<int>(kThingPixels) - a)) continue;
        const uint8_t row = m.thing[p];
        const uint8_t col = m.thing[p + s + 32768];
        band[p] = m.texture[static_cast<uint16_t>(row * 256 + col + scroll)];
    }
    return band;
}

// The screen as a frame left it.
struct Shot {
    int phase = 0; // 1 or 2
    int frame = 0; // frame number within the phase
    double time = 0.0;
    std::vector<uint8_t> video;
    std::vector<uint8_t> dac;
    pc::vga::Geometry geometry;
};

class TunnelAndThingTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        members_ = new Members(MakeMembers());
        library_ = new testing_support::TemporaryLibrary(LibraryOf(*members_));
    }
    static void TearDownTestSuite() {
        delete library_;
        delete members_;
    }

    void SetUp() override {
        // Start from tables that were never built: the effect must build them itself.
        SinTable.fill(0);
        CosTable.fill(0);
        machine.open_library(library_->path());
        RetraceWait = 1;
        // A run that goes wrong (a key read with no key coming) ends with a break, not a hang.
        machine.host.set_deadline(30.0);
    }

    // Runs the effect with the clock giving T = clock(phase, frame); shots[n] is the screen
    // that frame n left (the last frame of phase 1 is cleared by the switch before anyone can
    // see it, so its shot is taken after the switch).
    void Run(const std::function<uint32_t(int phase, int frame)>& clock) {
        int frames[3] = {0, 0, 0};
        SetMusicClockScript([&](double, uint16_t& pos, uint16_t& row) {
            if (!shots.empty()) shots.back() = Take(shots.back().phase, shots.back().frame);
            const int phase = pc::vga::geometry(pc::machine().vga).width == 256 ? 2 : 1;
            const int frame = frames[phase]++;
            shots.push_back(Shot{phase, frame, 0.0, {}, {}, {}});
            const uint32_t t = clock(phase, frame);
            pos = static_cast<uint16_t>(t / 256);
            row = static_cast<uint16_t>(t % 256 / 4);
        });
        ASSERT_EQ(machine.run(TunnelAndThing), std::nullopt);
        shots.back() = Take(shots.back().phase, shots.back().frame);
    }

    static Shot Take(int phase, int frame) {
        const auto& vga = pc::machine().vga;
        const uint8_t* video = pc::video_window();
        return {phase,
                frame,
                pc::now(),
                std::vector<uint8_t>(video, video + 65536),
                std::vector<uint8_t>(vga.dac.begin(), vga.dac.end()),
                pc::vga::geometry(vga)};
    }

    const Shot& ShotOf(int phase, int frame) const {
        for (const Shot& s : shots) {
            if (s.phase == phase && s.frame == frame) return s;
        }
        ADD_FAILURE() << "no frame " << frame << " in phase " << phase;
        return shots.front();
    }
    int FramesOf(int phase) const {
        return static_cast<int>(std::count_if(shots.begin(), shots.end(),
                                              [phase](const Shot& s) { return s.phase == phase; }));
    }

    static std::vector<uint8_t> Band(const Shot& s, uint32_t start, uint32_t pixels) {
        return {s.video.begin() + start, s.video.begin() + start + pixels};
    }
    static bool OutsideIsBlack(const Shot& s, uint32_t start, uint32_t pixels) {
        return std::all_of(s.video.begin(), s.video.begin() + start,
                           [](uint8_t b) { return !b; }) &&
               std::all_of(s.video.begin() + start + pixels, s.video.end(),
                           [](uint8_t b) { return !b; });
    }

    testing_support::DemoMachine machine;
    std::vector<Shot> shots;
    static Members* members_;
    static testing_support::TemporaryLibrary* library_;
};

Members* TunnelAndThingTest::members_ = nullptr;
testing_support::TemporaryLibrary* TunnelAndThingTest::library_ = nullptr;

struct WobbleCase {
    uint32_t t;
    int16_t s;
};

class ThingWobbleTest : public ::testing::TestWithParam<WobbleCase> {
  protected:
    static void SetUpTestSuite() { MakeTrigTables(); }
};

TEST_P(ThingWobbleTest, SumsTheFourLookupsIntoRowsAndColumns) {
    EXPECT_EQ(ThingWobble(GetParam().t), GetParam().s);
}

// S = H * 256 + L: 9 rows 7 columns, 11 and 6, -8 and -2, 11 and -2.
INSTANTIATE_TEST_SUITE_P(TellingValues, ThingWobbleTest,
                         ::testing::Values(WobbleCase{3072, 2311}, WobbleCase{3076, 2822},
                                           WobbleCase{3520, -2050}, WobbleCase{3584, 2814}),
                         [](const auto& p) { return "Clock" + std::to_string(p.param.t); });

TEST(ThingWobbleRangeTest, SpansMinus4850To5631OverThePhase) {
    MakeTrigTables();
    std::pair<int16_t, uint32_t> lo{INT16_MAX, 0}, hi{INT16_MIN, 0};
    for (uint32_t t = 3072; t <= 3584; t += 4) {
        const int16_t s = ThingWobble(t);
        if (s < lo.first) lo = {s, t};
        if (s > hi.first) hi = {s, t};
    }
    EXPECT_EQ(lo, (std::pair<int16_t, uint32_t>{-4850, 3224}));
    EXPECT_EQ(hi, (std::pair<int16_t, uint32_t>{5631, 3104}));
}

TEST_F(TunnelAndThingTest, TunnelRowBytesRunOneMorePixelAheadInEachFrameFrom2112) {
    const uint32_t clock[] = {2104, 2108, 2112, 2116, 2116, 3072};
    Run([&](int phase, int frame) { return phase == 1 ? clock[std::min(frame, 5)] : 3584u; });
    ASSERT_EQ(FramesOf(1), 6);
    const int expected_shift[] = {0, 0, 1, 2, 3};
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        const Shot& shot = ShotOf(1, frame);
        EXPECT_EQ(shot.geometry.width, 320);
        EXPECT_EQ(shot.geometry.height, 200);
        EXPECT_EQ(Band(shot, kTunnelStart, kTunnelPixels),
                  TunnelReference(*members_, expected_shift[frame], frame));
        EXPECT_TRUE(OutsideIsBlack(shot, kTunnelStart, kTunnelPixels));
    }
    // With S = 1 only the band's very last pixel, row 149 column 319, is black.
    const Shot& first_eaten = ShotOf(1, 2);
    EXPECT_EQ(first_eaten.video[149 * 320 + 319], 0);
    EXPECT_EQ(std::count(first_eaten.video.begin() + kTunnelStart,
                         first_eaten.video.begin() + kTunnelStart + kTunnelPixels, 0),
              1);
}

struct StripCase {
    uint32_t t;
    int16_t s;
    uint32_t first_black, black; // video offsets of the blanked strip
};

class ThingStripTest : public TunnelAndThingTest,
                       public ::testing::WithParamInterface<StripCase> {};

TEST_P(ThingStripTest, BlanksThePixelsTheWobbleLeavesWithoutASource) {
    const StripCase c = GetParam();
    Run([&](int phase, int frame) { return phase == 1 ? 3072u : frame == 0 ? c.t : 3584u; });
    ASSERT_EQ(FramesOf(1), 1);
    ASSERT_EQ(FramesOf(2), 2);
    const Shot& shot = ShotOf(2, 0);
    EXPECT_EQ(shot.geometry.width, 256);
    EXPECT_EQ(shot.geometry.height, 256);
    EXPECT_EQ(Band(shot, kThingStart, kThingPixels), ThingReference(*members_, c.s, 0));
    EXPECT_TRUE(OutsideIsBlack(shot, kThingStart, kThingPixels));
    const auto strip = shot.video.begin() + c.first_black;
    EXPECT_TRUE(std::all_of(strip, strip + c.black, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::count(shot.video.begin(), shot.video.end(), 0),
              static_cast<long>(65536 - kThingPixels + c.black));
    // The frame that reaches the end is drawn in full, and the 256x256 mode stays.
    const Shot& last = ShotOf(2, 1);
    EXPECT_EQ(Band(last, kThingStart, kThingPixels), ThingReference(*members_, 2814, 1));
    EXPECT_EQ(last.geometry.width, 256);
    EXPECT_EQ(last.geometry.height, 256);
    EXPECT_EQ(pc::heap::blocks_in_use(pc::machine().heap), 0u);
}

// 3072: the last 7 pixels of row 181 and rows 182..190. 3520: rows 63..70 and the first 2
// pixels of row 71.
INSTANTIATE_TEST_SUITE_P(Wobbles, ThingStripTest,
                         ::testing::Values(StripCase{3072, 2311, 181 * 256 + 249, 2311},
                                           StripCase{3520, -2050, 63 * 256, 2050},
                                           StripCase{3076, 2822, 48896 - 2822, 2822}),
                         [](const auto& p) {
                             return "Clock" + std::to_string(p.param.t) + "Wobble" +
                                    testing_support::Number(p.param.s);
                         });

TEST_F(TunnelAndThingTest, FadesEachPhaseAndShowsNegativeSlopesBlack) {
    // Per phase, the clock of each frame and the ramp slope the palette must then show.
    const std::vector<std::pair<uint32_t, int>> course[3] = {
        {},
        {{2000, 0}, {2176, 32}, {2500, 32}, {3060, 12}, {3072, 0}},
        {{3000, 0}, {3200, 32}, {3400, 32}, {3560, 24}, {3600, 0}}};
    Run([&](int phase, int frame) { return course[phase][std::min(frame, 4)].first; });
    for (int phase = 1; phase <= 2; ++phase) {
        ASSERT_EQ(FramesOf(phase), 5);
        for (int frame = 0; frame < 5; ++frame) {
            SCOPED_TRACE(testing::Message() << "phase " << phase << " frame " << frame);
            const int slope = course[phase][frame].second;
            std::vector<uint8_t> ramp(768);
            for (int k = 0; k < 768; ++k) ramp[k] = static_cast<uint8_t>(k * slope / 768);
            // The last frame of phase 1 is seen after the switch, which keeps the palette.
            EXPECT_EQ(ShotOf(phase, frame).dac, ramp);
        }
    }
}

struct KeyCase {
    std::vector<std::pair<uint8_t, uint8_t>> keys; // scan code, character
    int thing_frames;
    int pending; // the code a key read finds after the effect, -1 for none
};

class TunnelAndThingKeyTest : public TunnelAndThingTest,
                              public ::testing::WithParamInterface<KeyCase> {};

TEST_P(TunnelAndThingKeyTest, AKeyThatEndsTheTunnelIsTakenAndANextOneEndsTheObject) {
    for (const auto& [scan, ascii] : GetParam().keys) machine.host.add_key(0.0, scan, ascii);
    // Without the key, the tunnel would run 100 frames; the object runs 4 unless a key ends it.
    Run([](int phase, int frame) {
        return phase == 1 ? (frame < 100 ? 2400u : 3072u) : (frame < 3 ? 3200u : 3584u);
    });
    EXPECT_EQ(FramesOf(1), 1);
    EXPECT_EQ(FramesOf(2), GetParam().thing_frames);
    EXPECT_EQ(pc::console::key_pressed(), GetParam().pending >= 0);
    if (GetParam().pending >= 0) {
        EXPECT_EQ(pc::console::read_key(), GetParam().pending);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TunnelAndThingKeyTest,
    ::testing::Values(KeyCase{{{0x1E, 'a'}}, 4, -1}, KeyCase{{{0x1E, 'a'}, {0x30, 'b'}}, 1, 'b'},
                      KeyCase{{{0x3B, 0}}, 1, 0x3B}), // F1 reads 0, then leaves its scan code
    [](const auto& p) {
        std::string name;
        for (const auto& [scan, ch] : p.param.keys) {
            name += ch != 0 ? std::string(1, static_cast<char>(ch))
                            : "Scan" + testing_support::Hex(scan);
        }
        return "Keys_" + name;
    });

TEST_F(TunnelAndThingTest, ATunnelEndedByTheClockReadsNoKey) {
    constexpr double kKeyTime = 1.0;
    machine.host.add_key(kKeyTime, 0x1E, 'a');
    Run([](int phase, int frame) { return phase == 1 || frame < 200 ? 3072u : 3584u; });
    EXPECT_EQ(FramesOf(1), 1);
    // The object starts at once and runs until the key comes, which it leaves waiting.
    EXPECT_LT(ShotOf(2, 0).time, kKeyTime);
    EXPECT_GT(FramesOf(2), 1);
    EXPECT_LT(FramesOf(2), 200);
    EXPECT_TRUE(pc::console::key_pressed());
    EXPECT_EQ(pc::console::read_key(), 'a');
}

TEST(TunnelAndThingMemoryTest, AMissingBufferEndsTheProgramWithError203) {
    testing_support::DemoMachine machine(65536 + 1024);
    EXPECT_EQ(machine.run(TunnelAndThing), 203);
}

} // namespace
