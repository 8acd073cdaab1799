// The picture warp: its sine and displacement tables, the sampling through unsigned table
// bytes, the two layouts, the built-in picture, the phases with their keys and beat rows, the
// start palette and the final fade.
#include "effects/effects.h"
#include "effects/picture_warp.h"
#include "effects/warp_picture.h"
#include "pc/console.h"
#include "pc/heap.h"
#include "pc/vga.h"
#include "support/demo_machine.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Fills a 64 KB block with values from lo to hi, both included. Negative values are stored as
// two's-complement bytes, so -9 becomes 247. The distribution's output for a seed may differ
// between standard libraries, so tests should compare with computed results and not with fixed
// bytes.
Bytes RandomBytes(uint32_t seed, int lo, int hi) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    Bytes b(65536);
    for (uint8_t& v : b) v = static_cast<uint8_t>(d(gen));
    return b;
}

// The layout as the screen shows it: pixel (x, y) of the repeated or enlarged picture.
Bytes Layout(WarpLayout layout) {
    Bytes screen(65536);
    for (int k = 0; k < 65536; ++k) {
        const int x = k % 256, y = k / 256;
        // For pixel (70, 130) the repeated layout takes picture index 2 * 64 + 6 = 134, the
        // enlarged one 32 * 64 + 17 = 2065. Repeating tiles the 64 by 64 picture four times each
        // way; enlarging makes each picture pixel a 4 by 4 square.
        const int p =
            layout == WarpLayout::Repeated ? (y % 64) * 64 + x % 64 : (y / 4) * 64 + x / 4;
        screen[k] = WarpPicture[p];
    }
    return screen;
}

std::array<uint8_t, 768> StartPalette() {
    std::array<uint8_t, 768> dac{};
    for (int i = 0; i < 256; ++i) {
        // Red and green climb to 63 at entry 127 and start again from 0 at 128, while blue climbs
        // slowly through all 256 entries and ends at 31.
        dac[i * 3] = dac[i * 3 + 1] = static_cast<uint8_t>((i >> 1) & 63);
        dac[i * 3 + 2] = static_cast<uint8_t>(i >> 3);
    }
    return dac;
}

// ---------------------------------------------------------------------------------------------
// Tables

TEST(WarpSineTest, HoldsTheStatedEntriesAndNeverReaches128) {
    BuildWarpSine();
    const std::pair<int, int> stated[] = {{0, 0},     {256, 0},    {64, 90},
                                          {128, 127}, {384, -127}, {511, -1}};
    for (const auto& [i, s] : stated) EXPECT_EQ(WarpSine[i], s) << "S[" << i << "]";
    // An int8_t can hold -128 but not 128, so a -128 here would have no counterpart in the other
    // half of the table.
    for (int8_t s : WarpSine) EXPECT_GT(s, -128);
    // Truncation toward zero keeps the table odd about 256.
    for (int i = 1; i < 256; ++i) {
        // The pairs run from 1 and 511 to 255 and 257; entries 0 and 256 are their own mirror
        // images and are checked as zero above.
        EXPECT_EQ(WarpSine[512 - i], -WarpSine[i]) << i;
        EXPECT_GE(WarpSine[i], 0) << i;
    }
}

class WarpTablesTest : public ::testing::Test {
  protected:
    // The sine comes first, then the displacement tables, the order kept wherever this file builds
    // them. Both buffers start as 0xAA, which reads as -86 when signed, far outside the expected
    // ranges, so an entry left unwritten shows up in the range test.
    void SetUp() override {
        BuildWarpSine();
        BuildWarpTables(h.data(), v.data());
    }
    // Reads the stored byte as signed to get the intended displacement, for example 247 as -9.
    // BuildWarpFrame uses the same bytes unsigned, which matters for negative column
    // displacements.
    int H(int x, int y) const { return static_cast<int8_t>(h[y * 256 + x]); }
    int V(int x, int y) const { return static_cast<int8_t>(v[y * 256 + x]); }
    Bytes h = Bytes(65536, 0xAA), v = Bytes(65536, 0xAA);
};

TEST_F(WarpTablesTest, RowZeroStartsAsStated) {
    const int h_start[] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4};
    for (int x = 0; x < 12; ++x) EXPECT_EQ(H(x, 0), h_start[x]) << "column " << x;
    // One period of 16 columns, repeated 16 times across row 0.
    const int v_period[] = {0, 1, 2, 3, 3, 3, 2, 1, 0, -1, -2, -3, -3, -3, -2, -1};
    for (int x = 0; x < 256; ++x) EXPECT_EQ(V(x, 0), v_period[x % 16]) << "column " << x;
}

TEST_F(WarpTablesTest, DisplacementsStayWithinTheirRanges) {
    // Starting from 0 is harmless because both tables hold values on either side of it. The checks
    // below ask for equality, so a table that is too flat fails as well as one that reaches too
    // far.
    int h_lo = 0, h_hi = 0, v_lo = 0, v_hi = 0;
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            h_lo = std::min(h_lo, H(x, y));
            h_hi = std::max(h_hi, H(x, y));
            v_lo = std::min(v_lo, V(x, y));
            v_hi = std::max(v_hi, V(x, y));
        }
    }
    // Where both waves peak together the ranges are reached exactly.
    EXPECT_EQ(h_lo, -9);
    EXPECT_EQ(h_hi, 9);
    EXPECT_EQ(v_lo, -11);
    EXPECT_EQ(v_hi, 11);
}

// ---------------------------------------------------------------------------------------------
// One warp frame

TEST(WarpFrameTest, AColumnDisplacementOfMinusOneSamplesTheNextRowOrTheRowEnd) {
    const Bytes source = RandomBytes(7, 0, 255);
    // A byte of 255 means -1 but is added as 255, which is one row down and one column left. Pixel
    // (1, 3) has index 769 and samples 1024, the start of row 4; pixel (0, 3) has index 768 and
    // samples 1023, the end of its own row. Constant tables make the frame counter irrelevant
    // here.
    const Bytes h(65536, 255), v(65536, 0);
    Bytes frame(65536);
    BuildWarpFrame(frame.data(), source.data(), h.data(), v.data(), 5);
    // Only the row wraps: x stays within 0 to 255 in both uses, but y + 1 reaches 256 on the last
    // row and must come back to row 0.
    auto B = [&](int x, int y) { return source[(y % 256) * 256 + x]; };
    for (int y = 0; y < 256; ++y) {
        ASSERT_EQ(frame[y * 256], B(255, y)) << "row " << y;
        for (int x = 1; x < 256; ++x)
            ASSERT_EQ(frame[y * 256 + x], B(x - 1, y + 1)) << x << "," << y;
    }
}

// The frame by its definition, pixel by pixel, against the frame the effect builds,
// for counters where the table reads wrap at different places.
class WarpFrameCounterTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(WarpFrameCounterTest, SamplesThroughTableBytesReadAtTheMovingOffsets) {
    const uint16_t f = GetParam();
    const Bytes source = RandomBytes(1, 0, 255);
    Bytes h = RandomBytes(2, -9, 9), v = RandomBytes(3, -11, 11);
    Bytes frame(65536, 0x5A);
    BuildWarpFrame(frame.data(), source.data(), h.data(), v.data(), f);
    for (uint32_t k = 0; k < 65536; ++k) {
        // Each frame moves the column table's read position by 8 bytes and the row table's by 8
        // whole rows. The cast to 16 bits wraps both inside their 64 KB blocks, so the row table
        // repeats after 32 frames and the column table after 8192.
        const uint8_t hk = h[static_cast<uint16_t>(k + 8 * f)];
        const uint8_t vk = v[static_cast<uint16_t>(k + 2048 * f)];
        // A negative row displacement needs no special care: 256 * 255 is the same as -256 modulo
        // 65536, one row up. A negative column displacement lands one row lower than its signed
        // value would, because 247 is 256 - 9.
        ASSERT_EQ(frame[k], source[static_cast<uint16_t>(k + hk + 256 * vk)]) << "k = " << k;
    }
}

// Counter 31 starts the row table at 63488, so it wraps after 2048 pixels. Counter 8191 starts the
// column table at 65528, just 8 bytes before its end. Counter 65535 leads to the same offsets as
// 8191, reached through much larger products.
INSTANTIATE_TEST_SUITE_P(Counters, WarpFrameCounterTest,
                         ::testing::Values(0, 1, 17, 31, 4097, 8191, 65535),
                         [](const auto& p) { return "Counter" + std::to_string(p.param); });

// ---------------------------------------------------------------------------------------------
// The picture

struct Run {
    // Both column bounds are inclusive.
    int first, last, value;
};

// Checks only the columns the runs name, so a row is fully covered only if its runs join up from 0
// to 63, as those of the three rows below do.
void ExpectRow(int row, const std::vector<Run>& runs) {
    for (const Run& r : runs) {
        for (int x = r.first; x <= r.last; ++x) {
            EXPECT_EQ(WarpPicture[row * 64 + x], r.value) << "row " << row << ", column " << x;
        }
    }
}

TEST(WarpPictureTest, HoldsTheThreeGivenRows) {
    ExpectRow(0, {{0, 25, 0}, {26, 29, 218}, {30, 33, 216}, {34, 35, 214}, {36, 63, 0}});
    // The two runs of 128 are face pixels, where the row crosses the left eye (columns 16 to 26)
    // and the right eye (37 to 47).
    ExpectRow(32, {{0, 0, 216},   {1, 1, 218},   {2, 2, 220},   {3, 5, 222},   {6, 6, 224},
                   {7, 7, 226},   {8, 8, 228},   {9, 11, 230},  {12, 12, 232}, {13, 13, 234},
                   {14, 15, 236}, {16, 26, 128}, {27, 27, 240}, {28, 30, 238}, {31, 33, 236},
                   {34, 34, 234}, {35, 35, 232}, {36, 36, 230}, {37, 47, 128}, {48, 49, 214},
                   {50, 50, 212}, {51, 51, 210}, {52, 52, 208}, {53, 54, 206}, {55, 55, 204},
                   {56, 56, 202}, {57, 57, 200}, {58, 59, 198}, {60, 60, 196}, {61, 61, 194},
                   {62, 62, 192}, {63, 63, 190}});
    ExpectRow(63, {{0, 24, 0}, {25, 32, 192}, {33, 39, 190}, {40, 63, 0}});
}

TEST(WarpPictureTest, IsADiscTouchingAllFourEdges) {
    auto at = [](int x, int y) { return WarpPicture[y * 64 + x]; };
    for (int y = 0; y < 64; ++y) {
        EXPECT_EQ(at(0, y) != 0, y >= 25 && y <= 38) << "column 0, row " << y;
        EXPECT_EQ(at(63, y) != 0, y >= 25 && y <= 39) << "column 63, row " << y;
        // Each row of the ball is one run: no background inside it.
        int first = 64, last = -1, count = 0;
        // Any nonzero pixel counts as part of the ball, face pixels included, so the eyes and the
        // mouth do not break a run.
        for (int x = 0; x < 64; ++x) {
            if (at(x, y) == 0) continue;
            first = std::min(first, x);
            last = std::max(last, x);
            ++count;
        }
        // For a row without any ball pixel the right side would be -1 - 64 + 1 = -64, not 0, so an
        // empty row fails too. That is what proves the disc reaches rows 0 and 63.
        EXPECT_EQ(count, last - first + 1) << "row " << y;
        if (y >= 25 && y <= 38) {
            EXPECT_EQ(count, 64) << "row " << y;
        }
    }
}

TEST(WarpPictureTest, IsShadedFrom244AtTheHighlightDownTo186OnTheLowerRightRim) {
    int darkest_lower_right = 255;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int v = WarpPicture[y * 64 + x];
            // Background and face pixels carry no shading and are left out, which also exempts
            // highlight positions that the left eye covers.
            if (v == 0 || v == 128) continue;
            EXPECT_TRUE(v % 2 == 0 && v >= 186 && v <= 244) << v << " at " << x << "," << y;
            const bool highlight = (x == 29 || x == 30) && y >= 18 && y <= 26;
            // Compares in both directions: 244 must appear at each shaded highlight position and
            // nowhere else.
            EXPECT_EQ(v == 244, highlight) << x << "," << y;
            if (x >= 32 && y >= 32) darkest_lower_right = std::min(darkest_lower_right, v);
        }
    }
    // The range check above only sets a lower bound; this one makes sure the lower right quarter
    // really gets down to it.
    EXPECT_EQ(darkest_lower_right, 186);
    // The highlight shows: all of column 30 and the part of column 29 beside the left eye.
    for (int y = 18; y <= 26; ++y) EXPECT_EQ(WarpPicture[y * 64 + 30], 244) << "row " << y;
}

// A part of the face drawn in colour 128: its bounding box, with inclusive edges, and the number
// of pixels set inside it.
struct FaceFeature {
    const char* name;
    int left, right, top, bottom, pixels;
};

class WarpFaceTest : public ::testing::TestWithParam<FaceFeature> {};

TEST_P(WarpFaceTest, FillsItsBoxWithItsPixelCount) {
    const FaceFeature& f = GetParam();
    // The measured box starts inside out, so the first pixel found sets all four edges. The scan
    // never leaves the expected box, so equal edges mean that the feature touches each side;
    // pixels outside the box are left to the total count further down.
    int count = 0, left = 64, right = -1, top = 64, bottom = -1;
    for (int y = f.top; y <= f.bottom; ++y) {
        for (int x = f.left; x <= f.right; ++x) {
            if (WarpPicture[y * 64 + x] != 128) continue;
            ++count;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    EXPECT_EQ(count, f.pixels);
    EXPECT_EQ(left, f.left);
    EXPECT_EQ(right, f.right);
    EXPECT_EQ(top, f.top);
    EXPECT_EQ(bottom, f.bottom);
}

INSTANTIATE_TEST_SUITE_P(Face, WarpFaceTest,
                         ::testing::Values(FaceFeature{"LeftEye", 11, 29, 9, 34, 367},
                                           FaceFeature{"RightEye", 34, 51, 9, 34, 341},
                                           FaceFeature{"Mouth", 6, 58, 36, 57, 190}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(WarpPictureTest, HasNoFacePixelsOutsideTheThreeFeatures) {
    // The three boxes do not overlap and each holds exactly its own count, so a total of 898
    // leaves no face pixel for the rest of the picture.
    EXPECT_EQ(std::count(WarpPicture, WarpPicture + 4096, 128), 367 + 341 + 190);
}

// ---------------------------------------------------------------------------------------------
// Layouts and palettes on the machine

class WarpMachineTest : public ::testing::Test {
  protected:
    // The effect's buffer pointers and frame counter are globals that outlive a test, so they are
    // reset on both sides. GoogleTest calls SetUp after the machine member is constructed and
    // TearDown before it is destroyed, so both resets run while a machine exists.
    void SetUp() override { ResetPictureWarp(); }
    void TearDown() override { ResetPictureWarp(); }

    // Returns a copy, so a recorded screen stays as it was when later frames are drawn.
    static Bytes Video() { return Bytes(pc::video_window(), pc::video_window() + 65536); }
    static std::array<uint8_t, 768> Dac() { return pc::machine().vga.dac; }

    testing_support::DemoMachine machine;
};

class WarpLayoutTest : public WarpMachineTest, public ::testing::WithParamInterface<WarpLayout> {};

TEST_P(WarpLayoutTest, DrawsFromThePictureCopyIntoVideoMemoryAndCopiesItToTheSource) {
    // The two fill values differ, so bytes the layout leaves alone can be told from bytes it
    // writes.
    Bytes frame(65536, 0x77), source(65536, 0x11);
    LayOutWarpPicture(GetParam(), frame.data(), source.data(), pc::video_window());
    const Bytes expected = Layout(GetParam());
    EXPECT_EQ(Video(), expected);
    EXPECT_EQ(source, expected);
    EXPECT_TRUE(std::equal(WarpPicture, WarpPicture + 4096, frame.begin()));
    // Only the first 4096 bytes of the frame buffer receive the picture. The rest has to survive,
    // because a beat in the last phase shows the older frame there.
    EXPECT_TRUE(
        std::all_of(frame.begin() + 4096, frame.end(), [](uint8_t b) { return b == 0x77; }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, WarpLayoutTest,
                         ::testing::Values(WarpLayout::Repeated, WarpLayout::Enlarged),
                         [](const auto& param_info) {
                             return param_info.param == WarpLayout::Repeated ? "Repeated"
                                                                             : "Enlarged";
                         });

TEST_F(WarpMachineTest, TheStartPaletteShowsAsStated) {
    SetWarpStartPalette();
    const std::array<uint8_t, 768> dac = Dac();
    // These written-out values, taken on both sides of the jump at 128, check the formula in
    // StartPalette as well as the effect; the full comparison below then covers the other entries.
    const std::pair<int, std::array<int, 3>> stated[] = {
        {0, {0, 0, 0}}, {127, {63, 63, 15}}, {128, {0, 0, 16}}, {255, {63, 63, 31}}};
    for (const auto& [i, rgb] : stated) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(dac[i * 3 + c], rgb[c]) << "entry " << i;
    }
    EXPECT_EQ(dac, StartPalette());
}

struct FadeCase {
    uint16_t t;
    int cap; // every component of the start palette capped at this
};

class WarpFadeTest : public WarpMachineTest, public ::testing::WithParamInterface<FadeCase> {};

TEST_P(WarpFadeTest, CapsTheStartPaletteAtTheFadeLevel) {
    SetWarpFadePalette(GetParam().t);
    std::array<uint8_t, 768> expected = StartPalette();
    // The cap clips components and does not scale them: at row 1376 it is 1407 - 1376 = 31, which
    // cuts red and green but leaves blue untouched, since blue never exceeds 31.
    for (uint8_t& c : expected) c = static_cast<uint8_t>(std::min<int>(c, GetParam().cap));
    EXPECT_EQ(Dac(), expected);
}

// 1344: the start palette itself; 1407: black; past 1407 the level is negative: black too.
INSTANTIATE_TEST_SUITE_P(Levels, WarpFadeTest,
                         ::testing::Values(FadeCase{1344, 63}, FadeCase{1376, 31},
                                           FadeCase{1406, 1}, FadeCase{1407, 0}, FadeCase{1409, 0}),
                         [](const auto& param_info) {
                             return "Row" + std::to_string(param_info.param.t);
                         });

TEST(WarpFadeLevelTest, IsTheRowsLeftToTheLastOne) {
    EXPECT_EQ(WarpFadeLevel(1344), 63);
    EXPECT_EQ(WarpFadeLevel(1407), 0);
    // The level itself is not clamped at zero; the palette cases above show that a negative level
    // still gives black.
    EXPECT_EQ(WarpFadeLevel(1409), -2);
}

// ---------------------------------------------------------------------------------------------
// The whole effect

// What the machine held at one ReadMusicClock call.
struct Call {
    // The fields are a snapshot taken on entry to the clock read, before the effect can act on the
    // answer.
    uint16_t f;   // frames shown so far
    uint16_t row; // the song row the clock answered
    Bytes video;
    Bytes frame;  // F
    Bytes source; // B
    std::array<uint8_t, 768> dac;
};

class PictureWarpTest : public WarpMachineTest {
  protected:
    // Runs the effect with the clock answering song row `row_of(call)` at each call.
    void Run(const std::function<uint16_t(int call)>& row_of) {
        // Replaces the clock with a script that also serves as the probe: each read first records
        // the state of the machine, then answers. The time argument is not used.
        SetMusicClockScript([&](double, uint16_t& pos, uint16_t& row) {
            // The record is added further down, so the size is still the zero-based number of the
            // current call.
            const uint16_t t = row_of(static_cast<int>(calls.size()));
            Call c{WarpFrameCount, t, Video(), {}, {}, Dac()};
            // As long as the buffers are not allocated there is nothing to copy, and the record's
            // frame and source stay empty.
            if (WarpFrame != nullptr) {
                c.frame.assign(WarpFrame, WarpFrame + 65536);
                c.source.assign(WarpSource, WarpSource + 65536);
            }
            calls.push_back(std::move(c));
            // A song row is split into a position and one of 64 pattern rows: 1407 becomes
            // position 21, row 63.
            pos = t / 64;
            row = t % 64;
        });
        // No value means that the effect returned normally instead of ending the program with an
        // exit code. A failed assertion leaves only this helper, so the calling test carries on
        // with the calls recorded so far.
        ASSERT_EQ(machine.run(PictureWarp), std::nullopt);
    }
    // The calls that end a frame: those at which the counter has just moved on.
    std::vector<const Call*> FrameEnds() const {
        // Phase 4 also reads the clock before each frame; the counter has not moved since the
        // previous read then, so that read is skipped. The returned pointers refer into calls and
        // hold only while that vector is unchanged.
        std::vector<const Call*> ends;
        uint16_t last = 0;
        for (const Call& c : calls) {
            if (c.f != last) ends.push_back(&c);
            last = c.f;
        }
        return ends;
    }
    // The frames of each phase, told apart by the layout they sample.
    std::vector<int> FramesPerLayout() const {
        const Bytes repeated = Layout(WarpLayout::Repeated);
        std::vector<int> runs;
        const Bytes* previous = nullptr;
        for (const Call* c : FrameEnds()) {
            // A null pointer stands for any source other than the repeated layout. Phases are told
            // apart only because neighbouring ones use different layouts; two in a row with the
            // same layout would merge into one run.
            const Bytes* kind = c->source == repeated ? &repeated : nullptr;
            // The test for an empty list is needed when the very first frame is not in the
            // repeated layout: both pointers are null then, and no run would be opened.
            if (runs.empty() || kind != previous) runs.push_back(0);
            ++runs.back();
            previous = kind;
        }
        return runs;
    }

    std::vector<Call> calls;
};

TEST_F(PictureWarpTest, ShowsOneFramePerPhaseWhenTheEndsHavePassedAndKeepsItsFourBuffers) {
    // Every phase's end has passed when it starts: each still lays out and shows one frame.
    Run([](int) { return uint16_t{1407}; });
    EXPECT_EQ(FramesPerLayout(), (std::vector<int>{1, 1, 1, 1}));
    // Checked after the effect has returned, so its four buffers are expected to be still
    // allocated at that point.
    EXPECT_EQ(pc::heap::blocks_in_use(pc::machine().heap), 4u);
    ASSERT_NE(WarpFrame, nullptr);
    EXPECT_LT(WarpFrame, WarpSource);
    EXPECT_LT(WarpSource, WarpColumnTable);
    EXPECT_LT(WarpColumnTable, WarpRowTable);
    const pc::vga::Geometry g = pc::vga::geometry(pc::machine().vga);
    EXPECT_EQ(g.width, 256);
    EXPECT_EQ(g.height, 256);
}

TEST_F(PictureWarpTest, EveryFrameWarpsTheLayoutWithACounterThatRunsOnThroughThePhases) {
    // Three frames in each of phases 1 to 3, two in phase 4 (away from its beat rows).
    const uint16_t clock[] = {0,    0,    1023, 1024, 1024, 1087, 1088,
                              1088, 1151, 1153, 1153, 1154, 1407};
    // Further reads would get the last answer again, 1407, which ends the phases, so the index
    // cannot leave the array.
    Run([&](int call) { return clock[std::min(call, 12)]; });
    const std::vector<const Call*> ends = FrameEnds();
    ASSERT_EQ(ends.size(), 11u);
    EXPECT_EQ(FramesPerLayout(), (std::vector<int>{3, 3, 3, 2}));
    Bytes h(65536), v(65536), expected(65536);
    // The tables are built afresh here instead of being read from the effect's own buffers, which
    // keeps the expected frames independent of them.
    BuildWarpSine();
    BuildWarpTables(h.data(), v.data());
    for (size_t n = 0; n < ends.size(); ++n) {
        const Call& c = *ends[n];
        // The read after a frame already sees the advanced counter, so the record with count n + 1
        // holds the frame warped with counter n. The first frame of phase 2 is therefore warped
        // with 3 and not with 0.
        ASSERT_EQ(c.f, n + 1);
        BuildWarpFrame(expected.data(), c.source.data(), h.data(), v.data(),
                       static_cast<uint16_t>(n));
        EXPECT_EQ(c.frame, expected) << "frame " << n;
        EXPECT_EQ(c.video, c.frame) << "frame " << n;
    }
    EXPECT_EQ(ends[0]->source, Layout(WarpLayout::Repeated));
    // At counter 0 both tables give displacement 0 for the first pixel, so it shows the source's
    // first byte unchanged.
    EXPECT_EQ(ends[0]->video[0], ends[0]->source[0]);
    EXPECT_EQ(ends[3]->source, Layout(WarpLayout::Enlarged));
    // One clock read after each frame of phases 1 to 3, two for each frame of phase 4.
    EXPECT_EQ(calls.size(), 9u + 2 * 2);
}

// A row of the pattern on which phase 4 lays the picture out again, and the layout it must choose.
struct BeatCase {
    uint16_t row; // the pattern row read before the frame
    WarpLayout layout;
};

class PictureWarpBeatTest : public PictureWarpTest,
                            public ::testing::WithParamInterface<BeatCase> {};

TEST_P(PictureWarpBeatTest, ShowsThePreviousFrameUnderTheRawPictureAndLaysOutAfresh) {
    // Phases 1 to 3 end at once; phase 4 warps at row 1, then meets the beat row, then ends.
    const uint16_t pos20 = 20 * 64;
    const uint16_t beat = pos20 + GetParam().row;
    // The first three reads end phases 1 to 3 after a frame each. Phase 4 then reads in pairs,
    // before and after a frame: a warp at row 1, the beat, and a last frame at 1280 + 63 = 1343,
    // one row before the fade begins.
    const uint16_t clock[] = {1151, 1151, 1151, pos20 + 1, pos20 + 1, beat, beat, pos20 + 63, 1407};
    Run([&](int call) { return clock[std::min(call, 8)]; });
    const std::vector<const Call*> ends = FrameEnds();
    ASSERT_EQ(ends.size(), 6u);
    const Call& warp = *ends[3];
    const Call& beat_frame = *ends[4];
    Bytes expected = warp.video;
    // The raw picture is 4096 bytes long and the screen 256 pixels wide, so it covers the top 16
    // screen rows, with four picture rows side by side in each. Below them the previous frame
    // stays visible, since a beat frame is shown without warping.
    std::copy(WarpPicture, WarpPicture + 4096, expected.begin());
    EXPECT_EQ(beat_frame.video, expected);
    EXPECT_EQ(beat_frame.source, Layout(GetParam().layout));
}

INSTANTIATE_TEST_SUITE_P(
    Beats, PictureWarpBeatTest,
    ::testing::Values(BeatCase{0, WarpLayout::Enlarged}, BeatCase{16, WarpLayout::Enlarged},
                      BeatCase{32, WarpLayout::Repeated}, BeatCase{48, WarpLayout::Repeated}),
    [](const auto& param_info) { return "Row" + std::to_string(param_info.param.row); });

struct KeyCase {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> keys; // typed ahead: scan code, character
    std::vector<int> frames;                       // frames in each phase
    int calls;                                     // clock reads
    int pending;                                   // the character left waiting, -1 for none
};

class PictureWarpKeyTest : public PictureWarpTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PictureWarpKeyTest, EachCharacterEndsOnePhaseAfterItsFirstFrame) {
    // The keys are queued before the effect starts, so they are waiting from the first frame on.
    for (const auto& [scan, ascii] : GetParam().keys) machine.host.add_key(0.0, scan, ascii);
    // The song stays at row 1 for 40 reads, then jumps to the last row.
    Run([](int call) { return uint16_t{call < 40 ? uint16_t{1} : uint16_t{1407}}; });
    EXPECT_EQ(FramesPerLayout(), GetParam().frames);
    EXPECT_EQ(static_cast<int>(calls.size()), GetParam().calls);
    // This comes before the read, which takes the character out of the buffer; nothing is read
    // when none is expected.
    EXPECT_EQ(pc::console::key_pressed(), GetParam().pending >= 0);
    if (GetParam().pending >= 0) {
        EXPECT_EQ(pc::console::read_key(), GetParam().pending);
    }
}

// With one key, phase 1 ends at call 0, phase 2 runs through calls 1 to 40 until the song jumps,
// phase 3 takes call 41 and phase 4 calls 42 and 43: 44 in all. An extended key delivers two
// characters and so ends two phases. Of five keys, four end a phase each and the fifth stays in
// the buffer.
INSTANTIATE_TEST_SUITE_P(
    Keys, PictureWarpKeyTest,
    ::testing::Values(KeyCase{"OneKey", {{0x1E, 'a'}}, {1, 40, 1, 1}, 44, -1},
                      KeyCase{"ExtendedKey", {{0x3B, 0}}, {1, 1, 39, 1}, 43, -1},
                      KeyCase{"FiveKeys",
                              {{0x1E, 'a'}, {0x30, 'b'}, {0x2E, 'c'}, {0x20, 'd'}, {0x12, 'e'}},
                              {1, 1, 1, 1},
                              5,
                              'e'}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PictureWarpTest, FadesFromTheStartPaletteAt1344ToBlackInTheLastFrameAt1407) {
    // Phases 1 to 3 end at once; phase 4 reads the clock before and after each frame.
    const uint16_t clock[] = {1151, 1151, 1151, 1343, 1343, 1344, 1344, 1406, 1406, 1407, 1407};
    Run([&](int call) { return clock[std::min(call, 10)]; });
    ASSERT_EQ(calls.size(), 11u);
    // Three frames for phases 1 to 3 and four in phase 4, at rows 1343, 1344, 1406 and 1407.
    EXPECT_EQ(WarpFrameCount, 7);
    // The palette a read finds was written after the previous frame.
    EXPECT_EQ(calls[5].dac, StartPalette()); // before the fade
    EXPECT_EQ(calls[7].dac, StartPalette()); // after the frame at 1344
    std::array<uint8_t, 768> one = StartPalette();
    for (uint8_t& c : one) c = std::min<uint8_t>(c, 1);
    EXPECT_EQ(calls[9].dac, one); // after the frame at 1406
    // Taken from the machine after the run, so it is also the palette the effect leaves behind for
    // whatever comes next.
    const std::array<uint8_t, 768> last = Dac();
    EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t c) { return c == 0; }));
}

TEST(PictureWarpMemoryTest, AMissingBufferEndsTheProgramWithError203) {
    // Leaves room for three 64 KB buffers and 1024 bytes more, so the fourth allocation is the one
    // that fails.
    testing_support::DemoMachine machine(3 * 65536 + 1024);
    EXPECT_EQ(machine.run(PictureWarp), 203);
    // Nothing was drawn: the screen is still in the text mode the machine started in.
    EXPECT_FALSE(pc::vga::geometry(pc::machine().vga).graphics);
}

} // namespace
