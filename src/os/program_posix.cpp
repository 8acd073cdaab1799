#include "os/program.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace os {

std::string ProgramPath() {
    std::error_code ec;
#if defined(__APPLE__)
    // The path the program was started by, which may pass through links and "..".
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> path(size + 1, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
    const auto exe = std::filesystem::canonical(path.data(), ec);
#else
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
    return ec ? std::string() : exe.string();
}

const char* ProgramName([[maybe_unused]] const char* fallback) {
#if defined(__GLIBC__)
    return program_invocation_short_name;
#elif defined(__APPLE__)
    return ::getprogname();
#else
    return fallback;
#endif
}

void FillStandardFiles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace os
