// The recorder at the edges a user reaches: standard descriptors closed, outputs that cannot
// be written or fill up, stopping signals of every kind, two recorders on one file, and times
// too large or in a form it does not take. Each case runs the velmaron-capture program as
// edge_runs.h describes, and ends in its one defined way.
#include "edge_runs.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace edges {
namespace {

Launch Recorder(std::vector<std::string> args) {
    Launch l;
    l.args = std::move(args);
    return l;
}
Launch Closed(std::vector<int> fds, std::vector<std::string> args) {
    Launch l = Recorder(std::move(args));
    l.closed = std::move(fds);
    return l;
}
Launch Limited(long bytes, std::vector<std::string> args) {
    Launch l = Recorder(std::move(args));
    l.file_size_limit = bytes;
    return l;
}
Launch Signalled(std::vector<int> signals, std::vector<std::string> args,
                 std::function<bool(const Sandbox&, const std::string&)> ready = EncoderWriting) {
    Launch l = Recorder(std::move(args));
    l.signals = std::move(signals);
    l.ready = std::move(ready);
    return l;
}

// The whole show to a trace and a WAV file, both whole: nothing else wrote into them.
void TraceAndWavWhole(const Sandbox& box, const Child&) {
    EXPECT_GT(ExpectWholeTrace(box.work() / "t.jsonl"), kShow);
    EXPECT_GT(ExpectWholeWav(box.work() / "w.wav"), kShow);
}
const std::vector<std::string> kTraceAndWav = {"--trace", "@/t.jsonl", "--wav", "@/w.wav"};

// A recording stopped early by a signal: a video that plays, as long as the sound beside it.
void PartialVideo(const Sandbox& box, const Child&) {
    const double seconds = ExpectWholeWav(box.work() / "w.wav");
    EXPECT_LT(seconds, kShow) << "the signal did not stop the run";
    ExpectPlayable(box.work() / "v.mkv", 0.1, seconds + 0.1);
}
const std::vector<std::string> kVideoAndWav = {"--video", "@/v.mkv", "--scale", "1",
                                               "--wav",   "@/w.wav", "-q"};
const std::vector<std::string> kVideoAndWavLeft = {"v.mkv", "w.wav"};

INSTANTIATE_TEST_SUITE_P(
    Recorder, EdgeTest,
    ::testing::Values(
        // A closed descriptor is not taken by the first output: the console lines and the
        // summary never land in a trace or a WAV file.
        Edge{"StandardOutputClosed",
             nullptr,
             {Closed({1}, kTraceAndWav)},
             0,
             "",
             {"t.jsonl", "w.wav"},
             TraceAndWavWhole},
        // Console lines that reach no one are no failure of the show.
        Edge{"StandardOutputABrokenPipe",
             nullptr,
             {[] {
                 Launch l = Recorder(kTraceAndWav);
                 l.output_broken = true;
                 return l;
             }()},
             0,
             "",
             {"t.jsonl", "w.wav"},
             TraceAndWavWhole},
        Edge{"AllThreeStandardDescriptorsClosed",
             nullptr,
             {Closed({0, 1, 2}, kTraceAndWav)},
             0,
             "",
             {"t.jsonl", "w.wav"},
             TraceAndWavWhole},
        // The line about the failed write goes nowhere, and not into the trace.
        Edge{"StandardErrorClosedAndAWriteFails",
             nullptr,
             {Closed({2}, {"--trace", "@/t.jsonl", "--wav", "/dev/full"})},
             74,
             "",
             {"t.jsonl"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_LT(ExpectWholeTrace(box.work() / "t.jsonl"), 2.0);
             }},
        // An output that cannot be written is found before the run: the other outputs are
        // not left behind either.
        Edge{"VideoOntoAFolder",
             [](const Sandbox& box) { box.folder("v.mkv"); },
             {Recorder({"--trace", "@/t.jsonl", "--frames", "@/f", "--video", "@/v.mkv"})},
             73,
             "^velmaron-capture: cannot write .*/v\\.mkv: Is a directory\n",
             {"v.mkv"},
             nullptr},
        Edge{"ShotOntoAFolder",
             [](const Sandbox& box) { box.folder("s.png"); },
             {Recorder({"--trace", "@/t.jsonl", "--shot", "1", "@/s.png"})},
             73,
             "^velmaron-capture: cannot write .*/s\\.png: Is a directory\n",
             {"s.png"},
             nullptr},
        Edge{"VideoOntoAWriteProtectedFile",
             [](const Sandbox& box) {
                 box.write("v.mkv", {1, 2, 3});
                 box.chmod("v.mkv", 0444);
             },
             {[] {
                 Launch l = Recorder({"--video", "@/v.mkv"});
                 l.as_nobody = true;
                 return l;
             }()},
             73,
             "^velmaron-capture: cannot write .*/v\\.mkv: Permission denied\n",
             {"v.mkv"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_EQ(reliability::ReadBytes(box.work() / "v.mkv"),
                           (reliability::Bytes{1, 2, 3}));
             }},
        // A FIFO nobody reads would hold the recorder up for ever.
        Edge{"WavOntoAFifoNobodyReads",
             [](const Sandbox& box) { ::mkfifo((box.work() / "fifo").c_str(), 0644); },
             {Recorder({"--wav", "@/fifo"})},
             73,
             "^velmaron-capture: cannot write .*/fifo: No such device or address\n",
             {"fifo"},
             nullptr},
        // A full disk stops the run at the first failed write, with one line naming the file
        // and the reason; the outputs that did not fail are kept whole.
        Edge{"WavOntoAFullDisk",
             nullptr,
             {Recorder({"--wav", "/dev/full", "--trace", "@/t.jsonl", "-q"})},
             74,
             "^velmaron-capture: cannot write /dev/full: No space left on device\n$",
             {"t.jsonl"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_LT(ExpectWholeTrace(box.work() / "t.jsonl"), 2.0);
             }},
        Edge{"TraceOntoAFullDisk",
             nullptr,
             {Recorder({"--trace", "/dev/full", "--wav", "@/w.wav", "-q"})},
             74,
             "^velmaron-capture: cannot write /dev/full: No space left on device\n$",
             {"w.wav"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_LT(ExpectWholeWav(box.work() / "w.wav"), 10.0);
             }},
        Edge{"FramesOntoAFullDisk",
             nullptr,
             {Limited(200, {"--frames", "@/f", "-q"})},
             74,
             "^velmaron-capture: cannot write .*/f/frame-\\d{6}\\.png: File too large\n$",
             {"f"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_TRUE(fs::is_empty(box.work() / "f")) << "broken pictures left";
             }},
        Edge{"VideoOntoAFullDisk",
             nullptr,
             {Limited(300000, {"--video", "@/v.mkv", "--scale", "1", "-q"})},
             74,
             "^velmaron-capture: (cannot write .*: File too large|ffmpeg stopped taking pictures)",
             {},
             nullptr},
        // Every stopping signal ends the recording as one Ctrl-C does: what was recorded is
        // a video that plays, the work files are gone and ffmpeg has ended.
        Edge{"SigtermWhileRecording",
             nullptr,
             {Signalled({SIGTERM}, kVideoAndWav)},
             143,
             "",
             kVideoAndWavLeft,
             PartialVideo},
        Edge{"SighupWhileRecording",
             nullptr,
             {Signalled({SIGHUP}, kVideoAndWav)},
             129,
             "",
             kVideoAndWavLeft,
             PartialVideo},
        Edge{"CtrlCTwiceWhileRecording",
             nullptr,
             {Signalled({SIGINT, SIGINT}, kVideoAndWav)},
             130,
             "",
             kVideoAndWavLeft,
             PartialVideo},
        Edge{"TimeoutWhileRecording",
             nullptr,
             {[] {
                 Launch l = Recorder(kVideoAndWav);
                 l.wrapper = {"timeout", "1.5"};
                 return l;
             }()},
             124,
             "",
             kVideoAndWavLeft,
             PartialVideo},
        Edge{"CtrlCInALongTail",
             nullptr,
             {Signalled({SIGINT}, {"--wav", "@/w.wav", "--tail", "1:00:00"}, ClosingTextWritten)},
             130,
             "interrupted by SIGINT at",
             {"w.wav"},
             [](const Sandbox& box, const Child&) {
                 const double seconds = ExpectWholeWav(box.work() / "w.wav");
                 EXPECT_GT(seconds, kShow);
                 EXPECT_LT(seconds, 3600.0);
             }},
        // Two recorders on one name: the file is one whole recording, never a mix.
        Edge{"TwoRecordersOnOneWav",
             nullptr,
             {Recorder({"--wav", "@/same.wav", "--rate", "22050", "-q"}),
              Recorder({"--wav", "@/same.wav", "--rate", "44100", "-q"})},
             0,
             "",
             {"same.wav"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_GT(ExpectWholeWav(box.work() / "same.wav", {22050, 44100}), kShow);
                 // Byte for byte the recording of one of them, made alone.
                 const reliability::Bytes got = reliability::ReadBytes(box.work() / "same.wav");
                 const std::string rate = std::to_string(U32(got, 24));
                 const std::string alone = (box.root() / "alone.wav").string();
                 const int code =
                     std::system((std::string(VELMARON_CAPTURE_EXE) + " -q --data '" + kDataDir +
                                  "' --rate " + rate + " --wav '" + alone + "' >/dev/null")
                                     .c_str());
                 ASSERT_EQ(code, 0);
                 EXPECT_TRUE(got == reliability::ReadBytes(alone)) << "a mix of two recordings";
             }},
        // An output named through a symbolic link replaces the file the link names; the link
        // stays.
        Edge{"WavThroughASymbolicLink",
             [](const Sandbox& box) {
                 box.folder("real");
                 fs::create_symlink("real/out.wav", box.work() / "link.wav");
             },
             {Recorder({"--wav", "@/link.wav", "--until", "2", "-q"})},
             0,
             "",
             {"link.wav", "real"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_TRUE(fs::is_symlink(box.work() / "link.wav"));
                 EXPECT_EQ(ExpectWholeWav(box.work() / "real/out.wav"), 2.0);
                 std::vector<std::string> names;
                 for (const auto& e : fs::directory_iterator(box.work() / "real")) {
                     names.push_back(e.path().filename().string());
                 }
                 EXPECT_EQ(names, std::vector<std::string>{"out.wav"});
             }},
        // Times: none so large that the arithmetic on them overflows, and only the forms
        // the help names.
        Edge{"UntilPastAnHour",
             nullptr,
             {Recorder({"--until", "210000000000000", "--wav", "@/w.wav"})},
             64,
             "--until: '210000000000000' is more than an hour",
             {},
             nullptr},
        Edge{"TailPastAnHour",
             nullptr,
             {Recorder({"--tail", "1:00:00.5", "--wav", "@/w.wav"})},
             64,
             "--tail: '1:00:00.5' is more than an hour",
             {},
             nullptr},
        Edge{"UntilInHexadecimal",
             nullptr,
             {Recorder({"--until", "0x10", "--wav", "@/w.wav"})},
             64,
             "--until: '0x10' is not a time",
             {},
             nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace edges
