// Stopping signals: the terminal's interrupt (Ctrl-C), a request to terminate and the terminal
// hanging up. A handler runs in signal context (on Windows, for a console's Ctrl-C, Ctrl-Break
// or closing, on a thread of the system's): it may only set a flag or post to a WakePipe.
#pragma once

#include <array>
#include <memory>

namespace os {

// The signal numbers, as a process ended by one reports 128 + the number.
extern const int kInterrupt;
extern const int kTerminate;
extern const int kHangUp;
// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* SignalName(int signal);

using StopHandler = void (*)(int signal);

// Installs `handler` for the stopping signals while the object lives (interrupted system calls
// are restarted, so a signal never fails a write); the handlers before come back with it.
class StopSignals {
  public:
    explicit StopSignals(StopHandler handler);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct Saved; // the handlers before, as the system keeps them
    std::unique_ptr<Saved> saved_;
};
// The system's own handling of the stopping signals: ending the process.
void DefaultStopSignals();
// A file grown past the size limit is a failed write, not the end of the process.
void ReportOversizeWrites();
// A write to a pipe no one reads fails with EPIPE instead of ending the process; a handler the
// program's caller chose is left in place.
void IgnoreBrokenPipes();

// A byte channel that a signal handler may post to and a thread waits on.
class WakePipe {
  public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool ok() const { return ends_[0] >= 0; }
    // Async-signal-safe; a full pipe drops the byte.
    void post(unsigned char byte) const;
    // 1 with `byte` read, 0 when `timeout_ms` (-1: no limit) passed first, -1 on a failure.
    int wait(int timeout_ms, unsigned char& byte) const;

  private:
    std::array<int, 2> ends_{-1, -1};
};

} // namespace os
