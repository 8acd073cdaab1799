// The voxel landscape: its tables, the renderer on small synthetic maps, the camera's heading,
// step, drift and ground following, and the effect's course on a scripted music clock over a
// small library written here.
#include "effects/voxel_landscape.h"

#include "data/libfile.h"
#include "effects/effects.h"
#include "gfx/toolkit.h"
#include "pc/console.h"
#include "pc/heap.h"
#include "support/demo_machine.h"

#include "support/library_fixture.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace {

// A map is 256 by 256 bytes, indexed y * 256 + x. Render targets have this size too, because the
// drawing loop writes up to row 200 inclusive: 200 * 320 + 319 = 64319 lies past the 64000 visible
// bytes but still inside the block.
constexpr size_t kBlock = 65536;
constexpr size_t kImage = 64000;
constexpr int kRow = 320;

using Bytes = std::vector<uint8_t>;

using testing_support::TemporaryLibrary;

// The fixed seed gives the same map on every run. The distribution's output may differ between
// standard libraries, so tests should compare two renderings of a map and not expect particular
// bytes.
Bytes RandomMap(uint32_t seed, int lo, int hi) {
    std::mt19937 rng(seed);
    // The distribution draws int because the standard does not permit uint8_t here; both bounds
    // are inclusive.
    std::uniform_int_distribution<int> dist(lo, hi);
    Bytes map(kBlock);
    for (uint8_t& b : map) b = static_cast<uint8_t>(dist(rng));
    return map;
}

// The view as the drawing rules give it, with plain division and shifts.
Bytes ReferenceView(const Bytes& heights, const Bytes& colours, int16_t x, int16_t y,
                    int16_t altitude, int16_t heading, int e, int far, int floor, uint8_t fill) {
    Bytes target(kBlock, fill);
    // For each screen column this holds the topmost row drawn so far. It starts one row below the
    // screen, so the first sample in a column fills down to row 200.
    uint8_t ybuf[320];
    std::fill(std::begin(ybuf), std::end(ybuf), 200);
    // C++ keeps the sign of a remainder, hence the second step: -128 % 512 is -128, plus 512 is
    // 384, the index of the same angle.
    const int h = ((heading % 512) + 512) % 512;
    const int sinH = VoxelSin[h];
    const int cosH = VoxelCos[h];
    // Distances run from near to far, so nearer ground can hide what lies behind it. With far
    // below 8 nothing is drawn and the fill stays.
    for (int d = 8; d <= far; ++d) {
        const int t = 2 * d + 1;
        // The width shrinks with distance: t = 17 at d = 8 gives 17 + 4 = 21, and t = 145 at d =
        // 72 gives 2 + 4 = 6. The pixel loop includes both ends, so w + 1 columns are touched.
        const int w = 300 / t + 4;
        for (int s = -d; s <= d; ++s) {
            // The tables are scaled by 256, so the shift removes the scale. It rounds down for
            // negative sums, where a division would round towards zero, and the mask then wraps
            // the result onto the map.
            const int u = (x + ((d * sinH + s * cosH) >> 8)) & 255;
            const int v = (y + ((d * cosH - s * sinH) >> 8)) & 255;
            const int col = (s * 360) / t + 160;
            // A sample that crosses the right edge is dropped whole. At d = 8, s = 7 gives column
            // 2520 / 17 + 160 = 308, and 308 + 21 = 329 is too far, so those columns wait for a
            // farther distance.
            if (col < 0 || col + w >= 320) continue;
            int g = heights[v * 256 + u];
            const int k = colours[v * 256 + u];
            // Brightness in sixteenths. With e = 32 and far = 72, d = 8 gives 96 * 16 / 72 = 21,
            // which the minimum on the next line limits to the full colour; d = 72 gives 7, so the
            // ground darkens with distance.
            const int q = ((e + far - d) * 16) / far;
            const int shade = std::min(k, (q * k) / 16);
            if (g < floor && floor < altitude) g = floor;
            // Both casts keep the product in 16 bits. Altitude 32000 over ground 100 gives 31900 *
            // 30 = 957000, which wraps to -26040; the row is then negative at every distance up to
            // 72 and the sample is dropped.
            const int r = static_cast<int16_t>(static_cast<int16_t>(altitude - g) * 30) / t + 100;
            if (r > 199 || r < 0) continue;
            for (int j = col; j <= col + w; ++j) {
                // Only ground that rises above everything nearer in this column is visible. The
                // fill below runs down to the old top row inclusive, so the farther sample
                // overwrites that one row of the nearer one.
                if (ybuf[j] <= r) continue;
                for (int row = r; row <= ybuf[j]; ++row)
                    target[row * 320 + j] = static_cast<uint8_t>(shade);
                ybuf[j] = static_cast<uint8_t>(r);
            }
        }
    }
    return target;
}

Bytes Render(const Bytes& heights, const Bytes& colours, int16_t x, int16_t y, int16_t altitude,
             int16_t heading, uint8_t e, uint8_t far, uint8_t floor, uint8_t fill) {
    // The fill marks bytes the renderer leaves alone. Callers compare the whole block, so a stray
    // write past the visible image shows up as well.
    Bytes target(kBlock, fill);
    RenderVoxelView(heights.data(), colours.data(), x, y, altitude, heading, e, far, floor,
                    target.data());
    return target;
}

class VoxelTablesTest : public ::testing::Test {
  protected:
    // ReferenceView reads VoxelSin and VoxelCos directly, so the tables must exist before either
    // rendering is made.
    void SetUp() override { BuildVoxelTables(); }
};

// A full turn is 512 steps and the sine is scaled by 256. Entry 511 is one step before zero: about
// -3.14 rounds to -3, while the cosine, about 255.98, rounds to 256.
TEST_F(VoxelTablesTest, HoldTheRoundedTurnAndTheRowStarts) {
    struct Entry {
        int i;
        int16_t sin;
        int16_t cos;
    };
    for (const Entry c : {Entry{0, 0, 256}, Entry{64, 181, 181}, Entry{128, 256, 0},
                          Entry{256, 0, -256}, Entry{384, -256, 0}, Entry{511, -3, 256}}) {
        EXPECT_EQ(VoxelSin[c.i], c.sin) << c.i;
        EXPECT_EQ(VoxelCos[c.i], c.cos) << c.i;
    }
    EXPECT_EQ(VoxelRowOffset[0], 0);
    EXPECT_EQ(VoxelRowOffset[199], 63680);
    EXPECT_EQ(VoxelRowOffset[255], 16064); // 81600 modulo 65536
    EXPECT_EQ(IntMax(-1, -2), -1);
    EXPECT_EQ(IntMax(3, 200), 200);
}

using VoxelViewTest = VoxelTablesTest;

TEST_F(VoxelViewTest, MatchesTheDrawingRulesOnRandomMaps) {
    const Bytes heights = RandomMap(1, 0, 255);
    const Bytes colours = RandomMap(2, 0, 255);
    struct View {
        int16_t x, y, altitude, heading;
        uint8_t e, far, floor;
    };
    // The views cover the edges of the rules: a floor above the eye (200 over 40), which must not
    // lift the ground; e + far = 510, more than a byte holds; far = 8 with a single distance; and
    // far = 7 with none.
    for (const View v : {View{0, 0, 255, 0, 32, 72, 63}, View{-4, 17, 120, -128, 32, 72, 63},
                         View{100, -200, 40, 77, 0, 8, 200}, View{3, 5, -300, 300, 255, 255, 0},
                         View{255, 255, 32000, 64, 32, 72, 63}, View{9, 9, 180, -77, 32, 7, 63}}) {
        EXPECT_EQ(
            Render(heights, colours, v.x, v.y, v.altitude, v.heading, v.e, v.far, v.floor, 0xEE),
            ReferenceView(heights, colours, v.x, v.y, v.altitude, v.heading, v.e, v.far, v.floor,
                          0xEE))
            << "x " << v.x << " altitude " << v.altitude << " heading " << v.heading;
    }
}

// Positions may be negative, and the view must wrap them by masking: -4 & 255 is 252 and -255 &
// 255 is 1. Each pair of renderings must therefore be identical.
TEST_F(VoxelViewTest, NegativePositionReadsTheColumnItWrapsTo) {
    const Bytes heights = RandomMap(3, 0, 200);
    const Bytes colours = RandomMap(4, 0, 255);
    EXPECT_EQ(Render(heights, colours, -4, 30, 230, 50, 32, 72, 63, 0),
              Render(heights, colours, 252, 30, 230, 50, 32, 72, 63, 0));
    EXPECT_EQ(Render(heights, colours, 30, -255, 230, -50, 32, 72, 63, 0),
              Render(heights, colours, 30, 1, 230, -50, 32, 72, 63, 0));
}

// Flat ground seen straight ahead. The first distance whose row lies on the screen is d = 38
// (t = 77), both for an eye 255 below the ground (row -7650 div 77 + 100 = 1; at t = 75 the
// row is -2) and 255 above it (row 199; at t = 75 it is 202). Its shade is 14/16 of the
// colour 160, where the nearest distance, had it been clipped, would keep all of it.
struct DropCase {
    uint8_t ground;
    int16_t altitude;
    int first_row; // rows of the middle column that hold the shade of d = 38
    int last_row;
    int blank_row; // a row no sample reaches, or -1
};

// The tables fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class VoxelDropTest : public VoxelTablesTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(VoxelDropTest, SamplesOffTheScreenAreDroppedNotClipped) {
    const DropCase c = GetParam();
    const Bytes heights(kBlock, c.ground);
    const Bytes colours(kBlock, 160);
    const Bytes view = Render(heights, colours, 0, 0, c.altitude, 0, 32, 72, 0, 0xEE);
    // Over ground 0, row 199 is drawn again by d = 39, whose row is 7650 / 79 + 100 = 196. Its
    // factor is also 65 * 16 / 72 = 14, so the expected shade remains 14 * 160 / 16 = 140.
    for (int row = c.first_row; row <= c.last_row; ++row) {
        ASSERT_EQ(view[row * kRow + 160], 140) << "row " << row;
    }
    if (c.blank_row >= 0) {
        EXPECT_EQ(view[c.blank_row * kRow + 160], 0xEE);
    }
}

INSTANTIATE_TEST_SUITE_P(VoxelView, VoxelDropTest,
                         ::testing::Values(DropCase{255, 0, 1, 200, 0},     // row -2 dropped
                                           DropCase{0, 255, 199, 200, -1}), // row 202 dropped
                         [](const auto& p) {
                             return "Ground" + std::to_string(p.param.ground) + "Altitude" +
                                    std::to_string(p.param.altitude);
                         });

// At altitude 150 the ground of 10 is raised to 63 and both maps look alike. At altitude 63 the
// comparison is strict and nothing is raised: ground 63 then sits at row 100, while ground 10 lies
// 53 below the eye and lands lower.
TEST_F(VoxelViewTest, FloorLiftsLowGroundOnlyWhileTheEyeIsAboveIt) {
    const Bytes low(kBlock, 10);
    const Bytes at_floor(kBlock, 63);
    const Bytes colours = RandomMap(5, 0, 255);
    EXPECT_EQ(Render(low, colours, 7, 7, 150, 20, 32, 72, 63, 0),
              Render(at_floor, colours, 7, 7, 150, 20, 32, 72, 63, 0));
    EXPECT_NE(Render(low, colours, 7, 7, 63, 20, 32, 72, 63, 0),
              Render(at_floor, colours, 7, 7, 63, 20, 32, 72, 63, 0));
}

// The expected headings are half of VoxelSin at index 2 * n, wrapped to 512. For n = 160 the index
// is 320 and the sine -181; half of it truncates to -90, where a shift would give -91. The swing
// repeats every 256 values of n.
TEST(VoxelCameraTest, HeadingSwingsAQuarterTurnEitherWayTruncatingTheHalf) {
    BuildVoxelTables();
    struct Case {
        int32_t n;
        int16_t heading;
    };
    for (const Case c : {Case{0, 0}, Case{32, 90}, Case{64, 128}, Case{160, -90}, Case{192, -128},
                         Case{256, 0}, Case{288, 90}, Case{1023, -3}}) {
        EXPECT_EQ(VoxelHeading(c.n), c.heading) << "n " << c.n;
    }
}

struct StepCase {
    int16_t heading;
    int16_t x;
    int16_t dx, dy; // the step
    int16_t new_x;
};

class VoxelStepTest : public ::testing::TestWithParam<StepCase> {};

// The step is the sine and cosine of the heading divided by 64 with truncation, at most 4 either
// way. Positions keep the sign of their remainder, so 254 + 4 becomes 2 but 0 - 4 stays -4.
TEST_P(VoxelStepTest, StepsAlongTheHeadingAndKeepsTheSignOfThePosition) {
    BuildVoxelTables();
    const StepCase c = GetParam();
    // On level ground neither side is lower than the ground ahead, so no drift is added and dx is
    // the bare step.
    const Bytes flat(kBlock, 0);
    VoxelCameraState cam;
    cam.x = c.x;
    cam.y = -254;
    cam.heading = c.heading;
    // The frame counter runs from 0 to 1023, so one more move must bring it back to 0.
    cam.frame = 1023;
    MoveVoxelCamera(cam, flat.data());
    EXPECT_EQ(cam.dx, c.dx);
    EXPECT_EQ(cam.dy, c.dy);
    EXPECT_EQ(cam.x, c.new_x);
    EXPECT_EQ(cam.y, (-254 + c.dy) % 256);
    EXPECT_EQ(cam.frame, 0);
}

INSTANTIATE_TEST_SUITE_P(VoxelCamera, VoxelStepTest,
                         ::testing::Values(StepCase{0, 0, 0, 4, 0}, StepCase{128, 254, 4, 0, 2},
                                           StepCase{-128, 0, -4, 0, -4},    // x = -4, not 252
                                           StepCase{-128, -254, -4, 0, -2}, // -258 rem 256
                                           StepCase{-1, 5, 0, 4, 5},      // sine -3: -3 div 64 is 0
                                           StepCase{100, 0, 3, 1, 3},     // 241 and 86
                                           StepCase{-100, 0, -3, 1, -3}), // -241 div 64 is -3
                         [](const auto& p) {
                             // Test names may not contain a minus sign, so values that can be
                             // negative go through Number instead of std::to_string.
                             return "Heading" + testing_support::Number(p.param.heading) + "X" +
                                    testing_support::Number(p.param.x);
                         });

struct DriftCase {
    int16_t heading;
    uint8_t right; // height at (x + dx + 1, y + 10)
    uint8_t left;  // height at (x - dx - 1, y + 10)
    int16_t dx;
};

class VoxelDriftTest : public ::testing::TestWithParam<DriftCase> {};

// With 50 ahead, a side must be 48 or less to attract the camera; 49 is not enough. Right is
// tested first and wins when both qualify. The drift of one is added to the step: heading 128
// gives 4 + 1 = 5 or 4 - 1 = 3.
TEST_P(VoxelDriftTest, TurnsTowardsGroundMoreThanOneBelowTheGroundAhead) {
    BuildVoxelTables();
    const DriftCase c = GetParam();
    Bytes map(kBlock, 50);
    VoxelCameraState cam;
    cam.x = 100;
    cam.y = 20;
    cam.heading = c.heading;
    // The probed columns depend on the step before drift, so the test derives it from the table in
    // order to put its two heights exactly where the camera looks.
    const int step = VoxelSin[c.heading & 511] / 64;
    map[30 * 256 + 100 + step + 1] = c.right;
    map[30 * 256 + 100 - step - 1] = c.left;
    MoveVoxelCamera(cam, map.data());
    EXPECT_EQ(cam.dx, c.dx);
    EXPECT_EQ(cam.x, 100 + c.dx);
}

INSTANTIATE_TEST_SUITE_P(VoxelCamera, VoxelDriftTest,
                         ::testing::Values(DriftCase{0, 48, 50, 1}, DriftCase{0, 49, 48, -1},
                                           DriftCase{0, 48, 48, 1}, DriftCase{0, 49, 49, 0},
                                           DriftCase{128, 10, 50, 5}, DriftCase{128, 50, 10, 3},
                                           DriftCase{-128, 50, 10, -5}),
                         [](const auto& p) {
                             return "Heading" + testing_support::Number(p.param.heading) + "Right" +
                                    std::to_string(p.param.right) + "Left" +
                                    std::to_string(p.param.left);
                         });

struct ClimbCase {
    uint8_t here;  // height at (x, y)
    uint8_t ahead; // height at (x, y + 10)
    int16_t altitude;
    int16_t climb;
    int16_t new_climb;
};

class VoxelClimbTest : public ::testing::TestWithParam<ClimbCase> {};

// The target is the higher ground plus 128. Below it the climb rate grows by one, otherwise it
// falls by one but is not taken below -4. The new rate is added to the altitude in the same move:
// 247 with ground 120 is below 248, so climb 7 becomes 8 and the altitude 255.
TEST_P(VoxelClimbTest, KeepsAbout128AboveTheHigherOfHereAndAhead) {
    BuildVoxelTables();
    const ClimbCase c = GetParam();
    Bytes map(kBlock, 0);
    // Heading 128 moves the camera along x, yet the heights are placed at the old column 40. The
    // expected climbs hold only if the ground is read at the position before the step.
    map[20 * 256 + 40] = c.here;
    map[30 * 256 + 40] = c.ahead;
    VoxelCameraState cam;
    cam.x = 40;
    cam.y = 20;
    cam.heading = 128;
    cam.altitude = c.altitude;
    cam.climb = c.climb;
    MoveVoxelCamera(cam, map.data());
    EXPECT_EQ(cam.climb, c.new_climb);
    EXPECT_EQ(cam.altitude, c.altitude + c.new_climb);
}

INSTANTIATE_TEST_SUITE_P(VoxelCamera, VoxelClimbTest,
                         ::testing::Values(ClimbCase{100, 0, 227, 0, 1},  // below 228
                                           ClimbCase{100, 0, 228, 0, -1}, // at 228
                                           ClimbCase{10, 120, 247, 7, 8}, // the higher one
                                           ClimbCase{0, 0, 300, -3, -4},
                                           ClimbCase{0, 0, 300, -4, -4},  // never below -4
                                           ClimbCase{0, 0, 300, -9, -9}), // nor lowered from below
                         [](const auto& p) {
                             return "Here" + std::to_string(p.param.here) + "Ahead" +
                                    std::to_string(p.param.ahead) + "Altitude" +
                                    std::to_string(p.param.altitude) + "Climb" +
                                    testing_support::Number(p.param.climb);
                         });

// Ground following forms one index, y * 256 + x, and a negative x borrows from the row: 20 * 256 -
// 4 = 5116 = 19 * 256 + 252. The renderer masks x and y separately and would read column 252 of
// row 20.
TEST(VoxelCameraTest, GroundFollowingReadsANegativeColumnFromTheRowBefore) {
    BuildVoxelTables();
    Bytes map(kBlock, 0);
    map[20 * 256 - 4] = 200; // index y * 256 - 4: column 252 of row 19
    VoxelCameraState cam;
    cam.x = -4;
    cam.y = 20;
    cam.heading = 0;
    MoveVoxelCamera(cam, map.data());
    EXPECT_EQ(cam.climb, 1); // 255 is below 200 + 128
}

// The effect over a library with both maps; Mode 13h is on as the first effect leaves it.
class VoxelLandscapeTest : public ::testing::Test {
  protected:
    // The heap budget is fixed when the machine is constructed, so the small-heap fixtures pass
    // theirs through this constructor.
    explicit VoxelLandscapeTest(size_t budget = pc::heap::kDefaultBudget) : m_(budget) {}
    void SetUp() override {
        m_.open_library(library_.path());
        RetraceWait = 1;
        SetMode13h();
    }
    // The callback gets the number of the clock call, counted from 0, and returns the song row for
    // it. The result is empty after a normal end and holds the run-time error number otherwise.
    std::optional<int> Run(std::function<uint32_t(int)> row_of) {
        m_.clock_by_call(std::move(row_of));
        return m_.run(VoxelLandscape);
    }
    void RunOneFrame(uint32_t row) {
        // A key waiting from time 0 ends the effect after its first frame, whatever the row; the
        // clock count below confirms that only one frame ran.
        m_.host.add_key(0.0, 0x39, ' ');
        ASSERT_EQ(Run([row](int) { return row; }), std::nullopt);
        ASSERT_EQ(m_.clock_calls(), 1);
    }
    static std::array<uint8_t, 768> Dac() { return pc::machine().vga.dac; }
    // The DAC as PaletteRamp(slope, base) leaves it.
    static std::array<uint8_t, 768> Ramp(int16_t slope, int16_t base) {
        // PaletteRamp writes to the live DAC, so its contents are put back afterwards. An
        // expectation can then call Dac() and Ramp() in either order and still compare the
        // effect's own palette.
        const auto saved = Dac();
        PaletteRamp(slope, base);
        const auto ramp = Dac();
        pc::machine().vga.dac = saved;
        return ramp;
    }
    // The image two frames in: the camera has made one move from its start.
    Bytes SecondFrame(const Bytes& colours) const {
        // The effect's fixture does not build the tables in SetUp, and the heading, the move and
        // the rendering here need them.
        BuildVoxelTables();
        VoxelCameraState cam;
        cam.heading = VoxelHeading(0);
        MoveVoxelCamera(cam, heights_.data());
        // The second frame uses the position after one move but the heading for n = 1, as the
        // heading is set anew before drawing.
        Bytes image =
            Render(heights_, colours, cam.x, cam.y, cam.altitude, VoxelHeading(1), 32, 72, 63, 0);
        image.resize(kImage);
        return image;
    }
    static Bytes Screen() { return Bytes(VideoMemory(), VideoMemory() + kImage); }

    // The range 20 to 140 lies on both sides of the floor of 63, so some of the ground is lifted.
    // Both maps must be declared before library_, whose initialiser copies them into the file.
    Bytes heights_ = RandomMap(11, 20, 140);
    Bytes colours_ = RandomMap(12, 0, 255);
    TemporaryLibrary library_{{{"voxel.mp", heights_}, {"voxel.mt", colours_}}};
    // Made after the library and so gone before it: the machine holds the library file open,
    // and an open file's folder cannot be removed on every system.
    testing_support::DemoMachine m_;
};

TEST_F(VoxelLandscapeTest, ShowsTheViewFromTheCameraBeforeItMovesAndReleasesThreeBlocks) {
    ASSERT_EQ(Run([](int call) { return call == 0 ? 500u : 512u; }), std::nullopt);
    EXPECT_EQ(m_.clock_calls(), 2); // the frame at song row 512 is the last
    EXPECT_EQ(Screen(), SecondFrame(colours_));
    // Two moves have been made although the screen shows the result of only one: the last frame is
    // drawn first and the camera moves after it.
    EXPECT_EQ(VoxelCamera.frame, 2);
    EXPECT_EQ(pc::machine().heap.peak, 3 * kBlock);
    EXPECT_EQ(pc::heap::blocks_in_use(pc::machine().heap), 0u);
}

class VoxelLandscapeSmallHeapTest : public VoxelLandscapeTest {
  protected:
    // Two whole blocks fit, but the 40000 bytes left over cannot hold a third of 65536.
    VoxelLandscapeSmallHeapTest() : VoxelLandscapeTest(2 * kBlock + 40000) {}
};

TEST_F(VoxelLandscapeSmallHeapTest, ColoursByHeightWithoutRoomForTheColourMap) {
    ASSERT_EQ(Run([](int call) { return call == 0 ? 500u : 512u; }), std::nullopt);
    // The height map stands in as the colour map, so the same bytes are expected for both
    // arguments.
    EXPECT_EQ(Screen(), SecondFrame(heights_));
    EXPECT_EQ(pc::machine().heap.peak, 2 * kBlock);
    EXPECT_EQ(pc::heap::blocks_in_use(pc::machine().heap), 0u);
}

class VoxelLandscapeNoHeapTest : public VoxelLandscapeTest {
  protected:
    // Only one block fits, so the failure comes while the effect is still getting its memory,
    // before it has asked the clock for a row.
    VoxelLandscapeNoHeapTest() : VoxelLandscapeTest(kBlock + 40000) {}
};

TEST_F(VoxelLandscapeNoHeapTest, NoRoomForTheHeightMapIsRunTimeError203) {
    EXPECT_EQ(Run([](int) { return 300u; }), 203);
    EXPECT_EQ(m_.clock_calls(), 0);
}

struct VoxelPaletteCase {
    uint32_t row;
    bool written; // false: the palette set before the effect stays
    int16_t slope;
    int16_t base;
};

class VoxelPaletteTest : public VoxelLandscapeTest,
                         public ::testing::WithParamInterface<VoxelPaletteCase> {};

TEST_P(VoxelPaletteTest, DacAfterTheFrameFollowsTheClock) {
    const VoxelPaletteCase c = GetParam();
    // This ramp differs from those in the table, so a frame that leaves the palette alone can be
    // told from one that writes it.
    PaletteRamp(30, 10);
    const auto before = Dac();
    RunOneFrame(c.row);
    EXPECT_EQ(Dac(), c.written ? Ramp(c.slope, c.base) : before);
    if (c.row < 256) {
        const auto dac = Dac();
        EXPECT_TRUE(std::all_of(dac.begin(), dac.end(), [](uint8_t v) { return v == 63; }));
    }
}

// T is four times the row. Up to row 319 the expected slope is row - 256 and the base 319 - row,
// so row 275 gives 19 and 44. Near the end the slope is 2048 - T: 60 at row 497, while row 496
// would give 64 and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    VoxelClock, VoxelPaletteTest,
    ::testing::Values(VoxelPaletteCase{0, true, -256, 319}, // T 0: all white
                      VoxelPaletteCase{255, true, -1, 64},  // T 1020: all white
                      VoxelPaletteCase{256, true, 0, 63},   // T 1024: all white
                      VoxelPaletteCase{275, true, 19, 44},  // T 1100
                      VoxelPaletteCase{319, true, 63, 0},   // T 1276: the grey ramp
                      VoxelPaletteCase{320, false, 0, 0},   // T 1280: no palette write
                      VoxelPaletteCase{496, false, 0, 0},   // T 1984
                      VoxelPaletteCase{497, true, 60, 0}),  // T 1988: towards black
    [](const auto& p) { return "Row" + std::to_string(p.param.row); });

// Row 513 makes the end slope 2048 - 2052 = -4 with base 0. The very first component is still 0;
// the later ones fall below zero, wrap to large values and are capped at 63.
TEST_F(VoxelLandscapeTest, FrameAfterTheEndIsAlmostWhiteAndLast) {
    ASSERT_EQ(Run([](int) { return 513u; }), std::nullopt);
    EXPECT_EQ(m_.clock_calls(), 1);
    const auto dac = Dac();
    EXPECT_EQ(dac[0], 0);
    EXPECT_TRUE(std::all_of(dac.begin() + 1, dac.end(), [](uint8_t v) { return v == 63; }));
}

TEST_F(VoxelLandscapeTest, KeyEndsTheEffectAndStaysPending) {
    // The clock stays at row 300, short of the end at 512, so only this key can stop the effect.
    // Arriving at 0.25 seconds, it leaves time for several frames, each with one clock call and
    // one camera move.
    m_.host.add_key(0.25, 0x2D, 'x');
    ASSERT_EQ(Run([](int) { return 300u; }), std::nullopt);
    EXPECT_GT(m_.clock_calls(), 1);
    EXPECT_GE(pc::now(), 0.25);
    EXPECT_EQ(VoxelCamera.frame, m_.clock_calls());
    ASSERT_TRUE(pc::console::key_pressed());
    EXPECT_EQ(pc::console::read_key(), 'x');
}

} // namespace
