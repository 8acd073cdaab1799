// The S3M writer's round trip: what write() produces, read() gives back field for field, and
// libopenmpt, an independent reader, sees the same orders, patterns and channels.
#include "s3m.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.hpp>

#include <sstream>

namespace {

// A module that uses many features at once, so that a field lost by write() or read() shows up
// when whole modules are compared. The header test also expects its counts and settings, so a
// change here must be carried over there.
s3m::Module rich_module() {
    s3m::Module m;
    m.name = "round trip";
    m.global_volume = 50;
    m.initial_speed = 5;
    m.initial_tempo = 140;
    m.master_volume = 40;
    m.sample_format = s3m::SampleFormat::Signed;
    // Gives channel settings 0, 1, 2, 8, 9, 10. The optional value runs 0, 3, 6, 9, 12 and is
    // absent for the last channel, so both forms are written.
    for (int i = 0; i < 6; ++i)
        m.channels.push_back({static_cast<uint8_t>(i < 3 ? i : 8 + i - 3),
                              i == 5 ? std::nullopt : std::optional<uint8_t>(i * 3)});

    s3m::Instrument eight;
    eight.name = "eight";
    eight.filename = "EIGHT.SMP";
    eight.volume = 40;
    eight.c4_speed = 16000;
    for (int i = 0; i < 100; ++i) eight.data.push_back(static_cast<int16_t>(i % 256 - 128));
    eight.loop = true;
    eight.loop_start = 20;
    // Equal to the number of values, the largest end allowed: the loop end is exclusive, and one
    // more is refused in RefusesModulesItCannotWrite.
    eight.loop_end = 100;
    m.instruments.push_back(eight);

    s3m::Instrument empty;
    empty.type = s3m::Instrument::Type::Empty;
    empty.name = "gap";
    m.instruments.push_back(empty);

    s3m::Instrument sixteen;
    sixteen.name = "sixteen";
    sixteen.sixteen_bit = true;
    sixteen.c4_speed = 44100;
    // Spans nearly the whole 16-bit range, from -32768 to 76 * 851 - 32768 = 31908.
    for (int i = 0; i < 77; ++i) sixteen.data.push_back(static_cast<int16_t>(i * 851 - 32768));
    m.instruments.push_back(sixteen);

    s3m::Instrument stereo;
    stereo.name = "stereo";
    stereo.stereo = true;
    stereo.sixteen_bit = true;
    for (int i = 0; i < 40; ++i) stereo.data.push_back(static_cast<int16_t>(i * 1000 - 20000));
    stereo.loop = true;
    stereo.loop_start = 0;
    // The 40 values are 20 left and right pairs, and the loop counts pairs, so it covers the whole
    // sample.
    stereo.loop_end = 20;
    m.instruments.push_back(stereo);

    // Cells are addressed as (row, channel). The patterns differ in the row of the zero volume
    // (10, 11, 12) and in the info of V (0, 10, 20), so patterns that change places are noticed.
    // Volume 0 must come back as 0 and not as kNoVolume.
    for (int i = 0; i < 3; ++i) {
        s3m::Pattern p(6);
        p.at(0, 0) = {s3m::note(4, 0), 1, 64, s3m::cmd('A'), 6};
        p.at(5, 5) = {s3m::note(7, 11), 3, s3m::kNoVolume, 0, 0};
        p.at(63, 2) = {s3m::kNoteCut, 0, s3m::kNoVolume, 0, 0};
        p.at(10 + i, 1).volume = 0;
        p.at(20, 3).command = s3m::cmd('V');
        p.at(20, 3).info = static_cast<uint8_t>(i * 10);
        p.at(30, 4) = {s3m::kNoNote, 4, 12, s3m::cmd('D'), 0x0F};
        m.patterns.push_back(p);
    }
    // Six entries, an even number, so write() adds no padding and the list reads back unchanged.
    m.orders = {0, 1, s3m::kOrderSkip, 2, 1, s3m::kOrderEnd};
    return m;
}

TEST(S3mWriter, ReadGivesBackEveryFieldOfTheWrittenModule) {
    const s3m::Module m = rich_module();
    const std::vector<uint8_t> bytes = s3m::write(m);
    EXPECT_EQ(s3m::read(bytes), m);
}

// Sample data in a Module is signed whichever format is chosen; the format only decides how the
// bytes are stored, and it must itself survive the trip.
TEST(S3mWriter, UnsignedSampleFormatRoundTripsTheSameSignedValues) {
    s3m::Module m = rich_module();
    m.sample_format = s3m::SampleFormat::Unsigned;
    EXPECT_EQ(s3m::read(s3m::write(m)), m);
}

TEST(S3mWriter, WritesTheSignatureAndTheHeaderFieldsWhereTheFormatPutsThem) {
    const std::vector<uint8_t> b = s3m::write(rich_module());
    EXPECT_EQ(std::string(b.begin() + 44, b.begin() + 48), "SCRM");
    EXPECT_EQ(b[0x1C], 0x1A);
    EXPECT_EQ(b[0x1D], 16);
    // Two-byte fields are stored low byte first.
    EXPECT_EQ(b[0x20] | b[0x21] << 8, 6); // orders
    EXPECT_EQ(b[0x22] | b[0x23] << 8, 4); // instruments
    EXPECT_EQ(b[0x24] | b[0x25] << 8, 3); // patterns
    EXPECT_EQ(b[0x31], 5);
    EXPECT_EQ(b[0x32], 140);
    // The master volume shares its byte with a flag in the top bit: 0x80 | 40 is 168.
    EXPECT_EQ(b[0x33], 0x80 | 40);
    EXPECT_EQ(b[0x35], 252);
    EXPECT_EQ(b[0x40 + 6], 255); // first unused channel slot
    EXPECT_EQ(b.size() % 16, 0u);
}

// Three orders are written as four, and read() keeps the added marker. The original needs the same
// marker before the two modules can be equal, which is why the other round trips use an even
// number of orders.
TEST(S3mWriter, PadsAnOddOrderListWithAnEndMarker) {
    s3m::Module m = s3m::minimal_module(4, 3);
    const s3m::Module back = s3m::read(s3m::write(m));
    EXPECT_EQ(back.orders, (std::vector<uint8_t>{0, 1, 2, s3m::kOrderEnd}));
    m.orders.push_back(s3m::kOrderEnd);
    EXPECT_EQ(back, m);
}

TEST(S3mWriter, MinimalModuleWithFifteenChannelsRoundTrips) {
    const s3m::Module m = s3m::minimal_module(15, 2);
    const std::vector<uint8_t> bytes = s3m::write(m);
    EXPECT_GT(bytes.size(), 1084u);
    const s3m::Module back = s3m::read(bytes);
    EXPECT_EQ(back.channel_count(), 15);
    EXPECT_EQ(back, m);
}

TEST(S3mWriter, LibopenmptSeesTheSameOrdersPatternsAndChannels) {
    s3m::Module m = s3m::minimal_module(5, 4);
    m.patterns[2].at(31, 1).command = s3m::cmd('C'); // order 2 ends after row 31
    const std::vector<uint8_t> bytes = s3m::write(m);
    // Takes libopenmpt's messages, which would otherwise go to std::clog.
    std::ostringstream log;
    openmpt::module mod(bytes, log);
    EXPECT_EQ(mod.get_num_orders(), 4);
    EXPECT_EQ(mod.get_num_patterns(), 4);
    EXPECT_EQ(mod.get_num_channels(), 5);
    EXPECT_EQ(mod.get_num_samples(), 1);
    EXPECT_EQ(mod.get_metadata("type"), "s3m");
    // Seconds per row at speed 6 and tempo 125: six ticks of 2.5 / 125 s make 0.12 s. Three full
    // patterns and 32 rows of the cut one are 224 rows, or 26.88 s.
    const double row = 6 * 2.5 / 125;
    EXPECT_NEAR(mod.get_duration_seconds(), (3 * 64 + 32) * row, 1e-6);
}

TEST(S3mReader, RefusesAWrongSignature) {
    std::vector<uint8_t> bytes = s3m::write(s3m::minimal_module());
    bytes[44] = 'X';
    EXPECT_THROW(s3m::read(bytes), s3m::FormatError);
}

TEST(S3mReader, RefusesTruncatedData) {
    const std::vector<uint8_t> bytes = s3m::write(rich_module());
    // The cuts fall before the signature at byte 44, after the 32 channel settings that start at
    // 0x40, and in the data behind them. Files are padded to a multiple of 16, so dropping 17
    // bytes reaches beyond the padding at the end.
    for (size_t keep : {size_t{0}, size_t{40}, size_t{0x60}, bytes.size() / 2, bytes.size() - 17})
        EXPECT_THROW(s3m::read(std::span(bytes).first(keep)), s3m::FormatError) << keep;
}

// Each case starts from a fresh minimal module, so only one thing is wrong at a time: an order
// naming a pattern that does not exist, a volume above 64, a loop ending past the sample, and a
// value outside -128 to 127.
TEST(S3mWriter, RefusesModulesItCannotWrite) {
    s3m::Module m = s3m::minimal_module();
    m.orders.push_back(7);
    EXPECT_THROW(s3m::write(m), s3m::FormatError);
    m = s3m::minimal_module();
    m.patterns[0].at(1, 1).volume = 65;
    EXPECT_THROW(s3m::write(m), s3m::FormatError);
    m = s3m::minimal_module();
    m.instruments[0].loop_end = m.instruments[0].length() + 1;
    EXPECT_THROW(s3m::write(m), s3m::FormatError);
    m = s3m::minimal_module();
    m.instruments[0].data[0] = 300; // not an 8-bit value
    EXPECT_THROW(s3m::write(m), s3m::FormatError);
}

} // namespace
