// The capture sinks on their own: picture scaling, the WAV file on the machine's clock, the
// trace line, single shots and the numbered picture sequence.
#include "capture/frames.h"
#include "capture/png.h"
#include "capture/scale.h"
#include "capture/trace.h"
#include "capture/wav.h"
#include "host/display_geometry.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace {

using capture_test::Picture;
using capture_test::ReadFile;
using capture_test::ReadPng;
using capture_test::TempDir;

// A picture whose every pixel has its own colour, so that a scaled copy shows which source
// pixel each output pixel came from.
pc::Frame Numbered(int w, int h, double fraction, double time = 0.0) {
    pc::Frame f;
    f.width = w;
    f.height = h;
    f.width_fraction = fraction;
    f.time = time;
    f.pixels.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // x takes the low ten bits and y the bits from 10 up, so the two never mix while x is
            // below 1024: pixel (719, 399) becomes 0x863ECF. The top bit keeps every pixel, even
            // (0, 0), different from the black of the borders.
            f.pixels[static_cast<size_t>(y) * w + x] =
                0x800000u | (static_cast<uint32_t>(y) << 10) | x;
        }
    }
    return f;
}

// A tiny picture in one colour, so that a saved file tells by a single pixel which picture it was
// made from.
pc::Frame Plain(uint32_t colour, double time) {
    pc::Frame f;
    f.width = 4;
    f.height = 2;
    f.time = time;
    f.pixels.assign(8, colour);
    return f;
}

struct ScaleCase {
    int src_w, src_h;
    // The share of the screen's width the picture fills: 0.8 of 320 is 256, which leaves a border
    // of 32 on each side.
    double fraction;
    int scale;
};

class ScalerTest : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ScalerTest, EveryOutputPixelIsOneSourcePixelAndTheBordersAreBlack) {
    const ScaleCase& c = GetParam();
    capture::ScreenScaler scaler(c.scale);
    ASSERT_EQ(scaler.width(), 320 * c.scale);
    ASSERT_EQ(scaler.height(), 240 * c.scale);
    // The filler is neither black nor a colour Numbered makes here, so a pixel that draw leaves
    // unwritten counts as a mismatch, in the borders too.
    std::vector<uint8_t> rgb(static_cast<size_t>(scaler.width()) * scaler.height() * 3, 0xEE);
    const pc::Frame f = Numbered(c.src_w, c.src_h, c.fraction);
    scaler.draw(f, rgb);
    // The expected place comes from the display's own geometry function, so this checks that the
    // scaler agrees with it, not that the rectangle itself is right.
    const host::ViewRect p = host::DisplayRect(scaler.width(), scaler.height(), c.fraction);
    int mismatches = 0;
    for (int y = 0; y < scaler.height(); ++y) {
        for (int x = 0; x < scaler.width(); ++x) {
            const uint8_t* px = &rgb[(static_cast<size_t>(y) * scaler.width() + x) * 3];
            const uint32_t got = static_cast<uint32_t>(px[0] << 16 | px[1] << 8 | px[2]);
            uint32_t want = 0;
            if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) {
                const int sx = (x - p.x) * c.src_w / p.w;
                const int sy = (y - p.y) * c.src_h / p.h;
                want = f.pixels[static_cast<size_t>(sy) * c.src_w + sx];
            }
            // Counted here and checked once after the loops, since a failure message for each
            // pixel could run to 691,200 of them at scale 3.
            mismatches += got != want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ScalerTest,
                         ::testing::Values(ScaleCase{320, 200, 1.0, 3}, // Mode 13h
                                           ScaleCase{256, 256, 0.8, 3}, // the 256x256 mode
                                           ScaleCase{720, 400, 1.0, 2}, // text mode
                                           ScaleCase{320, 200, 1.0, 1}),
                         [](const auto& p) {
                             return std::to_string(p.param.src_w) + "x" +
                                    std::to_string(p.param.src_h) + "AtScale" +
                                    std::to_string(p.param.scale);
                         });

TEST(ScalerTest, ANarrowerPictureAfterAWideOneLeavesNoTraceInTheBorders) {
    capture::ScreenScaler scaler(1);
    // The same buffer takes both pictures without being cleared between them, so the second draw
    // has to blacken the borders itself.
    std::vector<uint8_t> rgb(320 * 240 * 3);
    scaler.draw(Numbered(320, 200, 1.0), rgb);
    scaler.draw(Numbered(256, 256, 0.8), rgb);
    EXPECT_EQ(rgb[(100 * 320 + 5) * 3], 0);       // left border
    // The blue byte is the one read, as the wide picture had 0x3B there (column 315, low eight
    // bits).
    EXPECT_EQ(rgb[(100 * 320 + 315) * 3 + 2], 0); // right border
    // Column 32 is (320 - 256) / 2. Red is at least 0x80 in every Numbered pixel, so zero here
    // could only mean border.
    EXPECT_NE(rgb[(100 * 320 + 32) * 3], 0);      // first column of the picture
}

// The WAV file read back: its header fields and its samples.
struct Wav {
    int channels = 0, rate = 0, bits = 0;
    uint32_t riff_size = 0, data_size = 0;
    std::vector<int16_t> samples;
};

Wav ReadWav(const std::string& path) {
    const std::string b = ReadFile(path);
    Wav w;
    // WAV fields are little-endian. The casts to uint8_t matter where char is signed: a byte of
    // 0x80 or more would otherwise spread its sign over the upper bits.
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // The length test comes first, so the reads after it stay inside the string. Finding "data" at
    // 36 means a 16-byte format chunk with no other chunk behind it, and format tag 1 is plain
    // PCM.
    if (b.size() < 44 || b.compare(0, 4, "RIFF") || b.compare(8, 8, "WAVEfmt ") ||
        b.compare(36, 4, "data") || u16(20) != 1) {
        // A header that does not fit gives an empty Wav with zero channels, which then fails the
        // caller's own checks.
        return w;
    }
    w.riff_size = u32(4);
    w.channels = static_cast<int>(u16(22));
    w.rate = static_cast<int>(u32(24));
    w.bits = static_cast<int>(u16(34));
    w.data_size = u32(40);
    // Samples are read to the end of the file rather than for data_size bytes, so a header that
    // disagrees with the contents is noticed.
    for (size_t i = 44; i + 1 < b.size(); i += 2) w.samples.push_back(static_cast<int16_t>(u16(i)));
    return w;
}

struct WavCase {
    const char* name;
    int64_t limit;                 // -1 for none
    // The file's final length in sample frames: finish pads a shorter recording with silence and
    // cuts a longer one.
    int64_t length;                // finish()
    std::vector<int16_t> expected; // mono samples
};

class WavTest : public ::testing::TestWithParam<WavCase> {};

// Blocks at sample frames 2..4 and 4..7 (overlapping by one), then 9..10.
TEST_P(WavTest, SoundLandsAtItsSampleFramesWithSilenceBetween) {
    const WavCase& c = GetParam();
    TempDir dir;
    std::string error;
    {
        capture::WavWriter wav;
        ASSERT_TRUE(wav.open(dir / "a.wav", 22050, 1, error)) << error;
        // With a limit of 5 only frames 0 to 4 keep sound, so the rest of the second block and all
        // of the third are dropped. finish(8) still pads the file to its full 8 frames.
        if (c.limit >= 0) wav.set_limit(c.limit);
        const int16_t a[] = {1, 2, 3};
        // The -3 falls on frame 4, which the first block has already filled with 3. The earlier
        // sound stays, so -3 is in none of the expected lists.
        const int16_t b[] = {-3, 4, 5, 6};
        const int16_t d[] = {9, 10};
        wav.write(2, a, 3);
        wav.write(4, b, 4);
        wav.write(9, d, 2);
        ASSERT_TRUE(wav.finish(c.length, error)) << error;
    }
    const Wav w = ReadWav(dir / "a.wav");
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 22050);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.data_size, c.expected.size() * 2);
    // The RIFF size leaves out its own 8 bytes of the 44-byte header, hence 36: the 14 samples of
    // "Padded" give 28 bytes of data and a RIFF size of 64.
    EXPECT_EQ(w.riff_size, 36 + c.expected.size() * 2);
    EXPECT_EQ(w.samples, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WavTest,
    ::testing::Values(WavCase{"Padded", -1, 14, {0, 0, 1, 2, 3, 4, 5, 6, 0, 9, 10, 0, 0, 0}},
                      WavCase{"CutAtTheEnd", -1, 6, {0, 0, 1, 2, 3, 4}},
                      WavCase{"Limited", 5, 8, {0, 0, 1, 2, 3, 0, 0, 0}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(WavTest, StereoFramesKeepTheirChannelsTogether) {
    TempDir dir;
    std::string error;
    capture::WavWriter wav;
    ASSERT_TRUE(wav.open(dir / "s.wav", 44100, 2, error));
    const int16_t lr[] = {100, -100, 200, -200};
    // Position and count are in frames, not samples: two frames are the four values of lr, and
    // starting at frame 1 puts two zeros, left and right, before them.
    wav.write(1, lr, 2);
    ASSERT_TRUE(wav.finish(4, error));
    const Wav w = ReadWav(dir / "s.wav");
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.samples, (std::vector<int16_t>{0, 0, 100, -100, 200, -200, 0, 0}));
}

TEST(TraceTest, TheLineHasTheFixedFormat) {
    capture::TraceRecord r;
    r.call = 12;
    // A little over 3, to show that the time is rounded to six decimals.
    r.time = 3.0000004;
    r.pos = 4;
    r.row = 63;
    // The leading zeros must survive, as checksums are always eight hex digits in the line.
    r.vram = 0x00ab12cd;
    r.dac = 0xffffffff;
    EXPECT_EQ(capture::TraceLine(r),
              R"({"call":12,"t":3.000000,"pos":4,"row":63,"vram":"00ab12cd","dac":"ffffffff"})");
}

TEST(TraceTest, TheChecksumIsZlibsCrc32) {
    // The customary check input for CRC-32, with the well-known answer expected below.
    const std::string_view check = "123456789";
    EXPECT_EQ(capture::Crc32({reinterpret_cast<const uint8_t*>(check.data()), check.size()}),
              0xcbf43926u);
}

TEST(TraceTest, EachCallIsOneLineWithTheMemoryAsTheCallFoundIt) {
    TempDir dir;
    std::string error;
    capture::TraceWriter trace;
    ASSERT_TRUE(trace.open(dir / "t.jsonl", error));
    std::vector<uint8_t> vram(65536, 0), dac(768, 0);
    trace.begin(0.5, vram, dac);
    vram[0] = 1; // changed after the call began: not in this line
    trace.end(0, 1);
    // The second call does see the changed byte, so its checksum is that of memory with a 1 in
    // front.
    trace.begin(0.75, vram, dac);
    trace.end(0, 2);
    ASSERT_TRUE(trace.close(error));
    const uint32_t zeros = capture::Crc32(std::vector<uint8_t>(65536, 0));
    // Builds the second call's memory afresh rather than relying on what the test left in vram.
    vram.assign(65536, 0);
    vram[0] = 1;
    const uint32_t one = capture::Crc32(vram);
    char expected[400];
    std::snprintf(
        expected, sizeof expected,
        "{\"call\":0,\"t\":0.500000,\"pos\":0,\"row\":1,\"vram\":\"%08x\",\"dac\":\"%08x\"}\n"
        "{\"call\":1,\"t\":0.750000,\"pos\":0,\"row\":2,\"vram\":\"%08x\",\"dac\":\"%08x\"}\n",
        zeros, capture::Crc32(dac), one, capture::Crc32(dac));
    EXPECT_EQ(ReadFile(dir / "t.jsonl"), expected);
    EXPECT_EQ(trace.calls(), 2u);
}

TEST(TraceTest, ATraceLongerThanItsBufferIsWholeAndInOrder) {
    TempDir dir;
    std::string error;
    capture::TraceWriter trace;
    ASSERT_TRUE(trace.open(dir / "t.jsonl", error));
    const std::vector<uint8_t> vram(65536, 7), dac(768, 3);
    std::string expected;
    constexpr int kCalls = 3000; // about 240 KB of lines
    for (int i = 0; i < kCalls; ++i) {
        // Most of these times have no exact six-digit form. The expected line is made from the
        // same double, so both sides round alike.
        trace.begin(i / 70.0, vram, dac);
        // Each call is one row further on, at 64 rows an order: call 2999 is order 46, row 55.
        // With the memory the same throughout, the call number, time and place are what reveal a
        // lost or swapped line.
        ASSERT_TRUE(trace.end(static_cast<uint16_t>(i / 64), static_cast<uint16_t>(i % 64)));
        capture::TraceRecord r;
        r.call = static_cast<uint64_t>(i);
        r.time = i / 70.0;
        r.pos = static_cast<uint16_t>(i / 64);
        r.row = static_cast<uint16_t>(i % 64);
        r.vram = capture::Crc32(vram);
        r.dac = capture::Crc32(dac);
        // TraceLine gives the line without its newline, which the writer adds.
        expected += capture::TraceLine(r) + "\n";
    }
    ASSERT_TRUE(trace.close(error)) << error;
    EXPECT_EQ(ReadFile(dir / "t.jsonl"), expected);
}

TEST(ShotTest, EachShotIsTheLatestPictureAtOrBeforeItsTime) {
    TempDir dir;
    capture::ShotTaker shots;
    const struct {
        double time;
        const char* name;
        uint32_t colour; // expected
    } cases[] = {
        {0.05, "before.png", 0x000000}, // before the first retrace: dark
        {0.10, "exact.png", 0x112233},  // a picture at exactly the shot's time counts
        {0.25, "between.png", 0x445566},
        {0.50, "last.png", 0x778899}, // after the last picture, before the end
    };
    for (const auto& c : cases) shots.add(c.time, dir / c.name);
    // Later than the end given to finish below, so this shot can never be taken.
    shots.add(0.9, dir / "late.png");
    std::string error;
    ASSERT_TRUE(shots.present(Plain(0x112233, 0.10), error)) << error;
    // The shot at 0.25 must show this picture, since the next one, at 0.30, comes too late for it.
    ASSERT_TRUE(shots.present(Plain(0x445566, 0.20), error)) << error;
    ASSERT_TRUE(shots.present(Plain(0x778899, 0.30), error)) << error;
    // The end at 0.6 lies after the 0.50 shot, which takes the 0.30 picture, but before the one at
    // 0.9. That one makes finish fail and is named in the error, while the other four must still
    // be written.
    EXPECT_FALSE(shots.finish(0.6, error));
    EXPECT_NE(error.find("0.9 s"), std::string::npos) << error;
    EXPECT_FALSE(capture_test::FileExists(dir / "late.png"));
    for (const auto& c : cases) {
        Picture p;
        ASSERT_TRUE(ReadPng(dir / c.name, p)) << c.name;
        EXPECT_EQ(p.at(0, 0), c.colour) << c.name;
    }
}

struct ScreenPngCase {
    const char* name;
    int w, h;
    double fraction;
    int scale; // 0: the raw picture
    // Written out rather than worked out: 320 by 240 times the scale, or the source's own size for
    // a raw picture.
    int png_w, png_h;
};

class ScreenPngTest : public ::testing::TestWithParam<ScreenPngCase> {};

TEST_P(ScreenPngTest, IsTheMonitorsFourByThreePictureWithHardEdgesOrTheRawOne) {
    const ScreenPngCase& c = GetParam();
    TempDir dir;
    const pc::Frame f = Numbered(c.w, c.h, c.fraction);
    std::string error;
    ASSERT_TRUE(capture::WriteScreenPng(dir / "s.png", f, c.scale, error)) << error;
    Picture p;
    ASSERT_TRUE(ReadPng(dir / "s.png", p));
    ASSERT_EQ(p.width, c.png_w);
    ASSERT_EQ(p.height, c.png_h);
    // A raw picture fills its whole file, so the formula below then maps each pixel to itself and
    // no border is expected.
    const host::ViewRect place = c.scale == 0 ? host::ViewRect{0, 0, c.w, c.h}
                                              : host::DisplayRect(p.width, p.height, c.fraction);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const bool inside =
                x >= place.x && x < place.x + place.w && y >= place.y && y < place.y + place.h;
            // Every pixel is one source pixel, whole: no blend.
            const uint32_t want =
                inside ? f.pixels[static_cast<size_t>((y - place.y) * c.h / place.h) * c.w +
                                  static_cast<size_t>((x - place.x) * c.w / place.w)]
                       : 0u;
            // ASSERT ends the test at the first wrong pixel, so a bad picture gives one message
            // with its place.
            ASSERT_EQ(p.at(x, y), want) << x << "," << y;
        }
    }
}

// Between them the cases stretch and shrink: text mode at scale 2 loses columns (720 to 640) but
// repeats rows (400 to 480), and the 256x256 mode at scale 1 loses rows (256 to 240) between side
// borders.
INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenPngTest,
    ::testing::Values(ScreenPngCase{"TextModeAtScale2", 720, 400, 1.0, 2, 640, 480},
                      ScreenPngCase{"Mode13hAtScale3", 320, 200, 1.0, 3, 960, 720},
                      ScreenPngCase{"Mode256AtScale1", 256, 256, 0.8, 1, 320, 240},
                      ScreenPngCase{"Mode13hRaw", 320, 200, 1.0, 0, 320, 200},
                      ScreenPngCase{"Mode256Raw", 256, 256, 0.8, 0, 256, 256}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ShotTest, ShotsAndSequencesTakeTheirScale) {
    TempDir dir;
    std::string error;
    capture::ShotTaker shots;
    // The shot and the sequence get different scales, so one taking the other's would show in the
    // sizes.
    shots.set_scale(2);
    shots.add(0.0, dir / "shot.png");
    // A shot at exactly the end of the run still counts, even with no picture ever presented.
    ASSERT_TRUE(shots.finish(0.0, error)) << error;
    capture::PictureSequence seq;
    seq.set_scale(1);
    ASSERT_TRUE(seq.open(dir / "frames", 1, error)) << error;
    ASSERT_TRUE(seq.add(Numbered(256, 256, 0.8), error)) << error;
    ASSERT_TRUE(seq.finish(error)) << error;
    Picture shot;
    Picture frame;
    ASSERT_TRUE(ReadPng(dir / "shot.png", shot));
    ASSERT_TRUE(ReadPng(dir / ("frames/" + capture::PictureSequence::FileName(0)), frame));
    EXPECT_EQ(shot.width, 640); // the dark screen before the first picture, at 4:3
    EXPECT_EQ(shot.height, 480);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
}

TEST(PictureSequenceTest, EveryPictureIsNumberedInTheOrderShown) {
    TempDir dir;
    // Neither "new" nor "frames" exists yet, so open has to make both levels.
    const std::string folder = dir / "new/frames"; // made when missing
    capture::PictureSequence seq;
    std::string error;
    ASSERT_TRUE(seq.open(folder, 3, error)) << error;
    // All different, so two pictures saved under each other's numbers would be caught.
    const uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0x123456, 0xabcdef};
    for (uint32_t c : colours) ASSERT_TRUE(seq.add(Plain(c, 0.0), error)) << error;
    ASSERT_TRUE(seq.finish(error)) << error;
    EXPECT_EQ(seq.count(), 5u);
    // Each file made under a temporary name and renamed: nothing else is left in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 5u);
    for (int i = 0; i < 5; ++i) {
        Picture p;
        ASSERT_TRUE(ReadPng(
            folder + "/" + capture::PictureSequence::FileName(static_cast<uint64_t>(i)), p));
        EXPECT_EQ(p.width, 4);
        EXPECT_EQ(p.height, 2);
        // The last pixel of the 4 by 2 picture. No scale was set, and the sequence then keeps the
        // picture's own size.
        EXPECT_EQ(p.at(3, 1), colours[i]);
    }
    // Six digits is a minimum width: a longer number is written whole, not cut.
    EXPECT_EQ(capture::PictureSequence::FileName(1234567), "frame-1234567.png");
    EXPECT_EQ(capture::PictureSequence::FileName(42), "frame-000042.png");
}

TEST(PictureSequenceTest, AFolderThatCannotBeMadeIsAnError) {
    TempDir dir;
    // An ordinary file where a parent folder would have to be, so making the folder fails whatever
    // rights the user has. The unnamed stream closes at the end of this statement, before open is
    // tried.
    std::ofstream(dir / "file") << "x";
    capture::PictureSequence seq;
    std::string error;
    EXPECT_FALSE(seq.open(dir / "file/frames", 1, error));
    // The separator is put in the platform's own form, so the search also matches where paths are
    // written with backslashes.
    EXPECT_NE(error.find(std::filesystem::path("file/frames").make_preferred().string()),
              std::string::npos)
        << error;
}

} // namespace
