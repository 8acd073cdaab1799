// The window program at the edges of its start: a video driver that cannot start, a display that
// takes the connection and never answers, signals while it waits; and the start both programs
// make with standard descriptors closed.
#include "edge_runs.h"

#include "demo/standard_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace edges {
namespace {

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
} // namespace edges
