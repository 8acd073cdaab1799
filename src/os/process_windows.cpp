// Child processes on Windows: a program is looked up as the system's shell does (the folders
// of PATH, beside this program first, with the extensions of PATHEXT), started by
// CreateProcessW with a command line that the C library of the child splits back into the
// same arguments, and given only the three handles it should have.
#include "os/process.h"

#include "os/program.h"
#include "os/windows_common.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <mutex>

namespace os {
namespace {

using windows::HandleOf;
using windows::Narrow;
using windows::Wide;

HANDLE AsHandle(long id) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(id));
}

std::string Environment(const wchar_t* name) {
    const DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name, value.data(), n);
    value.resize(got < n ? got : 0);
    return Narrow(value);
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    for (size_t from = 0; from <= list.size();) {
        size_t end = list.find(';', from);
        if (end == std::string::npos) end = list.size();
        std::string part = list.substr(from, end - from);
        // A folder may be quoted in PATH, for the semicolons in its name.
        if (part.size() >= 2 && part.front() == '"' && part.back() == '"') {
            part = part.substr(1, part.size() - 2);
        }
        if (!part.empty()) parts.push_back(part);
        from = end + 1;
    }
    return parts;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsPlainFile(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The runnable file `path` stands for: as it is when it names an extension, else with the
// first extension of PATHEXT that gives a file, as the system appends ".exe".
std::string Runnable(const std::string& path) {
    size_t name = path.size();
    while (name > 0 && !IsSeparator(path[name - 1]) && path[name - 1] != ':') --name;
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > name) return IsPlainFile(path) ? path : "";
    std::string extensions = Environment(L"PATHEXT");
    if (extensions.empty()) extensions = ".COM;.EXE;.BAT;.CMD";
    for (const std::string& ext : Split(extensions)) {
        std::string lower = ext;
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (IsPlainFile(path + lower)) return path + lower;
    }
    return {};
}

bool HasFolder(const std::string& program) {
    for (const char c : program) {
        if (IsSeparator(c) || c == ':') return true;
    }
    return false;
}

// An inheritable copy of `h` for the child; null on a failure.
HANDLE Inheritable(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

HANDLE OpenNull(DWORD access) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE h = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                   OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// Inheritable copies exist only while a child is started, one child at a time, so that no
// other child started at the same moment inherits them.
std::mutex g_start_mutex;

} // namespace

std::string HowToGet(const std::string& program, const std::string&) {
    return "put " + program + ".exe in a folder on PATH or beside this program";
}

std::string FindProgram(const std::string& program) {
    if (program.empty()) return {};
    if (HasFolder(program)) return Runnable(program);
    std::vector<std::string> folders;
    // Beside this program first, as the system itself looks.
    const std::string self = ProgramPath();
    const size_t slash = self.find_last_of("/\\");
    if (slash != std::string::npos) folders.push_back(self.substr(0, slash));
    for (const std::string& folder : Split(Environment(L"PATH"))) folders.push_back(folder);
    for (const std::string& folder : folders) {
        std::string candidate = folder;
        if (!IsSeparator(candidate.back())) candidate += '\\';
        candidate += program;
        std::string found = Runnable(candidate);
        if (!found.empty()) return found;
    }
    return {};
}

bool MakePipe(Pipe& pipe) {
    int fds[2];
    // The buffer asked for here, as Windows sets it only when a pipe is made.
    if (::_pipe(fds, 1 << 20, _O_BINARY | _O_NOINHERIT) != 0) return false;
    pipe.read = fds[0];
    pipe.write = fds[1];
    return true;
}

void SetPipeSize(int, int) {
    // Chosen when the pipe was made (MakePipe).
}

void WaitWritable(int, int ms) {
    // Windows tells no writer when a pipe has room: a short sleep lets the reader take some.
    ::Sleep(static_cast<DWORD>(ms < 0 ? 10 : ms < 10 ? ms : 10));
}

bool Child::start(const std::vector<std::string>& args, int input, int errors, int& err) {
    id_ = -1;
    const std::string program = args.empty() ? std::string() : FindProgram(args[0]);
    if (program.empty()) {
        err = ENOENT;
        return false;
    }
    std::wstring line = windows::CommandLine(args);
    const std::wstring application = Wide(program);

    const std::lock_guard lock(g_start_mutex);
    HANDLE handles[3] = {input >= 0 ? Inheritable(HandleOf(input)) : OpenNull(GENERIC_READ),
                         OpenNull(GENERIC_WRITE), Inheritable(HandleOf(errors))};
    auto close_handles = [&handles] {
        for (HANDLE h : handles) {
            if (h != nullptr) ::CloseHandle(h);
        }
    };
    for (HANDLE h : handles) {
        if (h == nullptr) {
            err = windows::ErrnoFor(::GetLastError());
            close_handles();
            return false;
        }
    }

    // The child inherits these three handles and no other.
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    const bool listed =
        ::InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                    sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = handles[0];
    info.StartupInfo.hStdOutput = handles[1];
    info.StartupInfo.hStdError = handles[2];
    DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
    if (listed) {
        info.lpAttributeList = attributes;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        info.StartupInfo.cb = sizeof info.StartupInfo;
    }
    PROCESS_INFORMATION process{};
    const bool started = ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                          flags, nullptr, nullptr, &info.StartupInfo, &process);
    const DWORD code = ::GetLastError();
    if (listed) ::DeleteProcThreadAttributeList(attributes);
    close_handles();
    if (!started) {
        err = windows::ErrnoFor(code);
        return false;
    }
    ::CloseHandle(process.hThread);
    // The process handle is what names the child here; its value fits 32 bits, as handles
    // shared between 32- and 64-bit programs do.
    id_ = static_cast<long>(reinterpret_cast<intptr_t>(process.hProcess));
    return true;
}

void Child::kill() {
    if (id_ > 0) ::TerminateProcess(AsHandle(id_), 1);
}

bool Child::stopped() const {
    // Windows has no stopped state that another program sets.
    return false;
}

bool Child::ended(bool& success) {
    success = false;
    if (id_ <= 0) return true;
    const HANDLE h = AsHandle(id_);
    const DWORD state = ::WaitForSingleObject(h, 0);
    if (state == WAIT_TIMEOUT) return false;
    DWORD code = 0;
    success = state != WAIT_OBJECT_0 || (::GetExitCodeProcess(h, &code) && code == 0);
    ::CloseHandle(h);
    id_ = -1;
    return true;
}

void Child::wait() {
    if (id_ <= 0) return;
    const HANDLE h = AsHandle(id_);
    ::WaitForSingleObject(h, INFINITE);
    ::CloseHandle(h);
    id_ = -1;
}

} // namespace os
