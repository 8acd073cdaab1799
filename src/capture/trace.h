// The trace of the music clock: one JSON object a line for every ReadMusicClock call, with the
// machine time, the values the call stored and CRC-32s of video memory and the DAC as they
// were when the call began.
#pragma once

#include "capture/output.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace capture {

struct TraceRecord {
    uint64_t call = 0; // counts from 0
    double time = 0.0; // machine time in seconds
    uint16_t pos = 0;  // song position stored
    uint16_t row = 0;  // row stored
    uint32_t vram = 0; // CRC-32 of the 65536 bytes at A000h
    uint32_t dac = 0;  // CRC-32 of the 768 DAC components
};

// {"call":N,"t":SECONDS,"pos":P,"row":R,"vram":"XXXXXXXX","dac":"XXXXXXXX"}, no line end.
std::string TraceLine(const TraceRecord& r);
uint32_t Crc32(std::span<const uint8_t> bytes);

class TraceWriter {
  public:
    bool open(const std::string& path, std::string& error);
    bool is_open() const { return out_.is_open(); }
    // A call begins: the time and the memory as the call finds it.
    void begin(double time, std::span<const uint8_t> vram, std::span<const uint8_t> dac);
    // The call has stored its values: the line is written. False once a write has failed;
    // error() then says why.
    bool end(uint16_t pos, uint16_t row);
    const std::string& error() const { return error_; }
    // Completes the file and gives it its name; a failed trace is removed.
    bool close(std::string& error);
    // Removes the trace, leaving the file of its name as it was.
    void discard() { out_.discard(); }
    uint64_t calls() const { return next_.call; }

  private:
    // The file's buffer, which the C library's own would keep at a few KB whatever size it is
    // asked for: a write call for every few lines costs the web edition a call out to its
    // host each. Before out_, so that it outlives the file.
    std::unique_ptr<char[]> buffer_;
    OutputFile out_;
    std::string path_;
    std::string error_;
    TraceRecord next_;
    bool failed_ = false;
};

} // namespace capture
