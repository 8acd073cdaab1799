// The object table: a torus floating in a tunnel, both mapped with a tiling texture, as the
// 256x256 mode shows it. The rays are traced in 16.16 fixed point.

#include "datagen.h"
#include "fixmath.h"

#include <algorithm>
#include <cstdint>

namespace velmaron::datagen {

namespace {

using Fix = std::int64_t; // 16.16 fixed point
constexpr Fix kUnit = 65536;

struct Vec {
    Fix x, y, z;
};

Fix length(Fix a, Fix b) {
    return static_cast<Fix>(isqrt(static_cast<std::uint64_t>(a * a + b * b)));
}

// A rotation by the angle whose cosine and sine are c / d and s / d (a Pythagorean triple, so
// that the rotation is exact in integers).
struct Turn {
    Fix c, s, d;
};
// Rotations about the x axis (tipping the torus towards the camera) and the y axis.
constexpr Turn kTilt = {4, 3, 5};  // 36.87 degrees
constexpr Turn kYaw = {12, 5, 13}; // 22.62 degrees

Vec about_x(Vec v, Turn t) {
    return {v.x, (t.c * v.y - t.s * v.z) / t.d, (t.s * v.y + t.c * v.z) / t.d};
}
Vec about_y(Vec v, Turn t) {
    return {(t.c * v.x + t.s * v.z) / t.d, v.y, (-t.s * v.x + t.c * v.z) / t.d};
}
Turn inverse(Turn t) {
    return {t.c, -t.s, t.d};
}

// The scene, in units where the torus's ring has radius 1; the camera sits at the origin and
// looks along +z, with the screen kFocal pixel heights away.
constexpr Fix kRing = kUnit;
constexpr Fix kTube = kUnit * 38 / 100;
constexpr Vec kCentre = {0, 0, kUnit * 6};
constexpr Fix kFocal = 256;
constexpr Fix kTunnelRadius = 2 * kUnit;
// Texture periods around the ring and around the tube, and texture columns per unit of tunnel
// depth.
constexpr std::uint32_t kRingRepeats = 3;
constexpr std::uint32_t kTubeRepeats = 2;
constexpr Fix kTunnelDepthScale = 20;
constexpr Fix kTunnelEnd = kUnit * 75 / 10;
constexpr Fix kEndScale = 20;

// The torus in its own frame: the ring lies in the x-z plane around the y axis.
Fix torus_distance(Vec q) {
    return length(length(q.x, q.z) - kRing, q.y) - kTube;
}

Vec to_torus(Vec p) {
    const Vec rel = {p.x - kCentre.x, p.y - kCentre.y, p.z - kCentre.z};
    return about_x(about_y(rel, inverse(kYaw)), inverse(kTilt));
}

// Sphere tracing from the ray's entry into the torus's bounding sphere; true and the hit point
// in the torus's frame when the ray meets the torus.
bool trace_torus(Vec dir, Vec& hit) {
    const Fix bound = kRing + kTube + kUnit / 16;
    const Fix b = (dir.x * kCentre.x + dir.y * kCentre.y + dir.z * kCentre.z) >> 16;
    const Fix c2 = ((kCentre.x * kCentre.x + kCentre.y * kCentre.y + kCentre.z * kCentre.z) >> 16) -
                   ((bound * bound) >> 16);
    const Fix disc = ((b * b) >> 16) - c2;
    if (disc < 0) return false;
    const Fix half = static_cast<Fix>(isqrt(static_cast<std::uint64_t>(disc) << 16));
    Fix t = b - half;
    const Fix end = b + half;
    for (int step = 0; step < 400 && t < end; ++step) {
        const Vec q = to_torus({(dir.x * t) >> 16, (dir.y * t) >> 16, (dir.z * t) >> 16});
        const Fix d = torus_distance(q);
        if (d < 16) {
            hit = q;
            return true;
        }
        t += d;
    }
    return false;
}

} // namespace

Member make_thing_table() {
    Member table(kMemberSize, 0);
    for (int y = 0; y < kThingHeight; ++y) {
        for (int x = 0; x < kThingWidth; ++x) {
            // The 256x256 image is shown 16/15 as wide as it is tall: pixel offsets from the
            // band's centre in 1/30 of a pixel height, y pointing up.
            const Fix sx = (2 * x - (kThingWidth - 1)) * 16;
            const Fix sy = -(2 * y - (kThingHeight - 1)) * 15;
            const Fix sz = kFocal * 30;
            const auto norm =
                static_cast<Fix>(isqrt(static_cast<std::uint64_t>(sx * sx + sy * sy + sz * sz)));
            const Vec dir = {sx * kUnit / norm, sy * kUnit / norm, sz * kUnit / norm};

            std::uint32_t row = 0;
            std::uint32_t col = 0;
            Vec q{};
            if (trace_torus(dir, q)) {
                const std::uint32_t around_ring = atan2_turn(q.z, q.x);
                const std::uint32_t around_tube = atan2_turn(q.y, length(q.x, q.z) - kRing);
                row = (around_tube * kTubeRepeats) >> 24;
                col = (around_ring * kRingRepeats) >> 24;
            } else {
                // The tunnel wall, a cylinder around the line of sight.
                const Fix off_axis = std::max<Fix>(length(dir.x, dir.y), 1);
                const Fix depth = dir.z * kTunnelRadius / off_axis;
                if (depth < kTunnelEnd) {
                    row = atan2_turn(dir.y, dir.x) >> 24;
                    col = static_cast<std::uint32_t>((depth * kTunnelDepthScale) >> 16);
                } else {
                    // The tunnel's far end, a flat wall close behind the torus.
                    row = static_cast<std::uint32_t>(((-dir.y * kTunnelEnd / dir.z) * kEndScale) >>
                                                     16);
                    col = static_cast<std::uint32_t>(((dir.x * kTunnelEnd / dir.z) * kEndScale) >>
                                                     16);
                }
            }
            const auto p = static_cast<std::size_t>(y * kThingWidth + x);
            table[p] = static_cast<std::uint8_t>(row);
            table[kThingColumnBytes + p] = static_cast<std::uint8_t>(col);
        }
    }
    return table;
}

} // namespace velmaron::datagen
