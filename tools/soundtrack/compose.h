// The Velmaron soundtrack: composes velmaron.000 as an S3M module, deterministically.
// Orders 0..21 carry the demo's timeline (intro, groove, dark theme, bridge, two climaxes,
// a fade to silence over order 21); orders 22 and 23 are a silent tail, and order 23 repeats
// itself so that a player set to loop never returns to the loud start.
#pragma once

#include "s3m.h"

#include <cstdint>
#include <vector>

namespace soundtrack {

inline constexpr int kTimelineOrders = 22; // orders the demo's effects are timed by
inline constexpr int kChannels = 14;       // the most the demo's sound kit opens

s3m::Module compose();
std::vector<uint8_t> compose_bytes(); // s3m::write(compose())

} // namespace soundtrack
