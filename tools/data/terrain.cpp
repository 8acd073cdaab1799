// The landscape: a height field of periodic gradient noise, warped and shaped into water,
// hills and peaks, and its colour map, lit from one sun by slope, cast shadow and local relief.
// Every lattice, blur and shadow ray wraps at the map's edges, so both maps tile.

#include "datagen.h"
#include "fixmath.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace velmaron::datagen {

namespace {

constexpr int kSize = 256;
constexpr std::int64_t kOne = 65536; // fixed-point 1.0 of noise values and fractions

// Heights are worked out in 1/256 of a map height unit and only rounded down into bytes at
// the end, so that the lighting does not see the bytes' terraces.
constexpr std::int64_t kFine = 256;

constexpr int kWaterLevel = 63;            // the voxel renderer floods everything below
constexpr int kPeakHeight = 230;           // the highest cell
constexpr int kSeabed = 18;                // the deepest cell
constexpr std::size_t kWaterPercent = 22;  // of the cells, below kWaterLevel
constexpr std::int64_t kShore = 3 * kFine; // the height over which land blends into water

// On screen a map cell is about as wide as ten height units are tall; the lighting uses a
// slightly smaller figure, which steepens the slopes it sees and makes the relief read.
constexpr std::int64_t kCellHeight = 9;

// The terrain's recipe, in 1/256: how far the plane is warped (in cells), and the weights of
// the mountain ranges and of the fine detail against the land masses.
constexpr std::int64_t kWarp = 10;
constexpr std::int64_t kRanges = 150;
constexpr std::int64_t kDetail = 20;

constexpr std::array<std::array<std::int64_t, 2>, 16> kGradients = {{{256, 0},
                                                                     {237, 98},
                                                                     {181, 181},
                                                                     {98, 237},
                                                                     {0, 256},
                                                                     {-98, 237},
                                                                     {-181, 181},
                                                                     {-237, 98},
                                                                     {-256, 0},
                                                                     {-237, -98},
                                                                     {-181, -181},
                                                                     {-98, -237},
                                                                     {0, -256},
                                                                     {98, -237},
                                                                     {181, -181},
                                                                     {237, -98}}};

std::uint32_t mix(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    return mix(x ^ mix(y ^ mix(seed)));
}

// 6t^5 - 15t^4 + 10t^3 for t in 0..kOne.
std::int64_t fade(std::int64_t t) {
    const std::int64_t inner = ((t * (6 * t - 15 * kOne)) >> 16) + 10 * kOne;
    const std::int64_t t3 = (((t * t) >> 16) * t) >> 16;
    return (t3 * inner) >> 16;
}

// Gradient noise at (px, py), given in 1/256 of a cell of the map, on a lattice of cells
// 2^cell_shift map cells wide that wraps at the map's edges. About -0.7..0.7 of kOne.
std::int64_t gradient_noise(std::uint32_t px, std::uint32_t py, int cell_shift,
                            std::uint32_t seed) {
    px &= 0xFFFFu;
    py &= 0xFFFFu;
    const int shift = cell_shift + 8;
    const std::uint32_t cells = static_cast<std::uint32_t>(kSize) >> cell_shift;
    const std::uint32_t ix = px >> shift;
    const std::uint32_t iy = py >> shift;
    const std::int64_t fx = static_cast<std::int64_t>(px & ((1u << shift) - 1)) << (16 - shift);
    const std::int64_t fy = static_cast<std::int64_t>(py & ((1u << shift) - 1)) << (16 - shift);
    auto corner = [&](std::uint32_t cx, std::uint32_t cy, std::int64_t dx, std::int64_t dy) {
        const auto& g = kGradients[hash(cx % cells, cy % cells, seed) & 15u];
        return g[0] * dx + g[1] * dy;
    };
    const std::int64_t n00 = corner(ix, iy, fx, fy);
    const std::int64_t n10 = corner(ix + 1, iy, fx - kOne, fy);
    const std::int64_t n01 = corner(ix, iy + 1, fx, fy - kOne);
    const std::int64_t n11 = corner(ix + 1, iy + 1, fx - kOne, fy - kOne);
    const std::int64_t wx = fade(fx);
    const std::int64_t wy = fade(fy);
    const std::int64_t a = n00 + (((n10 - n00) * wx) >> 16);
    const std::int64_t b = n01 + (((n11 - n01) * wx) >> 16);
    return (a + (((b - a) * wy) >> 16)) >> 8;
}

// Octaves from cells of 2^coarse down to 2^fine, each weighted gain/256 of the one before.
std::int64_t fractal_noise(std::uint32_t px, std::uint32_t py, int coarse, int fine,
                           std::int64_t gain, std::uint32_t seed) {
    std::int64_t sum = 0;
    std::int64_t weight = kOne;
    for (int shift = coarse; shift >= fine; --shift) {
        sum += (gradient_noise(px, py, shift, seed + static_cast<std::uint32_t>(shift)) * weight) >>
               16;
        weight = (weight * gain) >> 8;
    }
    return sum;
}

// Ridged octaves: sharp crests where the noise crosses zero, each octave's crests strongest
// where the coarser ones already rise. 0..about kOne.
std::int64_t ridged_noise(std::uint32_t px, std::uint32_t py, int coarse, int fine,
                          std::int64_t gain, std::uint32_t seed) {
    std::int64_t sum = 0;
    std::int64_t weight = kOne;
    std::int64_t amplitude = kOne;
    for (int shift = coarse; shift >= fine; --shift) {
        const std::int64_t n =
            gradient_noise(px, py, shift, seed + static_cast<std::uint32_t>(shift));
        std::int64_t crest = kOne - std::min<std::int64_t>(kOne, std::abs(n) * 3 / 2);
        crest = (((crest * crest) >> 16) * weight) >> 16;
        sum += (crest * amplitude) >> 16;
        weight = std::min<std::int64_t>(kOne, crest * 2);
        amplitude = (amplitude * gain) >> 8;
    }
    return sum;
}

std::int64_t smoothstep(std::int64_t edge0, std::int64_t edge1, std::int64_t v) {
    const std::int64_t t = std::clamp<std::int64_t>((v - edge0) * kOne / (edge1 - edge0), 0, kOne);
    return (((t * t) >> 16) * (3 * kOne - 2 * t)) >> 16;
}

std::size_t at(int x, int y) {
    return static_cast<std::size_t>(((y & 255) << 8) | (x & 255));
}

// The raw terrain, on a domain-warped plane: broad land masses from smooth noise, ridged
// mountain ranges that rise only inland, and a little fine detail everywhere.
std::vector<std::int64_t> raw_terrain() {
    std::vector<std::int64_t> raw(kMemberSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const auto px = static_cast<std::uint32_t>(x << 8);
            const auto py = static_cast<std::uint32_t>(y << 8);
            const std::int64_t wx = fractal_noise(px, py, 6, 4, 128, 101);
            const std::int64_t wy = fractal_noise(px, py, 6, 4, 128, 202);
            const auto qx = static_cast<std::uint32_t>(px + ((wx * kWarp) >> 8));
            const auto qy = static_cast<std::uint32_t>(py + ((wy * kWarp) >> 8));
            const std::int64_t land = fractal_noise(qx, qy, 7, 3, 140, 303);
            const std::int64_t inland = smoothstep(-kOne / 20, kOne * 2 / 5, land);
            const std::int64_t ranges = ridged_noise(qx, qy, 5, 3, 120, 404);
            const std::int64_t detail = fractal_noise(qx, qy, 3, 2, 128, 505);
            raw[at(x, y)] =
                land + ((((ranges * inland) >> 16) * kRanges) >> 8) + ((detail * kDetail) >> 8);
        }
    }
    return raw;
}

// 0..kOne to 0..kOne: gentle hills, steep rare peaks.
std::int64_t peak_curve(std::int64_t t) {
    const std::int64_t t3 = (((t * t) >> 16) * t) >> 16;
    return (t * 80 + t3 * 20) / 100;
}

// Heights in 1/kFine units: the lowest kWaterPercent of the terrain lies under water, the rest
// rises along peak_curve to kPeakHeight.
std::vector<std::int64_t> shape_heights(const std::vector<std::int64_t>& raw) {
    std::vector<std::int64_t> sorted = raw;
    std::sort(sorted.begin(), sorted.end());
    const std::int64_t low = sorted.front();
    const std::int64_t shore = sorted[sorted.size() * kWaterPercent / 100];
    const std::int64_t high = sorted.back();
    std::vector<std::int64_t> fine(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::int64_t v = raw[i];
        if (v < shore) {
            const std::int64_t t = (v - low) * kOne / std::max<std::int64_t>(shore - low, 1);
            fine[i] = kSeabed * kFine + (t * (kWaterLevel - kSeabed) * kFine) / kOne;
            fine[i] = std::min(fine[i], kWaterLevel * kFine - 1);
        } else {
            const std::int64_t t = (v - shore) * kOne / std::max<std::int64_t>(high - shore, 1);
            fine[i] =
                kWaterLevel * kFine + (peak_curve(t) * (kPeakHeight - kWaterLevel) * kFine) / kOne;
        }
    }
    return fine;
}

std::int64_t sample(const std::vector<std::int64_t>& fine, std::int64_t px, std::int64_t py) {
    // Bilinear, at a position in 1/256 cell, wrapping.
    const int x0 = static_cast<int>(px >> 8);
    const int y0 = static_cast<int>(py >> 8);
    const std::int64_t fx = px & 255;
    const std::int64_t fy = py & 255;
    const std::int64_t a = fine[at(x0, y0)] * (256 - fx) + fine[at(x0 + 1, y0)] * fx;
    const std::int64_t b = fine[at(x0, y0 + 1)] * (256 - fx) + fine[at(x0 + 1, y0 + 1)] * fx;
    return (a * (256 - fy) + b * fy) >> 16;
}

// A box blur of the given radius, wrapping, applied twice in each direction.
std::vector<std::int64_t> blur(const std::vector<std::int64_t>& in, int radius) {
    std::vector<std::int64_t> a = in;
    std::vector<std::int64_t> b(in.size());
    const std::int64_t width = 2 * radius + 1;
    for (int pass = 0; pass < 4; ++pass) {
        const bool across = pass % 2 == 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                std::int64_t sum = 0;
                for (int k = -radius; k <= radius; ++k) {
                    sum += across ? a[at(x + k, y)] : a[at(x, y + k)];
                }
                b[at(x, y)] = sum / width;
            }
        }
        a.swap(b);
    }
    return a;
}

// The sun stands towards the top left of the map (towards -x and -y, behind the camera as the
// landscape flies in), 36.87 degrees high: the unit vector (-12, -16, 15) / 25.
constexpr std::int64_t kSunX = -12, kSunY = -16, kSunZ = 15, kSunLength = 25;

// How much of the sun a point at (x, y) with the given height sees, 0..256: 0 where the
// terrain towards the sun rises well above the ray, with a soft edge.
std::int64_t sunlight(const std::vector<std::int64_t>& surface, int x, int y, std::int64_t height,
                      std::int64_t highest) {
    // One cell per step along the sun's bearing (-3, -4) / 5, rising 0.75 cell heights.
    constexpr std::int64_t kStepX = -3 * 256 / 5, kStepY = -4 * 256 / 5;
    const std::int64_t rise = kCellHeight * kFine * kSunZ / 20;
    constexpr std::int64_t kSoftness = 6 * kFine;
    std::int64_t excess = 0;
    std::int64_t px = std::int64_t{x} << 8, py = std::int64_t{y} << 8;
    for (std::int64_t ray = height + rise / 2; ray < highest; ray += rise) {
        px += kStepX;
        py += kStepY;
        excess = std::max(excess, sample(surface, px, py) - ray);
        if (excess >= kSoftness) return 0;
    }
    return 256 - excess * 256 / kSoftness;
}

Member colour_map(const std::vector<std::int64_t>& fine) {
    // The water is a flat surface at its level for the shadows it receives.
    std::vector<std::int64_t> surface(fine.size());
    for (std::size_t i = 0; i < fine.size(); ++i) {
        surface[i] = std::max<std::int64_t>(fine[i], kWaterLevel * kFine);
    }
    const std::int64_t highest = *std::max_element(surface.begin(), surface.end());
    const std::vector<std::int64_t> smooth = blur(surface, 10);

    Member colours(kMemberSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const std::size_t i = at(x, y);
            const std::int64_t light = sunlight(surface, x, y, surface[i], highest);
            // Calm water, a little lighter over the shallows, darker in shadow.
            const std::int64_t depth = std::max<std::int64_t>(0, kWaterLevel * kFine - fine[i]);
            std::int64_t c = 88 - depth * 40 / ((kWaterLevel - kSeabed) * kFine);
            c = c * (200 + light * 56 / 256) / 256;
            if (depth == 0) {
                const std::int64_t nx = -(surface[at(x + 1, y)] - surface[at(x - 1, y)]);
                const std::int64_t ny = -(surface[at(x, y + 1)] - surface[at(x, y - 1)]);
                const std::int64_t nz = 2 * kCellHeight * kFine;
                const auto length = static_cast<std::int64_t>(
                    isqrt(static_cast<std::uint64_t>(nx * nx + ny * ny + nz * nz)));
                // Lambert term in 1/256.
                const std::int64_t lambert = std::max<std::int64_t>(
                    0, (nx * kSunX + ny * kSunY + nz * kSunZ) * 256 / (length * kSunLength));
                const std::int64_t relief = (surface[i] - smooth[i]) / kFine;
                const std::int64_t altitude = fine[i] - kWaterLevel * kFine;
                // Ambient light, a little more with altitude, ridges lighter and valleys darker
                // than their surroundings, and the sun by slope and shadow.
                const std::int64_t land =
                    28 + altitude / (3 * kFine) + relief * 2 + lambert * light * 150 / 65536;
                // The shore blends into the water over the first few height units, which
                // softens the coastline's cell steps.
                const std::int64_t shore = std::min<std::int64_t>(altitude, kShore);
                c = (c * (kShore - shore) + land * shore) / kShore;
            }
            // Never 0, the black of the empty screen around the effects' bands.
            colours[i] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(c, 1, 255));
        }
    }
    return colours;
}

} // namespace

Landscape make_landscape() {
    const std::vector<std::int64_t> fine = shape_heights(raw_terrain());
    Landscape land;
    land.height_map.resize(kMemberSize);
    for (std::size_t i = 0; i < kMemberSize; ++i) {
        land.height_map[i] = static_cast<std::uint8_t>(fine[i] / kFine);
    }
    land.colour_map = colour_map(fine);
    return land;
}

} // namespace velmaron::datagen
