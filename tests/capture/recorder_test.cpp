// velmaron-capture as a whole, run as a child process on the generated data files: golden
// traces of short scripted runs, the same bytes on every run, the whole demo to its closing
// text, the stop at --until and the exit codes.
//
// The golden traces pin the effects, the data and the music: when any of them changes on
// purpose, regenerate them with
//     VELMARON_UPDATE_GOLDEN=1 ./capture_tests --gtest_filter='*GoldenTrace*'
// (from the build folder) and commit tests/capture/golden/.
#include "demo/program.h"
#include "support.h"

#include <libopenmpt/libopenmpt.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using capture_test::DataDir;
using capture_test::FileExists;
using capture_test::HaveData;
using capture_test::Outcome;
using capture_test::ReadFile;
using capture_test::RunCapture;
using capture_test::TempDir;

#define REQUIRE_DATA()                                                                             \
    if (!HaveData()) GTEST_SKIP() << "no velmaron.000 and velmaron.001 in " << DataDir()

struct TraceCall {
    double t = 0.0;
    int pos = 0;
    int row = 0;
};

std::vector<TraceCall> ParseTrace(const std::string& text) {
    static const std::regex line(R"(\{"call":(\d+),"t":(\d+\.\d{6}),"pos":(\d+),"row":(\d+),)"
                                 R"("vram":"[0-9a-f]{8}","dac":"[0-9a-f]{8}"\})");
    std::vector<TraceCall> calls;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (!std::regex_match(l, m, line) || std::stoul(m[1]) != calls.size()) {
            ADD_FAILURE() << "bad trace line " << calls.size() << ": " << l;
            break;
        }
        calls.push_back({std::stod(m[2]), std::stoi(m[3]), std::stoi(m[4])});
    }
    return calls;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The count of pictures in the recorder's closing summary on standard error, -1 for none.
long Pictures(const std::string& err) {
    static const std::regex summary(R"(s of the demo in .* real time\): (\d+) pictures)");
    std::smatch m;
    return std::regex_search(err, m, summary) ? std::stol(m[1]) : -1;
}

// The machine time a run reached, from the recorder's closing summary; -1 for none.
double Reached(const std::string& err) {
    static const std::regex summary(R"(: (\d+\.\d\d) s of the demo in )");
    std::smatch m;
    return std::regex_search(err, m, summary) ? std::stod(m[1]) : -1.0;
}

// Sample frames of a 16-bit stereo WAV file written by the recorder.
int64_t WavFrames(const std::string& path) {
    return static_cast<int64_t>(fs::file_size(path) - 44) / 4;
}

struct GoldenCase {
    const char* name;
    std::vector<std::string> args;
};

class GoldenTraceTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenTraceTest, TheTraceIsTheRecordedOneByteForByte) {
    REQUIRE_DATA();
    const std::string golden = std::string(VELMARON_GOLDEN_DIR) + "/" + GetParam().name + ".jsonl";
    const bool update = std::getenv("VELMARON_UPDATE_GOLDEN") != nullptr;
    if (!update && !FileExists(golden)) {
        GTEST_SKIP() << "no golden trace " << golden
                     << "; make it with VELMARON_UPDATE_GOLDEN=1 ./capture_tests "
                        "--gtest_filter='*GoldenTrace*'";
    }
    // From another folder, with the data named: the demo runs inside the data folder.
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--data", DataDir(), "--trace", "trace.jsonl"});
    const Outcome run = RunCapture(args, dir.path());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string trace = ReadFile(dir / "trace.jsonl");
    const std::vector<TraceCall> calls = ParseTrace(trace);
    ASSERT_GE(calls.size(), 200u);
    if (update) {
        std::ofstream(golden, std::ios::binary) << trace;
        RecordProperty("updated", golden);
        return;
    }
    const std::string expected = ReadFile(golden);
    if (trace != expected) {
        const auto got = Lines(trace), want = Lines(expected);
        size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        FAIL() << "the trace differs from " << golden << " first at line " << i + 1
               << "\n  recorded: " << (i < got.size() ? got[i] : "(end)")
               << "\n  golden:   " << (i < want.size() ? want[i] : "(end)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GoldenTraceTest,
    ::testing::Values(GoldenCase{"first_seconds", {"--until", "4"}},
                      // every effect, and every phase of the last, cut short by a key
                      GoldenCase{"keys", {"--keys", "0.5,1,1.5,2,2.5,3,3.5,4"}},
                      GoldenCase{"no_retrace", {"/R", "--keys", "1.5", "--until", "4"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RecordingTest, TheSameCommandWritesTheSameBytesEveryTime) {
    REQUIRE_DATA();
    TempDir a, b;
    for (const TempDir* d : {&a, &b}) {
        const Outcome run = RunCapture(
            {"--until", "1.5", "--keys", "0.7", "--trace", *d / "t.jsonl", "--wav", *d / "m.wav",
             "--frames", *d / "frames", "--scale", "1", "--shot", "1", *d / "shot.png"},
            DataDir());
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    for (const char* f : {"t.jsonl", "m.wav", "shot.png"}) {
        EXPECT_EQ(ReadFile(a / f), ReadFile(b / f)) << f;
    }
    const auto frames = Files(a / "frames");
    ASSERT_EQ(frames, Files(b / "frames"));
    ASSERT_GT(frames.size(), 50u);
    for (const std::string& f : frames) {
        ASSERT_EQ(ReadFile(a / ("frames/" + f)), ReadFile(b / ("frames/" + f))) << f;
    }
}

TEST(RecordingTest, UntilEndsEveryOutputAtThatMachineTime) {
    REQUIRE_DATA();
    TempDir dir;
    const Outcome run =
        RunCapture({"--until", "2.5", "--rate", "22050", "--trace", dir / "t.jsonl", "--wav",
                    dir / "m.wav", "--frames", dir / "f", "--raw", "--shot", "2", dir / "s.png"},
                   DataDir());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("stopped at 2.5 s of machine time (--until)"), std::string::npos)
        << run.err;
    // Cut short: no closing text.
    EXPECT_EQ(run.out.find(kClosingText[0]), std::string::npos);
    const auto calls = ParseTrace(ReadFile(dir / "t.jsonl"));
    ASSERT_FALSE(calls.empty());
    EXPECT_LT(calls.back().t, 2.5);
    EXPECT_GT(calls.back().t, 2.4);
    EXPECT_EQ(WavFrames(dir / "m.wav"), 2.5 * 22050);
    // A picture at every retrace start before 2.5 s, at 57 to 71 a second.
    const size_t pictures = Files(dir / "f").size();
    EXPECT_GE(pictures, 2.5 * 57);
    EXPECT_LE(pictures, 2.5 * 71 + 1);
    EXPECT_EQ(Files(dir / "f").back(),
              "frame-" + std::string(6 - std::to_string(pictures - 1).size(), '0') +
                  std::to_string(pictures - 1) + ".png");
    // --raw: every picture at the screen's own size, one pixel a dot.
    for (const std::string& name : {Files(dir / "f").front(), Files(dir / "f").back()}) {
        capture_test::Picture p;
        ASSERT_TRUE(capture_test::ReadPng(dir / ("f/" + name), p)) << name;
        EXPECT_TRUE((p.width == 720 && p.height == 400) || (p.width == 320 && p.height == 200))
            << name << ": " << p.width << "x" << p.height;
    }
    capture_test::Picture shot;
    ASSERT_TRUE(capture_test::ReadPng(dir / "s.png", shot));
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 200);
}

TEST(RecordingTest, TheExitCodeIsTheDemosOwn) {
    REQUIRE_DATA();
    // Too little memory for the effects' buffers: run-time error 203.
    const Outcome run = RunCapture({"--heap", "64", "--until", "60"}, DataDir());
    EXPECT_EQ(run.exit_code, 203) << run.err;
    EXPECT_NE(run.out.find("Runtime error 203 at "), std::string::npos) << run.out;
}

// The whole demo, with a second of the closing text after its end.
TEST(WholeDemoTest, RunsToTheClosingTextOnTheSongsTimeline) {
    REQUIRE_DATA();
    TempDir dir;
    const Outcome run =
        RunCapture({"--trace", dir / "t.jsonl", "--wav", dir / "m.wav", "--tail", "1", "--shot",
                    "0:30", dir / "tunnel.png", "--shot", "2:50.5", dir / "late.png"},
                   DataDir());
    // The shot after the end is the one failure: one the recorder could not refuse before the
    // run, as the show's end is known up front only to within a second.
    EXPECT_EQ(run.exit_code, 74) << run.err;
    EXPECT_NE(run.err.find("the run ended at"), std::string::npos) << run.err;

    // The closing text, line for line, is the last the demo writes.
    const auto out = Lines(run.out);
    ASSERT_GE(out.size(), 19u) << run.out;
    for (size_t i = 0; i < 19; ++i) EXPECT_EQ(out[out.size() - 19 + i], kClosingText[i]) << i;

    // The song: 22 orders of 64 rows to the end of the show, near 2:50; the demo ends right
    // after order 21, row 63.
    std::ifstream song(DataDir() + "/velmaron.000", std::ios::binary);
    openmpt::module module(song);
    const double last_row = module.set_position_order_row(21, 63);
    const double show_end = module.set_position_order_row(22, 0);
    EXPECT_NEAR(show_end, 170.0, 5.0);
    const auto calls = ParseTrace(ReadFile(dir / "t.jsonl"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().pos, 21);
    EXPECT_EQ(calls.back().row, 63);
    EXPECT_GE(calls.back().t, last_row);
    EXPECT_LT(calls.back().t, show_end);
    for (size_t i = 1; i < calls.size(); ++i) {
        ASSERT_GE(calls[i].t, calls[i - 1].t) << i;
        ASSERT_GE(calls[i].pos * 64 + calls[i].row, calls[i - 1].pos * 64 + calls[i - 1].row)
            << "the clock went back at call " << i;
    }
    // The sound lasts to the end of the recording, a second after the last reading.
    const double seconds = static_cast<double>(WavFrames(dir / "m.wav")) / 44100;
    EXPECT_GT(seconds, calls.back().t + 1.0);
    EXPECT_LT(seconds, calls.back().t + 1.2);

    // A picture at every retrace start: 57 (the 256x256 mode) to 70 (Mode 13h, text) a second.
    const double end = static_cast<double>(WavFrames(dir / "m.wav")) / 44100;
    const long pictures = Pictures(run.err);
    EXPECT_GE(pictures, end * 57.2) << run.err;
    EXPECT_LE(pictures, end * 70.1) << run.err;

    // The shot as the video shows the screen: 4:3 at the default scale of 3.
    capture_test::Picture shot;
    ASSERT_TRUE(capture_test::ReadPng(dir / "tunnel.png", shot));
    EXPECT_EQ(shot.width, 960);
    EXPECT_EQ(shot.height, 720);
}

// Only shots asked for: nothing is left to record after the last one.
struct ShotStopCase {
    const char* name;
    std::vector<std::string> args; // "@" stands for the test's folder
    double last_shot;
};

class ShotStopTest : public ::testing::TestWithParam<ShotStopCase> {};

std::vector<std::string> InFolder(std::vector<std::string> args, const TempDir& dir) {
    for (std::string& a : args) {
        if (a.rfind("@/", 0) == 0) a = dir / a.substr(2);
    }
    return args;
}

TEST_P(ShotStopTest, ShotsAloneStopTheRunAfterTheLastOne) {
    REQUIRE_DATA();
    TempDir dir;
    const Outcome run = RunCapture(InFolder(GetParam().args, dir), DataDir());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("after the last shot"), std::string::npos) << run.err;
    // Stopped at the first picture after the last shot: within a retrace of it.
    const double reached = Reached(run.err);
    EXPECT_GE(reached, GetParam().last_shot - 0.01) << run.err;
    EXPECT_LE(reached, GetParam().last_shot + 0.03) << run.err;
    for (const auto& name : Files(dir.path())) {
        capture_test::Picture p;
        EXPECT_TRUE(capture_test::ReadPng(dir / name, p)) << name;
    }
    EXPECT_EQ(Files(dir.path()).size(),
              std::count(GetParam().args.begin(), GetParam().args.end(), std::string("--shot")));
}

INSTANTIATE_TEST_SUITE_P(
    Shots, ShotStopTest,
    ::testing::Values(ShotStopCase{"One", {"--shot", "3", "@/a.png"}, 3.0},
                      ShotStopCase{"TheLatestGivenFirst",
                                   {"--shot", "4.5", "@/late.png", "--shot", "1", "@/early.png"},
                                   4.5},
                      ShotStopCase{"BeforeUntil", {"--until", "20", "--shot", "2", "@/a.png"}, 2.0},
                      ShotStopCase{"AfterKeysAndWithoutRetrace",
                                   {"--keys", "1,2", "/R", "--raw", "--shot", "2.5", "@/a.png"},
                                   2.5},
                      // In the closing text's tail, after the demo has ended.
                      ShotStopCase{
                          "InTheTail", {"--tail", "5", "--shot", "2:50", "@/a.png"}, 170.0}),
    [](const auto& p) { return std::string(p.param.name); });

// The shot's picture is the same as when the run goes on, and any other output keeps it going.
TEST(ShotStopTest, AnyOtherOutputRunsTheWholeShowAndTheShotIsTheSame) {
    REQUIRE_DATA();
    TempDir dir;
    const Outcome alone = RunCapture({"--shot", "2", dir / "alone.png"}, DataDir());
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    EXPECT_LT(Reached(alone.err), 3.0) << alone.err;
    const Outcome with_wav =
        RunCapture({"--shot", "2", dir / "with.png", "--wav", dir / "m.wav"}, DataDir());
    ASSERT_EQ(with_wav.exit_code, 0) << with_wav.err;
    EXPECT_GT(Reached(with_wav.err), 160.0) << with_wav.err;
    EXPECT_EQ(Lines(with_wav.out).back(), kClosingText[18]);
    EXPECT_EQ(ReadFile(dir / "alone.png"), ReadFile(dir / "with.png"));
}

// -q leaves only the demo's own console lines, which a run that stops at its last shot never
// reaches: a run that goes well then says nothing at all.
TEST(ShotStopTest, QuietLeavesOnlyTheDemosConsoleLines) {
    REQUIRE_DATA();
    TempDir dir;
    const Outcome shot = RunCapture({"-q", "--shot", "1:00", dir / "s.png"}, DataDir());
    ASSERT_EQ(shot.exit_code, 0) << shot.err;
    EXPECT_EQ(shot.err, "");
    EXPECT_EQ(shot.out, "");
    EXPECT_TRUE(FileExists(dir / "s.png"));
    const Outcome whole = RunCapture({"-q", "--tail", "0.5", "--wav", dir / "m.wav"}, DataDir());
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(whole.err, "");
    std::string closing;
    for (const char* line : kClosingText) closing += std::string(line) + "\n";
    EXPECT_EQ(whole.out, closing);
}

// A shot the run can never reach is refused before anything runs, in one line.
struct UnreachableShotCase {
    const char* name;
    std::vector<std::string> args; // a shot at "@/s.png"
    const char* message;
};

class UnreachableShotTest : public ::testing::TestWithParam<UnreachableShotCase> {};

TEST_P(UnreachableShotTest, IsRefusedAtOnce) {
    REQUIRE_DATA();
    TempDir dir;
    const Outcome run = RunCapture(InFolder(GetParam().args, dir), DataDir());
    EXPECT_EQ(run.exit_code, 64) << run.err;
    EXPECT_EQ(run.err.rfind("velmaron-capture: " + std::string(GetParam().message), 0), 0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The demo never started: not even its start-up lines.
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Files(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Shots, UnreachableShotTest,
    ::testing::Values(
        UnreachableShotCase{"AfterUntil",
                            {"--until", "10", "--shot", "30", "@/s.png"},
                            "--shot: 30 s is after --until 10 s, where the run ends"},
        UnreachableShotCase{"AfterTheShow",
                            {"--shot", "9:00", "@/s.png"},
                            "--shot: 540 s is after the end of the run: the show ends before "},
        UnreachableShotCase{"AfterTheShowWithAnUntilBeyondIt",
                            {"--until", "10:00", "--shot", "5:00", "@/s.png", "--wav", "@/m.wav"},
                            "--shot: 300 s is after the end of the run"},
        UnreachableShotCase{"AfterTheTail",
                            {"--tail", "2", "--shot", "2:55", "@/s.png", "--trace", "@/t.jsonl"},
                            "--shot: 175 s is after the end of the run"}),
    [](const auto& p) { return std::string(p.param.name); });

// --frames takes one picture a retrace; --frames-every N keeps the first of every N.
TEST(FramesTest, FramesEveryKeepsOneOfEveryNNumberedWithoutGaps) {
    REQUIRE_DATA();
    TempDir dir;
    const Outcome all = RunCapture({"--until", "1.5", "--raw", "--frames", dir / "all"}, DataDir());
    ASSERT_EQ(all.exit_code, 0) << all.err;
    const auto every = Files(dir / "all");
    ASSERT_EQ(static_cast<long>(every.size()), Pictures(all.err)) << all.err;
    for (const int n : {2, 3, 7}) {
        const std::string sub = "every" + std::to_string(n);
        const Outcome run = RunCapture(
            {"--until", "1.5", "--raw", "--frames", dir / sub, "--frames-every", std::to_string(n)},
            DataDir());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const auto kept = Files(dir / sub);
        ASSERT_EQ(kept.size(), (every.size() + n - 1) / n) << n;
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(kept[i], every[i]) << n; // frame-000000.png on, no gaps
            ASSERT_EQ(ReadFile(dir / (sub + "/" + kept[i])),
                      ReadFile(dir / ("all/" + every[i * n])))
                << n << ": " << kept[i] << " is not picture " << i * n;
        }
    }
}

// What the help, the manual page and the README say --frames writes for the whole show.
TEST(FramesTest, TheStatedTotalIsTheWholeShowsPictureCount) {
    REQUIRE_DATA();
    const Outcome run = RunCapture({}, DataDir());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const long pictures = Pictures(run.err);
    ASSERT_GT(pictures, 1000) << run.err;
    // Thousands grouped as the documents write them; appended digit by digit, as GCC 12 at -O3
    // takes an insert into the string for an overlapping copy (-Wrestrict).
    const std::string digits = std::to_string(pictures);
    std::string total;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) total += ',';
        total += digits[i];
    }
    const Outcome help = RunCapture({"--help"}, {});
    EXPECT_NE(help.out.find(total + " for the whole show"), std::string::npos) << help.out;
    for (const char* doc : {VELMARON_MAN_PAGE, VELMARON_README}) {
        std::string text = ReadFile(doc);
        // Joined where the manual page or a paragraph breaks its lines.
        std::replace(text.begin(), text.end(), '\n', ' ');
        EXPECT_NE(text.find(total + " for the whole show"), std::string::npos) << doc;
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
};

class FailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureTest, EndsWithItsExitCodeAndSaysWhy) {
    const Outcome run = RunCapture(GetParam().args, {});
    EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"WrongOption", {"--colour", "x"}, 64, "unknown option '--colour'"},
        FailureCase{"MissingDataFolder",
                    {"--data", "/nonexistent/velmaron"},
                    66,
                    "/nonexistent/velmaron is not a folder"},
        FailureCase{"OutputInAMissingFolder",
                    {"--trace", "/nonexistent/dir/t.jsonl"},
                    73,
                    // The output is named as the system writes an absolute path.
                    "cannot write " +
                        fs::absolute("/nonexistent/dir/t.jsonl").lexically_normal().string()},
        FailureCase{"UnknownContainer", {"--video", "/tmp/v.avi"}, 73, "no container"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FailureTest, HelpGoesToStandardOutput) {
    const Outcome run = RunCapture({"--help"}, {});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.rfind("Usage: velmaron-capture", 0), 0u) << run.out;
}

} // namespace
