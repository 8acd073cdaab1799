// The four members of the library file velmaron.001, made from integer arithmetic alone so that
// every build on every machine writes the same bytes: the tunnel table, the landscape's height
// and colour maps, and the table of the textured object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmaron::datagen {

inline constexpr std::size_t kMemberSize = 65536;
using Member = std::vector<std::uint8_t>;

// The tunnel band: 320x100 Mode 13h pixels, the tunnel centred on it.
inline constexpr int kTunnelWidth = 320;
inline constexpr int kTunnelHeight = 100;
inline constexpr std::size_t kTunnelColumnBytes = 32768;

// The object band: 256x128 pixels of the 256x256 mode.
inline constexpr int kThingWidth = 256;
inline constexpr int kThingHeight = 128;
inline constexpr std::size_t kThingColumnBytes = 32768;

// For each band pixel p = y * 320 + x: byte p is the angle around the tunnel's axis (256 to the
// turn), byte 32768 + p the depth, which grows towards the centre and darkens the texel there.
Member make_tunnel_table();

// Both maps are 256x256, row-major, and tile seamlessly in both directions.
struct Landscape {
    Member height_map; // fractal terrain: water below 63, hills, a few peaks near 230
    Member colour_map; // grey-ramp palette indices: the terrain lit by the sun, calm water
};
Landscape make_landscape();

// For each band pixel p = y * 256 + x: byte p is a texture row, byte 32768 + p a texture column,
// mapping a tiling texture onto a torus floating in a tunnel.
Member make_thing_table();

struct NamedMember {
    std::string name;
    Member bytes;
};
// The four members in the order the library holds them.
std::vector<NamedMember> make_members();

} // namespace velmaron::datagen
