// The recorder at the edges a user reaches: standard descriptors closed, outputs that cannot
// be written or fill up, stopping signals of every kind, two recorders on one file, and times
// too large or in a form it does not take. Each case runs the velmaron-capture program in a
// sandbox whose folder is also the temporary folder, and ends in one defined way: its exit
// code and message, its outputs whole (or absent), nothing left in the sandbox but the outputs
// named, and no encoder left running.
#include "sandbox.h"

#include "demo/standard_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using reliability::Sandbox;
using Clock = std::chrono::steady_clock;

const std::string kDataDir = VELMARON_DATA_DIR;

// A folder for the recorders' standard output and error, outside the sandbox under test.
class LogFolder {
  public:
    LogFolder() {
        std::string pattern = (fs::temp_directory_path() / "velmaron-edge-logs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~LogFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string ReadText(const fs::path& path) {
    const reliability::Bytes b = reliability::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// How one recorder is started. In every argument "@" stands for the work folder.
struct Launch {
    std::vector<std::string> args;
    bool window_program = false;      // velmaron, the demo in a window, instead of the recorder
    std::vector<std::string> env;     // NAME=value added to the environment
    bool unanswering_display = false; // DISPLAY names an X server that never answers
    std::vector<std::string> wrapper; // a program the recorder runs under, as timeout
    std::vector<int> closed;          // descriptors the recorder starts with closed
    bool output_broken = false;       // standard output a pipe nobody reads any more
    long file_size_limit = 0;         // RLIMIT_FSIZE in bytes; 0 for none
    bool as_nobody = false;           // started with the rights of user nobody
    std::vector<int> signals;         // sent 50 ms apart once `ready` holds
    std::function<bool(const Sandbox&, const std::string& out)> ready;
};

struct Child {
    pid_t pid = -1;
    fs::path out, err; // where its standard output and error go
    int code = -1;     // exit code, 128 + N after signal N
    std::string out_text, err_text;
};

// An X server that takes connections and never answers: a client waits for its first reply
// for ever. Listens on 127.0.0.1, port 6000 + its display number.
class UnansweringDisplay {
  public:
    UnansweringDisplay() {
        for (int number = 47; number < 100 && fd_ < 0; ++number) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<uint16_t>(6000 + number));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                ::listen(fd, 8) == 0) {
                fd_ = fd;
                display_ = "127.0.0.1:" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
        if (fd_ >= 0) {
            std::thread([this] {
                for (;;) {
                    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0) return;
                    ++connections_; // kept open, never read, never answered
                }
            }).detach();
        }
    }
    const std::string& display() const { return display_; }
    int connections() const { return connections_.load(); }

  private:
    int fd_ = -1;
    std::string display_ = "127.0.0.1:99";
    std::atomic<int> connections_{0};
};

UnansweringDisplay& Unanswering() {
    static UnansweringDisplay* display = new UnansweringDisplay; // lives as long as the process
    return *display;
}

// The window program is connecting to the display that never answers.
bool WaitingForTheDisplay(const Sandbox&, const std::string&) {
    return Unanswering().connections() > 0;
}

std::string Substitute(const std::string& arg, const Sandbox& box) {
    std::string s = arg;
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, box.work().string());
    return s;
}

// Forks and starts the recorder; in the child only system calls run before exec.
bool Start(const Launch& l, const Sandbox& box, const fs::path& logs, int index, Child& run) {
    run.out = logs / ("out" + std::to_string(index));
    run.err = logs / ("err" + std::to_string(index));
    std::vector<std::string> all = l.wrapper;
    if (l.window_program) {
        all.push_back(VELMARON_EXE);
    } else {
        all.push_back(VELMARON_CAPTURE_EXE);
        all.insert(all.end(), {"--data", kDataDir});
    }
    for (const std::string& a : l.args) all.push_back(Substitute(a, box));
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = l.env;
    if (l.unanswering_display) env_text.push_back("DISPLAY=" + Unanswering().display());
    // The process's own variables come after, so that the ones above are those found.
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    int out = ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (l.output_broken) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        ::close(ends[0]);
        ::close(out);
        out = ends[1];
    }
    const int err = ::open(run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) return false;
    const std::string program = all.at(l.wrapper.size());
    const std::string data_file = kDataDir + "/velmaron.000";
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (const int fd : l.closed) ::close(fd);
        if (l.file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(l.file_size_limit),
                               static_cast<rlim_t>(l.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        constexpr uid_t kNobody = 65534;
        if (l.as_nobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
             // a build folder user nobody cannot reach
             ::access(program.c_str(), X_OK) != 0 || ::access(data_file.c_str(), R_OK) != 0)) {
            ::_exit(100);
        }
        // The test's own handlers and mask are not the recorder's.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(in);
    return run.pid > 0;
}

// Waits for the run to end; a run that does not end within `limit` is killed and reported.
bool Wait(Child& run, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(run.pid, &status, WNOHANG);
        if (r == run.pid) break;
        if (Clock::now() > deadline) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out_text = ReadText(run.out);
    run.err_text = ReadText(run.err);
    return true;
}

// Processes whose command line names `path`: an encoder the recorder left behind.
std::vector<std::string> ProcessesNaming(const std::string& path) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string cmdline = ReadText(e.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(path) != std::string::npos) found.push_back(cmdline);
    }
    return found;
}

// The recording has begun: the encoder has written pictures into its work folder.
bool EncoderWriting(const Sandbox& box, const std::string&) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box.work(), ec)) {
        if (e.path().filename().string().rfind(".velmaron-capture-", 0) != 0) continue;
        if (fs::file_size(e.path() / "picture.mkv", ec) > 0 && !ec) return true;
    }
    return false;
}

// The demo has ended and written its closing text: the tail is being recorded.
bool ClosingTextWritten(const Sandbox&, const std::string& out) {
    return out.find("Credits:") != std::string::npos;
}

// What a program wrote and how it ended, for ffmpeg and ffprobe.
std::string Tool(const std::string& command, int& code) {
    std::string text;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    code = ::pclose(p);
    return text;
}

// A video every frame of which decodes, and its length in seconds.
void ExpectPlayable(const fs::path& video, double min_seconds, double max_seconds) {
    int code = -1;
    const std::string errors = Tool("ffmpeg -v error -i '" + video.string() + "' -f null -", code);
    EXPECT_EQ(code, 0) << errors;
    EXPECT_EQ(errors, "") << video;
    const std::string duration = Tool("ffprobe -v error -show_entries format=duration -of "
                                      "default=nw=1:nk=1 '" +
                                          video.string() + "'",
                                      code);
    const double seconds = std::atof(duration.c_str());
    EXPECT_GE(seconds, min_seconds) << duration;
    EXPECT_LE(seconds, max_seconds) << duration;
}

uint32_t U32(const reliability::Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
                                 b.at(at + 3) << 24);
}

// A whole 16-bit stereo WAV file, its header telling its size exactly; returns its seconds.
double ExpectWholeWav(const fs::path& path, std::vector<uint32_t> rates = {44100}) {
    const reliability::Bytes b = reliability::ReadBytes(path);
    EXPECT_GE(b.size(), 44u) << path;
    if (b.size() < 44) return 0.0;
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(U32(b, 4) + 8, b.size()) << "the header's size is not the file's";
    EXPECT_EQ(U32(b, 40) + 44, b.size()) << "the data size is not the file's";
    const uint32_t rate = U32(b, 24);
    EXPECT_NE(std::find(rates.begin(), rates.end(), rate), rates.end()) << rate;
    return rate == 0 ? 0.0 : static_cast<double>(b.size() - 44) / (4.0 * rate);
}

// A trace every line of which is one JSON object of the fixed form, the calls numbered from
// 0; returns the machine time of the last.
double ExpectWholeTrace(const fs::path& path) {
    static const std::regex line(R"(\{"call":(\d+),"t":(\d+\.\d{6}),"pos":\d+,"row":\d+,)"
                                 R"("vram":"[0-9a-f]{8}","dac":"[0-9a-f]{8}"\})");
    std::istringstream in(ReadText(path));
    size_t calls = 0;
    double last = 0.0;
    for (std::string l; std::getline(in, l); ++calls) {
        std::smatch m;
        if (!std::regex_match(l, m, line) || std::stoul(m[1]) != calls) {
            ADD_FAILURE() << path << " line " << calls + 1 << " is not a trace line: " << l;
            return last;
        }
        last = std::stod(m[2]);
    }
    EXPECT_GT(calls, 0u) << path;
    return last;
}

// The song reaches the closing text at about 2:50; the first loud write of a full disk comes
// within the first seconds.
constexpr double kShow = 165.0;

struct Edge {
    const char* name;
    std::function<void(const Sandbox&)> files; // made before the run
    std::vector<Launch> runs;                  // started together
    int code;                                  // of every run
    const char* message;                       // regex found in the first run's standard error
    std::vector<std::string> left;             // every name in the work folder afterwards
    std::function<void(const Sandbox&, const Child&)> check;
};

void PrintTo(const Edge& c, std::ostream* os) {
    *os << c.name;
}

class EdgeTest : public ::testing::TestWithParam<Edge> {};

TEST_P(EdgeTest, EndsInItsDefinedWayWithWholeOutputsAndNothingLeftBehind) {
    const Edge& c = GetParam();
    if (!fs::exists(kDataDir + "/velmaron.000")) GTEST_SKIP() << "no data files in " << kDataDir;
    for (const Launch& l : c.runs) {
        if (l.window_program && *VELMARON_EXE == '\0') GTEST_SKIP() << "built without SDL";
    }
    const LogFolder log_folder; // made before the sandbox points TMPDIR into itself
    const fs::path& logs = log_folder.path();
    Sandbox box;
    const bool nobody =
        std::any_of(c.runs.begin(), c.runs.end(), [](const Launch& l) { return l.as_nobody; });
    if (nobody) {
        // User nobody must reach the sandbox and write into its work folder.
        fs::permissions(box.root(), fs::perms(0755));
        fs::permissions(box.work(), fs::perms(0777));
    }
    if (c.files) c.files(box);

    std::vector<Child> runs(c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(Start(c.runs[i], box, logs, static_cast<int>(i), runs[i]));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Launch& l = c.runs[i];
        if (l.signals.empty()) continue;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!l.ready(box, ReadText(runs[i].out))) {
            ASSERT_LT(Clock::now(), deadline) << "the recording never reached the moment";
            ASSERT_EQ(::waitpid(runs[i].pid, nullptr, WNOHANG), 0)
                << "the recorder ended before the moment";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const int s : l.signals) {
            ::kill(runs[i].pid, s);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    for (Child& r : runs) ASSERT_TRUE(Wait(r, std::chrono::seconds(120))) << "the recorder hung";
    if (nobody && runs[0].code == 100) GTEST_SKIP() << "cannot give up root's rights here";

    for (const Child& r : runs) EXPECT_EQ(r.code, c.code) << r.err_text;
    if (*c.message != '\0') {
        EXPECT_TRUE(std::regex_search(runs[0].err_text, std::regex(c.message)))
            << "expected /" << c.message << "/ in:\n"
            << runs[0].err_text;
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(box.work())) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << "the work folder holds other files than the outputs";
    std::vector<std::string> root;
    for (const auto& e : fs::directory_iterator(box.root())) {
        root.push_back(e.path().filename().string());
    }
    EXPECT_EQ(root, std::vector<std::string>{"work"}) << "temporary files left behind";
    EXPECT_EQ(ProcessesNaming(box.root().string()), std::vector<std::string>{})
        << "an encoder is still running";
    if (c.check) c.check(box, runs[0]);
}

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

Launch Window(std::vector<std::string> env, std::vector<int> signals = {}) {
    Launch l;
    l.window_program = true;
    l.env = std::move(env);
    l.env.push_back("SDL_AUDIODRIVER=dummy");
    if (!signals.empty()) {
        l.unanswering_display = true;
        l.signals = std::move(signals);
        l.ready = WaitingForTheDisplay;
    }
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    WindowProgram, EdgeTest,
    ::testing::Values(
        // A video driver asked for by name that cannot start is named with SDL's own reason,
        // not taken for a display that cannot be opened.
        Edge{"NoSuchVideoDriver",
             nullptr,
             {Window({"SDL_VIDEODRIVER=nosuch", "DISPLAY=:0"})},
             1,
             "^velmaron: no display found \\(SDL_VIDEODRIVER=nosuch: nosuch not available\\)",
             {},
             nullptr},
        // An X server that takes the connection and never answers: the program waits in the
        // display's first reply, which is no wait of the machine's; Ctrl-C and SIGTERM end it
        // at once with the shell's code for the signal.
        Edge{"CtrlCWhileTheDisplayNeverAnswers",
             nullptr,
             {Window({}, {SIGINT})},
             128 + SIGINT,
             "",
             {},
             nullptr},
        Edge{"SigtermWhileTheDisplayNeverAnswers",
             nullptr,
             {Window({}, {SIGTERM})},
             128 + SIGTERM,
             "",
             {},
             nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// The start both programs make: in a child process that starts with descriptors 0 and 1
// closed, the next file opened takes a number above 2, and a write to a pipe nobody reads
// fails instead of ending the process.
TEST(StandardFilesTest, ClosedDescriptorsGoToDevNullAndABrokenPipeIsNoFailure) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(0);
        ::close(1);
        demo::OpenStandardFiles();
        char target[64] = {};
        if (::readlink("/proc/self/fd/1", target, sizeof target - 1) <= 0 ||
            std::string(target) != "/dev/null") {
            ::_exit(2);
        }
        const int file = ::open("/proc/self/cmdline", O_RDONLY);
        if (file <= 2) ::_exit(3);
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(4);
        ::close(ends[0]);
        const char byte = 'x';
        if (::write(ends[1], &byte, 1) != -1 || errno != EPIPE) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
