// Stopping signals on Windows: the console's control events (Ctrl-C, Ctrl-Break, its window
// closing, the session ending) come to a handler on a thread of their own, which hands them to
// the StopHandler under the numbers other systems give the signals; SIGINT and SIGTERM raised
// in the process come through the C library's signals. The WakePipe is a pipe
// read with a request that can be waited for with a time limit.
#include "os/signals.h"

#include "os/windows_common.h"

#include <fcntl.h>
#include <io.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>

namespace os {
namespace {

std::atomic<StopHandler> g_handler{nullptr};

BOOL WINAPI OnControl(DWORD event) {
    const StopHandler handler = g_handler.load();
    if (handler == nullptr) return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        handler(kInterrupt);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        handler(kHangUp);
        break;
    default:
        handler(kTerminate);
        break;
    }
    // The system ends the process when this returns: it is held here while the program ends
    // its work, as long as the system allows.
    ::Sleep(INFINITE);
    return TRUE;
}

// A signal raised in the process itself (std::raise) comes through the C library, which sets
// its handling back to the default before each call: it is set again each time.
extern "C" void OnRaised(int signal) {
    std::signal(signal, OnRaised);
    if (const StopHandler handler = g_handler.load()) handler(signal);
}

constexpr int kRaised[] = {SIGINT, SIGTERM};

std::atomic<unsigned> g_pipe_count{0};

} // namespace

const int kInterrupt = 2;
const int kTerminate = 15;
const int kHangUp = 1;

const char* SignalName(int signal) {
    switch (signal) {
    case 2:
        return "SIGINT";
    case 15:
        return "SIGTERM";
    case 1:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

struct StopSignals::Saved {
    StopHandler handler = nullptr;
    bool installed = false;
    std::array<void (*)(int), std::size(kRaised)> raised{};
};

StopSignals::StopSignals(StopHandler handler) : saved_(std::make_unique<Saved>()) {
    // Whether Ctrl-C is ignored stays as the parent chose (a child started in a group of its
    // own ignores it); Ctrl-Break and the other events always come.
    saved_->handler = g_handler.exchange(handler);
    saved_->installed = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
    for (size_t i = 0; i < std::size(kRaised); ++i) {
        saved_->raised[i] = std::signal(kRaised[i], OnRaised);
    }
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < std::size(kRaised); ++i) {
        if (saved_->raised[i] != SIG_ERR) std::signal(kRaised[i], saved_->raised[i]);
    }
    if (saved_->installed) ::SetConsoleCtrlHandler(OnControl, FALSE);
    g_handler.store(saved_->handler);
}

void DefaultStopSignals() {
    g_handler.store(nullptr);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

void ReportOversizeWrites() {
    // A write past a size limit fails on Windows already.
}

void IgnoreBrokenPipes() {
    // A write to a pipe no one reads fails on Windows already.
}

WakePipe::WakePipe() {
    // A named pipe, as only those can be read with a request to wait on; the name is this
    // process's own and only one end is ever made of it.
    const std::wstring name = L"\\\\.\\pipe\\velmaron-wake-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(g_pipe_count.fetch_add(1));
    const HANDLE reader = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 4096, 0,
        nullptr);
    if (reader == INVALID_HANDLE_VALUE) return;
    const HANDLE writer = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) {
        ::CloseHandle(reader);
        return;
    }
    // A full pipe drops the byte rather than holding up the poster.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    ::SetNamedPipeHandleState(writer, &mode, nullptr, nullptr);
    ends_[0] = ::_open_osfhandle(reinterpret_cast<intptr_t>(reader), _O_RDONLY | _O_BINARY);
    ends_[1] = ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_BINARY);
    if (ends_[0] < 0 || ends_[1] < 0) {
        if (ends_[0] >= 0) {
            ::_close(ends_[0]);
        } else {
            ::CloseHandle(reader);
        }
        if (ends_[1] >= 0) {
            ::_close(ends_[1]);
        } else {
            ::CloseHandle(writer);
        }
        ends_ = {-1, -1};
    }
}

WakePipe::~WakePipe() {
    for (const int fd : ends_) {
        if (fd >= 0) ::_close(fd);
    }
}

void WakePipe::post(unsigned char byte) const {
    const int saved = errno;
    const HANDLE writer = windows::HandleOf(ends_[1]);
    DWORD written = 0;
    if (writer != INVALID_HANDLE_VALUE) ::WriteFile(writer, &byte, 1, &written, nullptr);
    errno = saved;
}

int WakePipe::wait(int timeout_ms, unsigned char& byte) const {
    const HANDLE reader = windows::HandleOf(ends_[0]);
    if (reader == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED request{};
    request.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request.hEvent == nullptr) return -1;
    int result = -1;
    DWORD n = 0;
    if (::ReadFile(reader, &byte, 1, &n, &request)) {
        result = n == 1 ? 1 : -1;
    } else if (::GetLastError() == ERROR_IO_PENDING) {
        const DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
        if (::WaitForSingleObject(request.hEvent, limit) != WAIT_OBJECT_0) {
            ::CancelIoEx(reader, &request);
        }
        // Complete, or cancelled: a byte that came as the wait ended is still taken.
        if (::GetOverlappedResult(reader, &request, &n, TRUE)) {
            result = n == 1 ? 1 : -1;
        } else {
            result = ::GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
        }
    }
    ::CloseHandle(request.hEvent);
    return result;
}

} // namespace os
