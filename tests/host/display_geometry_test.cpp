// Where the picture goes on a screen of any size: the monitor's box, the window's area, the
// recorder's area in its own 4:3 box, and the whole multiple the sharp filter enlarges to.
#include "host/display_geometry.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::DisplayRect;
using host::ViewRect;

struct BoxCase {
    const char* name;
    int screen_w;
    int screen_h;
    // Left and top margin, then width and height; the test compares all four.
    ViewRect expected;
};

class MonitorBoxTest : public testing::TestWithParam<BoxCase> {};

TEST_P(MonitorBoxTest, IsTheLargestFourByThreeBoxCentred) {
    const BoxCase& c = GetParam();
    EXPECT_EQ(host::MonitorBox(c.screen_w, c.screen_h), c.expected);
}

// The shorter fit decides the size: 600 rows allow 600 * 4 / 3 = 800 columns, leaving (1000 - 800)
// / 2 = 100 on the left. An odd margin is rounded down, so 1001 columns still give 100 and the
// spare column falls on the right. A screen without width gives a zero rectangle, with no vertical
// margin either.
INSTANTIATE_TEST_SUITE_P(Screens, MonitorBoxTest,
                         testing::Values(BoxCase{"Wide", 1000, 600, {100, 0, 800, 600}},
                                         BoxCase{"Tall", 800, 800, {0, 100, 800, 600}},
                                         BoxCase{"FourByThree", 960, 720, {0, 0, 960, 720}},
                                         BoxCase{"OddMargin", 1001, 600, {100, 0, 800, 600}},
                                         BoxCase{"Empty", 0, 600, {0, 0, 0, 0}}),
                         [](const auto& p) { return std::string(p.param.name); });

struct RectCase {
    int screen_w;
    int screen_h;
    // The picture's width as a share of the 4:3 box's width, not of the screen's. The result must
    // come out in whole pixels despite a slightly inexact share: 0.8000001 of 640 is 512.00006,
    // expected as 512.
    double fraction;
    ViewRect expected;
};

// Test names within one instantiation must be unique, and the same screen size comes back with
// several fractions, so both go into the name.
std::string RectName(const char* what, const RectCase& c) {
    return what + std::to_string(c.screen_w) + "x" + std::to_string(c.screen_h) + "Width" +
           testing_support::Number(c.fraction);
}

class DisplayRectTest : public testing::TestWithParam<RectCase> {};

TEST_P(DisplayRectTest, CentresTheFourByThreeBox) {
    const RectCase& c = GetParam();
    EXPECT_EQ(DisplayRect(c.screen_w, c.screen_h, c.fraction), c.expected);
}

// A fraction below 1 narrows the picture and keeps its height: 800 * 0.8 = 640, with x = (1000 -
// 640) / 2 = 180. Above 1 the width stays at the box's 800, even though the window has 1000
// columns, and the height shrinks instead: 600 / 1.25 = 480, with y = (600 - 480) / 2 = 60.
INSTANTIATE_TEST_SUITE_P(Windows, DisplayRectTest,
                         testing::Values(RectCase{1000, 600, 1.0, {100, 0, 800, 600}},
                                         RectCase{1000, 600, 0.8, {180, 0, 640, 600}},
                                         RectCase{800, 800, 1.0, {0, 100, 800, 600}},
                                         RectCase{800, 800, 0.8, {80, 100, 640, 600}},
                                         RectCase{960, 720, 1.0, {0, 0, 960, 720}},
                                         // wider than the monitor: fitted to the box's width,
                                         // centred in height
                                         RectCase{1000, 600, 1.25, {100, 60, 800, 480}},
                                         RectCase{0, 0, 1.0, {0, 0, 0, 0}}),
                         [](const auto& p) { return RectName("Window", p.param); });

// The recorder's box is 4:3 itself: the area fills it at full height, or its width.
INSTANTIATE_TEST_SUITE_P(RecorderBoxes, DisplayRectTest,
                         testing::Values(RectCase{960, 720, 1.0, {0, 0, 960, 720}},
                                         RectCase{960, 720, 0.8, {96, 0, 768, 720}},
                                         RectCase{320, 240, 0.8, {32, 0, 256, 240}},
                                         RectCase{640, 480, 0.8000001, {64, 0, 512, 480}},
                                         RectCase{960, 720, 1.25, {0, 72, 960, 576}}),
                         [](const auto& p) { return RectName("Box", p.param); });

struct SharpSizeCase {
    const char* name;
    int src_w, src_h, box_w, box_h;
    int w, h;
};

class SharpSizeTest : public testing::TestWithParam<SharpSizeCase> {};

TEST_P(SharpSizeTest, IsTheSmallestWholeMultipleAtLeastAsLargeAsTheBox) {
    const SharpSizeCase& c = GetParam();
    const ViewRect got = host::SharpSize(c.src_w, c.src_h, c.box_w, c.box_h);
    // The size alone is compared; where the rectangle lies is left open.
    EXPECT_EQ(got.w, c.w);
    EXPECT_EQ(got.h, c.h);
}

// Each axis takes its own multiple, the quotient rounded up: text mode needs 960 / 720 = 1.33, so
// 2, and 720 / 400 = 1.8, so 2, giving 1440 x 800. Mode 13h needs exactly 3 across but 3.6 down,
// so 3 and 4. A box smaller than the picture still gets a multiple of 1, and an empty picture must
// give 0 x 0 without a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Pictures, SharpSizeTest,
    testing::Values(SharpSizeCase{"TextModeAt960x720", 720, 400, 960, 720, 1440, 800},
                    SharpSizeCase{"Mode13hAt960x720", 320, 200, 960, 720, 960, 800},
                    SharpSizeCase{"Mode256At768x720", 256, 256, 768, 720, 768, 768},
                    SharpSizeCase{"ExactMultiple", 320, 200, 640, 400, 640, 400},
                    SharpSizeCase{"BoxSmallerThanThePicture", 720, 400, 400, 300, 720, 400},
                    SharpSizeCase{"FullHd", 320, 200, 1440, 1080, 1600, 1200},
                    SharpSizeCase{"NoPicture", 0, 0, 960, 720, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
