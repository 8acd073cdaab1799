// The tunnel table: angle and depth of every pixel of the 320x100 band, seen on a 4:3 screen.

#include "datagen.h"
#include "fixmath.h"

#include <algorithm>
#include <cstdint>

namespace velmaron::datagen {

namespace {

// Depth byte = kDepth / radius - kNear, the radius in pixel widths: the depth of a tunnel wall
// in perspective, counted from just inside the band's corners (depth 6 there). The wall
// darkens linearly with depth and is black within 11.5 pixel widths of the centre.
constexpr std::uint64_t kDepth = 3072;
constexpr std::int64_t kNear = 12;

} // namespace

Member make_tunnel_table() {
    Member table(kMemberSize, 0);
    for (int y = 0; y < kTunnelHeight; ++y) {
        for (int x = 0; x < kTunnelWidth; ++x) {
            // Offsets from the band's centre in tenths of a pixel width; a Mode 13h pixel on a
            // 4:3 screen is 1.2 widths tall.
            const std::int64_t dx = (2 * x - (kTunnelWidth - 1)) * 5;
            const std::int64_t dy = (2 * y - (kTunnelHeight - 1)) * 6;
            const std::size_t p = static_cast<std::size_t>(y * kTunnelWidth + x);
            // 256 steps to the turn, rounded; the wrap from 255 to 0 is one step like any other.
            table[p] = static_cast<std::uint8_t>((atan2_turn(dy, dx) + (1u << 23)) >> 24);
            // The radius in 1/2560 pixel widths.
            const std::uint64_t radius = isqrt(static_cast<std::uint64_t>(dx * dx + dy * dy) << 16);
            const auto wall = static_cast<std::int64_t>((kDepth * 2560 + radius / 2) / radius);
            const std::int64_t depth = wall - kNear;
            table[kTunnelColumnBytes + p] =
                static_cast<std::uint8_t>(std::clamp<std::int64_t>(depth, 0, 255));
        }
    }
    return table;
}

} // namespace velmaron::datagen
