/*
 * Writes 16-bit PCM sound to a WAV file, placing each block by its frame number so that the sound
 * stays continuous. open() puts down a header for zero bytes of data, write() fills gaps with
 * silence and drops what overlaps sound already written, and finish() settles the length, goes
 * back to write the real header and closes the file. written_ counts frames, not samples or bytes.
 * A failure stays in failed_ until the next open().
 */
#include "host/capture_wav.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace host {
namespace {

constexpr int kHeaderSize = 44;
// The RIFF size field counts the 36 header bytes that follow it as well as the data, and the sum
// must fit in 32 bits.
constexpr int64_t kMaxData = 0xFFFFFFFFll - (kHeaderSize - 8);

// WAV fields are little-endian, so the low byte goes first whatever the host's own order.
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

WavWriter::~WavWriter() {
    if (file_) {
        // A file never finished by its owner still gets its true length here; an error has nowhere
        // to go.
        std::string ignored;
        finish(written_, ignored);
    }
}

bool WavWriter::open(const std::string& path, int rate, int channels, std::string& error) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    // setvbuf must come before any other operation on the stream, so before the header is written.
    std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 16);
    path_ = path;
    rate_ = rate;
    channels_ = channels;
    written_ = 0;
    failed_ = false;
    const auto header = Header(rate, channels, 0);
    failed_ = std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size();
    return !failed_;
}

bool WavWriter::write_samples(const int16_t* samples, size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        failed_ |= std::fwrite(samples, sizeof(int16_t), count, file_.get()) != count;
    } else {
        for (size_t i = 0; i < count && !failed_; ++i) {
            uint8_t b[2];
            put16(b, static_cast<uint16_t>(samples[i]));
            failed_ |= std::fwrite(b, 1, 2, file_.get()) != 2;
        }
    }
    return !failed_;
}

bool WavWriter::write_silence(int64_t frames) {
    static const std::vector<int16_t> zeros(4096);
    int64_t left = frames * channels_;
    while (left > 0 && !failed_) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(left, 4096));
        write_samples(zeros.data(), n);
        left -= static_cast<int64_t>(n);
    }
    written_ += frames;
    return !failed_;
}

bool WavWriter::write(int64_t first, const int16_t* samples, int frames) {
    if (!file_ || failed_) return false;
    int64_t end = std::min(first + frames, limit_);
    if (first > written_) write_silence(std::min(first, limit_) - written_);
    // With written_ at 100 and limit_ far off, 20 frames at 90 give from 100 and end 110, so the
    // first 10 are skipped; a block at 130 has 30 frames of silence put before it.
    const int64_t from = std::max(first, written_);
    if (end > from) {
        write_samples(samples + (from - first) * channels_,
                      static_cast<size_t>((end - from) * channels_));
        written_ = end;
    }
    return !failed_;
}

bool WavWriter::finish(int64_t frames, std::string& error) {
    if (!file_) return false;
    if (frames > written_) write_silence(frames - written_);
    const int64_t kept = std::min(frames, written_);
    const int64_t bytes = kept * channels_ * 2;
    if (bytes > kMaxData) {
        error = path_ + ": too much sound for a WAV file";
        failed_ = true;
    }
    if (!failed_) {
        const auto header = Header(rate_, channels_, static_cast<uint32_t>(bytes));
        failed_ |= std::fflush(file_.get()) != 0;
        failed_ |= std::fseek(file_.get(), 0, SEEK_SET) != 0;
        failed_ |= std::fwrite(header.data(), 1, header.size(), file_.get()) != header.size();
    }
    // release() gives up ownership so that the file is not closed twice. The result counts, since
    // the header may still be in the buffer and fail only now.
    failed_ |= std::fclose(file_.release()) != 0;
    if (!failed_ && kept < written_) {
        std::error_code ec;
        // The cut waits until the file is closed, when no buffered bytes are left to write.
        std::filesystem::resize_file(path_, static_cast<uintmax_t>(kHeaderSize + bytes), ec);
        failed_ = static_cast<bool>(ec);
    }
    written_ = kept;
    if (failed_ && error.empty()) error = "cannot write " + path_;
    return !failed_;
}

} // namespace host
