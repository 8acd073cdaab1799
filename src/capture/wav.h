// 16-bit PCM WAV files of the rendered sound, placed on the machine's clock: sample frame n
// of the file is the sound at machine time n / rate, with silence wherever nothing played.
// The file gets its name only when finish() has completed it.
#pragma once

#include "capture/output.h"

#include <cstdint>
#include <string>

namespace capture {

class WavWriter {
  public:
    WavWriter() = default;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    ~WavWriter() = default;

    bool open(const std::string& path, int rate, int channels, std::string& error);
    bool is_open() const { return out_.is_open(); }
    // Sample frames at or past `frames` are dropped.
    void set_limit(int64_t frames) { limit_ = frames; }
    // `frames` frames of interleaved samples that begin at sample frame `first`. A gap since
    // the last write is filled with silence; frames already written are not written again.
    // False once a write has failed; error() then says why.
    bool write(int64_t first, const int16_t* samples, int frames);
    const std::string& error() const { return error_; }
    // The system's reason for the failed write, 0 when it had none.
    int error_number() const { return errno_; }
    // Pads with silence or cuts to exactly `frames` frames, completes the header and closes.
    bool finish(int64_t frames, std::string& error);
    // Removes the file, leaving the file of its name as it was.
    void discard() { out_.discard(); }

    int64_t frames_written() const { return written_; }
    int rate() const { return rate_; }
    int channels() const { return channels_; }

  private:
    bool write_samples(const int16_t* samples, size_t count);
    bool write_silence(int64_t frames);

    bool failed(int err);

    OutputFile out_;
    std::string path_;
    std::string error_; // of the first failed write
    int errno_ = 0;
    int rate_ = 0;
    int channels_ = 0;
    int64_t written_ = 0;
    int64_t limit_ = INT64_MAX;
    bool failed_ = false;
};

} // namespace capture
