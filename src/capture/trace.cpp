#include "capture/trace.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace capture {

uint32_t Crc32(std::span<const uint8_t> bytes) {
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
    if (!out_.open(path, error)) return false;
    std::setvbuf(out_.file(), nullptr, _IOFBF, 1 << 16);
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
    std::string line = TraceLine(next_);
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), out_.file()) != line.size()) {
        error_ = WriteError(path_, errno);
        failed_ = true;
        return false;
    }
    ++next_.call;
    return true;
}

bool TraceWriter::close(std::string& error) {
    if (!out_.is_open()) return !failed_;
    if (failed_) {
        out_.discard();
        if (error.empty()) error = error_;
        return false;
    }
    return out_.commit(error);
}

} // namespace capture
