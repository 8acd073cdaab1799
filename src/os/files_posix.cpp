/*
 * Each function hands its arguments to the matching POSIX call and reduces the outcome to a bool,
 * a descriptor or a byte count, with errno left for the caller to read. Descriptors opened here
 * get close-on-exec in the opening call itself, so a child started by another thread cannot slip
 * in before the flag is set. The three status functions share FromStat and differ only in the stat
 * call they make. The umask, read once, is the only state kept between calls.
 */
#include "os/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace os {
namespace {

Status FromStat(const struct stat& st) {
    Status s;
    s.kind = S_ISREG(st.st_mode)   ? Kind::Plain
             : S_ISDIR(st.st_mode) ? Kind::Folder
             : S_ISLNK(st.st_mode) ? Kind::Link
                                   : Kind::Other;
    s.size = st.st_size;
    // Masking drops the file type and the set-id and sticky bits: a mode of 0104755 gives 0755.
    s.permissions = static_cast<unsigned>(st.st_mode & 0777);
    return s;
}

} // namespace

int OpenNoWait(const std::string& path, Access access) {
    const int mode = access == Access::Read    ? O_RDONLY
                     : access == Access::Write ? O_WRONLY
                                               : O_RDWR;
    // With O_NONBLOCK a FIFO opens for reading at once, and for writing fails with ENXIO when
    // nobody reads. The flag stays on the descriptor until SetWaiting(fd, true).
    return ::open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
}

void SetWaiting(int fd, bool waiting) {
    // F_SETFL replaces the whole set of flags, so the current ones are read first to keep others
    // such as O_APPEND.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, waiting ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void Close(int fd) {
    ::close(fd);
}

bool FileStatus(int fd, Status& status) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    status = FromStat(st);
    return true;
}

bool PathStatus(const std::string& path, Status& status) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    status = FromStat(st);
    return true;
}

bool LinkStatus(const std::string& path, Status& status) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    status = FromStat(st);
    return true;
}

bool Exists(const std::string& path) {
    // Follows links, so a link whose target is gone counts as missing.
    return ::access(path.c_str(), F_OK) == 0;
}

bool MayWrite(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

int64_t Read(int fd, void* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
    for (;;) {
        // pread leaves the file position alone, so a child writing through a shared descriptor
        // keeps its place.
        const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR) return n;
    }
}

// A short count is returned as it is; a caller that needs everything written goes on from there.
int64_t Write(int fd, const void* buffer, size_t count) {
    for (;;) {
        const ssize_t n = ::write(fd, buffer, count);
        if (n >= 0 || errno != EINTR) return n;
    }
}

FILE* OpenStream(const std::string& path, const char* mode) {
    // The added "e" asks for close-on-exec: "rb" becomes "rbe".
    return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

FILE* WriteStream(int fd) {
    return ::fdopen(fd, "wb");
}

bool Truncate(FILE* stream, int64_t size) {
    return ::ftruncate(::fileno(stream), static_cast<off_t>(size)) == 0;
}

unsigned NewFilePermissions() {
#if defined(__EMSCRIPTEN__)
    // emscripten's umask is a stand-in that starts at 0777 and that its file systems never
    // apply, so it would make every output mode 000 and refuse the next write to it; the
    // usual mask stands for it.
    return 0666 & ~0022u;
#else
    // The mask can be read only by setting it, so it is zero for a moment; the static confines
    // that to the first call.
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    // A mask of 022 gives 0644, and 077 gives 0600.
    return 0666 & ~static_cast<unsigned>(mask);
#endif
}

int MakeTempFile(const std::string& prefix, unsigned permissions, std::string& path) {
    path = prefix + "XXXXXX";
    // Fills in the X's in place, which is how `path` gets its name. The file starts as 0600, and
    // fchmod then sets the permissions without applying the umask.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        path.clear();
        return -1;
    }
    ::fchmod(fd, static_cast<mode_t>(permissions));
    return fd;
}

std::string MakeTempFolder(const std::string& prefix) {
    std::string path = prefix + "XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) return {};
    return path;
}

int MemoryFile([[maybe_unused]] const char* name) {
#if defined(__linux__)
    return ::memfd_create(name, MFD_CLOEXEC);
#else
    errno = ENOSYS;
    return -1;
#endif
}

int OpenLogFile(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

bool Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool Exchange([[maybe_unused]] const std::string& a, [[maybe_unused]] const std::string& b) {
#if defined(RENAME_EXCHANGE)
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
#elif defined(__APPLE__) && defined(RENAME_SWAP)
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) == 0) return true;
    // Gives callers the same errno for this case as Linux does.
    if (errno == ENOTSUP) errno = EINVAL; // a file system that cannot swap names
    return false;
#else
    errno = ENOSYS;
    return false;
#endif
}

bool RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool ChangeFolder(const std::string& folder) {
    return ::chdir(folder.c_str()) == 0;
}

bool ErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}

} // namespace os
