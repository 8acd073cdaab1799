// The recorder's command line: what each option sets, the demo's switch anywhere among them,
// and a clear error for everything else.
#include "capture/options.h"
#include "os/files.h"

#include "support/param_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using capture::Action;
using capture::Options;
using capture::ParseCommandLine;

// Checks the parser of the recorder's options by giving it whole command lines and looking at the
// result: the action, the options, the error and the help hint. Parse builds what main would get,
// with a program name in front and a null pointer at the end, from its own copy of the strings, so
// the parser has writable text that lives as long as the call. Most tests are tables of cases run
// through one test body; the single tests after them cover what needs two parses or another
// function, such as the last shot's time.
capture::ParseResult Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "velmaron-capture");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// One command line that must be accepted. The args leave out the program name, which Parse puts in
// front. The name becomes part of the test's name, so it has to be unique in its table and made of
// letters, digits and underscores. The check looks at the fields its case is about and says
// nothing of the others.
struct GoodCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const Options&)> check;
};

class GoodCommandLineTest : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodCommandLineTest, SetsWhatItNames) {
    const capture::ParseResult r = Parse(GetParam().args);
    // Stops here when the line was refused, so that the check never judges options of a failed
    // parse, and prints the parser's own error as the reason.
    ASSERT_EQ(r.action, Action::Run) << r.error;
    GetParam().check(r.options);
}

INSTANTIATE_TEST_SUITE_P(
    Options, GoodCommandLineTest,
    ::testing::Values(GoodCase{"Defaults",
                               {},
                               [](const Options& o) {
                                   // An empty command line is accepted even though it asks for no
                                   // output.
                                   EXPECT_TRUE(o.video.empty());
                                   EXPECT_EQ(o.scale, 3);
                                   EXPECT_EQ(o.fps, 60);
                                   EXPECT_EQ(o.rate, 44100);
                                   EXPECT_FALSE(o.no_retrace);
                                   // Unset is kept apart from zero: `--heap 0` is a budget of its
                                   // own, as the case TheRun shows.
                                   EXPECT_FALSE(o.heap_budget.has_value());
                                   EXPECT_FALSE(o.until.has_value());
                                   EXPECT_EQ(o.tail, 0.0);
                                   EXPECT_FALSE(o.raw);
                                   EXPECT_EQ(o.frames_every, 1);
                               }},
                      GoodCase{"Outputs",
                               {"--video", "a.mp4", "--scale", "2", "--fps=30", "--frames", "dir",
                                "--wav", "m.wav", "--trace", "t.jsonl"},
                               [](const Options& o) {
                                   EXPECT_EQ(o.video, "a.mp4");
                                   EXPECT_EQ(o.scale, 2);
                                   // Given as `--fps=30` while the scale is given as two
                                   // arguments: both ways of writing a value have to work.
                                   EXPECT_EQ(o.fps, 30);
                                   EXPECT_EQ(o.frames_dir, "dir");
                                   EXPECT_EQ(o.wav, "m.wav");
                                   EXPECT_EQ(o.trace, "t.jsonl");
                               }},
                      GoodCase{"RawPictures",
                               {"--frames", "dir", "--raw"},
                               [](const Options& o) {
                                   EXPECT_TRUE(o.raw);
                                   // Raw pictures leave the scale at its default of 3; the option
                                   // does not set it to 1.
                                   EXPECT_EQ(o.scale, 3);
                               }},
                      GoodCase{"FramesEveryThird",
                               {"--frames-every", "3", "--frames", "dir"},
                               [](const Options& o) {
                                   // The option stands before the --frames it depends on, so
                                   // whether the two belong together can be judged only after the
                                   // whole line is read. FramesEveryWithoutFrames is the refused
                                   // counterpart.
                                   EXPECT_EQ(o.frames_every, 3);
                                   EXPECT_EQ(o.frames_dir, "dir");
                               }},
                      // The run ends at --until and the screen is still the one of then.
                      GoodCase{"ShotAtTheUntilTime",
                               {"--until", "10", "--shot", "0:10", "a.png"},
                               [](const Options& o) {
                                   // An assert in a lambda leaves just the lambda, which is enough
                                   // to keep shots[0] from being read in an empty list.
                                   ASSERT_EQ(o.shots.size(), 1u);
                                   // 0:10 is 0 * 60 + 10 = 10 s, equal to --until and still
                                   // accepted; ShotAfterUntil has the time beyond it.
                                   EXPECT_EQ(o.shots[0].time, 10.0);
                               }},
                      GoodCase{"ShotsTakeATimeAndAFile",
                               {"--shot", "12.5", "a.png", "--shot", "1:30", "-b.png"},
                               [](const Options& o) {
                                   ASSERT_EQ(o.shots.size(), 2u);
                                   EXPECT_EQ(o.shots[0].time, 12.5);
                                   EXPECT_EQ(o.shots[0].path, "a.png");
                                   // 1:30 is 1 * 60 + 30 = 90 s.
                                   EXPECT_EQ(o.shots[1].time, 90.0);
                                   // The second value of --shot is taken as a file name even with
                                   // a dash in front, not read as an option.
                                   EXPECT_EQ(o.shots[1].path, "-b.png");
                               }},
                      GoodCase{"KeysAddUp",
                               {"--keys", "1,2.5", "--keys=0:10"},
                               [](const Options& o) {
                                   // A second --keys adds to the list instead of replacing it: 1
                                   // and 2.5 from the first, then 0:10 as 10.
                                   EXPECT_EQ(o.keys, (std::vector<double>{1.0, 2.5, 10.0}));
                               }},
                      GoodCase{"SlashRBeforeOptions",
                               {"/R", "--trace", "t"},
                               [](const Options& o) {
                                   EXPECT_TRUE(o.no_retrace);
                                   // The switch is no ordinary option, yet it must not end the
                                   // reading of those that follow it.
                                   EXPECT_EQ(o.trace, "t");
                               }},
                      GoodCase{"LowerCaseSlashRAfterOptions",
                               {"--wav", "w", "/r"},
                               [](const Options& o) { EXPECT_TRUE(o.no_retrace); }},
                      GoodCase{"NoRetraceSpelledOut",
                               {"--no-retrace"},
                               [](const Options& o) { EXPECT_TRUE(o.no_retrace); }},
                      GoodCase{"SlashRAfterDoubleDash",
                               {"--", "/R"},
                               [](const Options& o) { EXPECT_TRUE(o.no_retrace); }},
                      GoodCase{"TheRun",
                               {"--rate", "22050", "--heap", "0", "--until", "2:00", "--tail", "3",
                                "--data", "d", "-q"},
                               [](const Options& o) {
                                   EXPECT_EQ(o.rate, 22050);
                                   // An empty optional never equals a value, so this also proves
                                   // that the budget is set.
                                   EXPECT_EQ(o.heap_budget, 0u);
                                   EXPECT_EQ(o.until, 120.0);
                                   EXPECT_EQ(o.tail, 3.0);
                                   EXPECT_EQ(o.data_dir, "d");
                                   EXPECT_TRUE(o.quiet);
                               }},
                      GoodCase{"HeapInKilobytes",
                               {"--heap", "300"},
                               [](const Options& o) { EXPECT_EQ(o.heap_budget, 300u * 1024); }},
                      GoodCase{"ADeviceTakesAnyNumberOfOutputs",
                               {"--wav", os::kNullDevice, "--trace", os::kNullDevice},
                               [](const Options& o) {
                                   // Two outputs on one ordinary file are refused, as in
                                   // SameFileTwice; the null device is the exception.
                                   EXPECT_EQ(o.wav, os::kNullDevice);
                                   EXPECT_EQ(o.trace, os::kNullDevice);
                               }}),
    [](const auto& p) { return std::string(p.param.name); });

// One command line that must be refused. The message is searched for within the error, so a case
// may give just the part that matters to it, such as the option and the value it was given.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    const char* message; // part of the error
};

class BadCommandLineTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadCommandLineTest, IsRefusedWithAClearError) {
    const capture::ParseResult r = Parse(GetParam().args);
    EXPECT_EQ(r.action, Action::Error);
    // The text is checked even if the action was wrong, so one run shows both failures.
    EXPECT_NE(r.error.find(GetParam().message), std::string::npos) << r.error;
}

// Several cases sit just past a limit: 1:00:01 and 3601 are both one second over the hour, and
// 1001 is one over the most that --frames-every takes. A list is split before its times are read,
// so `1,,2` fails on the empty item between the commas. ShotAfterALaterUntil gives the shot first,
// 60.5 s against 60 s, so the order of the options must not matter. In the last case out/../out/x
// and out/x are spelled differently but lead to one file, so comparing the plain strings would not
// be enough.
INSTANTIATE_TEST_SUITE_P(
    Errors, BadCommandLineTest,
    ::testing::Values(
        BadCase{"UnknownOption", {"--colour"}, "unknown option '--colour'"},
        BadCase{"UnknownShortOption", {"-x"}, "unknown option '-x'"},
        BadCase{"MissingValue", {"--trace"}, "--trace needs a value"},
        BadCase{"ScaleZero", {"--scale", "0"}, "--scale: '0' is not a whole number from 1 to 16"},
        BadCase{"ScaleNotANumber", {"--scale", "3x"}, "--scale: '3x'"},
        BadCase{"FpsTooHigh", {"--fps", "1000"}, "--fps: '1000'"},
        BadCase{"RateTooLow", {"--rate", "100"}, "--rate: '100'"},
        BadCase{"NegativeHeap", {"--heap", "-1"}, "--heap: '-1'"},
        BadCase{"ShotWithoutFile", {"--shot", "3"}, "--shot needs a time and a file"},
        BadCase{"ShotBadTime", {"--shot", "soon", "a.png"}, "--shot: 'soon' is not a time"},
        BadCase{"KeysEmptyItem", {"--keys", "1,,2"}, "--keys: '' is not a time"},
        BadCase{"KeysTrailingComma", {"--keys", "1,"}, "--keys: '1,'"},
        BadCase{"KeysNegative", {"--keys", "-1"}, "--keys: '-1' is not a time"},
        BadCase{"UntilZero", {"--until", "0"}, "--until: '0' is not a time after 0"},
        BadCase{
            "UntilPastAnHour", {"--until", "1:00:01"}, "--until: '1:00:01' is more than an hour"},
        BadCase{
            "ShotPastAnHour", {"--shot", "3601", "a.png"}, "--shot: '3601' is more than an hour"},
        BadCase{"KeyPastAnHour", {"--keys", "1,4000"}, "--keys: '4000' is more than an hour"},
        BadCase{"TailNaN", {"--tail", "nan"}, "--tail: 'nan'"},
        BadCase{"StrayArgument", {"movie.mkv"}, "unexpected argument 'movie.mkv'"},
        BadCase{"SameFileTwice", {"--video", "a.mkv", "--wav", "a.mkv"}, "same file"},
        BadCase{"FramesEveryZero",
                {"--frames", "d", "--frames-every", "0"},
                "--frames-every: '0' is not a whole number from 1 to 1000"},
        BadCase{"FramesEveryTooMany",
                {"--frames", "d", "--frames-every", "1001"},
                "--frames-every: '1001'"},
        BadCase{"FramesEveryWithoutFrames",
                {"--frames-every", "2", "--wav", "m.wav"},
                "--frames-every thins out the pictures of --frames, which is not given"},
        BadCase{"ShotAfterUntil",
                {"--until", "10", "--shot", "30", "a.png"},
                "--shot: 30 s is after --until 10 s, where the run ends"},
        BadCase{"ShotAfterALaterUntil",
                {"--shot", "1:00.5", "a.png", "--until", "1:00"},
                "--shot: 60.5 s is after --until 60 s"},
        BadCase{"TraceAndShotOnOneFile",
                {"--trace", "out/x", "--shot", "1", "out/../out/x"},
                "--trace and --shot name the same file out/x"}),
    [](const auto& p) { return std::string(p.param.name); });

// A shot the run cannot reach is refused in one line: the help has nothing to add.
TEST(CommandLineTest, OnlyAWrongFormOfOptionPointsToTheHelp) {
    EXPECT_FALSE(Parse({"--until", "5", "--shot", "6", "a.png"}).help_hint);
    EXPECT_TRUE(Parse({"--shot", "soon", "a.png"}).help_hint);
    // A missing companion option counts as a wrong form, unlike the shot past the end above, where
    // each value is fine by itself.
    EXPECT_TRUE(Parse({"--frames-every", "2"}).help_hint);
    EXPECT_TRUE(Parse({"--colour"}).help_hint);
}

struct OnlyShotsCase {
    const char* name;
    std::vector<std::string> args;
    // True needs at least one shot and no video, frames, sound or trace. Options such as --raw,
    // --keys, --until and -q are not outputs and change nothing, while a line with no output at
    // all gives false.
    bool only_shots;
};

class OnlyShotsTest : public ::testing::TestWithParam<OnlyShotsCase> {};

TEST_P(OnlyShotsTest, TheRunMayStopAtTheLastShotWhenNothingElseIsWritten) {
    const capture::ParseResult r = Parse(GetParam().args);
    // OnlyShots is asked about accepted lines only.
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_EQ(capture::OnlyShots(r.options), GetParam().only_shots);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OnlyShotsTest,
    ::testing::Values(
        OnlyShotsCase{"Shots", {"--shot", "1", "a.png", "--shot", "2", "b.png", "-q"}, true},
        OnlyShotsCase{"ShotsRawWithKeysAndUntil",
                      {"--shot", "1", "a.png", "--raw", "--keys", "3", "--until", "9"},
                      true},
        OnlyShotsCase{"NoOutputAtAll", {"--until", "9"}, false},
        OnlyShotsCase{"ShotAndVideo", {"--shot", "1", "a.png", "--video", "v.mkv"}, false},
        OnlyShotsCase{"ShotAndFrames", {"--shot", "1", "a.png", "--frames", "f"}, false},
        OnlyShotsCase{"ShotAndWav", {"--shot", "1", "a.png", "--wav", "m.wav"}, false},
        OnlyShotsCase{"ShotAndTrace", {"--shot", "1", "a.png", "--trace", "t.jsonl"}, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CommandLineTest, TheLastShotIsTheLatestWhateverTheOrder) {
    // 1:05 is 65 s and stands first, so taking the shot given last would return 3.
    EXPECT_EQ(capture::LastShot(Parse({"--shot", "1:05", "a.png", "--shot", "3", "b.png"}).options),
              65.0);
    // No shots gives 0 rather than an error.
    EXPECT_EQ(capture::LastShot(Parse({}).options), 0.0);
}

TEST(CommandLineTest, HelpAndVersionStopTheParse) {
    // A complete, valid option in front does not turn the result into Run.
    EXPECT_EQ(Parse({"--trace", "t", "--help"}).action, Action::Help);
    EXPECT_EQ(Parse({"-h"}).action, Action::Help);
    EXPECT_EQ(Parse({"--version"}).action, Action::Version);
}

// Both parses happen in one process, so anything left behind by the refused line would spoil the
// second one.
TEST(CommandLineTest, TheParserCanRunAgainAfterAnError) {
    EXPECT_EQ(Parse({"--bogus"}).action, Action::Error);
    const capture::ParseResult r = Parse({"--fps", "24"});
    ASSERT_EQ(r.action, Action::Run) << r.error;
    EXPECT_EQ(r.options.fps, 24);
}

TEST(CommandLineTest, TheHelpNamesEveryOption) {
    const std::string help = capture::HelpText();
    // This list is kept by hand: a new option is checked only once its name is added here.
    for (const char* name :
         {"--video", "--scale", "--fps",  "--frames",     "--shot", "--wav",         "--trace",
          "--keys",  "--rate",  "/R",     "--no-retrace", "--heap", "--until",       "--tail",
          "--data",  "--quiet", "--help", "--version",    "--raw",  "--frames-every"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

struct SecondsCase {
    const char* text;
    bool ok;
    // Compared only when ok is true; the refused cases put a 0 here that nothing reads.
    double value;
};

class SecondsTest : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(SecondsTest, ReadsSecondsMinutesAndHours) {
    // No accepted text gives a negative time, so a parse that reports success without storing its
    // result fails the comparison below.
    double v = -1.0;
    EXPECT_EQ(capture::ParseSeconds(GetParam().text, v), GetParam().ok) << GetParam().text;
    if (GetParam().ok) {
        EXPECT_DOUBLE_EQ(v, GetParam().value) << GetParam().text;
    }
}

// 2:05.5 is 2 * 60 + 5.5 = 125.5 s and 1:00:01 is 3600 + 1 = 3601 s, which is accepted here
// because the limit of an hour belongs to the options and not to this function. A fraction may
// stand in the last part, so 1.5:00 is refused, and so is 1:60, whose seconds reach a full minute.
// The texts inf, 0x10, 1e3, +5 and the one with a leading space are forms that strtod would take,
// so handing the text straight to it would not pass.
INSTANTIATE_TEST_SUITE_P(
    Times, SecondsTest,
    ::testing::Values(SecondsCase{"0", true, 0.0}, SecondsCase{"12.25", true, 12.25},
                      SecondsCase{"1:30", true, 90.0}, SecondsCase{"2:05.5", true, 125.5},
                      SecondsCase{"1:00:01", true, 3601.0}, SecondsCase{"", false, 0},
                      SecondsCase{"-1", false, 0}, SecondsCase{"1:60", false, 0},
                      SecondsCase{"1.5:00", false, 0}, SecondsCase{"1:", false, 0},
                      SecondsCase{":5", false, 0}, SecondsCase{"1:2:3:4", false, 0},
                      SecondsCase{"inf", false, 0}, SecondsCase{" 5", false, 0},
                      SecondsCase{"5s", false, 0}, SecondsCase{"0x10", false, 0},
                      SecondsCase{"1e3", false, 0}, SecondsCase{"+5", false, 0},
                      SecondsCase{"1.2.3", false, 0}, SecondsCase{".", false, 0},
                      SecondsCase{".5", true, 0.5}, SecondsCase{"1:05.", true, 65.0}),
    [](const auto& p) {
        // Test names may hold only letters, digits and underscores, so texts such as 1:30 or the
        // empty one cannot be used as they are.
        return "Text" + testing_support::Spelled(p.param.text) + (p.param.ok ? "" : "_Refused");
    });

} // namespace
