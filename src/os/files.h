// Files on the host's disk as the recorder and the emulated PC's DOS files need them: opened in
// binary mode, never held up by a FIFO or a device, never inherited by a child process; a
// temporary file or folder beside an output; a rename that replaces what the name held.
// Handles are small integers as the C library numbers its files. Failures leave the system's
// reason in errno, as the callers report it through strerror.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace os {

// errno for a disk quota used up, where the system has quotas; ENOSPC where it has none.
#if defined(EDQUOT)
inline constexpr int kQuotaExceeded = EDQUOT;
#else
inline constexpr int kQuotaExceeded = ENOSPC;
#endif

// The name of the device that takes every write and gives no byte.
#if defined(_WIN32)
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

enum class Kind : uint8_t { Plain, Folder, Link, Other };

struct Status {
    Kind kind = Kind::Other;
    int64_t size = 0;
    unsigned permissions = 0; // the rwx bits for owner, group and others (Windows: 0666 or,
                              // read-only, 0444; programs and folders also 0111)
};

enum class Access : uint8_t { Read, Write, ReadWrite };

// Opens an existing file without waiting for a writer or reader at the other end, so that a
// FIFO or a device cannot hold the program up. -1 with errno set when it cannot be opened.
int OpenNoWait(const std::string& path, Access access);
// Reads and writes on `fd` wait again, as a plain file's always do.
void SetWaiting(int fd, bool waiting);
void Close(int fd);
// A file's status; false with errno set. The *Path forms follow links, LinkStatus does not.
bool FileStatus(int fd, Status& status);
bool PathStatus(const std::string& path, Status& status);
bool LinkStatus(const std::string& path, Status& status);
bool Exists(const std::string& path);
// Whether this process may write the existing file `path`; false with errno set.
bool MayWrite(const std::string& path);

// Both retry an interrupted call; -1 with errno set on a failure, 0 at the end of the file.
int64_t Read(int fd, void* buffer, size_t count);
int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset);
int64_t Write(int fd, const void* buffer, size_t count);

// Opens the file `path` names as a stdio stream in binary `mode` ("rb" or "wb"), as fopen does,
// never inherited by a child process; null with errno set.
FILE* OpenStream(const std::string& path, const char* mode);
// A stdio stream for writing on `fd`, which then belongs to the stream; null with errno set.
FILE* WriteStream(int fd);
// Cuts the stream's file to `size` bytes; false with errno set.
bool Truncate(FILE* stream, int64_t size);

// The permissions a file made new by fopen would get.
unsigned NewFilePermissions();
// Makes a new file named `prefix` followed by a few random characters, for writing, with the
// given permissions; `path` gets its name. -1 with errno set.
int MakeTempFile(const std::string& prefix, unsigned permissions, std::string& path);
// The same for a folder, only this user's; empty with errno set.
std::string MakeTempFolder(const std::string& prefix);
// A file in the system's memory for a child's messages, read back with ReadAt; -1 when the
// system has none, and the caller keeps them on disk instead.
int MemoryFile(const char* name);

// Opens `path` for appending, made new (rw-r--r--) when missing; -1 with errno set.
int OpenLogFile(const std::string& path);

// Gives `from` the name `to`, replacing a file (or an empty folder, for a folder) of that name
// in one step; false with errno set (EEXIST or ENOTEMPTY for a folder that is not empty).
bool Rename(const std::string& from, const std::string& to);
// Exchanges two names in one step; false with errno EINVAL or ENOSYS where the system cannot.
bool Exchange(const std::string& a, const std::string& b);
bool RemoveFile(const std::string& path);
// Makes `folder` the current folder; false with errno set.
bool ChangeFolder(const std::string& folder);
// Whether the standard error stream is a terminal, which a progress bar may redraw.
bool ErrorIsTerminal();

} // namespace os
