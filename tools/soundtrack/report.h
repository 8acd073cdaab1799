// The soundtrack's measuring mode (velmaron-soundtrack-report DIR): renders a module with
// libopenmpt and with libxmp at 44.1 kHz, prints the soundtrack's figures (vibrato depth,
// register, stereo correlation, band energies, the arc, the ending, peak, RMS, channels, orders,
// length, and the finer figures of finer.h) for both players, and writes spectrograms of the whole song and of each section as
// PNG pictures into DIR.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace soundtrack {

// Measures the module `bytes` and writes report.txt and the spectrograms into `dir` (made if
// missing); the same text goes to `out`. Returns false (with `error`) when a player refuses the
// module or a file cannot be written.
bool write_report(const std::vector<uint8_t>& bytes, const std::string& dir, std::ostream& out,
                  std::string& error);

} // namespace soundtrack
