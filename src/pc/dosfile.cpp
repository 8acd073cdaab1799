/*
 * Gives the program DOS-style file reading on top of host descriptors, turning host errors into
 * DOS codes. Open finds the path and fills the File; Seek only changes the position stored there,
 * and BlockRead passes that position to the host with each read. The last host error is one record
 * shared by all files, so a later operation on another file can replace it.
 */
#include "pc/dosfile.h"

#include "os/arguments.h"
#include "os/files.h"
#include "pc/machine.h"
#include "pc/system.h"

#include <cerrno>
#include <cstring>

#include <filesystem>

namespace pc::dos {
namespace {

uint16_t dos_error(int err) {
    switch (err) {
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return kPathNotFound;
    case EMFILE:
    case ENFILE:
        return kTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return kAccessDenied;
    default:
        return kReadFault;
    }
}

HostError g_host_error;

void fail(uint16_t code) {
    SetInOutRes(code);
}

void fail_on_host(uint16_t code, const std::string& path, const std::string& reason) {
    SetInOutRes(code);
    std::error_code ec;
    // Made absolute so that a message shows where the file was looked for; if that fails, the path
    // is reported as given.
    const std::filesystem::path full = std::filesystem::absolute(os::PathOf(path), ec);
    g_host_error = {ec ? path : os::NameOf(full.lexically_normal()), reason};
}

} // namespace

std::string ResolvePath(const std::string& name) {
    if (name.find('/') != std::string::npos || os::Exists(name)) return name;
    for (const std::string& dir : machine().config.data_dirs) {
        const std::string path = dir + "/" + name;
        if (os::Exists(path)) return path;
    }
    // Found nowhere: the plain name goes back, so the open fails on the name the program asked
    // for.
    return name;
}

const HostError& LastHostError() {
    return g_host_error;
}

bool IsOpen(const File& f) {
    return f.fd >= 0;
}

void Open(File& f, const std::string& name, Access access) {
    // Closed first, because the reset below would lose the descriptor and leave it open.
    if (IsOpen(f)) Close(f);
    f = File{};
    f.name = name;
    // Opened without waiting, so that a FIFO or a device cannot hold the program up; only a
    // plain file is taken, as DOS refuses to open a directory as a file.
    const std::string path = ResolvePath(name);
    const int fd =
        os::OpenNoWait(path, access == Access::Read ? os::Access::Read : os::Access::ReadWrite);
    if (fd < 0) {
        // Saved at once, since later calls may change errno.
        const int err = errno;
        fail_on_host(dos_error(err), path, std::strerror(err));
        return;
    }
    os::Status st;
    if (!os::FileStatus(fd, st) || st.kind != os::Kind::Plain) {
        const bool folder = st.kind == os::Kind::Folder;
        os::Close(fd);
        fail_on_host(kAccessDenied, path, folder ? "a folder, not a file" : "not a plain file");
        return;
    }
    g_host_error = {};
    os::SetWaiting(fd, true);
    f.fd = fd;
    f.size = st.size;
}

void Seek(File& f, int32_t position) {
    if (!IsOpen(f)) {
        fail(kFileNotOpen);
        return;
    }
    if (position < 0) {
        fail(kSeekError);
        return;
    }
    // Not checked against the size: a position past the end is accepted here.
    f.position = position;
}

uint32_t BlockRead(File& f, void* buffer, uint32_t count) {
    if (!IsOpen(f)) {
        fail(kFileNotOpen);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // One host read may bring fewer bytes than asked, so the loop goes on until the count is met
    // or a read gives 0. Asking for 512 with 200 left returns 200, moves the position by 200 and
    // sets error 100.
    while (done < count) {
        const int64_t n = os::ReadAt(f.fd, out + done, count - done, f.position + done);
        if (n < 0) {
            const int err = errno;
            // Bytes read before the failure still count, so the position matches the returned
            // number.
            f.position += done;
            fail_on_host(dos_error(err), ResolvePath(f.name), std::strerror(err));
            return done;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    f.position += done;
    if (done < count) {
        fail(kDiskReadError);
        g_host_error = {};
    }
    return done;
}

void Close(File& f) {
    if (!IsOpen(f)) {
        fail(kFileNotOpen);
        return;
    }
    os::Close(f.fd);
    // Marks the file closed, so a second Close reports 103 instead of closing a descriptor number
    // that may be in use again.
    f.fd = -1;
}

} // namespace pc::dos
