/*
 * Runs the recorder and the window program as child processes at awkward limits, then judges how
 * they ended and what they left. The test body starts a case's runs together through Start, polls
 * a readiness predicate before sending signals, reaps each run with Wait, and only then looks at
 * exit codes, messages, folders and processes. A Child record carries a run through these steps:
 * Start fills in its pid and log paths, Wait its code and texts. The ExpectWhole and
 * ExpectPlayable helpers judge single output files and report through gtest's non-fatal checks, so
 * they can go on after a failure.
 */
#include "edge_runs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

namespace edges {
namespace {

using Clock = std::chrono::steady_clock;

// A folder for the recorders' standard output and error, outside the sandbox under test.
class LogFolder {
  public:
    LogFolder() {
        // mkdtemp rewrites the X's in place, so the pattern must be a writable string, and it
        // becomes the path only on success.
        std::string pattern = (fs::temp_directory_path() / "velmaron-edge-logs-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~LogFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // The destructor deletes the folder, so a copy would delete it while the other object still
    // uses it.
    LogFolder(const LogFolder&) = delete;
    LogFolder& operator=(const LogFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Built from the whole byte range, so NUL bytes survive; ProcessesNaming relies on that for /proc
// command lines.
std::string ReadText(const fs::path& path) {
    const reliability::Bytes b = reliability::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// An X server that takes connections and never answers: a client waits for its first reply
// for ever. Listens on 127.0.0.1, port 6000 + its display number.
class UnansweringDisplay {
  public:
    UnansweringDisplay() {
        // Tries displays 47 to 99, that is ports 6047 to 6099, and stops at the first that can be
        // bound and listened on. If none can, fd_ stays -1, no thread starts and the connection
        // count stays 0.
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
            // The detached thread uses this object until accept fails, so the object must outlive
            // it; Unanswering never deletes its instance for that reason.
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
    // Raised by the accepting thread and read by the test's thread, hence atomic.
    std::atomic<int> connections_{0};
};

UnansweringDisplay& Unanswering() {
    static UnansweringDisplay* display = new UnansweringDisplay; // lives as long as the process
    return *display;
}

// Puts the work folder's path in place of "@": with the work folder /tmp/x/work, "@/a.wav" becomes
// /tmp/x/work/a.wav.
std::string Substitute(const std::string& arg, const Sandbox& box) {
    std::string s = arg;
    for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, box.work().string());
    return s;
}

// Forks and starts the recorder; in the child only system calls run before exec.
bool Start(const Launch& l, const Sandbox& box, const fs::path& logs, int index, Child& run) {
    // The index keeps the logs of runs started together apart.
    run.out = logs / ("out" + std::to_string(index));
    run.err = logs / ("err" + std::to_string(index));
    // Arguments and environment are built before the fork. The child has only the forking thread,
    // so a heap lock held by another thread at that moment would stay locked there for good.
    std::vector<std::string> all = l.wrapper;
    if (l.window_program) {
        all.push_back(VELMARON_EXE);
    } else {
        all.push_back(VELMARON_CAPTURE_EXE);
        all.insert(all.end(), {"--data", kDataDir});
    }
    for (const std::string& a : l.args) all.push_back(Substitute(a, box));
    // Pointers are taken only once the strings are all in place, since a growing vector moves its
    // strings and would leave earlier pointers dangling. The same goes for envp below.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const std::string& e : l.env) env_text.push_back(Substitute(e, box));
    if (l.unanswering_display) env_text.push_back("DISPLAY=" + Unanswering().display());
    // The process's own variables come after, so that the ones above are those found.
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Where the kernel's limit on memory does not take, the shim stands in for it (memory_shim.cpp
    // says when): its variables come first, as above.
    std::string shim_limit = "VELMARON_MEMORY_LIMIT=" + std::to_string(l.memory_limit);
    std::string shim_preload = std::string("LD_PRELOAD=") + VELMARON_MEMORY_SHIM;
    // Prepared even when it may go unused, because only the child learns whether the kernel took
    // the limit, and it must not allocate by then. The copy from envp brings the closing null
    // along.
    std::vector<char*> shim_envp = {shim_limit.data(), shim_preload.data()};
    shim_envp.insert(shim_envp.end(), envp.begin(), envp.end());
    int out = ::open(run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // With the reading end closed, a write to this pipe raises SIGPIPE, or fails with EPIPE if
    // that is ignored. The log file opened above still exists but stays empty, so out_text is
    // empty for such a run.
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
    // The program itself, not its wrapper: with the wrapper {"timeout", "5"} it is element 2. The
    // child checks below that user nobody can execute it.
    const std::string program = all.at(l.wrapper.size());
    const std::string data_file = kDataDir + "/velmaron.000";
    run.pid = ::fork();
    if (run.pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Must follow the dup2 calls, which would otherwise open the same descriptors again. Those
        // copies lack the close-on-exec flag, so they last through exec while the originals go.
        for (const int fd : l.closed) ::close(fd);
        // A write past this size raises SIGXFSZ, whose default action is put back below. The limit
        // also covers the log files that take the standard output and error.
        if (l.file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(l.file_size_limit),
                               static_cast<rlim_t>(l.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Under a limit on descriptors the recorder gets none but its three, whatever the test
        // runner left open.
        if (l.open_files_limit > 0) ::close_range(3, ~0u, 0);
        // Zero makes the loop below leave RLIMIT_AS alone, so the shim is then the only limit on
        // memory.
        const long kernel_memory = l.memory_by_shim ? 0 : l.memory_limit;
        for (const auto& [resource, value] :
             {std::pair{RLIMIT_AS, kernel_memory}, std::pair{RLIMIT_NOFILE, l.open_files_limit}}) {
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (value > 0) ::setrlimit(resource, &limit);
        }
        // An emulator of another processor (qemu-user) answers a limit on the address space
        // with success and keeps it off, as it would limit the emulator itself: the limit
        // reads back as it was, and the shim imposes it on the program's allocations instead.
        char** run_envp = envp.data();
        // Judges by what reads back, not by setrlimit's result: if 200000000 was asked for and the
        // current limit reads as anything else, the shim's environment is used.
        rlimit taken{};
        if (l.memory_limit > 0 && (l.memory_by_shim || ::getrlimit(RLIMIT_AS, &taken) != 0 ||
                                   taken.rlim_cur != static_cast<rlim_t>(l.memory_limit))) {
            run_envp = shim_envp.data();
        }
        constexpr uid_t kNobody = 65534;
        // Groups go first and the user last, as after setuid the process may no longer change its
        // groups. Without root's rights to begin with, the step is passed over and the run keeps
        // the user it has. Exit code 100 tells the test to skip the case.
        if (l.as_nobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 ||
             // a build folder user nobody cannot reach
             ::access(program.c_str(), X_OK) != 0 || ::access(data_file.c_str(), R_OK) != 0)) {
            ::_exit(100);
        }
        // The test's own handlers and mask are not the recorder's.
        sigset_t none;
        // A blocked signal stays blocked through exec, so one blocked in the test runner would
        // never reach the recorder.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Exec resets handlers but keeps ignored signals ignored. If the runner ignored SIGPIPE,
        // say, the recorder would start that way too. Should exec fail, the child leaves with 127,
        // which then shows as the run's exit code.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
        ::execvpe(argv[0], argv.data(), run_envp);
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
        // Asked before the deadline is looked at, so a run that has just ended counts as ended
        // even when time is up.
        const pid_t r = ::waitpid(run.pid, &status, WNOHANG);
        if (r == run.pid) break;
        if (Clock::now() > deadline) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, &status, 0);
            // The code stays -1 and the texts stay empty for a killed run; the caller must go by
            // the result.
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A run ended by SIGTERM, signal 15, gives 143, as a shell would report it.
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
        // The kernel separates arguments with NUL bytes; spaces make the line readable in a
        // failure message.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(path) != std::string::npos) found.push_back(cmdline);
    }
    return found;
}

// What a program wrote and how it ended, for ffmpeg and ffprobe.
std::string Tool(const std::string& command, int& code) {
    std::string text;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    // This is a wait status, not a bare exit code: exit 1 reads as 256, and 0 means a normal exit
    // with 0. If popen fails, code keeps the caller's value, so callers should start it at
    // something other than 0.
    code = ::pclose(p);
    return text;
}

} // namespace

bool WaitingForTheDisplay(const Sandbox&, const std::string&) {
    return Unanswering().connections() > 0;
}

bool EncoderWriting(const Sandbox& box, const std::string&) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box.work(), ec)) {
        // rfind with position 0 matches only at the start of the name, so this is a prefix test.
        if (e.path().filename().string().rfind(".velmaron-capture-", 0) != 0) continue;
        // On a missing file file_size returns the largest value and sets ec, so the size alone
        // would pass; the ec test after it rejects that case.
        if (fs::file_size(e.path() / "picture.mkv", ec) > 0 && !ec) return true;
    }
    return false;
}

bool ClosingTextWritten(const Sandbox&, const std::string& out) {
    return out.find("Credits:") != std::string::npos;
}

void ExpectPlayable(const fs::path& video, double min_seconds, double max_seconds) {
    int code = -1;
    // At this log level ffmpeg prints only errors, and the null output decodes without writing a
    // file, so a good video gives an empty text.
    const std::string errors = Tool("ffmpeg -v error -i '" + video.string() + "' -f null -", code);
    EXPECT_EQ(code, 0) << errors;
    EXPECT_EQ(errors, "") << video;
    const std::string duration = Tool("ffprobe -v error -show_entries format=duration -of "
                                      "default=nw=1:nk=1 '" +
                                          video.string() + "'",
                                      code);
    // Text that is not a number gives 0.0, which fails the lower bound whenever min_seconds is
    // above zero.
    const double seconds = std::atof(duration.c_str());
    EXPECT_GE(seconds, min_seconds) << duration;
    EXPECT_LE(seconds, max_seconds) << duration;
}

// The bytes 44 AC 00 00 in hex give 0xAC44, or 44100. Reading past the end throws, as at() checks
// the index.
uint32_t U32(const reliability::Bytes& b, size_t at) {
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
                                 b.at(at + 3) << 24);
}

double ExpectWholeWav(const fs::path& path, std::vector<uint32_t> rates) {
    const reliability::Bytes b = reliability::ReadBytes(path);
    EXPECT_GE(b.size(), 44u) << path;
    // EXPECT_GE does not stop the function, so this return keeps the header reads below inside the
    // data.
    if (b.size() < 44) return 0.0;
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    // The RIFF size leaves out the 8 bytes before it and the data size the 44 of the header. A
    // file of 176444 bytes must hold 176436 and 176400, which at 44100 Hz and 4 bytes a frame is
    // 1.0 second.
    EXPECT_EQ(U32(b, 4) + 8, b.size()) << "the header's size is not the file's";
    EXPECT_EQ(U32(b, 40) + 44, b.size()) << "the data size is not the file's";
    const uint32_t rate = U32(b, 24);
    EXPECT_NE(std::find(rates.begin(), rates.end(), rate), rates.end()) << rate;
    return rate == 0 ? 0.0 : static_cast<double>(b.size() - 44) / (4.0 * rate);
}

double ExpectWholeTrace(const fs::path& path) {
    // Static, so the pattern is compiled once. The time must have exactly six decimals; that times
    // rise from line to line is not checked.
    static const std::regex line(R"(\{"call":(\d+),"t":(\d+\.\d{6}),"pos":\d+,"row":\d+,)"
                                 R"("vram":"[0-9a-f]{8}","dac":"[0-9a-f]{8}"\})");
    std::istringstream in(ReadText(path));
    size_t calls = 0;
    double last = 0.0;
    for (std::string l; std::getline(in, l); ++calls) {
        std::smatch m;
        // The third line must carry call 2. The first line that fails ends the check, and the time
        // of the last good one is returned.
        if (!std::regex_match(l, m, line) || std::stoul(m[1]) != calls) {
            ADD_FAILURE() << path << " line " << calls + 1 << " is not a trace line: " << l;
            return last;
        }
        last = std::stod(m[2]);
    }
    EXPECT_GT(calls, 0u) << path;
    return last;
}

void PrintTo(const Edge& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(EdgeTest, EndsInItsDefinedWayWithWholeOutputsAndNothingLeftBehind) {
    const Edge& c = GetParam();
    if (!fs::exists(kDataDir + "/velmaron.000")) GTEST_SKIP() << "no data files in " << kDataDir;
    for (const Launch& l : c.runs) {
        if (l.window_program && *VELMARON_EXE == '\0') GTEST_SKIP() << "built without SDL";
#if defined(__SANITIZE_ADDRESS__)
        constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
        // Clang answers through __has_feature. The question sits in a nested #if because a
        // compiler without that macro could not parse it on the #elif line.
        constexpr bool kSanitized = true;
#else
        constexpr bool kSanitized = false;
#endif
#else
        constexpr bool kSanitized = false;
#endif
        // The sanitizer's shadow memory needs more address space than any limit leaves, and its
        // checks open files of their own.
        if ((l.memory_limit > 0 || l.open_files_limit > 0) && kSanitized)
            GTEST_SKIP() << "a limit on memory or descriptors under a sanitizer";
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
    // Comes after the permissions are set, so a case that changes them itself has the last word.
    if (c.files) c.files(box);

    std::vector<Child> runs(c.runs.size());
    // Every run is started before any is waited for, so the runs of a case overlap.
    for (size_t i = 0; i < runs.size(); ++i) {
        ASSERT_TRUE(Start(c.runs[i], box, logs, static_cast<int>(i), runs[i]));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Launch& l = c.runs[i];
        if (l.signals.empty()) continue;
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        // A launch with signals must set ready, as calling an empty std::function throws. The
        // output is read afresh on each poll, since the run is still writing it.
        while (!l.ready(box, ReadText(runs[i].out))) {
            ASSERT_LT(Clock::now(), deadline) << "the recording never reached the moment";
            // Zero means still running. Any other answer stops the test here, before a signal
            // could go to a process that has already been reaped.
            ASSERT_EQ(::waitpid(runs[i].pid, nullptr, WNOHANG), 0)
                << "the recorder ended before the moment";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (const int s : l.signals) {
            ::kill(runs[i].pid, s);
            // Two pending signals of the same kind merge into one, so the pause gives the first
            // time to be delivered before the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // All runs are reaped before the folders are examined, so no recorder is still writing. The
    // 120 seconds count from each Wait, not from the start.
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
    // Directory order is unspecified, so a case must list its names in sorted order to match.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left) << "the work folder holds other files than the outputs";
    std::vector<std::string> root;
    for (const auto& e : fs::directory_iterator(box.root())) {
        root.push_back(e.path().filename().string());
    }
    // No sort is needed for a single expected name, since an extra entry fails the comparison in
    // either order.
    EXPECT_EQ(root, std::vector<std::string>{"work"}) << "temporary files left behind";
    // Finds processes by the sandbox's path in their arguments, after the recorders themselves
    // have been reaped.
    EXPECT_EQ(ProcessesNaming(box.root().string()), std::vector<std::string>{})
        << "an encoder is still running";
    // Optional, and given only the first run, as with the message check above.
    if (c.check) c.check(box, runs[0]);
}

} // namespace edges
