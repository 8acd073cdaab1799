// The sound kit's operations: identify, error texts and report, shut-down, memory, files,
// loading, the channels a module plays on, and the music clock in each way the player runs.
#include "soundkit/fixtures.h"

#include "pc/bios.h"
#include "pc/system.h"
#include "soundkit/soundkit.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

namespace {

using kit_testing::Bytes;
using kit_testing::Place;
using kit_testing::TempWorkDir;

// A booted machine in a fresh working folder, with the kit at its program start.
class KitTest : public ::testing::Test {
  protected:
    // Tests that need another host call Boot again with their own; host_ is then left idle.
    void SetUp() override { Boot(host_); }
    // Settings given to KitSetDefaults outlast ResetProgramState, so they are put back here;
    // otherwise a test that picks 8-bit mono or no sound would change the tests after it.
    void TearDown() override {
        ResetProgramState();
        KitSetDefaults({});
    }

    // The order matters: the machine is booted first, then the program's globals are reset, and
    // KitStartup runs last on that clean state. The temporary folder is the one data folder given,
    // so the modules a test writes are found by their bare names.
    void Boot(pc::Host& host) {
        pc::MachineConfig config;
        config.data_dirs = {dir_.path().string()};
        pc::boot(host, {}, config);
        ResetProgramState();
        KitStartup();
    }

    // Runs `body`; the exit code when it ends the program, nullopt when it returns.
    static std::optional<int> Run(const std::function<void()>& body) {
        // Only ProgramExit is caught. Any other exception leaves Run and fails the test.
        try {
            body();
        } catch (const pc::ProgramExit& e) {
            return e.code;
        }
        return std::nullopt;
    }

    // Initialises the kit, opens 14 channels and plays `module`, as the music unit does.
    void StartPlaying(const s3m::Module& module) {
        // The order of the calls is needed: loading before KitInit answers kKitNotInitialised, and
        // KitPlayModule ends the program when the module has more channels than are open.
        dir_.write("song.s3m", s3m::write(module));
        KitInit();
        KitOpenChannels(14);
        KitModule* m = nullptr;
        // A failed ASSERT returns from this helper only, not from the test that called it, so such
        // a test goes on without a playing module.
        ASSERT_EQ(S3MLoadModule("song.s3m", nullptr, &m), kKitOk);
        KitPlayModule(m, 0);
    }

    // Each call is a request to the kit and so also clears its new-row flag; tests of that flag
    // call S3MGetInformation themselves.
    static Place Information() {
        KitModuleInfo* info = nullptr;
        S3MGetInformation(&info);
        // No information gives a place that no row of the test module has, so a comparison fails
        // with a readable value instead of a null access.
        if (info == nullptr) return {0xFFFF, 0xFFFF};
        return {info->songPos, info->row};
    }

    // Declared before host_, so the folder is made first and removed last, after the host is gone.
    TempWorkDir dir_;
    host::HeadlessHost host_;
};

// `magic` is copied to offset `at` of an otherwise zero header. Four bytes are written, so `at`
// may be at most 1080.
struct IdentifyCase {
    const char* magic;
    int at;
    int16_t answer;
};

class IdentifyTest : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyTest, AnswersOneExactlyWhenBytes44To47AreScrm) {
    std::array<uint8_t, 1084> header{};
    std::memcpy(header.data() + GetParam().at, GetParam().magic, 4);
    // Starts at neither 0 nor 1, so a call that returns kKitOk without writing an answer fails the
    // test.
    int16_t answer = -1;
    EXPECT_EQ(S3MIdentify(header.data(), &answer), kKitOk);
    EXPECT_EQ(answer, GetParam().answer);
}

// The cases vary one thing at a time: letter case, the last letter, byte order and the offset by
// one each way. "SCRM" at 43 leaves "CRM" and a zero in bytes 44 to 47, so a search for the text
// near that place would wrongly answer 1.
INSTANTIATE_TEST_SUITE_P(Headers, IdentifyTest,
                         ::testing::Values(IdentifyCase{"SCRM", 44, 1}, IdentifyCase{"SCRm", 44, 0},
                                           IdentifyCase{"scrm", 44, 0}, IdentifyCase{"SCRS", 44, 0},
                                           IdentifyCase{"MRCS", 44, 0}, IdentifyCase{"SCRM", 43, 0},
                                           IdentifyCase{"SCRM", 45, 0},
                                           IdentifyCase{"M.K.", 1080, 0}),
                         [](const auto& p) {
                             // The offset is part of the name because "SCRM" occurs at three
                             // offsets and gtest needs each name to be unique.
                             return testing_support::Spelled(p.param.magic) + "AtByte" +
                                    std::to_string(p.param.at);
                         });

TEST(KitErrorTextTest, NamesTheFailuresOfTheMusicStartAndNoneOutOfRange) {
    EXPECT_STREQ(KitErrorText(kKitFileNotFound), "File does not exist");
    EXPECT_STREQ(KitErrorText(kKitUnexpectedEof), "Unexpected end of file");
    EXPECT_STREQ(KitErrorText(kKitChannelsNotOpen), "Sound Device channels not open");
    EXPECT_STREQ(KitErrorText(kKitSdInitFailed), "Sound Device initialization failed");
    // Valid codes run from 0 to kKitErrorCount - 1. The first value past either end gets the text
    // of kKitUndefined.
    EXPECT_STREQ(KitErrorText(kKitErrorCount), KitErrorText(kKitUndefined));
    EXPECT_STREQ(KitErrorText(-1), KitErrorText(kKitUndefined));
    for (int code = 0; code < kKitErrorCount; ++code) {
        EXPECT_GT(std::strlen(KitErrorText(code)), 0u) << code;
        // Each code above kKitUndefined needs a text of its own kind, so a code added without one
        // is caught here. Two codes that share some other text would still pass.
        if (code > kKitUndefined) {
            EXPECT_STRNE(KitErrorText(code), KitErrorText(kKitUndefined)) << code;
        }
    }
}

TEST_F(KitTest, ErrorReportShutsDownSetsTextModeWritesOneLineAndEndsWithCode1) {
    KitInit();
    ASSERT_TRUE(host_.audio_open());
    // Starts from a graphics mode, so that finding mode 3 afterwards shows that the report changed
    // it.
    pc::bios::set_video_mode(0x13);
    pc::SetInOutRes(2); // a file error the report must not be held back by
    EXPECT_EQ(Run([] { KitError(kKitModuleCorrupted); }), 1);
    EXPECT_FALSE(host_.audio_open());
    EXPECT_EQ(pc::bios::video_mode(), 3);
    EXPECT_EQ(host_.lines(), std::vector<std::string>{"MIDAS Error: Module is corrupted"});
    // The same line must also stand on the screen from the top left corner. A cell of the text
    // page is two bytes, the character first, so character i is at byte i * 2.
    const std::string line = "MIDAS Error: Module is corrupted";
    for (size_t i = 0; i < line.size(); ++i) {
        EXPECT_EQ(pc::text_page()[i * 2], static_cast<uint8_t>(line[i])) << i;
    }
    // The file error that was pending before the report is still there after it, neither cleared
    // nor replaced.
    EXPECT_EQ(pc::InOutRes(), 2);
}

// Plays silence, to see whether the device is still in use.
class Silence : public pc::AudioSource {
  public:
    // Two samples are written for each frame.
    void render(int16_t* out, int frames) override { std::fill(out, out + frames * 2, 0); }
};

TEST_F(KitTest, ShutDownReleasesEverythingOnceAndTheKitCanBeSetUpAgain) {
    StartPlaying(kit_testing::PlayableModule(4, 1));
    ASSERT_TRUE(host_.audio_open());
    KitClose();
    EXPECT_FALSE(host_.audio_open());
    KitModuleInfo* info = nullptr;
    EXPECT_EQ(S3MGetInformation(&info), kKitNotInitialised);

    // A second shut-down leaves alone a device that is not the kit's.
    Silence other;
    // Opened directly on the host with a source the kit knows nothing about. If the second
    // KitClose closed the host's audio without checking that it was the kit's, the device would be
    // shut here.
    std::string error;
    ASSERT_TRUE(host_.open_audio(0, {}, &other, error));
    KitClose();
    EXPECT_TRUE(host_.audio_open());
    // Closed by hand so that an open device after the next KitInit can only be the kit's own.
    host_.close_audio();

    // Timer, device and channels were all released: they can be set up again.
    KitInit();
    EXPECT_TRUE(host_.audio_open());
    // KitOpenChannels returns no code; a failure would end the program, which Run would show as an
    // exit code instead of nullopt.
    EXPECT_EQ(Run([] { KitOpenChannels(14); }), std::nullopt);
}

TEST_F(KitTest, InitialisationOpensTheDeviceWithTheChosenFormat) {
    // The values are device, rate, channels and bits. They are set before the reset and survive
    // it, and KitInit opens the device with them.
    KitSetDefaults({0, 22050, 1, 8});
    ResetProgramState();
    KitInit();
    ASSERT_TRUE(host_.audio_open());
    EXPECT_EQ(host_.audio_format().rate, 22050);
    EXPECT_EQ(host_.audio_format().channels, 1);
    EXPECT_EQ(host_.audio_format().bits, 8);
}

// Settings that KitInit cannot use, and the one line the error report then writes.
struct InitFailureCase {
    KitSettings settings;
    const char* line;
};

class InitFailureTest : public KitTest, public ::testing::WithParamInterface<InitFailureCase> {};

TEST_P(InitFailureTest, EndsTheProgramThroughTheErrorReport) {
    KitSetDefaults(GetParam().settings);
    ResetProgramState();
    // KitInit gives its caller no error to handle: it ends the program with code 1 itself.
    EXPECT_EQ(Run([] { KitInit(); }), 1);
    EXPECT_EQ(host_.lines(), std::vector<std::string>{GetParam().line});
    EXPECT_FALSE(host_.audio_open());
}

// The first three cases each spoil one value of 44100 Hz, 2 channels, 16 bits. The last has a
// valid format but a device number that cannot be opened, which gives a different message.
INSTANTIATE_TEST_SUITE_P(
    Settings, InitFailureTest,
    ::testing::Values(
        InitFailureCase{{0, 1000, 2, 16}, "MIDAS Error: Invalid Sound Device parameters"},
        InitFailureCase{{0, 44100, 3, 16}, "MIDAS Error: Invalid Sound Device parameters"},
        InitFailureCase{{0, 44100, 2, 12}, "MIDAS Error: Invalid Sound Device parameters"},
        InitFailureCase{{5, 44100, 2, 16}, "MIDAS Error: Sound Device initialization failed"}),
    [](const auto& p) {
        const KitSettings& k = p.param.settings;
        return "Device" + std::to_string(k.device) + "Rate" + std::to_string(k.rate) + "Channels" +
               std::to_string(k.channels) + "Bits" + std::to_string(k.bits);
    });

TEST_F(KitTest, MemoryComesFromTheProgramsHeap) {
    const pc::heap::State& heap = pc::machine().heap;
    const size_t free_before = pc::heap::total_free(heap);
    void* block = nullptr;
    ASSERT_EQ(KitAllocMem(1084, &block), kKitOk);
    ASSERT_NE(block, nullptr);
    // Exactly one block, so starting the machine and the kit must leave none in use.
    EXPECT_EQ(pc::heap::blocks_in_use(heap), 1u);
    // At least 1084 bytes must be gone, not exactly that many, so the heap may round a block up.
    EXPECT_LE(pc::heap::total_free(heap), free_before - 1084);
    // The address of a local variable was never handed out by the heap, so freeing it must be
    // refused and must leave the real block alone.
    int not_a_block = 0;
    EXPECT_EQ(KitFreeMem(&not_a_block), kKitInvalidBlock);
    EXPECT_EQ(KitFreeMem(block), kKitOk);
    EXPECT_EQ(pc::heap::total_free(heap), free_before);
    // A second free of the same block is reported as an invalid block, not carried out.
    EXPECT_EQ(KitFreeMem(block), kKitInvalidBlock);

    void* huge = nullptr;
    // Asks for 16 bytes more than the whole heap has free. The pointer must stay null on failure.
    EXPECT_EQ(KitAllocMem(static_cast<uint32_t>(free_before + 16), &huge), kKitOutOfMemory);
    EXPECT_EQ(huge, nullptr);
}

TEST_F(KitTest, FileOpenTakesAPendingFileErrorAndFailsAsIfTheFileWereMissing) {
    dir_.write("here.bin", Bytes(100, 7));
    KitFile* file = nullptr;
    // The file exists, so only this pending error can make the open fail. The failed open also
    // clears it.
    pc::SetInOutRes(100);
    EXPECT_EQ(KitFileOpen("here.bin", 1, &file), kKitFileNotFound);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(pc::InOutRes(), 0);
    // Taken once: the next open finds the file.
    EXPECT_EQ(KitFileOpen("here.bin", 1, &file), kKitOk);
    EXPECT_EQ(KitFileClose(file), kKitOk);
}

TEST_F(KitTest, FileOperationsReportTheKitsCodesAndLeaveNoFileErrorPending) {
    Bytes data(1000);
    // The values repeat only every 256 bytes, so data read from a slightly wrong position does not
    // match.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    dir_.write("data.bin", data);
    KitFile* file = nullptr;
    EXPECT_EQ(KitFileOpen("missing.bin", 1, &file), kKitFileNotFound);
    // The file exists but the mode is not accepted, which gives a different code from a missing
    // file.
    EXPECT_EQ(KitFileOpen("data.bin", 2, &file), kKitFileOpen);
    EXPECT_EQ(pc::InOutRes(), 0);

    ASSERT_EQ(KitFileOpen("data.bin", 1, &file), kKitOk);
    Bytes head(600);
    EXPECT_EQ(KitFileRead(file, head.data(), 600), kKitOk);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
    // Of the 1000 bytes 600 are read, so 400 are left for a request of 1084. The read reports the
    // early end but still delivers those 400 at the front of the buffer.
    Bytes rest(1084, 0xEE);
    EXPECT_EQ(KitFileRead(file, rest.data(), 1084), kKitUnexpectedEof);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + 400, data.begin() + 600));
    EXPECT_EQ(pc::InOutRes(), 0);
    EXPECT_EQ(KitFileClose(file), kKitOk);
    // The closed handle is used again on purpose: both calls must recognise it and answer
    // kKitFileNotOpen.
    EXPECT_EQ(KitFileClose(file), kKitFileNotOpen);
    EXPECT_EQ(KitFileRead(file, rest.data(), 1), kKitFileNotOpen);
}

// A file with both marks: "SCRM" at 44, which S3MIdentify accepts, and "M.K." at 1080, the mark of
// a four-channel MOD. The size is the 1084-byte MOD header and one pattern of 64 rows x 4 channels
// x 4 bytes = 1024.
Bytes ModFileWithScrmInIt() {
    Bytes b(1084 + 1024, 0);
    b[950] = 1; // song length
    std::memcpy(b.data() + 44, "SCRM", 4);
    std::memcpy(b.data() + 1080, "M.K.", 4);
    return b;
}

// Long enough for the 1084-byte header read and correctly marked, but with every other field zero,
// so the refusal comes from the contents.
Bytes ScrmHeaderOnly() {
    Bytes b(1084, 0);
    std::memcpy(b.data() + 44, "SCRM", 4);
    return b;
}

struct LoadCase {
    const char* name;
    std::function<Bytes()> file; // nullptr: no file
    int code;
};

class LoadTest : public KitTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, LoadsAScreamTracker3ModuleAndRefusesOthers) {
    // An empty function means that nothing is written, and the load then meets a missing file.
    if (GetParam().file) dir_.write("song.s3m", GetParam().file());
    KitInit();
    KitModule* module = nullptr;
    EXPECT_EQ(S3MLoadModule("song.s3m", nullptr, &module), GetParam().code);
    // The module pointer is set exactly when the load succeeds, so callers never get a half-loaded
    // one.
    EXPECT_EQ(module != nullptr, GetParam().code == kKitOk);
    EXPECT_EQ(pc::InOutRes(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadTest,
    ::testing::Values(
        LoadCase{"S3M", [] { return s3m::write(kit_testing::PlayableModule(4, 2)); }, kKitOk},
        LoadCase{"Missing", nullptr, kKitFileNotFound},
        LoadCase{"HeaderOfZeros", ScrmHeaderOnly, kKitModuleCorrupted},
        LoadCase{"ModWithScrmInASampleName", ModFileWithScrmInIt, kKitUnsupportedModule}),
    [](const auto& p) { return std::string(p.param.name); });

// The module is a good one and KitInit is left out, so the missing device is the only reason to
// refuse it.
TEST_F(KitTest, LoadingNeedsTheSoundDevice) {
    dir_.write("song.s3m", s3m::write(kit_testing::PlayableModule(4, 1)));
    KitModule* module = nullptr;
    EXPECT_EQ(S3MLoadModule("song.s3m", nullptr, &module), kKitNotInitialised);
}

class ChannelTest : public KitTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChannelTest, TheModulesChannelsAreTheLastOfTheFourteen) {
    const int n = GetParam();
    StartPlaying(kit_testing::PlayableModule(n, 1));
    KitModuleInfo* info = nullptr;
    S3MGetInformation(&info);
    ASSERT_NE(info, nullptr);
    // An ASSERT, because the loop below reads n entries of the array.
    ASSERT_EQ(info->numChannels, n);
    const auto* channels = static_cast<const KitChannelInfo*>(info->channels);
    // With 4 channels the module gets device channels 10 to 13; with 14 it starts at 0.
    for (int i = 0; i < n; ++i) EXPECT_EQ(channels[i].sdChannel, 14 - n + i) << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, ChannelTest, ::testing::Values(1, 4, 13, 14),
                         [](const auto& p) { return std::to_string(p.param) + "Channels"; });

TEST_F(KitTest, AModuleOfMoreChannelsThanAreOpenIsRefused) {
    // The module loads, since a load error would only return and give nullopt. It is KitPlayModule
    // that ends the program, as 15 channels do not fit in the 14 open ones.
    EXPECT_EQ(Run([this] { StartPlaying(kit_testing::PlayableModule(15, 1)); }), 1);
    EXPECT_EQ(host_.lines(),
              std::vector<std::string>{"MIDAS Error: Sound Device channels not open"});
    EXPECT_FALSE(host_.audio_open());
}

TEST_F(KitTest, TheNewRowFlagIsSetByANewRowAndClearedByEachRequest) {
    StartPlaying(kit_testing::BreakAndJumpModule());
    KitModuleInfo* info = nullptr;
    // Half a row in, 0.06 s, is the middle of row 0, and 0.18 s below is the middle of row 1.
    // Staying away from the row edges keeps rounding out of the result.
    pc::idle_until(0.5 * kit_testing::kRowSeconds);
    S3MGetInformation(&info);
    EXPECT_EQ(info->newRow, 1);
    // Still in row 0, so the flag stays down until the next row begins.
    S3MGetInformation(&info);
    EXPECT_EQ(info->newRow, 0);
    pc::idle_until(1.5 * kit_testing::kRowSeconds);
    S3MGetInformation(&info);
    EXPECT_EQ(info->newRow, 1);
    EXPECT_EQ(info->row, 1);
}

// The player runs in one of three ways; the song's place follows machine time in each.
enum class Way { VirtualDevice, VirtualNoSound, RealTimeNoSound };

class ClockWayTest : public KitTest, public ::testing::WithParamInterface<Way> {};

TEST_P(ClockWayTest, ThePlaceFollowsTheModulesRowsByMachineTime) {
    kit_testing::RealTimeHost real_time;
    // Boots the machine a second time, now on the real-time host; the reference below makes the
    // checks look at the host in use.
    if (GetParam() == Way::RealTimeNoSound) Boot(real_time);
    host::HeadlessHost& host = GetParam() == Way::RealTimeNoSound ? real_time : host_;
    if (GetParam() != Way::VirtualDevice) {
        KitSetDefaults({kKitNoSound, 44100, 2, 16});
        ResetProgramState();
    }
    pc::idle_until(0.75); // the song starts whenever it is played
    const double start = pc::now();
    StartPlaying(kit_testing::BreakAndJumpModule());
    // Without sound no device is opened, so the song's place cannot come from rendered audio.
    EXPECT_EQ(host.audio_open(), GetParam() == Way::VirtualDevice);
    // The rows lie on both sides of each change of order: 16 and 17 at the pattern break, 25 and
    // 26 at the jump, 89 and 90 at the end. Row 17 is asked at 17.5 x 0.12 = 2.1 s after the start
    // and must be order 1, row 0.
    for (int n : {0, 5, 16, 17, 25, 26, 60, 89, 90, 120}) {
        pc::idle_until(start + (n + 0.5) * kit_testing::kRowSeconds);
        EXPECT_EQ(Information(), kit_testing::BreakAndJumpPlace(n)) << "row " << n;
    }
    // Resets the program while real_time still exists; it is destroyed before TearDown runs.
    ResetProgramState();
}

INSTANTIATE_TEST_SUITE_P(Ways, ClockWayTest,
                         ::testing::Values(Way::VirtualDevice, Way::VirtualNoSound,
                                           Way::RealTimeNoSound),
                         [](const auto& p) {
                             return p.param == Way::VirtualDevice    ? "VirtualDevice"
                                    : p.param == Way::VirtualNoSound ? "VirtualNoSound"
                                                                     : "RealTimeNoSound";
                         });

class LatencyTest : public KitTest, public ::testing::WithParamInterface<double> {};

TEST_P(LatencyTest, InRealTimeThePlaceIsThatOfTheRowBeingHeard) {
    kit_testing::RealTimeHost host;
    Boot(host);
    host.latency = GetParam();
    StartPlaying(kit_testing::BreakAndJumpModule());
    const double rendered = 3.1;
    host.pull_until(rendered);
    // What is heard lags what is rendered by the latency. At 1.0 s that is (3.1 - 1.0) / 0.12 =
    // 17.5, row 17, the first of order 1; with no latency it is row 25, the last of order 1.
    const int heard_row = static_cast<int>((rendered - host.latency) / kit_testing::kRowSeconds);
    EXPECT_EQ(Information(), kit_testing::BreakAndJumpPlace(heard_row));
    // As above, the reset must come before the local host is destroyed.
    ResetProgramState();
}

INSTANTIATE_TEST_SUITE_P(Latencies, LatencyTest, ::testing::Values(0.0, 0.2, 0.5, 1.0),
                         [](const auto& p) {
                             return "Latency" + testing_support::Number(p.param) + "s";
                         });

} // namespace
