// The VGA's ROM font: 256 code page 437 glyphs of 8x16 dots, one byte a row, top row first.
// Built from a console font at build time.
#pragma once

#include <array>
#include <cstdint>

namespace pc {
extern const std::array<uint8_t, 4096> kRomFont8x16;
}
