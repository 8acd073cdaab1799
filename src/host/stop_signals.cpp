#include "host/stop_signals.h"

#include "host/sdl_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace host {
namespace {

std::atomic<int> g_signal_pipe{-1}; // write end, for the handler
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(sig);
    const int fd = g_signal_pipe.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

SignalWatch::SignalWatch(double grace) : grace_(grace) {
    if (::pipe2(pipe_.data(), O_CLOEXEC) != 0) return;
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    g_signal_pipe.store(pipe_[1]);
    thread_ = std::thread([this] { watch(); });
    for (size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed_[i] = sigaction(kSignals[i], &action, &previous_[i]) == 0;
    }
}

SignalWatch::~SignalWatch() {
    for (size_t i = 0; i < kSignals.size(); ++i) {
        if (installed_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
    }
    if (thread_.joinable()) {
        const unsigned char quit = 0;
        [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &quit, 1);
        thread_.join();
    }
    g_signal_pipe.store(-1);
    for (const int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

void SignalWatch::running(SdlHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
}

void SignalWatch::ended(int code) {
    std::lock_guard lock(mutex_);
    host_ = nullptr;
    ended_ = true;
    code_ = code;
}

void SignalWatch::watch() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> deadline;
    for (;;) {
        int timeout_ms = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
        pollfd readable{pipe_[0], POLLIN, 0};
        const int ready = ::poll(&readable, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return;
        if (ready == 0) {
            // The grace is over and the process is still here.
            std::lock_guard lock(mutex_);
            std::_Exit(ended_ ? code_ : 255);
        }
        unsigned char sig = 0;
        const ssize_t n = ::read(pipe_[0], &sig, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || sig == 0) return;
        std::lock_guard lock(mutex_);
        if (deadline || (host_ == nullptr && !ended_)) std::_Exit(128 + sig);
        signalled_.store(true);
        if (host_ != nullptr) {
            host_->push_event(
                {sig == SIGINT ? pc::KeyEvent::Kind::Break : pc::KeyEvent::Kind::Close, 0, 0});
        }
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(grace_));
    }
}

} // namespace host
