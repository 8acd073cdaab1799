// The report's pictures: spectrograms of a render with its level strip, as PNG files.
#pragma once

#include "analysis.h"
#include "render.h"

#include <cstddef>
#include <string>
#include <vector>

namespace soundtrack::measure {

// A spectrogram of frames [a, b) of the mono mix, one column every `hop` frames: frequency on a
// log scale from 30 Hz (bottom) to 22,050 Hz (top), -120..-10 dB on the heat scale; a level
// strip below (left channel RMS up, right channel RMS down, -60..0 dBFS); thin grey lines at
// every order start, white lines at the orders `turns`, dotted lines at 100 Hz, 1 kHz and
// 10 kHz. Returns false when the file cannot be written.
bool spectrogram(const Render& r, const analysis::Walk& w, size_t a, size_t b, size_t hop,
                 const std::vector<int>& turns, const std::string& path);

} // namespace soundtrack::measure
