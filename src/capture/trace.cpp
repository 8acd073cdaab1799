/*
 * Writes one JSON line for each traced call, in two halves. The first takes the time and checksums
 * before the call changes memory; the second adds the stored values and writes the line, so a
 * second half without its own first would repeat old checksums. A failed write sticks: later lines
 * are refused and closing discards the file.
 */
#include "capture/trace.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace capture {

uint32_t Crc32(std::span<const uint8_t> bytes) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

namespace {

constexpr size_t kLineSize = 160;
constexpr size_t kBufferSize = size_t{1} << 16;

// The line into buf, no line end; its length.
size_t FormatLine(const TraceRecord& r, char (&buf)[kLineSize]) {
    const int n = std::snprintf(buf, sizeof buf,
                                "{\"call\":%llu,\"t\":%.6f,\"pos\":%u,\"row\":%u,\"vram\":\"%08x\","
                                "\"dac\":\"%08x\"}",
                                static_cast<unsigned long long>(r.call), r.time,
                                static_cast<unsigned>(r.pos), static_cast<unsigned>(r.row),
                                static_cast<unsigned>(r.vram), static_cast<unsigned>(r.dac));
    // snprintf returns the length it wanted, which may exceed the buffer, and a negative result
    // turns huge in the cast. The cap of 159 covers both and leaves end() one byte for the
    // newline.
    return std::min(static_cast<size_t>(n), sizeof buf - 1);
}

} // namespace

std::string TraceLine(const TraceRecord& r) {
    char buf[kLineSize];
    return std::string(buf, FormatLine(r, buf));
}

bool TraceWriter::open(const std::string& path, std::string& error) {
    if (!out_.open(path, error)) return false;
    if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
    // setvbuf must come before any other operation on the stream.
    std::setvbuf(out_.file(), buffer_.get(), _IOFBF, kBufferSize);
    path_ = path;
    next_ = {};
    failed_ = false;
    error_.clear();
    return true;
}

void TraceWriter::begin(double time, std::span<const uint8_t> vram, std::span<const uint8_t> dac) {
    next_.time = time;
    next_.vram = Crc32(vram);
    next_.dac = Crc32(dac);
}

bool TraceWriter::end(uint16_t pos, uint16_t row) {
    if (!out_.is_open() || failed_) return false;
    next_.pos = pos;
    next_.row = row;
    char line[kLineSize];
    size_t size = FormatLine(next_, line);
    line[size++] = '\n';
    if (std::fwrite(line, 1, size, out_.file()) != size) {
        // errno is read at once, before another call can change it.
        error_ = WriteError(path_, errno);
        failed_ = true;
        return false;
    }
    // Only lines fwrite accepted are counted, so numbering has no gaps.
    ++next_.call;
    return true;
}

bool TraceWriter::close(std::string& error) {
    if (!out_.is_open()) return !failed_;
    if (failed_) {
        out_.discard();
        // An error the caller already holds is kept.
        if (error.empty()) error = error_;
        return false;
    }
    return out_.commit(error);
}

} // namespace capture
