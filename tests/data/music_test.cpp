// The music unit: how a run ends when the music cannot start, and the music clock, which
// follows the module's rows in machine time.
#include "soundkit/fixtures.h"
#include "support/demo_machine.h"

#include "data/music.h"
#include "soundkit/soundkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using kit_testing::Bytes;
using kit_testing::TempWorkDir;

// Four channels keep it below the limit that the 15-channel case goes over, so a case built on it
// fails for the one thing it spoils.
Bytes GoodModule() {
    return s3m::write(kit_testing::PlayableModule(4, 2));
}

// Works on its own copy and overwrites the four signature bytes at offset 44 of an S3M file. `b`
// must hold at least 48 bytes and `magic` at least four characters.
Bytes WithMagic(Bytes b, const char* magic) {
    std::memcpy(b.data() + 44, magic, 4);
    return b;
}

struct StartCase {
    const char* name;
    // Fills the folder when the test runs; a file it does not write is missing for the run.
    std::function<void(const TempWorkDir&)> files;
    std::string audio_open_error;
    std::vector<std::string> lines; // empty: the closing text
    int code;
};

class ProgramStartTest : public ::testing::TestWithParam<StartCase> {
  protected:
    // Runs after a failed assertion too, so the next case starts with the kit's defaults put back.
    void TearDown() override { KitSetDefaults({}); }
};

TEST_P(ProgramStartTest, EndsWithItsLineAndCodeBeforeTheFirstEffect) {
    const StartCase& c = GetParam();
    TempWorkDir dir;
    c.files(dir);
    host::HeadlessHost host;
    host.audio_open_error = c.audio_open_error;
    // Should the music start, keys cut every effect short.
    for (int i = 1; i <= 400; ++i) host.add_key(0.25 * i, 0x39, ' ');
    // The last key comes at 0.25 * 400 = 100 s, so all of them fall before the deadline.
    host.set_deadline(120.0);
    const int code = kit_testing::RunInFolder(host, dir);
    std::vector<std::string> expected = c.lines;
    // An empty list stands for the closing text, so a case cannot use it to expect a run that
    // prints nothing.
    if (expected.empty()) expected.assign(std::begin(kClosingText), std::end(kClosingText));
    EXPECT_EQ(host.lines(), expected);
    EXPECT_EQ(code, c.code);
    EXPECT_FALSE(host.audio_open());
}

void Both(const TempWorkDir& dir, const Bytes& music) {
    dir.write("velmaron.000", music);
    dir.write("velmaron.001", kit_testing::DemoLibrary());
}

// Each failing case spoils one thing and leaves the rest good, so its line can be traced to that
// cause. The wrong signature has its own message, while the other failures carry the MIDAS prefix.
INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramStartTest,
    ::testing::Values(
        StartCase{"ScrmModulePlays", [](const auto& d) { Both(d, GoodModule()); }, "", {}, 0},
        StartCase{"BadMagic",
                  [](const auto& d) { Both(d, WithMagic(GoodModule(), "SCRX")); },
                  "",
                  {"Error: Corrupted music file!"},
                  1},
        StartCase{"ShortMusicFile",
                  [](const auto& d) {
                      Bytes b = GoodModule();
                      // The cut leaves the signature at offset 44 intact, so the run ends on the
                      // missing bytes and not as a corrupted file.
                      b.resize(1083);
                      Both(d, b);
                  },
                  "",
                  {"MIDAS Error: Unexpected end of file"},
                  1},
        StartCase{"MissingMusicFile",
                  [](const auto& d) { d.write("velmaron.001", kit_testing::DemoLibrary()); },
                  "",
                  {"MIDAS Error: File does not exist"},
                  1},
        StartCase{"MissingLibraryFile",
                  [](const auto& d) { d.write("velmaron.000", GoodModule()); },
                  "",
                  {"MIDAS Error: File does not exist"},
                  1},
        StartCase{"ShortLibraryFile",
                  [](const auto& d) {
                      d.write("velmaron.000", GoodModule());
                      // The music file is good, so the error comes from the library; one that is
                      // too short ends with the same line as a missing one.
                      d.write("velmaron.001", Bytes(2000, 0));
                  },
                  "",
                  {"MIDAS Error: File does not exist"},
                  1},
        StartCase{"MoreThan14Channels",
                  [](const auto& d) { Both(d, s3m::write(kit_testing::PlayableModule(15, 1))); },
                  "",
                  {"MIDAS Error: Sound Device channels not open"},
                  1},
        StartCase{"ModuleTheLoaderRefuses",
                  [](const auto& d) {
                      Bytes b(2000, 0);
                      // With the right signature the zero-filled file gets past the "Corrupted
                      // music file!" check, and the refusal comes from the module loader.
                      std::memcpy(b.data() + 44, "SCRM", 4);
                      Both(d, b);
                  },
                  "",
                  {"MIDAS Error: Module is corrupted"},
                  1},
        StartCase{"AudioDeviceFails",
                  [](const auto& d) { Both(d, GoodModule()); },
                  "device busy",
                  {"MIDAS Error: Sound Device initialization failed"},
                  1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MusicClockTest, ReadsZeroUntilTheFirstReadAndThenFollowsTheModulesRows) {
    TempWorkDir dir;
    dir.write("velmaron.000", s3m::write(kit_testing::BreakAndJumpModule()));
    dir.write("velmaron.001", kit_testing::DemoLibrary());
    testing_support::DemoMachine machine;
    KitStartup();
    // Run inside the machine so that a halt during the start comes back as an exit code; nullopt
    // means that both calls returned.
    const auto code = machine.run([] {
        InitMusic();
        StartMusic("velmaron.000");
    });
    ASSERT_EQ(code, std::nullopt) << (machine.host.lines().empty() ? "" : machine.host.lines()[0]);
    const double start = pc::now();

    // Three and a half rows have gone by, but the position stays at zero because nothing has
    // called ReadMusicClock yet.
    pc::idle_until(start + 3.5 * kit_testing::kRowSeconds);
    EXPECT_EQ(MusicPos, 0);
    EXPECT_EQ(MusicRow, 0);
    for (int n : {3, 4, 16, 17, 18, 25, 26, 27, 89, 90, 200}) {
        // Waiting until the middle of row n keeps a small timing offset from tipping the reading
        // into a neighbouring row. Neighbours such as 25, 26, 27 and 89, 90 would show a place
        // that changes a row early or late.
        pc::idle_until(start + (n + 0.5) * kit_testing::kRowSeconds);
        ReadMusicClock();
        const kit_testing::Place place{MusicPos, MusicRow};
        EXPECT_EQ(place, kit_testing::BreakAndJumpPlace(n)) << "row " << n;
        // A second reading at the same machine time must give the same place: the clock follows
        // time, not the number of calls.
        ReadMusicClock();
        EXPECT_EQ((kit_testing::Place{MusicPos, MusicRow}), place) << "row " << n;
    }
    // Halting inside the machine gives its code back here, and the audio device must be closed
    // afterwards.
    EXPECT_EQ(machine.run([] { pc::Halt(0); }), 0);
    EXPECT_FALSE(machine.host.audio_open());
}

} // namespace
