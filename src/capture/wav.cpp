/*
 * Writes 16-bit PCM sound to a WAV file in which the count of frames already written stands for
 * the position on the clock. Opening puts down a header with a data length of zero; each write
 * then fills any gap before its first frame with silence, skips what overlaps and appends the
 * rest. Finishing pads or cuts the sound to the wanted length, goes back to write the real header,
 * and commits the file. The first failure is remembered and stops later writes, and finishing then
 * discards the file.
 */
#include "capture/wav.h"

#include "os/files.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace capture {
namespace {

constexpr int kHeaderSize = 44;
// The RIFF size field counts the data plus the 36 header bytes after its first 8, and it must fit
// 32 bits: at most 4294967259 bytes of sound.
constexpr int64_t kMaxData = 0xFFFFFFFFll - (kHeaderSize - 8);

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

std::array<uint8_t, kHeaderSize> Header(int rate, int channels, uint32_t data_bytes) {
    std::array<uint8_t, kHeaderSize> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], data_bytes + kHeaderSize - 8);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 16); // PCM format chunk
    put16(&h[20], 1);  // integer PCM
    put16(&h[22], static_cast<uint32_t>(channels));
    put32(&h[24], static_cast<uint32_t>(rate));
    put32(&h[28], static_cast<uint32_t>(rate * channels * 2)); // bytes a second
    put16(&h[32], static_cast<uint32_t>(channels * 2));        // bytes a frame
    put16(&h[34], 16);                                         // bits a sample
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data_bytes);
    return h;
}

} // namespace

// Keeps the first error, since later ones tend to be its consequences. The result is false so that
// a caller can return it directly.
bool WavWriter::failed(int err) {
    if (!failed_) {
        error_ = WriteError(path_, err);
        errno_ = err;
    }
    failed_ = true;
    return false;
}

bool WavWriter::open(const std::string& path, int rate, int channels, std::string& error) {
    if (!out_.open(path, error)) return false;
    std::setvbuf(out_.file(), nullptr, _IOFBF, 1 << 16);
    path_ = path;
    rate_ = rate;
    channels_ = channels;
    written_ = 0;
    failed_ = false;
    error_.clear();
    errno_ = 0;
    const auto header = Header(rate, channels, 0);
    if (std::fwrite(header.data(), 1, header.size(), out_.file()) != header.size()) {
        failed(errno);
        error = error_;
        out_.discard();
        return false;
    }
    return true;
}

// Counts samples, not frames, and leaves written_ to the callers. WAV data is little-endian, so
// other machines write it byte by byte.
bool WavWriter::write_samples(const int16_t* samples, size_t count) {
    if (failed_) return false;
    if constexpr (std::endian::native == std::endian::little) {
        if (std::fwrite(samples, sizeof(int16_t), count, out_.file()) != count)
            return failed(errno);
    } else {
        for (size_t i = 0; i < count; ++i) {
            uint8_t b[2];
            put16(b, static_cast<uint16_t>(samples[i]));
            if (std::fwrite(b, 1, 2, out_.file()) != 2) return failed(errno);
        }
    }
    return true;
}

bool WavWriter::write_silence(int64_t frames) {
    static const std::vector<int16_t> zeros(4096);
    int64_t left = frames * channels_;
    // Works in samples: 3000 stereo frames are 6000 samples, written as 4096 and then 1904.
    while (left > 0 && !failed_) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, 4096));
        write_samples(zeros.data(), n);
        left -= static_cast<int64_t>(n);
    }
    written_ += frames;
    return !failed_;
}

bool WavWriter::write(int64_t first, const int16_t* samples, int frames) {
    if (!out_.is_open() || failed_) return false;
    int64_t end = std::min(first + frames, limit_);
    if (first > written_) write_silence(std::min(first, limit_) - written_);
    // With 100 frames written, 30 frames starting at 90 give from 100 and end 120: the first 10
    // are skipped and 20 appended.
    const int64_t from = std::max(first, written_);
    if (end > from) {
        write_samples(samples + (from - first) * channels_,
                      static_cast<size_t>((end - from) * channels_));
        written_ = end;
    }
    return !failed_;
}

bool WavWriter::finish(int64_t frames, std::string& error) {
    if (!out_.is_open()) return false;
    if (frames > written_) write_silence(frames - written_);
    const int64_t kept = std::min(frames, written_);
    const int64_t bytes = kept * channels_ * 2;
    if (!failed_ && bytes > kMaxData) {
        error_ = path_ + ": too much sound for a WAV file";
        failed_ = true;
    }
    FILE* f = out_.file();
    if (!failed_) {
        const auto header = Header(rate_, channels_, static_cast<uint32_t>(bytes));
        // The first flush brings out errors in sound still buffered before the header is
        // overwritten in place.
        if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0 ||
            std::fwrite(header.data(), 1, header.size(), f) != header.size() ||
            std::fflush(f) != 0) {
            failed(errno);
        }
    }
    // Cutting 1000 stereo frames to 900 leaves 44 + 3600 bytes, matching the header just written.
    if (!failed_ && kept < written_ &&
        !os::Truncate(f, static_cast<int64_t>(kHeaderSize + bytes))) {
        failed(errno);
    }
    written_ = kept;
    if (failed_) {
        out_.discard();
        // An error the caller already holds is kept.
        if (error.empty()) error = error_;
        return false;
    }
    return out_.commit(error);
}

} // namespace capture
