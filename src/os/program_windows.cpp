// The running program on Windows: its file as the system loaded it, its name without the
// folder and the ".exe", and standard files that are there even for a program started without
// a console.
#include "os/program.h"

#include "os/windows_common.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace os {

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return windows::Narrow(path);
        }
        // Cut short: a longer buffer is tried.
        path.resize(path.size() * 2);
    }
}

const char* ProgramName(const char* fallback) {
    static const std::string name = [] {
        std::string path = ProgramPath();
        const size_t slash = path.find_last_of("/\\");
        if (slash != std::string::npos) path.erase(0, slash + 1);
        if (path.size() > 4 && ::_stricmp(path.c_str() + path.size() - 4, ".exe") == 0) {
            path.resize(path.size() - 4);
        }
        return path;
    }();
    return name.empty() ? fallback : name.c_str();
}

void FillStandardFiles() {
    static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        const HANDLE h = ::GetStdHandle(kStandard[fd]);
        if (h != nullptr && h != INVALID_HANDLE_VALUE && ::_get_osfhandle(fd) >= 0) continue;
        const int opened = ::_wopen(L"NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
        if (opened < 0) continue;
        if (opened != fd) {
            ::_dup2(opened, fd);
            ::_close(opened);
        }
        ::SetStdHandle(kStandard[fd], reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
    // Lines end in "\n" alone, as on other systems: what the programs write is the same bytes
    // everywhere, and a console shows it all the same.
    for (int fd = 0; fd <= 2; ++fd) ::_setmode(fd, _O_BINARY);
}

} // namespace os
