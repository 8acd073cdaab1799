#include "datagen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

using namespace velmaron::datagen;

const Landscape& landscape() {
    static const Landscape land = make_landscape();
    return land;
}

struct Jumps {
    int largest = 0;
    double mean = 0;
};

// The differences between the cells of column (or row) a and those of column (or row) b.
Jumps jumps(const Member& map, int a, int b, bool columns) {
    Jumps j;
    for (int i = 0; i < 256; ++i) {
        const int first = columns ? map[i * 256 + a] : map[a * 256 + i];
        const int second = columns ? map[i * 256 + b] : map[b * 256 + i];
        j.largest = std::max(j.largest, std::abs(first - second));
        j.mean += std::abs(first - second) / 256.0;
    }
    return j;
}

// The jump across an edge, from column (row) 255 to column (row) 0, is no larger than the jumps
// between neighbours inside the map: neither its largest nor, beyond twice, its mean.
void expect_tiles(const Member& map) {
    for (const bool columns : {true, false}) {
        SCOPED_TRACE(columns ? "across the left and right edges"
                             : "across the top and bottom edges");
        Jumps inside;
        for (int a = 0; a < 255; ++a) {
            const Jumps j = jumps(map, a, a + 1, columns);
            inside.largest = std::max(inside.largest, j.largest);
            inside.mean += j.mean / 255;
        }
        const Jumps edge = jumps(map, 255, 0, columns);
        EXPECT_LE(edge.largest, inside.largest);
        EXPECT_LE(edge.mean, 2 * inside.mean);
        EXPECT_GT(inside.mean, 0.5); // the map is not flat, so the comparison means something
    }
}

TEST(LandscapeMaps, HeightMapTilesSeamlessly) {
    expect_tiles(landscape().height_map);
}

TEST(LandscapeMaps, ColourMapTilesSeamlessly) {
    expect_tiles(landscape().colour_map);
}

TEST(LandscapeMaps, HeightMapHasWaterHillsAndAFewPeaks) {
    const Member& heights = landscape().height_map;
    const auto count = [&](auto predicate) {
        return std::count_if(heights.begin(), heights.end(), predicate);
    };
    const auto water = count([](std::uint8_t h) { return h < 63; });
    const auto hills = count([](std::uint8_t h) { return h >= 100 && h < 200; });
    const auto peaks = count([](std::uint8_t h) { return h >= 200; });
    EXPECT_GT(water, 65536 * 15 / 100);
    EXPECT_LT(water, 65536 * 35 / 100);
    EXPECT_GT(hills, 65536 * 15 / 100);
    EXPECT_GT(peaks, 0);
    EXPECT_LT(peaks, 65536 * 3 / 100);
    const int highest = *std::max_element(heights.begin(), heights.end());
    EXPECT_GE(highest, 220);
    EXPECT_LE(highest, 235);
}

TEST(LandscapeMaps, WaterHasACalmToneOfItsOwn) {
    // Cells under water take a narrow band of tones; the land around uses the whole ramp.
    const Landscape& land = landscape();
    int water_low = 255, water_high = 0, land_low = 255, land_high = 0;
    for (std::size_t i = 0; i < kMemberSize; ++i) {
        const int c = land.colour_map[i];
        if (land.height_map[i] < 60) {
            water_low = std::min(water_low, c);
            water_high = std::max(water_high, c);
        } else if (land.height_map[i] > 66) {
            land_low = std::min(land_low, c);
            land_high = std::max(land_high, c);
        }
    }
    EXPECT_LE(water_high - water_low, 48);
    EXPECT_GE(land_high, 240);
    EXPECT_LE(land_low, 40);
}

} // namespace
