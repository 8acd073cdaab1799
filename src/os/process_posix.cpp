#include "os/process.h"

#include "os/pipe_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <fstream>

extern char** environ;

namespace os {

namespace {

// The first file `program` names as execvp looks for it: any file when `runnable` is false.
std::string Lookup(const std::string& program, bool runnable_only) {
    if (program.empty()) return {};
    auto runnable = [runnable_only](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 &&
               (!runnable_only || (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0));
    };
    if (program.find('/') != std::string::npos) return runnable(program) ? program : "";
    const char* env = std::getenv("PATH");
    // As execvp searches when PATH is unset.
    const std::string path = env != nullptr ? env : "/bin:/usr/bin";
    for (size_t from = 0;;) {
        const size_t colon = path.find(':', from);
        const size_t length = colon == std::string::npos ? colon : colon - from;
        // An empty entry is the current folder. (The candidate is built by appends: GCC 12 at
        // -O3 takes an assignment of "." to a substring for an overlapping copy, -Wrestrict.)
        std::string candidate = length == 0 ? std::string(".") : path.substr(from, length);
        candidate += '/';
        candidate += program;
        if (runnable(candidate)) return candidate;
        if (colon == std::string::npos) return {};
        from = colon + 1;
    }
}

} // namespace

std::string HowToGet(const std::string&, const std::string& debian_package) {
    return "the Debian package " + debian_package + " provides it";
}

std::string FindProgram(const std::string& program) {
    return Lookup(program, true);
}

bool MakePipe(Pipe& pipe) {
    int fds[2];
    if (!ClosedOnExecPipe(fds)) return false;
    pipe.read = fds[0];
    pipe.write = fds[1];
    return true;
}

void SetPipeSize([[maybe_unused]] int fd, [[maybe_unused]] int bytes) {
#if defined(F_SETPIPE_SZ)
    ::fcntl(fd, F_SETPIPE_SZ, bytes);
#endif
}

void WaitWritable(int fd, int ms) {
    pollfd ready{fd, POLLOUT, 0};
    ::poll(&ready, 1, ms);
}

bool Child::start(const std::vector<std::string>& args, int input, int errors, int& err) {
    id_ = -1;
    // Looked up first: where starting is emulated (qemu-user), a program that is not there
    // would only show as a child that fails at once. A file that is there but may not be run
    // is left for the start to refuse with its own reason.
    if (args.empty() || Lookup(args[0], false).empty()) {
        err = ENOENT;
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) {
        posix_spawn_file_actions_adddup2(&actions, input, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    // macOS: the child keeps only the descriptors given above, whatever another thread opened
    // without FD_CLOEXEC (where pipe2 is missing, a pipe has it only a moment after).
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_CLOEXEC_DEFAULT);
#else
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
#endif
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        err = rc;
        return false;
    }
    id_ = pid;
    return true;
}

void Child::kill() {
    if (id_ > 0) ::kill(static_cast<pid_t>(id_), SIGKILL);
}

bool Child::stopped() const {
    if (id_ <= 0) return false;
#if defined(__APPLE__)
    kinfo_proc info{};
    size_t size = sizeof info;
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(id_)};
    return ::sysctl(name, 4, &info, &size, nullptr, 0) == 0 && size == sizeof info &&
           info.kp_proc.p_stat == SSTOP;
#else
    // The state letter follows the program's name, which is in parentheses and may hold any.
    std::ifstream in("/proc/" + std::to_string(id_) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() &&
           (stat[name_end + 2] == 'T' || stat[name_end + 2] == 't');
#endif
}

bool Child::ended(bool& success) {
    success = false;
    if (id_ <= 0) return true;
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) return false;
    id_ = -1;
    success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return true;
}

void Child::wait() {
    if (id_ <= 0) return;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(id_), &status, 0) < 0 && errno == EINTR) {
    }
    id_ = -1;
}

} // namespace os
