/*
 * Routes the stopping signals to one handler for an object's lifetime, and gives that handler a
 * pipe to wake a thread with. StopSignals keeps the previous action of each signal and puts it
 * back when destroyed, so nested objects must end in reverse order of creation. WakePipe carries
 * single bytes from post() to wait(), which sleeps in poll until one arrives.
 */
#include "os/signals.h"

#include "os/pipe_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace os {
namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

} // namespace

const int kInterrupt = SIGINT;
const int kTerminate = SIGTERM;
const int kHangUp = SIGHUP;

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

struct StopSignals::Saved {
    std::array<struct sigaction, kStopSignals.size()> actions{};
    std::array<bool, kStopSignals.size()> installed{};
};

StopSignals::StopSignals(StopHandler handler) : saved_(std::make_unique<Saved>()) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        // A signal whose installation failed stays out of the destructor's restoring, which would
        // otherwise apply the zeroed action, meaning SIG_DFL.
        saved_->installed[i] = ::sigaction(kStopSignals[i], &action, &saved_->actions[i]) == 0;
    }
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        if (saved_->installed[i]) ::sigaction(kStopSignals[i], &saved_->actions[i], nullptr);
    }
}

void DefaultStopSignals() {
    for (const int s : kStopSignals) ::signal(s, SIG_DFL);
}

void ReportOversizeWrites() {
#if defined(SIGXFSZ)
    ::signal(SIGXFSZ, SIG_IGN);
#endif
}

void IgnoreBrokenPipes() {
    struct sigaction old {};
    if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        ::signal(SIGPIPE, SIG_IGN);
    }
}

WakePipe::WakePipe() {
    if (!ClosedOnExecPipe(ends_.data())) {
        // With both ends at -1, ok() is false, post() does nothing and the destructor closes
        // nothing.
        ends_ = {-1, -1};
        return;
    }
    ::fcntl(ends_[1], F_SETFL, O_NONBLOCK);
}

WakePipe::~WakePipe() {
    for (const int fd : ends_) {
        if (fd >= 0) ::close(fd);
    }
}

void WakePipe::post(unsigned char byte) const {
    // A handler may interrupt code between a failed call and its look at errno, so an error of
    // this write must not show through.
    const int saved = errno;
    if (ends_[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(ends_[1], &byte, 1);
    }
    errno = saved;
}

int WakePipe::wait(int timeout_ms, unsigned char& byte) const {
    for (;;) {
        pollfd readable{ends_[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ready;
        const ssize_t n = ::read(ends_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes read means the write end is closed, which counts as a failure.
        return n == 1 ? 1 : -1;
    }
}

} // namespace os
