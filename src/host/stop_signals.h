// The window program's stopping signals (terminal Ctrl+C, SIGTERM, SIGHUP). The handler only
// writes the signal's number into a pipe; a watcher thread reads it and acts, never the main
// thread, which may be stuck in a display that does not answer.
#pragma once

#include "os/signals.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace host {

class SdlHost;

// While the program runs, a signal becomes Ctrl-Break (SIGINT) or the window's close (SIGTERM,
// SIGHUP) for the machine, and the process gets `grace` seconds to end by itself. Before
// the program has started (the display is being opened) the process ends at once, with the
// shell's code for the signal; a second signal also ends it at once. The handlers are in place
// for the watch's lifetime, and the ones before them come back after it.
class SignalWatch {
  public:
    explicit SignalWatch(double grace);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The program starts on `host`.
    void running(SdlHost* host);
    // The program has returned `code`.
    void ended(int code);
    // A stopping signal has come.
    bool signalled() const { return signalled_.load(); }

  private:
    void watch();

    const double grace_;
    os::WakePipe pipe_;
    std::thread thread_;
    std::optional<os::StopSignals> handlers_;
    std::mutex mutex_;
    SdlHost* host_ = nullptr;
    bool ended_ = false;
    int code_ = 0;
    std::atomic<bool> signalled_{false};
};

} // namespace host
