/*
 * Formats the recorder's state as one line of text and redraws it in place on standard error.
 * ProgressLine builds the text from the state, the expected length and the speed, while
 * ProgressBar decides when it is drawn. Its shown_ flag links update and clear: clear erases only
 * a bar that is on the line, and the next update then draws at once.
 */
#include "capture/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace capture {
namespace {

std::string Clock(double t) {
    // Rounded to tenths before splitting, so that 59.96 s gives 600 tenths and reads 1:00.0, not
    // 0:60.0.
    const int tenths = static_cast<int>(std::lround(std::max(0.0, t) * 10.0));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

} // namespace

const char* ShowPart(bool text_mode, bool music_started, unsigned song_row) {
    if (text_mode) return music_started ? "closing text" : "set-up";
    if (!music_started) return "start-up";
    // Rows count through the whole song at 64 to an order, so the parts change at orders 4, 8, 12
    // and 14.
    if (song_row < 256) return "shaded tunnel";
    if (song_row < 512) return "voxel landscape";
    if (song_row < 768) return "textured tunnel";
    if (song_row < 896) return "wobbling object";
    return "picture warp";
}

std::string ProgressLine(const ProgressState& s, double length, double speed) {
    constexpr int kWidth = 24;
    std::string bar;
    std::string percent = "   ";
    if (length > 0.0) {
        // A time past the expected length keeps the bar full at 100; halfway gives 12 of the 24
        // marks.
        const double f = std::clamp(s.time / length, 0.0, 1.0);
        const int filled = static_cast<int>(f * kWidth);
        // Appended piece by piece: GCC's Release build misjudges the overlap of a chain of
        // string additions (-Wrestrict).
        bar += '[';
        bar.append(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        bar += "] ";
        char buf[8];
        std::snprintf(buf, sizeof buf, "%3d", static_cast<int>(f * 100.0));
        percent = buf;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s%% %s%s / %s  order %2u row %2u  %-15s  %5.1fx",
                  percent.c_str(), bar.c_str(), Clock(s.time).c_str(),
                  length > 0.0 ? Clock(length).c_str() : "?", static_cast<unsigned>(s.pos),
                  static_cast<unsigned>(s.row),
                  ShowPart(s.text_mode, s.music_started, s.pos * 64u + s.row), speed);
    return buf;
}

ProgressBar::ProgressBar(bool enabled, double length)
    : enabled_(enabled), length_(length), start_(std::chrono::steady_clock::now()), last_(start_) {}

double ProgressBar::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::update(const ProgressState& s) {
    if (!enabled_) return;
    state_ = s;
    const auto now = std::chrono::steady_clock::now();
    // The tenth-of-a-second limit holds only while the bar is on the line.
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double real = std::chrono::duration<double>(now - start_).count();
    const double speed = real > 0.0 ? s.time / real : 0.0;
    std::fprintf(stderr, "\r%s\x1b[K", ProgressLine(s, length_, speed).c_str());
    std::fflush(stderr);
    shown_ = true;
}

void ProgressBar::clear() {
    if (!enabled_ || !shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

} // namespace capture
