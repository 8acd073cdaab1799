// The progress bar's naming of the part of the show, and the line it draws.
#include "capture/progress.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One call of ShowPart and the name it must give. Rows count through the whole song at 64 an
// order, so 1407 is order 21, row 63 (21 * 64 + 63).
struct PartCase {
    bool text_mode;
    // Until this is set the row plays no part, and text_mode alone chooses between "set-up" and
    // "start-up". Once it is set, text_mode wins over the row: 1407 is "picture warp" without it
    // and "closing text" with it.
    bool music_started;
    unsigned song_row;
    const char* part;
};

class ShowPartTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(ShowPartTest, TheSongRowNamesThePartOfTheShow) {
    const PartCase& c = GetParam();
    EXPECT_STREQ(capture::ShowPart(c.text_mode, c.music_started, c.song_row), c.part);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShowPartTest,
                         ::testing::Values(PartCase{true, false, 0, "set-up"},
                                           PartCase{false, false, 0, "start-up"},
                                           PartCase{false, true, 0, "shaded tunnel"},
                                           PartCase{false, true, 255, "shaded tunnel"},
                                           PartCase{false, true, 256, "voxel landscape"},
                                           PartCase{false, true, 512, "textured tunnel"},
                                           PartCase{false, true, 768, "wobbling object"},
                                           PartCase{false, true, 896, "picture warp"},
                                           PartCase{false, true, 1407, "picture warp"},
                                           PartCase{true, true, 1407, "closing text"}),
                         [](const auto& p) {
                             // The part alone would repeat, as "shaded tunnel" and "picture warp"
                             // each have two rows, and gtest needs unique names, so the row goes
                             // in as well.
                             return testing_support::Camel(p.param.part) + "AtRow" +
                                    std::to_string(p.param.song_row) +
                                    (p.param.text_mode ? "InTextMode" : "") +
                                    (p.param.music_started ? "" : "BeforeTheMusic");
                         });

// 85 s of 170 s is half, hence 50% and 12 of the 24 cells filled. Order 5, row 12 is song row 5 *
// 64 + 12 = 332, between 256 and 512, which makes the part the voxel landscape.
TEST(ProgressLineTest, ShowsTheShareTheClockThePlaceAndTheSpeed) {
    capture::ProgressState s;
    s.time = 85.0;
    s.pos = 5;
    s.row = 12;
    s.text_mode = false;
    s.music_started = true;
    const std::string line = capture::ProgressLine(s, 170.0, 31.3);
    EXPECT_NE(line.find(" 50%"), std::string::npos) << line;
    EXPECT_NE(line.find("[############............]"), std::string::npos) << line;
    EXPECT_NE(line.find("1:25.0 / 2:50.0"), std::string::npos) << line;
    EXPECT_NE(line.find("order  5 row 12"), std::string::npos) << line;
    EXPECT_NE(line.find("voxel landscape"), std::string::npos) << line;
    EXPECT_NE(line.find("31.3x"), std::string::npos) << line;
    // With the length unknown there is no bar.
    EXPECT_EQ(capture::ProgressLine(s, 0.0, 1.0).find('['), std::string::npos);
}

} // namespace
