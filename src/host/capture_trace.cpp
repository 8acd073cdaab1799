/*
 * Turns each frame into one line of JSON holding checksums of its memory and palette instead of
 * the bytes. A record is built in two halves: begin stores the time and checksums, then end adds
 * the position and row, writes the line and advances the call number. Write errors are remembered
 * in failed_ and reported by close.
 */
#include "host/capture_trace.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace host {

uint32_t Crc32(std::span<const uint8_t> bytes) {
    // The inner call with Z_NULL yields the starting value zlib requires.
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::string TraceLine(const TraceRecord& r) {
    char buf[160];
    const int n = std::snprintf(buf, sizeof buf,
                                "{\"call\":%llu,\"t\":%.6f,\"pos\":%u,\"row\":%u,\"vram\":\"%08x\","
                                "\"dac\":\"%08x\"}",
                                static_cast<unsigned long long>(r.call), r.time,
                                static_cast<unsigned>(r.pos), static_cast<unsigned>(r.row),
                                static_cast<unsigned>(r.vram), static_cast<unsigned>(r.dac));
    return std::string(buf, static_cast<size_t>(n));
}

bool TraceWriter::open(const std::string& path, std::string& error) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // Must precede any other operation on the stream.
    std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
    path_ = path;
    next_ = {};
    failed_ = false;
    return true;
}

void TraceWriter::begin(double time, std::span<const uint8_t> vram, std::span<const uint8_t> dac) {
    next_.time = time;
    next_.vram = Crc32(vram);
    next_.dac = Crc32(dac);
}

void TraceWriter::end(uint16_t pos, uint16_t row) {
    if (!file_) return;
    next_.pos = pos;
    next_.row = row;
    std::string line = TraceLine(next_);
    line += '\n';
    // Buffered output can hide a full disk here until a later write or the close.
    failed_ |= std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size();
    ++next_.call;
}

bool TraceWriter::close(std::string& error) {
    if (!file_) return !failed_;
    // fclose flushes the remaining buffer, so its result counts too; release() keeps the smart
    // pointer from closing the file again.
    failed_ |= std::fclose(file_.release()) != 0;
    if (failed_) error = "cannot write " + path_;
    return !failed_;
}

} // namespace host
