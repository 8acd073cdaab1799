// Integer square root and arc tangent for the data generators. The library members must come
// out byte for byte the same on every compiler and machine, so their geometry is done in
// integers rather than through a libm whose last bits may differ.
#pragma once

#include <cstdint>

namespace velmaron::datagen {

// floor(sqrt(v)).
std::uint64_t isqrt(std::uint64_t v);

// The direction of the vector (x, y) as a fraction of a full turn, 2^32 to the turn, counted from
// the positive x axis towards the positive y axis. (0, 0) gives 0. Accurate to a few 2^-32 turns
// for |x|, |y| below 2^40.
std::uint32_t atan2_turn(std::int64_t y, std::int64_t x);

} // namespace velmaron::datagen
