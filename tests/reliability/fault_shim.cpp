// Failures a program meets only on a bad day, made to order for the edge cases: loaded with
// LD_PRELOAD, it stands in for write() and fails the writes its variables name.
//
//   VELMARON_FAIL_PIPE_WRITE=N     the Nth write to a pipe fails with EIO (counted from 1), in
//                                  the process that loads the shim first: the variable is
//                                  taken out of the environment, so its children write as usual
//   VELMARON_DISK=DIR              writes to plain files below DIR fail with ENOSPC once the
//   VELMARON_DISK_BYTES=N          file would grow past N bytes, as on a disk that fills up;
//                                  children (an encoder) meet the same disk
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

std::atomic<long> g_fail_pipe_write{0};
std::atomic<long> g_pipe_writes{0};
const char* g_disk = nullptr;
long g_disk_bytes = 0;

__attribute__((constructor)) void Load() {
    if (const char* n = std::getenv("VELMARON_FAIL_PIPE_WRITE")) {
        g_fail_pipe_write = std::atol(n);
        ::unsetenv("VELMARON_FAIL_PIPE_WRITE");
    }
    g_disk = std::getenv("VELMARON_DISK");
    if (const char* n = std::getenv("VELMARON_DISK_BYTES")) g_disk_bytes = std::atol(n);
}

WriteFn RealWrite() {
    static const WriteFn real = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    return real;
}

// Whether `fd` is a plain file below the full disk's folder.
bool OnTheDisk(int fd) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    return std::strncmp(path, g_disk, std::strlen(g_disk)) == 0;
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    struct stat st {};
    if (g_fail_pipe_write > 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) &&
        ++g_pipe_writes == g_fail_pipe_write) {
        errno = EIO;
        return -1;
    }
    if (g_disk != nullptr && g_disk_bytes > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        OnTheDisk(fd)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        const off_t end = at >= 0 && at > st.st_size ? at : st.st_size;
        if (end + static_cast<off_t>(size) > g_disk_bytes) {
            if (end >= g_disk_bytes) {
                errno = ENOSPC;
                return -1;
            }
            size = static_cast<size_t>(g_disk_bytes - end);
        }
    }
    return RealWrite()(fd, data, size);
}
