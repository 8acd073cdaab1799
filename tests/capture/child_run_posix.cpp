// A child run for the recorder's tests on POSIX systems: posix_spawn with the standard files
// in files of a temporary folder.
#include "child_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

// Starts the program with posix_spawnp, its input from /dev/null and its output and errors into
// two files of a temporary folder, then waits for its end and reads both files back. With files
// instead of pipes, a child that writes a lot cannot block on a full pipe while the parent does
// nothing but wait.
extern char** environ;

namespace capture_test {

Outcome Spawn(const std::vector<std::string>& args, const std::string& cwd) {
    Outcome run;
    TempDir logs;
    const std::string out = logs / "out";
    const std::string err = logs / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.err = "cannot start " + args[0];
        return run;
    }
    int status = 0;
    // A signal to the test process may break off the wait, which is then begun again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives 128 plus its number: SIGABRT, 6, becomes 134.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

} // namespace capture_test
