/*
 * Turns stopping signals into an orderly end with a time limit. The handler posts the signal's
 * number to a pipe, and the watcher thread passes the first one to the running host and starts the
 * grace period. A mutex guards the host pointer and exit code shared with the program's thread.
 */
#include "host/stop_signals.h"

#include "host/sdl_host.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace host {
namespace {

std::atomic<const os::WakePipe*> g_signal_pipe{nullptr}; // for the handler
static_assert(std::atomic<const os::WakePipe*>::is_always_lock_free);

extern "C" void OnStopSignal(int sig) {
    if (const os::WakePipe* pipe = g_signal_pipe.load())
        pipe->post(static_cast<unsigned char>(sig));
}

} // namespace

SignalWatch::SignalWatch(double grace) : grace_(grace) {
    if (!pipe_.ok()) return;
    g_signal_pipe.store(&pipe_);
    thread_ = std::thread([this] { watch(); });
    // Installed last, when the pipe and its reader are ready; the destructor undoes this in
    // reverse.
    handlers_.emplace(OnStopSignal);
}

SignalWatch::~SignalWatch() {
    handlers_.reset();
    if (thread_.joinable()) {
        // Zero is no signal's number, so it tells the watcher to return.
        pipe_.post(0);
        thread_.join();
    }
    g_signal_pipe.store(nullptr);
}

void SignalWatch::running(SdlHost* host) {
    std::lock_guard lock(mutex_);
    host_ = host;
}

void SignalWatch::ended(int code) {
    // The watcher uses the host under this mutex, so after this call it no longer touches it.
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
        unsigned char sig = 0;
        const int ready = pipe_.wait(timeout_ms, sig);
        if (ready < 0) return;
        if (ready == 0) {
            // The grace is over and the process is still here.
            std::lock_guard lock(mutex_);
            std::_Exit(ended_ ? code_ : 255);
        }
        if (sig == 0) return;
        std::lock_guard lock(mutex_);
        // A second signal, or one before running(), ends the process here: SIGTERM, 15, gives 143.
        if (deadline || (host_ == nullptr && !ended_)) std::_Exit(128 + sig);
        signalled_.store(true);
        if (host_ != nullptr) {
            host_->push_event(
                {sig == os::kInterrupt ? pc::KeyEvent::Kind::Break : pc::KeyEvent::Kind::Close, 0,
                 0});
        }
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(grace_));
    }
}

} // namespace host
