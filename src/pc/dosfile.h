// DOS file handles as the run time's untyped files use them: open, position, block read and
// close, with DOS error codes. Every failed operation leaves its code as the pending I/O
// result (see system.h), replacing any earlier code; a short read is 100, an operation on a
// file that is not open 103.
// Only plain files open: a folder, a FIFO or a device is refused with access denied (5).
// Left out: writing, sharing modes and devices.
#pragma once

#include <cstdint>
#include <string>

namespace pc::dos {

// DOS and run-time error codes.
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kReadFault = 30;
constexpr uint16_t kDiskReadError = 100; // fewer bytes read than asked for
constexpr uint16_t kFileNotOpen = 103;

enum class Access : uint8_t { Read, ReadWrite };

struct File {
    int fd = -1;      // host descriptor; -1 while closed
    std::string name; // as given to Open
    int64_t position = 0;
    int64_t size = 0;
};

// The host path a DOS file name stands for: the name itself when it exists or contains a
// folder, else the first of the machine's data folders that holds it.
std::string ResolvePath(const std::string& name);

// Why the last failed operation failed on the host, for a message beside the program's own:
// the path it was on and the system's reason, empty when the failure was none of the host's
// (a short read, a seek before the start). A successful open clears it.
struct HostError {
    std::string path;
    std::string reason;
};
const HostError& LastHostError();

bool IsOpen(const File& f);
void Open(File& f, const std::string& name, Access access);
void Seek(File& f, int32_t position);
// Reads up to `count` bytes at the file position into `buffer`; returns how many it read.
uint32_t BlockRead(File& f, void* buffer, uint32_t count);
void Close(File& f);

} // namespace pc::dos
