// The recorder at the edges a user reaches: standard descriptors closed, outputs that cannot
// be written or fill up, stopping signals of every kind, two recorders on one file, and times
// too large or in a form it does not take. Each case runs the velmaron-capture program as
// edge_runs.h describes, and ends in its one defined way.
#include "edge_runs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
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

// The build's data files in @/data, the soundtrack changed by `change`.
std::function<void(const Sandbox&)> DataWith(std::function<void(reliability::Bytes&)> change) {
    return [change](const Sandbox& box) {
        box.folder("data");
        reliability::Bytes music = reliability::ReadBytes(kDataDir + "/velmaron.000");
        change(music);
        box.write("data/velmaron.000", music);
        box.write("data/velmaron.001", reliability::ReadBytes(kDataDir + "/velmaron.001"));
    };
}

// Outputs of an earlier run, which a run that fails must leave as they are.
const reliability::Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
std::function<void(const Sandbox&)> Earlier(std::vector<std::string> names) {
    return [names](const Sandbox& box) {
        for (const std::string& n : names) box.write(n, kEarlier);
    };
}
std::function<void(const Sandbox&, const Child&)> EarlierKept(std::vector<std::string> names,
                                                              std::string console = {}) {
    return [names, console](const Sandbox& box, const Child& run) {
        for (const std::string& n : names) {
            EXPECT_EQ(reliability::ReadBytes(box.work() / n), kEarlier) << n << " was replaced";
        }
        EXPECT_NE(run.out_text.find(console), std::string::npos) << run.out_text;
    };
}

// Every file of @/f a PNG of the size given, and `count` of them.
void ExpectPictures(const Sandbox& box, size_t count, uint32_t width, uint32_t height) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(box.work() / "f")) {
        ++n;
        const reliability::Bytes b = reliability::ReadBytes(e.path());
        ASSERT_GE(b.size(), 24u) << e.path();
        const auto be32 = [&b](size_t at) {
            return static_cast<uint32_t>(b[at] << 24 | b[at + 1] << 16 | b[at + 2] << 8 |
                                         b[at + 3]);
        };
        EXPECT_EQ(be32(16), width) << e.path() << " is from another run";
        EXPECT_EQ(be32(20), height) << e.path();
    }
    EXPECT_EQ(n, count);
}

// Whether the pipe on standard input of process `pid` has no room for another picture of the
// recorder's at scale 1.
bool InputPipeFull(int pid) {
    constexpr int kPicture = 320 * 240 * 3;
    const std::string input = "/proc/" + std::to_string(pid) + "/fd/0";
    const int fd = ::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int pending = 0;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    const bool full = ::ioctl(fd, FIONREAD, &pending) == 0 && size > 0 && pending + kPicture > size;
    ::close(fd);
    return full;
}

// Once the encoder writes, it is stopped (SIGSTOP): it takes nothing more from its pipe. The
// moment comes when the pipe is full, so that the recorder waits on it; a slow recorder (under
// an emulator, a loaded machine) may take a while to fill it.
bool EncoderStopped(const Sandbox& box, const std::string& out) {
    if (!EncoderWriting(box, out)) return false;
    bool stopped = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const reliability::Bytes b = reliability::ReadBytes(e.path() / "cmdline");
        const std::string cmdline(b.begin(), b.end());
        if (cmdline.rfind("ffmpeg", 0) != 0 ||
            cmdline.find(box.root().string()) == std::string::npos)
            continue;
        const int pid = std::atoi(e.path().filename().c_str());
        stopped = pid > 0 && ::kill(pid, SIGSTOP) == 0 && InputPipeFull(pid);
    }
    return stopped;
}

// The shim that fails writes to order, with its settings.
Launch Faulty(std::vector<std::string> env, std::vector<std::string> args) {
    Launch l = Recorder(std::move(args));
    l.env = std::move(env);
    l.env.push_back(std::string("LD_PRELOAD=") + VELMARON_FAULT_SHIM);
    // A sanitized recorder takes a library loaded before its run time.
    l.env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return l;
}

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
             // The trace writes in blocks of 64 KB, about 11 s of the show: the first block
             // is the first write to fail, and the run stops there, not at the show's end.
             [](const Sandbox& box, const Child&) {
                 EXPECT_LT(ExpectWholeWav(box.work() / "w.wav"), 20.0);
             }},
        Edge{"FramesOntoAFullDisk",
             nullptr,
             {Limited(200, {"--frames", "@/f", "-q"})},
             74,
             "^velmaron-capture: cannot write .*/f/frame-\\d{6}\\.png: File too large\n$",
             {},
             [](const Sandbox& box, const Child&) {
                 EXPECT_FALSE(fs::exists(box.work() / "f")) << "broken pictures left";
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
             nullptr},
        // A song that ends (here at its fifth order) leaves the show waiting for moments of
        // the music that never come: the recording stops a few seconds later, its outputs
        // whole, instead of going on for ever.
        Edge{"ASongThatEndsBeforeTheShow",
             DataWith([](reliability::Bytes& music) { music.at(0x64) = 255; }),
             {Recorder({"--data", "@/data", "--trace", "@/t.jsonl", "--wav", "@/w.wav", "-q"})},
             65,
             "^velmaron-capture: the song .*/data/velmaron\\.000 ended at [0-9.]+ s before the "
             "show's end; stopped at [0-9.]+ s\n$",
             {"data", "t.jsonl", "w.wav"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_LT(ExpectWholeTrace(box.work() / "t.jsonl"), 40.0);
                 EXPECT_LT(ExpectWholeWav(box.work() / "w.wav"), 40.0);
             }},
        // A run that ends with an error replaces nothing and leaves nothing.
        Edge{"AFailedStartLeavesEarlierOutputsAsTheyWere",
             [](const Sandbox& box) {
                 box.folder("empty");
                 Earlier({"good.wav", "good.mkv", "good.jsonl", "good.png"})(box);
             },
             {Recorder({"--data", "@/empty", "--wav", "@/good.wav", "--video", "@/good.mkv",
                        "--trace", "@/good.jsonl", "--shot", "0", "@/good.png", "--frames", "@/f",
                        "-q"})},
             1,
             "velmaron-capture: the demo stopped with exit code 1; no output written\n$",
             {"empty", "good.jsonl", "good.mkv", "good.png", "good.wav"},
             EarlierKept({"good.wav", "good.mkv", "good.jsonl", "good.png"},
                         "MIDAS Error: File does not exist")},
        // The kit's line stays as the demo writes it; the system's reason comes beside it.
        Edge{"TooFewDescriptorsForTheMusic",
             Earlier({"w.wav"}),
             {[] {
                 Launch l = Recorder({"--wav", "@/w.wav", "-q"});
                 l.open_files_limit = 5; // the three standard ones, the WAV file, the library
                 return l;
             }()},
             1,
             "^velmaron-capture: cannot read .*/velmaron\\.000: Too many open files\n",
             {"w.wav"},
             EarlierKept({"w.wav"}, "MIDAS Error: File does not exist")},
        // A frames folder holds one run's pictures: an earlier run's are replaced whole.
        Edge{"FramesOverAnEarlierRunsFrames",
             [](const Sandbox& box) {
                 box.folder("f");
                 for (uint64_t i = 0; i < 420; ++i) {
                     char name[32];
                     std::snprintf(name, sizeof name, "f/frame-%06llu.png",
                                   static_cast<unsigned long long>(i));
                     box.write(name, kEarlier);
                 }
             },
             {Recorder({"--frames", "@/f", "--scale", "1", "--until", "3", "-q"})},
             0,
             "",
             {"f"},
             [](const Sandbox& box, const Child&) { ExpectPictures(box, 210, 320, 240); }},
        // ...and a folder holding anything else is nobody's run: refused, left as it was.
        Edge{"FramesIntoAFolderOfOtherFiles",
             [](const Sandbox& box) {
                 box.folder("f");
                 box.write("f/notes.txt", kEarlier);
             },
             {Recorder({"--frames", "@/f", "--until", "1", "-q"})},
             73,
             "^velmaron-capture: cannot write into .*/f: it holds notes\\.txt",
             {"f"},
             [](const Sandbox& box, const Child&) {
                 EXPECT_EQ(reliability::ReadBytes(box.work() / "f/notes.txt"), kEarlier);
                 EXPECT_EQ(std::distance(fs::directory_iterator(box.work() / "f"),
                                         fs::directory_iterator()),
                           1);
             }},
        // The encoder's own writes fail on a full disk: its reason is told, not lost with its
        // messages on the same disk.
        Edge{"VideoOntoADiskThatFills",
             nullptr,
             {Faulty({"VELMARON_DISK=@", "VELMARON_DISK_BYTES=300000"},
                     {"--video", "@/v.mkv", "--scale", "2", "-q"})},
             74,
             "^velmaron-capture: cannot write .*/v\\.mkv: No space left on device\n$",
             {},
             nullptr},
        // A write into the encoder's pipe that fails ends the encoder, which would otherwise
        // wait for the rest of its input while the recorder waits for it.
        Edge{"AFailedWriteIntoTheEncodersPipe",
             nullptr,
             {Faulty({"VELMARON_FAIL_PIPE_WRITE=3"}, {"--video", "@/v.mkv", "--scale", "1", "-q"})},
             74,
             "^velmaron-capture: cannot write .*/v\\.mkv: Input/output error",
             {},
             nullptr},
        // Ctrl-C works while the encoder takes nothing: a stopped ffmpeg is ended, not waited
        // for with a full pipe for ever.
        Edge{"CtrlCWhileTheEncoderTakesNothing",
             nullptr,
             {Signalled({SIGINT}, {"--video", "@/v.mkv", "--scale", "1", "-q"}, EncoderStopped)},
             74,
             "^velmaron-capture: ffmpeg took no pictures for a while after the stop; .*/v\\.mkv "
             "abandoned\n$",
             {},
             nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// The host's memory running out, under the kernel's limit and again under the shim that stands
// in for it where the kernel's does not take (edge_runs.h): both held to the same ends, so the
// shim is checked against the kernel wherever both can be had.
std::vector<Edge> MemoryEdges(bool by_shim) {
    const auto limited = [by_shim](long bytes, std::vector<std::string> args) {
        Launch l = Recorder(std::move(args));
        l.memory_limit = bytes;
        l.memory_by_shim = by_shim;
        return l;
    };
    return {
        // The host's memory running out is no shortage of the emulated PC's memory.
        Edge{
            "TooLittleMemoryToLoadTheMusic",
            Earlier({"w.wav"}),
            {limited(12000l << 10, {"--wav", "@/w.wav", "-q"})},
            1,
            "^velmaron-capture: not enough memory to load velmaron\\.000: Cannot allocate memory\n",
            {"w.wav"},
            EarlierKept({"w.wav"}, "MIDAS Error: Out of system resources")},
        // Pictures too large for the memory left: one line, no abort, nothing left.
        Edge{"PicturesWithTooLittleMemory",
             nullptr,
             // each picture takes 140 MB to write
             {limited(200l << 20, {"--frames", "@/f", "--scale", "16", "--until", "1", "-q"})},
             71,
             "^velmaron-capture: out of memory \\(Cannot allocate memory\\) while ",
             {},
             nullptr},
    };
}

INSTANTIATE_TEST_SUITE_P(Memory, EdgeTest, ::testing::ValuesIn(MemoryEdges(false)),
                         [](const auto& p) { return std::string(p.param.name); });
INSTANTIATE_TEST_SUITE_P(MemoryShim, EdgeTest, ::testing::ValuesIn(MemoryEdges(true)),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace edges
