// The progress bar on standard error while recording: machine time against the show's
// length, the song position, the part of the show, and the speed against real time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

// The part of the show the song is at: the four effects run up to fixed song rows (the
// thresholds their ends are timed by). A key press ends a part early, so after one the name
// follows the song, not the effect. Text mode is the set-up before the music and the closing
// text after it.
const char* ShowPart(bool text_mode, bool music_started, unsigned song_row);

struct ProgressState {
    double time = 0.0; // machine time
    uint16_t pos = 0;  // song position
    uint16_t row = 0;
    bool text_mode = true;
    bool music_started = false;
};

// One line of the bar, without the carriage return; `length` is the expected machine time of
// the end, 0 when unknown; `speed` machine seconds per real second.
std::string ProgressLine(const ProgressState& s, double length, double speed);

class ProgressBar {
  public:
    ProgressBar(bool enabled, double length);
    bool enabled() const { return enabled_; }
    // Redraws at most ten times a second.
    void update(const ProgressState& s);
    // Takes the bar off the line, so that other output starts on a clean line.
    void clear();
    // Seconds of real time since the bar was made.
    double elapsed() const;

  private:
    bool enabled_;
    double length_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
    ProgressState state_;
};

} // namespace capture
