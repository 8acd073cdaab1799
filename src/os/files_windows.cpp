// Files on Windows: names are UTF-8 turned into the system's wide names, every file is opened
// through CreateFileW in binary mode, not inherited, and shared for reading, writing and
// deletion, so that a file open here can still be renamed or removed as on other systems.
#include "os/files.h"

#include "os/windows_common.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>

namespace os {
namespace {

using windows::FailWithLastError;
using windows::HandleOf;
using windows::Wide;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The C library's file for the system's handle `h`, which it then owns; -1 with errno set.
int Adopt(HANDLE h, int flags) {
    if (h == INVALID_HANDLE_VALUE) {
        FailWithLastError();
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
    if (fd < 0) {
        ::CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

HANDLE OpenHandle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) {
        ::SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

bool HasExtension(const std::wstring& name, const wchar_t* ext) {
    const size_t n = std::char_traits<wchar_t>::length(ext);
    return name.size() >= n && ::_wcsicmp(name.c_str() + name.size() - n, ext) == 0;
}

// Read-only, or not, is all of the rwx bits that Windows keeps; the C library reports
// programs and folders as runnable, which is followed here.
Status FromAttributes(DWORD attributes, int64_t size, const std::wstring& name) {
    Status s;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    s.kind = folder ? Kind::Folder : Kind::Plain;
    s.size = folder ? 0 : size;
    s.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    if (folder || HasExtension(name, L".exe") || HasExtension(name, L".com") ||
        HasExtension(name, L".bat") || HasExtension(name, L".cmd")) {
        s.permissions |= 0111;
    }
    return s;
}

bool HandleStatus(HANDLE h, const std::wstring& name, Status& status) {
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_UNKNOWN:
        if (::GetLastError() != NO_ERROR) return FailWithLastError();
        [[fallthrough]];
    default:
        // A console, the null device, a pipe.
        status = Status{};
        status.permissions = 0666;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return FailWithLastError();
    const int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status = FromAttributes(info.dwFileAttributes, size, name);
    return true;
}

// A random suffix for a new name: a few characters that a case-blind file system keeps apart.
std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}() ^ ::GetCurrentProcessId() ^
                                     static_cast<unsigned>(::GetTickCount64())};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) c = kChars[pick(random)];
    return suffix;
}

constexpr int kTempTries = 100;
constexpr DWORD kPipeAtom = 4096;

bool ReadOnly(const std::wstring& wide) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace

int OpenNoWait(const std::string& path, Access access) {
    // Windows has no FIFOs whose open waits; a folder opens as on other systems (its status
    // then tells what it is) through the backup flag.
    const DWORD rights = access == Access::Read    ? GENERIC_READ
                         : access == Access::Write ? GENERIC_WRITE
                                                   : GENERIC_READ | GENERIC_WRITE;
    const int flags = access == Access::Read ? _O_RDONLY : 0;
    return Adopt(OpenHandle(path, rights, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS),
                 flags | _O_BINARY);
}

void SetWaiting(int fd, bool waiting) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_PIPE) return;
    DWORD mode = PIPE_READMODE_BYTE | (waiting ? PIPE_WAIT : PIPE_NOWAIT);
    ::SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
}

void Close(int fd) {
    ::_close(fd);
}

bool FileStatus(int fd, Status& status) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::wstring name(MAX_PATH, L'\0');
    const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), MAX_PATH, 0);
    name.resize(n < MAX_PATH ? n : 0);
    return HandleStatus(h, name, status);
}

bool PathStatus(const std::string& path, Status& status) {
    const HANDLE h =
        OpenHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
    const bool ok = HandleStatus(h, Wide(path), status);
    const int err = errno;
    ::CloseHandle(h);
    errno = err;
    return ok;
}

bool LinkStatus(const std::string& path, Status& status) {
    const std::wstring wide = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (wide.empty() || !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        // Devices such as NUL have no attributes; their status is that of what they are.
        return PathStatus(path, status);
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            ::FindClose(search);
            if (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT) {
                status = Status{};
                status.kind = Kind::Link;
                status.permissions = 0777;
                return true;
            }
        }
    }
    const int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status = FromAttributes(data.dwFileAttributes, size, wide);
    return true;
}

bool Exists(const std::string& path) {
    const std::wstring wide = Wide(path);
    return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MayWrite(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::_waccess(wide.c_str(), 2) == 0;
}

int64_t Read(int fd, void* buffer, size_t count) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD n = 0;
    const DWORD asked = count > INT_MAX ? INT_MAX : static_cast<DWORD>(count);
    if (!::ReadFile(h, buffer, asked, &n, nullptr)) {
        // A pipe whose writer has gone is at its end.
        if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
        FailWithLastError();
        return -1;
    }
    return n;
}

int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // The offset goes in the request, so no seek comes between; the file position, which the
    // read moves here, is put back, as a read at an offset leaves it on other systems.
    LARGE_INTEGER position{};
    const bool kept = ::SetFilePointerEx(h, LARGE_INTEGER{}, &position, FILE_CURRENT);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    const DWORD asked = count > INT_MAX ? INT_MAX : static_cast<DWORD>(count);
    const bool read = ::ReadFile(h, buffer, asked, &n, &at);
    const DWORD code = ::GetLastError();
    if (kept) ::SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
    if (!read) {
        if (code == ERROR_HANDLE_EOF) return 0;
        errno = windows::ErrnoFor(code);
        return -1;
    }
    return n;
}

int64_t Write(int fd, const void* buffer, size_t count) {
    const HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -1;
    DWORD n = 0;
    const DWORD asked = count > INT_MAX ? INT_MAX : static_cast<DWORD>(count);
    if (!::WriteFile(h, buffer, asked, &n, nullptr)) {
        FailWithLastError();
        return -1;
    }
    if (n == 0 && asked > kPipeAtom) {
        // A pipe that does not wait may take nothing of a write larger than the room it has
        // left, where a smaller one would fit.
        if (!::WriteFile(h, buffer, kPipeAtom, &n, nullptr)) {
            FailWithLastError();
            return -1;
        }
    }
    if (n == 0 && asked > 0) {
        // A pipe that does not wait and is full takes nothing.
        errno = EAGAIN;
        return -1;
    }
    return n;
}

FILE* OpenStream(const std::string& path, const char* mode) {
    // The name in the system's wide form, which holds any UTF-8 name, where fopen would read
    // it in the code page of the moment; N keeps the handle from child processes.
    return ::_wfopen(Wide(path).c_str(), Wide(std::string(mode) + "N").c_str());
}

FILE* WriteStream(int fd) {
    return ::_fdopen(fd, "wb");
}

bool Truncate(FILE* stream, int64_t size) {
    const HANDLE h = HandleOf(::_fileno(stream));
    if (h == INVALID_HANDLE_VALUE) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) ||
           FailWithLastError();
}

unsigned NewFilePermissions() {
    // Windows keeps no mask for new files: a new file may be read and written.
    return 0666;
}

int MakeTempFile(const std::string& prefix, unsigned permissions, std::string& path) {
    for (int i = 0; i < kTempTries; ++i) {
        path = prefix + RandomSuffix();
        const HANDLE h =
            OpenHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
        const int fd = Adopt(h, _O_BINARY);
        if (fd < 0) {
            path.clear();
            return -1;
        }
        // Read-only is the one permission Windows keeps; the open handle still writes.
        if ((permissions & 0200) == 0) {
            ::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
        }
        return fd;
    }
    errno = EEXIST;
    path.clear();
    return -1;
}

std::string MakeTempFolder(const std::string& prefix) {
    for (int i = 0; i < kTempTries; ++i) {
        const std::string path = prefix + RandomSuffix();
        const std::wstring wide = Wide(path);
        if (wide.empty()) {
            errno = EINVAL;
            return {};
        }
        if (::CreateDirectoryW(wide.c_str(), nullptr)) return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    FailWithLastError();
    return {};
}

int MemoryFile(const char*) {
    errno = ENOSYS;
    return -1;
}

int OpenLogFile(const std::string& path) {
    // Appended to by whoever writes it, wherever the file position stands, and read back.
    return Adopt(OpenHandle(path, GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL),
                 _O_APPEND | _O_BINARY);
}

bool Rename(const std::string& from, const std::string& to) {
    const std::wstring source = Wide(from);
    const std::wstring target = Wide(to);
    if (source.empty() || target.empty()) {
        errno = ENOENT;
        return false;
    }
    const DWORD from_attributes = ::GetFileAttributesW(source.c_str());
    const DWORD to_attributes = ::GetFileAttributesW(target.c_str());
    if (from_attributes != INVALID_FILE_ATTRIBUTES && to_attributes != INVALID_FILE_ATTRIBUTES &&
        (from_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // A folder takes the place of an empty folder only, which Windows does not replace
        // itself: it is removed first.
        if ((to_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            errno = ENOTDIR;
            return false;
        }
        if (!::RemoveDirectoryW(target.c_str())) return FailWithLastError();
    }
    if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    if (::GetLastError() == ERROR_ACCESS_DENIED && ReadOnly(target)) {
        // A read-only name is replaced as on other systems, where the folder's rights decide.
        ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    }
    return FailWithLastError();
}

bool Exchange(const std::string&, const std::string&) {
    errno = ENOSYS;
    return false;
}

bool RemoveFile(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (wide.empty()) {
        errno = ENOENT;
        return false;
    }
    if (::DeleteFileW(wide.c_str())) return true;
    if (::GetLastError() == ERROR_ACCESS_DENIED && ReadOnly(wide)) {
        ::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (::DeleteFileW(wide.c_str())) return true;
    }
    return FailWithLastError();
}

bool ChangeFolder(const std::string& folder) {
    const std::wstring wide = Wide(folder);
    if (wide.empty()) {
        errno = ENOENT;
        return false;
    }
    return ::SetCurrentDirectoryW(wide.c_str()) || FailWithLastError();
}

bool ErrorIsTerminal() {
    // A console, not any character device: the C library's _isatty() holds for NUL too.
    DWORD mode = 0;
    const HANDLE h = HandleOf(2);
    return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

} // namespace os
