// The soundtrack's measurements: a module rendered with libopenmpt and with libxmp at 44.1 kHz,
// and the figures of a render (levels, the seconds' correlation and band energies, the arc of
// the timeline and its ending) that the report (report.h) prints and draws.
#pragma once

#include "analysis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soundtrack::measure {

inline constexpr int kRate = 44100;
inline constexpr double kSilence = -999; // the dB figure of digital silence

struct Render {
    std::string player;
    std::vector<int16_t> left, right;
    int channels = 0, orders = 0, patterns = 0;
    double duration = 0; // the player's own idea of the song's length
    double order22 = -1; // the time at which the render reached order 22
    std::string version;
};

// Throws when libopenmpt refuses the module. With `solo` a channel index, every other channel
// is muted: the channel rendered alone.
Render render_openmpt(const std::vector<uint8_t>& bytes, int solo = -1);
// Sets `error` when libxmp refuses the module.
Render render_xmp(const std::vector<uint8_t>& bytes, std::string& error, int solo = -1);

double db(double v);
size_t frame_at(double seconds);
// RMS over both channels of frames [a, b), in dBFS.
double rms_db(const Render& r, size_t a, size_t b);
double rms_channel_db(const std::vector<int16_t>& c, size_t a, size_t b);

struct Second {
    size_t index = 0;
    bool active = false;
    double flatness = 0; // spectral flatness 1-5 kHz
    double above16k = 0; // the share of the power at 16 kHz and up
    double correlation = 0;
    bool has_correlation = false;
    std::array<double, 5> share{}; // <120, 120-300, 300-4k, 4k-10k, >=10k
};
std::vector<Second> seconds_of(const Render& r);

// Figures over the active seconds whose start lies in [from, to) seconds.
struct Span {
    double correlation_median = 0, correlation_min = 0;
    std::array<double, 5> share{};
    int active = 0;
};
Span span_of(const std::vector<Second>& secs, double from, double to);

struct Figures {
    double peak_db = 0, peak_at = 0, rms_timeline_db = 0, rms_whole_db = 0;
    double correlation = 0;
    std::array<double, 5> share{};
    double above16k = 0;
    double climax_over_groove = 0, ending_db = 0, last_second_db = 0;
    int active_seconds = 0;
};
Figures figures_of(const Render& r, const std::vector<Second>& secs, const analysis::Walk& w);

} // namespace soundtrack::measure
