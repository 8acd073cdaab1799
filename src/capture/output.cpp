#include "capture/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace capture {
namespace {

namespace fs = std::filesystem;

// The mode a plain fopen would give a new file.
mode_t NewFileMode() {
#if defined(__EMSCRIPTEN__)
    // emscripten's umask is a stand-in that starts at 0777 and that its file systems never
    // apply, so it would make every output mode 000 and refuse the next write to it; the
    // usual mask stands for it.
    return 0666 & ~mode_t{022};
#else
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
#endif
}

fs::path FolderOf(const std::string& path) {
    return fs::absolute(path).lexically_normal().parent_path();
}

// .NAME.XXXXXX beside the output; a long name is shortened so that the temporary name fits.
std::string TempPattern(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    if (name.size() > 200) name.resize(200);
    return (FolderOf(path) / ("." + name + ".XXXXXX")).string();
}

// Checks what may be checked before anything is made: false with `error` filled for a folder
// or a file that may not be written. `special` tells that the output is written straight.
bool CheckTarget(const std::string& path, bool& special, std::string& error) {
    special = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true; // made new
        error = WriteError(path, errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = WriteError(path, EISDIR);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        special = true;
        return true;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        error = WriteError(path, errno);
        return false;
    }
    return true;
}

// The temporary file for `path`, with the mode the output will have.
int MakeTemp(const std::string& path, std::string& temp, std::string& error) {
    temp = TempPattern(path);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = WriteError(path, errno);
        temp.clear();
        return -1;
    }
    struct stat st {};
    const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : NewFileMode();
    ::fchmod(fd, mode);
    return fd;
}

} // namespace

std::string OutputTarget(const std::string& path) {
    // Followed link by link, as a link may name a file that does not exist yet.
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = (to.is_absolute() ? to : p.parent_path() / to).lexically_normal();
    }
    return p.string();
}

std::string WriteError(const std::string& path, int err) {
    return "cannot write " + path + ": " + std::strerror(err);
}

bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& name, std::string& error) {
    discard();
    const std::string path = OutputTarget(name);
    bool special = false;
    if (!CheckTarget(path, special, error)) return false;
    int fd = -1;
    if (special) {
        // A FIFO nobody reads is refused at once instead of holding the recorder up.
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = WriteError(path, errno);
            return false;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        fd = MakeTemp(path, temp_, error);
        if (fd < 0) return false;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        error = WriteError(path, errno);
        ::close(fd);
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    path_ = path;
    return true;
}

bool OutputFile::close(std::string& error) {
    if (file_ == nullptr) return pending_;
    int err = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) err = errno ? errno : EIO;
    if (std::fclose(file_) != 0 && err == 0) err = errno;
    file_ = nullptr;
    if (err != 0) {
        discard();
        if (error.empty()) error = WriteError(path_, err);
        return false;
    }
    pending_ = true;
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!close(error)) return false;
    pending_ = false;
    if (!temp_.empty() && ::rename(temp_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        discard();
        if (error.empty()) error = WriteError(path_, err);
        return false;
    }
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    pending_ = false;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool CheckOutput(const std::string& name, std::string& error) {
    const std::string path = OutputTarget(name);
    bool special = false;
    if (!CheckTarget(path, special, error)) return false;
    if (special) return true;
    std::string temp;
    const int fd = MakeTemp(path, temp, error);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(temp.c_str());
    return true;
}

bool WorkFolder::make(const std::string& path, std::string& error) {
    remove();
    std::string pattern = (FolderOf(path) / ".velmaron-capture-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = WriteError(path, errno);
        return false;
    }
    path_ = pattern;
    return true;
}

void WorkFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    path_.clear();
}

} // namespace capture
