// The fast loop paths against the plain loops, byte for byte: every path this processor runs
// draws what the reference draws, over cases that reach every branch of the fast forms (shifts
// of every sign and size, runs that end inside a block, scrolls, both table layouts, every
// wobble of the object, every darkening factor, views at the map's edges and wrapping
// positions, dropped samples, tall spans, far limits from none to the largest), and the float
// division the fast voxel view relies on truncates exactly for every case it meets.
#include "effects/loop_path.h"
#include "effects/picture_warp.h"
#include "effects/shaded_tunnel.h"
#include "effects/tunnel_and_thing.h"
#include "effects/voxel_landscape.h"
#include "gfx/trig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 65536;

Bytes RandomBlock(uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b(kBlock);
    for (uint8_t& x : b) x = static_cast<uint8_t>(gen());
    return b;
}

// The paths other than the reference; on a processor with none of them the tests have
// nothing to compare and say so.
std::vector<LoopPath> FastPaths() {
    std::vector<LoopPath> paths;
    for (LoopPath p : AvailableLoopPaths()) {
        if (p != LoopPath::Reference) paths.push_back(p);
    }
    return paths;
}

#define SKIP_WITHOUT_FAST_PATHS()                                                                  \
    if (FastPaths().empty()) GTEST_SKIP() << "this processor runs the reference loops only"

// The index of the first byte where a and b differ, or -1.
long FirstDifference(const Bytes& a, const Bytes& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(a.size());
}

constexpr uint16_t kScrolls[] = {0, 258, 40000, 65534};

// Shifts of both signs: none, one pixel, runs whose length leaves 1..63 pixels after the last
// whole block, the tears of the effects, the whole band and beyond, the 16-bit extremes.
const std::vector<int16_t> kShifts = {
    0,    1,   -1,   4,    -4,    15,   -17,   31,    -33,   63,     -65,   96,    -96,   160,
    -160, 300, -300, 2311, -2050, 5631, -4850, 31999, 32000, -32000, 32001, 32767, -32768};

// A band drawer of the reference's shape, and its entry in the paths' tables.
using Band = void (*)(uint8_t*, const uint8_t*, const uint8_t*, int16_t, uint16_t);
using BandEntry = Band EffectLoops::*;

void ExpectBandsAgree(const char* what, Band reference, BandEntry entry, const Bytes& table,
                      const Bytes& texture, const std::vector<int16_t>& shifts) {
    for (LoopPath path : FastPaths()) {
        const Band fast = LoopsOn(path).*entry;
        for (const int16_t shift : shifts) {
            for (const uint16_t scroll : kScrolls) {
                Bytes want(kBlock, 0xAA);
                Bytes got(kBlock, 0xAA);
                reference(want.data(), table.data(), texture.data(), shift, scroll);
                fast(got.data(), table.data(), texture.data(), shift, scroll);
                ASSERT_EQ(FirstDifference(got, want), -1)
                    << what << " on " << LoopPathName(path) << ", shift " << shift << ", scroll "
                    << scroll;
            }
        }
    }
}

TEST(LoopPathTest, ReferenceIsAlwaysAvailableAndListedFirst) {
    const auto paths = AvailableLoopPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), LoopPath::Reference);
    EXPECT_TRUE(LoopPathAvailable(LoopPath::Reference));
    for (LoopPath p : paths) EXPECT_TRUE(LoopPathAvailable(p)) << LoopPathName(p);
}

TEST(LoopPathTest, PortablePathRunsOnEveryProcessorBeforeTheProcessorsOwn) {
    const auto paths = AvailableLoopPaths();
    EXPECT_TRUE(LoopPathAvailable(LoopPath::Portable));
    ASSERT_GE(paths.size(), 2u);
    EXPECT_EQ(paths[1], LoopPath::Portable);
    EXPECT_STREQ(LoopPathName(LoopPath::Portable), "portable");
}

// Every entry of a table, as addresses to compare.
std::vector<uintptr_t> Entries(const EffectLoops& loops) {
    return {reinterpret_cast<uintptr_t>(loops.shaded_tunnel_band),
            reinterpret_cast<uintptr_t>(loops.tunnel_band),
            reinterpret_cast<uintptr_t>(loops.thing_band),
            reinterpret_cast<uintptr_t>(loops.voxel_view),
            reinterpret_cast<uintptr_t>(loops.warp_frame)};
}

TEST(LoopPathTest, SettingAPathTheProcessorLacksFallsBackToTheReference) {
    const LoopPath before = ActiveLoopPath();
    for (LoopPath p : {LoopPath::Reference, LoopPath::Portable, LoopPath::Avx2, LoopPath::Avx512}) {
        SetActiveLoopPath(p);
        const LoopPath want = LoopPathAvailable(p) ? p : LoopPath::Reference;
        EXPECT_EQ(ActiveLoopPath(), want) << LoopPathName(p);
        EXPECT_EQ(Entries(ActiveLoops), Entries(LoopsOn(want))) << LoopPathName(p);
        EXPECT_EQ(LoopsOn(p).path, want) << LoopPathName(p);
    }
    SetActiveLoopPath(before);
}

TEST(LoopPathTest, TheReferenceTableHoldsThePlainLoops) {
    const EffectLoops& loops = LoopsOn(LoopPath::Reference);
    EXPECT_EQ(loops.path, LoopPath::Reference);
    EXPECT_EQ(loops.shaded_tunnel_band, &DrawShadedTunnelBand);
    EXPECT_EQ(loops.tunnel_band, &DrawTunnelBand);
    EXPECT_EQ(loops.thing_band, &DrawThingBand);
    EXPECT_EQ(loops.voxel_view, &RenderVoxelView);
    EXPECT_EQ(loops.warp_frame, &BuildWarpFrame);
}

// The table the effects start with is the fastest path's (or the reference's when the
// environment asks for it), every path's table is whole, and the portable path has forms of
// its own for the three bands and the voxel view (and on x86 and wasm for the warp).
TEST(LoopPathTest, EveryTableIsWholeAndTheStartTableIsTheFastestPaths) {
    const auto paths = AvailableLoopPaths();
    const char* forced = std::getenv("VELMARON_REFERENCE_LOOPS");
    const bool reference = forced != nullptr && *forced != 0 && std::string(forced) != "0";
    const LoopPath before = ActiveLoopPath();
    EXPECT_EQ(before, reference ? LoopPath::Reference : paths.back());
    for (LoopPath p : paths) {
        for (const uintptr_t entry : Entries(LoopsOn(p))) EXPECT_NE(entry, 0u) << LoopPathName(p);
    }
    const auto plain = Entries(LoopsOn(LoopPath::Reference));
    const auto portable = Entries(LoopsOn(LoopPath::Portable));
    for (const size_t kernel : {0u, 1u, 2u, 3u}) {
        EXPECT_NE(portable[kernel], plain[kernel]) << "kernel " << kernel;
    }
#if defined(__x86_64__) || defined(__i386__) || defined(__wasm_simd128__)
    EXPECT_NE(portable[4], plain[4]) << "x86-64's baseline and wasm SIMD have a warp form";
#else
    EXPECT_EQ(portable[4], plain[4]) << "the warp has no portable form";
#endif
}

TEST(LoopPathTest, ShadedTunnelBandMatchesTheReference) {
    SKIP_WITHOUT_FAST_PATHS();
    // Random bytes reach every column byte, so every darkening factor 0..255.
    ExpectBandsAgree("shaded tunnel", DrawShadedTunnelBand, &EffectLoops::shaded_tunnel_band,
                     RandomBlock(1), RandomBlock(2), kShifts);
}

TEST(LoopPathTest, TunnelPhaseBandMatchesTheReference) {
    SKIP_WITHOUT_FAST_PATHS();
    ExpectBandsAgree("tunnel phase", DrawTunnelBand, &EffectLoops::tunnel_band, RandomBlock(3),
                     RandomBlock(4), kShifts);
}

TEST(LoopPathTest, ObjectBandMatchesTheReferenceForEveryWobble) {
    SKIP_WITHOUT_FAST_PATHS();
    MakeTrigTables();
    ExpectBandsAgree("object", DrawThingBand, &EffectLoops::thing_band, RandomBlock(5),
                     RandomBlock(6), kShifts);
    // The wobble depends on T modulo 720 only, and T is a multiple of 4: 180 phases.
    std::vector<int16_t> wobbles;
    for (uint32_t t = 3072; t < 3072 + 720; t += 4) wobbles.push_back(ThingWobble(t));
    ExpectBandsAgree("object", DrawThingBand, &EffectLoops::thing_band, RandomBlock(7),
                     RandomBlock(8), wobbles);
}

// A smooth height field with a deep valley and a high ridge, so that views see near spans of
// many rows, far ones of few, samples above and below the screen, and the floor.
Bytes SmoothMap() {
    Bytes map(kBlock);
    constexpr double k = 2 * std::numbers::pi / 256.0;
    for (int v = 0; v < 256; ++v) {
        for (int u = 0; u < 256; ++u) {
            const double h = 120 + 70 * std::sin(3 * k * u) * std::cos(2 * k * v) +
                             40 * std::sin(7 * k * (u + v)) + 15 * std::cos(17 * k * u);
            map[v * 256 + u] = static_cast<uint8_t>(std::clamp(h, 0.0, 255.0));
        }
    }
    return map;
}

struct View {
    int16_t x, y, altitude, heading;
    uint8_t brightness, far_limit, floor_level;
};

TEST(LoopPathTest, VoxelViewMatchesTheReference) {
    SKIP_WITHOUT_FAST_PATHS();
    BuildVoxelTables();
    const Bytes smooth = SmoothMap();
    const Bytes random_heights = RandomBlock(9);
    // Ground rising ahead of the start's heading, on which nearly every sample draws seen from
    // the start and nearly none seen from low down, and flat ground, on which neighbouring
    // samples reach the same row.
    Bytes ramp(kBlock);
    for (size_t i = 0; i < kBlock; ++i) ramp[i] = static_cast<uint8_t>(i / 256 * 2);
    const Bytes flat(kBlock, 100);
    const std::pair<const char*, const Bytes*> maps[] = {
        {"smooth", &smooth}, {"random", &random_heights}, {"ramp", &ramp}, {"flat", &flat}};
    const Bytes colours = RandomBlock(10);
    const Bytes backdrop = RandomBlock(12);
    const std::vector<View> views = {
        {0, 0, 255, 0, 32, 72, 63},        // the effect's start
        {0, 0, 255, 128, 32, 72, 63},      // a quarter turn right
        {0, 0, 255, -128, 32, 72, 63},     // and left
        {-255, -255, 180, 64, 32, 72, 63}, // at the map's edges, wrapping below 0
        {255, 255, 180, -64, 32, 72, 63},  // and above 255
        {-4, 252, 140, 511, 32, 72, 63},   // a heading of a whole turn less one
        {100, -100, 300, 300, 32, 72, 63}, // facing backwards
        {17, 33, 40, 10, 32, 72, 63},      // low: most samples above the screen
        {17, 33, 60, 10, 32, 72, 63},      // eye just below the floor: no floor
        {17, 33, 64, 10, 32, 72, 0},       // floor 0
        {17, 33, 2000, 10, 32, 72, 63},    // high: rows below the screen
        {17, 33, 32767, 10, 32, 72, 255},  // the 16-bit product wraps
        {17, 33, -32768, -1, 32, 72, 63},  // likewise from below
        {5, 5, 200, 20, 0, 72, 63},        // darkest
        {5, 5, 200, 20, 255, 72, 63},      // brightest
        {5, 5, 200, 20, 32, 7, 63},        // far limit below the nearest distance
        {5, 5, 200, 20, 32, 8, 63},        // one distance
        {5, 5, 200, 20, 32, 9, 63},
        {5, 5, 200, 20, 32, 255, 63}, // the farthest a byte allows
        {-128, 77, 260, -77, 32, 150, 100},
    };
    for (LoopPath path : FastPaths()) {
        for (const auto& [name, heights] : maps) {
            for (const Bytes* colour : {&colours, heights}) {
                for (const View& v : views) {
                    // Bytes the view leaves alone must stay as they were, whatever they hold.
                    Bytes want = backdrop;
                    Bytes got = backdrop;
                    RenderVoxelView(heights->data(), colour->data(), v.x, v.y, v.altitude,
                                    v.heading, v.brightness, v.far_limit, v.floor_level,
                                    want.data());
                    LoopsOn(path).voxel_view(heights->data(), colour->data(), v.x, v.y, v.altitude,
                                             v.heading, v.brightness, v.far_limit, v.floor_level,
                                             got.data());
                    ASSERT_EQ(FirstDifference(got, want), -1)
                        << LoopPathName(path) << ", view at " << v.x << "," << v.y << " altitude "
                        << v.altitude << " heading " << v.heading << " far limit "
                        << int{v.far_limit} << ", " << name << " map";
                }
            }
        }
    }
}

TEST(LoopPathTest, VoxelViewMatchesTheReferenceAlongAFlight) {
    SKIP_WITHOUT_FAST_PATHS();
    BuildVoxelTables();
    const Bytes heights = SmoothMap();
    const Bytes colours = RandomBlock(11);
    for (LoopPath path : FastPaths()) {
        VoxelCameraState cam;
        for (int frame = 0; frame < 300; ++frame) {
            cam.heading = VoxelHeading(cam.frame);
            Bytes want(kBlock, 0);
            Bytes got(kBlock, 0);
            RenderVoxelView(heights.data(), colours.data(), cam.x, cam.y, cam.altitude, cam.heading,
                            32, 72, 63, want.data());
            LoopsOn(path).voxel_view(heights.data(), colours.data(), cam.x, cam.y, cam.altitude,
                                     cam.heading, 32, 72, 63, got.data());
            ASSERT_EQ(FirstDifference(got, want), -1) << LoopPathName(path) << ", frame " << frame;
            MoveVoxelCamera(cam, heights.data());
        }
    }
}

// Frame counters: every read position of the row table (it repeats after 32 frames), the
// column table wrapping past its end at every 8-byte step of a block, and the counter's wrap.
std::vector<uint16_t> WarpCounters() {
    std::vector<uint16_t> f;
    for (int i = 0; i < 40; ++i) f.push_back(static_cast<uint16_t>(i));
    for (int i = 8100; i < 8192; ++i) f.push_back(static_cast<uint16_t>(i));
    for (int i : {12345, 32767, 32768, 65534, 65535}) f.push_back(static_cast<uint16_t>(i));
    return f;
}

TEST(LoopPathTest, WarpFrameMatchesTheReference) {
    SKIP_WITHOUT_FAST_PATHS();
    BuildWarpSine();
    Bytes columns(kBlock);
    Bytes rows(kBlock);
    BuildWarpTables(columns.data(), rows.data());
    const Bytes random_columns = RandomBlock(12);
    const Bytes random_rows = RandomBlock(13);
    const Bytes source = RandomBlock(14);
    for (LoopPath path : FastPaths()) {
        for (const bool random : {false, true}) {
            const Bytes& h = random ? random_columns : columns;
            const Bytes& v = random ? random_rows : rows;
            for (const uint16_t f : WarpCounters()) {
                Bytes want(kBlock, 0xAA);
                Bytes got(kBlock, 0x55);
                BuildWarpFrame(want.data(), source.data(), h.data(), v.data(), f);
                LoopsOn(path).warp_frame(got.data(), source.data(), h.data(), v.data(), f);
                ASSERT_EQ(FirstDifference(got, want), -1)
                    << LoopPathName(path) << ", frame " << f
                    << (random ? ", random tables" : ", the effect's tables");
            }
        }
    }
}

// Tables at the edges of what the permute form takes in one go: every constant column
// displacement from -64 to 64 (a block's window starts 9 to 55 bytes before it, depending on
// where the source lies against a 64-byte boundary, and is 128 bytes long), and row displacements
// whose rows spread over 9, 10 or 11 rows of each 16 columns from column 12 on, with the column
// displacement 0 or -1 (a negative one adds a row). The source lies at every offset from a 64-byte
// boundary that changes the form's choice of window, so that both its aligned and its straddling
// windows run, and a few of the effect's table bytes are pushed out of range in single blocks.
TEST(LoopPathTest, WarpFrameMatchesTheReferenceAtTheWindowsEdges) {
    SKIP_WITHOUT_FAST_PATHS();
    BuildWarpSine();
    Bytes columns(kBlock);
    Bytes rows(kBlock);
    BuildWarpTables(columns.data(), rows.data());
    const Bytes random = RandomBlock(15);
    struct Tables {
        std::string name;
        Bytes h;
        Bytes v;
    };
    std::vector<Tables> cases;
    for (int c = -64; c <= 64; ++c) {
        cases.push_back({"column displacement " + std::to_string(c),
                         Bytes(kBlock, static_cast<uint8_t>(c)), rows});
    }
    for (const int spread : {9, 10, 11}) {
        for (const int h : {0, -1}) {
            Bytes v(kBlock);
            for (size_t k = 0; k < kBlock; ++k) {
                const int x = static_cast<int>(k % 256);
                const int y = static_cast<int>(k / 256);
                v[k] = static_cast<uint8_t>((x + 256 - 12) % 16 % spread + y % 5 - 2);
            }
            cases.push_back(
                {"rows spread over " + std::to_string(spread) + ", h " + std::to_string(h),
                 Bytes(kBlock, static_cast<uint8_t>(h)), v});
        }
    }
    // Windows that end at the source's last row and start at its first: every pixel but those
    // of column 12 and of columns 0 to 8 takes row 9 of its window, those of columns 0 to 8
    // row 0, all 9 columns to the right (so that the right edge runs on into the next row) or
    // to the left (so that the left edge runs back into the previous row; a negative column
    // displacement adds a row, which the row table takes back).
    for (const int h : {9, -9}) {
        Bytes v(kBlock);
        for (size_t k = 0; k < kBlock; ++k) {
            const size_t x = k % 256;
            const int row = x % 16 == 12 ? 0 : (x < 9 ? 0 : 9);
            v[k] = static_cast<uint8_t>(h < 0 && x % 16 != 12 ? row - 1 : row);
        }
        cases.push_back({"rows 0 and 9 of the window, h " + std::to_string(h),
                         Bytes(kBlock, static_cast<uint8_t>(h)), v});
    }
    {
        Tables pushed{"the effect's tables with bytes out of range", columns, rows};
        for (size_t k = 100; k < kBlock; k += 4099)
            pushed.h[k] = static_cast<uint8_t>(random[k] | 64);
        for (size_t k = 2000; k < kBlock; k += 5003)
            pushed.v[k] = static_cast<uint8_t>(random[k] | 16);
        cases.push_back(pushed);
    }
    const Bytes picture = RandomBlock(16);
    Bytes room(kBlock + 128);
    const auto base = reinterpret_cast<uintptr_t>(room.data());
    const size_t to_boundary = (64 - base % 64) % 64;
    for (LoopPath path : FastPaths()) {
        for (const size_t offset : {0, 8, 9, 16, 32, 55, 56, 63}) {
            uint8_t* source = room.data() + to_boundary + offset;
            std::copy(picture.begin(), picture.end(), source);
            for (const Tables& t : cases) {
                for (const uint16_t f : {uint16_t{0}, uint16_t{8191}}) {
                    Bytes want(kBlock, 0xAA);
                    Bytes got(kBlock, 0x55);
                    BuildWarpFrame(want.data(), source, t.h.data(), t.v.data(), f);
                    LoopsOn(path).warp_frame(got.data(), source, t.h.data(), t.v.data(), f);
                    ASSERT_EQ(FirstDifference(got, want), -1)
                        << LoopPathName(path) << ", " << t.name << ", source " << offset
                        << " past a 64-byte boundary, frame " << f;
                }
            }
        }
    }
}

// The fast view divides by t = 2d + 1 (17..511) in single precision: the eye's rise over the
// ground, any 16-bit value, and the lateral step times 360 (|s| <= 255). Truncating the float
// quotient must give the integer quotient in every one of these cases.
TEST(LoopPathTest, FloatDivisionTruncatesExactlyForEveryVoxelQuotient) {
    long wrong = 0;
    for (int t = 17; t <= 511; t += 2) {
        const float divisor = static_cast<float>(t);
        for (int a = -32768; a <= 32767; ++a) {
            const auto q = static_cast<int>(static_cast<float>(a) / divisor);
            if (q != a / t) ++wrong;
        }
        for (int s = -255; s <= 255; ++s) {
            const auto q = static_cast<int>(static_cast<float>(s * 360) / divisor);
            if (q != s * 360 / t) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
