// The show's timeline: a turn's frame clock and song row are the effects' own 16-bit
// arithmetic on the music clock (256 clock steps and 64 rows an order, four steps a row), and
// the named turns come in the order the show plays them, on rows of the orders it is timed by.
#include "data/timeline.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using timeline::Turn;

TEST(Timeline, ClockAndSongRowCountFourStepsARowAnd64RowsAnOrder) {
    struct Case {
        Turn turn;
        uint16_t clock, song_row;
    };
    const Case cases[] = {
        {{0, 0}, 0, 0},         {{0, 1}, 4, 1},        {{0, 40}, 160, 40},
        {{1, 0}, 256, 64},      {{3, 63}, 1020, 255},  {{13, 48}, 3520, 880},
        {{21, 63}, 5628, 1407}, {{22, 0}, 5632, 1408}, {{255, 63}, 65532, 16383},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.turn.Clock(), c.clock) << c.turn.order << "/" << c.turn.row;
        EXPECT_EQ(c.turn.SongRow(), c.song_row) << c.turn.order << "/" << c.turn.row;
    }
}

TEST(Timeline, ClockKeepsTheLow16Bits) {
    // Orders from 256 on are past any song the sound kit plays; their clock wraps as a 16-bit
    // frame clock does.
    EXPECT_EQ((Turn{256, 0}.Clock()), 0);
    EXPECT_EQ((Turn{256, 1}.Clock()), 4);
}

TEST(Timeline, NamedTurnsComeInTheOrderTheShowPlaysThem) {
    using namespace timeline;
    const std::array show = {kIntro,
                             kIntroTorn,
                             kIntroArpeggio,
                             kIntroTearing,
                             kIntroRoll,
                             kGroove,
                             kGrooveFadedIn,
                             kGrooveFill,
                             kDarkTheme,
                             kBreakbeat,
                             kDarkArpeggio,
                             kDarkThinsOut,
                             kBridge,
                             kBuild,
                             kBuildRoll,
                             kClimax,
                             kClimaxLayoutEnds[0],
                             kClimaxLayoutEnds[1],
                             kClimaxLayoutEnds[2],
                             kFinalClimax,
                             kFinalFadeAfter,
                             kFinalOrder,
                             kFinalChord,
                             kLastRow,
                             kTail};
    EXPECT_EQ(show.front(), (Turn{0, 0})) << "the show starts with the song";
    for (size_t i = 0; i < show.size(); ++i) {
        EXPECT_LT(show[i].row, 64) << "turn " << i;
        EXPECT_LE(show[i].order, kTail.order) << "turn " << i;
        EXPECT_EQ(show[i].Clock(), 4 * show[i].SongRow()) << "turn " << i;
        if (i > 0) {
            EXPECT_LT(show[i - 1].SongRow(), show[i].SongRow()) << "turn " << i;
        }
    }
}

} // namespace
