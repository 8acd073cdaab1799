#include "capture/output.h"

#include "os/arguments.h"
#include "os/files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace capture {
namespace {

namespace fs = std::filesystem;

fs::path FolderOf(const std::string& path) {
    return fs::absolute(os::PathOf(path)).lexically_normal().parent_path();
}

// .NAME. and a few random characters beside the output; a long name is shortened so that the
// temporary name fits.
std::string TempPrefix(const std::string& path) {
    std::string name = os::NameOf(os::PathOf(path).filename());
    if (name.size() > 200) name.resize(200);
    return os::NameOf(FolderOf(path) / os::PathOf("." + name + "."));
}

// Checks what may be checked before anything is made: false with `error` filled for a folder
// or a file that may not be written. `special` tells that the output is written straight.
bool CheckTarget(const std::string& path, bool& special, std::string& error) {
    special = false;
    os::Status st;
    if (!os::PathStatus(path, st)) {
        if (errno == ENOENT) return true; // made new
        error = WriteError(path, errno);
        return false;
    }
    if (st.kind == os::Kind::Folder) {
        error = WriteError(path, EISDIR);
        return false;
    }
    if (st.kind != os::Kind::Plain) {
        special = true;
        return true;
    }
    if (!os::MayWrite(path)) {
        error = WriteError(path, errno);
        return false;
    }
    return true;
}

// The temporary file for `path`, with the mode the output will have.
int MakeTemp(const std::string& path, std::string& temp, std::string& error) {
    os::Status st;
    const unsigned mode = os::PathStatus(path, st) ? st.permissions : os::NewFilePermissions();
    const int fd = os::MakeTempFile(TempPrefix(path), mode, temp);
    if (fd < 0) error = WriteError(path, errno);
    return fd;
}

} // namespace

std::string OutputTarget(const std::string& path) {
    // Followed link by link, as a link may name a file that does not exist yet.
    fs::path p = os::PathOf(path);
    for (int hops = 0; hops < 40; ++hops) {
        os::Status st;
        if (!os::LinkStatus(os::NameOf(p), st) || st.kind != os::Kind::Link) break;
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = (to.is_absolute() ? to : p.parent_path() / to).lexically_normal();
    }
    return os::NameOf(p);
}

std::string WriteError(const std::string& path, int err) {
    return "cannot write " + path + ": " + std::strerror(err);
}

bool IsSpecialFile(const std::string& path) {
    os::Status st;
    return os::PathStatus(path, st) && st.kind != os::Kind::Plain && st.kind != os::Kind::Folder;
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
        fd = os::OpenNoWait(path, os::Access::Write);
        if (fd < 0) {
            error = WriteError(path, errno);
            return false;
        }
        os::SetWaiting(fd, true);
    } else {
        fd = MakeTemp(path, temp_, error);
        if (fd < 0) return false;
    }
    file_ = os::WriteStream(fd);
    if (file_ == nullptr) {
        error = WriteError(path, errno);
        os::Close(fd);
        if (!temp_.empty()) os::RemoveFile(temp_);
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
    if (!temp_.empty() && !os::Rename(temp_, path_)) {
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
        os::RemoveFile(temp_);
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
    os::Close(fd);
    os::RemoveFile(temp);
    return true;
}

bool WorkFolder::make(const std::string& path, std::string& error) {
    remove();
    const std::string made = os::MakeTempFolder(os::NameOf(FolderOf(path) / ".velmaron-capture-"));
    if (made.empty()) {
        error = WriteError(path, errno);
        return false;
    }
    path_ = made;
    return true;
}

void WorkFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(os::PathOf(path_), ec);
    path_.clear();
}

} // namespace capture
