// The 720-step sine and cosine byte tables and their lookups.
#include "gfx/trig.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

class TrigTest : public ::testing::Test {
  protected:
    // GoogleTest runs this once before the first test of each suite, and both parameterised
    // fixtures inherit it, so the tables are filled before a lookup reads them.
    static void SetUpTestSuite() { MakeTrigTables(); }
};

struct TrigRow {
    int index;
    uint8_t sin, cos;
};

class TrigRowTest : public TrigTest, public ::testing::WithParamInterface<TrigRow> {};

TEST_P(TrigRowTest, HoldsTheTellingEntriesAndTheirSignedValues) {
    const TrigRow r = GetParam();
    EXPECT_EQ(SinTable[r.index], r.sin);
    EXPECT_EQ(CosTable[r.index], r.cos);
    EXPECT_EQ(SinByte(r.index), r.sin);
    EXPECT_EQ(CosByte(r.index), r.cos);
    EXPECT_EQ(SinSigned(r.index), r.sin - 128);
    EXPECT_EQ(CosSigned(r.index), r.cos - 128);
}

// Index 180 is a quarter turn, so an index counts half degrees. The rows fit 127.5 + 127.5 * sin,
// rounded: index 90 is 45 degrees, 127.5 + 90.2 = 217.7, so 218; index 450, half a turn on, gives
// 37.3, so 37.
INSTANTIATE_TEST_SUITE_P(
    TellingRows, TrigRowTest,
    ::testing::Values(TrigRow{0, 128, 255}, TrigRow{1, 129, 255}, TrigRow{30, 160, 251},
                      TrigRow{60, 191, 238}, TrigRow{90, 218, 218}, TrigRow{180, 255, 128},
                      TrigRow{181, 255, 126}, TrigRow{270, 218, 37}, TrigRow{359, 129, 0},
                      TrigRow{360, 128, 0}, TrigRow{361, 126, 0}, TrigRow{450, 37, 37},
                      TrigRow{540, 0, 128}, TrigRow{630, 37, 218}, TrigRow{719, 126, 255}),
    [](const auto& p) { return "Entry" + std::to_string(p.param.index); });

TEST_F(TrigTest, MeetsTheSymmetriesOverAllEntries) {
    for (int i = 0; i < kTrigSteps; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CosTable[i], SinTable[(i + 180) % 720]);
        // The added 720 keeps the left operand of % positive once i passes 360: i = 719 gives 361,
        // and both entries are 126.
        EXPECT_EQ(SinTable[i], SinTable[(360 - i + 720) % 720]);
        EXPECT_NE(SinTable[i], 127);
        EXPECT_NE(CosTable[i], 127);
        // Both zero crossings hold 128, so that pair adds up to 256 and not 255.
        if (i != 0 && i != 360) {
            EXPECT_EQ(SinTable[i] + SinTable[(i + 360) % 720], 255);
        }
    }
    for (const auto* table : {&SinTable, &CosTable}) {
        EXPECT_EQ(std::count(table->begin(), table->end(), 255), 21);
        EXPECT_EQ(std::count(table->begin(), table->end(), 0), 21);
    }
    // Entries 170 to 190 are 21 in number, so with the count above this places every 255 of the
    // sine. The cosine's run wraps round index 0 and has no single range to check.
    EXPECT_TRUE(std::all_of(SinTable.begin() + 170, SinTable.begin() + 191,
                            [](uint8_t e) { return e == 255; }));
    EXPECT_TRUE(std::all_of(SinTable.begin() + 530, SinTable.begin() + 551,
                            [](uint8_t e) { return e == 0; }));
}

TEST_F(TrigTest, RebuildingGivesTheSameTables) {
    const auto sin = SinTable;
    const auto cos = CosTable;
    // The copies hold the expected values while the shared tables are overwritten, so a second
    // build that did nothing would be caught.
    SinTable.fill(7);
    CosTable.fill(7);
    MakeTrigTables();
    EXPECT_EQ(SinTable, sin);
    EXPECT_EQ(CosTable, cos);
}

struct AngleCase {
    int32_t angle;
    int index; // the entry the angle reduces to
};

class TrigAngleTest : public TrigTest, public ::testing::WithParamInterface<AngleCase> {};

TEST_P(TrigAngleTest, ReducesAnyAngleByFloorModulo) {
    const AngleCase c = GetParam();
    EXPECT_EQ(SinByte(c.angle), SinTable[c.index]);
    EXPECT_EQ(CosByte(c.angle), CosTable[c.index]);
    EXPECT_EQ(SinSigned(c.angle), SinTable[c.index] - 128);
    EXPECT_EQ(CosSigned(c.angle), CosTable[c.index] - 128);
}

// Negative angles must wrap upwards: -721 + 2 * 720 = 719, where C++'s % gives -1. INT32_MIN is
// -(2982616 * 720 + 128), so it lands on 720 - 128 = 592.
INSTANTIATE_TEST_SUITE_P(Angles, TrigAngleTest,
                         ::testing::Values(AngleCase{-1, 719}, AngleCase{-720, 0},
                                           AngleCase{720, 0}, AngleCase{1000, 280},
                                           AngleCase{-1440, 0}, AngleCase{-721, 719},
                                           AngleCase{INT32_MIN, 592}, AngleCase{INT32_MAX, 127}),
                         [](const auto& p) {
                             return "Angle" + testing_support::Number(p.param.angle);
                         });

} // namespace
