// Whether a picture scaled into a box on the screen shows every source pixel at the same size,
// blended with its neighbours only along its edges and by at most one screen pixel: the test
// of the window's sharp filter, both off screen and on a real X server's screenshot.
#pragma once

#include "pc/host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

// A test picture: a checkerboard of bright pixels (red 255) and dark ones (red 0), so that any
// two neighbours differ strongly in red, with green and blue telling every pixel's place, so
// that a picture drawn out of place cannot pass.
inline pc::Frame EvenPixelsPattern(int width, int height, double width_fraction) {
    pc::Frame f;
    f.width = width;
    f.height = height;
    f.width_fraction = width_fraction;
    f.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool bright = (x + y) % 2 == 0;
            const uint32_t g = static_cast<uint32_t>(x * 37 + y * 11) & 0xFF;
            const uint32_t b = static_cast<uint32_t>(y * 29 + x * 5) & 0xFF;
            f.pixels[static_cast<size_t>(y) * width + x] = (bright ? 0xFF0000u : 0u) | g << 8 | b;
        }
    }
    return f;
}

struct Box {
    int x, y, w, h;
};

namespace even_pixels_detail {

inline int Channel(uint32_t p, int c) {
    return static_cast<int>((p >> (16 - 8 * c)) & 0xFF);
}

// Where screen column or row `s` (relative to the box, `box` long) lies over a source of `src`
// pixels: the source pixel under its centre and its distance to that pixel's nearest edge, in
// screen pixels, with the neighbour across that edge.
struct Place {
    int index;
    double edge_distance;
    int neighbour;
};

inline Place Locate(int s, int box, int src) {
    const double u = (s + 0.5) * src / box;
    const int index = std::clamp(static_cast<int>(std::floor(u)), 0, src - 1);
    const double to_left = (u - index) * box / src;
    const double to_right = (index + 1 - u) * box / src;
    if (to_left < to_right) return {index, to_left, std::max(0, index - 1)};
    return {index, to_right, std::min(src - 1, index + 1)};
}

} // namespace even_pixels_detail

// Empty when `screen` (screen_w pixels a row, 0x00RRGGBB) shows `src` in `box` as the sharp
// filter should; else what is wrong, for the first faults found. Every screen pixel farther
// than one screen pixel from its source pixel's edges must be that pixel's colour exactly;
// nearer ones must lie between the colours of the pixels meeting there. Along the middle line
// of every source row and column, the share of the screen each source pixel takes (read from
// the red blend of every screen pixel) must be its even share of the box within
// `size_tolerance` screen pixels.
inline std::string CheckEvenPixels(const std::vector<uint32_t>& screen, int screen_w, Box box,
                                   const pc::Frame& src, double size_tolerance) {
    using namespace even_pixels_detail;
    std::string faults;
    int count = 0;
    auto fault = [&](const std::string& what) {
        if (++count <= 8) faults += what + "\n";
    };
    auto at = [&](int x, int y) {
        return screen[static_cast<size_t>(box.y + y) * screen_w + box.x + x];
    };
    auto source = [&](int x, int y) { return src.pixels[static_cast<size_t>(y) * src.width + x]; };

    for (int y = 0; y < box.h; ++y) {
        const Place py = Locate(y, box.h, src.height);
        for (int x = 0; x < box.w; ++x) {
            const Place px = Locate(x, box.w, src.width);
            const uint32_t got = at(x, y);
            const uint32_t own = source(px.index, py.index);
            if (px.edge_distance >= 1.0 && py.edge_distance >= 1.0) {
                if (got != own) {
                    char buf[160];
                    std::snprintf(buf, sizeof buf,
                                  "screen (%d,%d) inside source pixel (%d,%d) is %06X, not %06X", x,
                                  y, px.index, py.index, got, own);
                    fault(buf);
                }
                continue;
            }
            const int xs[2] = {px.index, px.edge_distance < 1.0 ? px.neighbour : px.index};
            const int ys[2] = {py.index, py.edge_distance < 1.0 ? py.neighbour : py.index};
            for (int c = 0; c < 3; ++c) {
                int lo = 255;
                int hi = 0;
                for (const int sx : xs) {
                    for (const int sy : ys) {
                        lo = std::min(lo, Channel(source(sx, sy), c));
                        hi = std::max(hi, Channel(source(sx, sy), c));
                    }
                }
                const int v = Channel(got, c);
                if (v < lo - 1 || v > hi + 1) {
                    char buf[160];
                    std::snprintf(buf, sizeof buf,
                                  "screen (%d,%d) at the edge of source pixel (%d,%d) is %06X, "
                                  "outside the colours meeting there",
                                  x, y, px.index, py.index, got);
                    fault(buf);
                    break;
                }
            }
        }
    }

    // Shares along one line: `n` screen pixels over `src_n` source pixels; red(s) reads the
    // screen, red_src(i) the source.
    auto shares = [&](const char* axis, int line, int n, int src_n, auto red, auto red_src) {
        std::vector<double> mass(static_cast<size_t>(src_n), 0.0);
        for (int s = 0; s < n; ++s) {
            const Place p = Locate(s, n, src_n);
            const int own = red_src(p.index);
            const int other = red_src(p.neighbour);
            if (p.neighbour == p.index || std::abs(own - other) < 64) {
                mass[static_cast<size_t>(p.index)] += 1.0;
                continue;
            }
            const double w =
                std::clamp(static_cast<double>(red(s) - other) / (own - other), 0.0, 1.0);
            mass[static_cast<size_t>(p.index)] += w;
            mass[static_cast<size_t>(p.neighbour)] += 1.0 - w;
        }
        const double even = static_cast<double>(n) / src_n;
        for (int i = 0; i < src_n; ++i) {
            const double m = mass[static_cast<size_t>(i)];
            if (std::abs(m - even) > size_tolerance) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "source %s %d of line %d takes %.2f screen pixels, not %.2f", axis, i,
                              line, m, even);
                fault(buf);
            }
        }
    };
    for (int sy = 0; sy < src.height; ++sy) {
        const int y = static_cast<int>((sy + 0.5) * box.h / src.height);
        shares(
            "column", sy, box.w, src.width, [&](int s) { return Channel(at(s, y), 0); },
            [&](int i) { return Channel(source(i, sy), 0); });
    }
    for (int sx = 0; sx < src.width; ++sx) {
        const int x = static_cast<int>((sx + 0.5) * box.w / src.width);
        shares(
            "row", sx, box.h, src.height, [&](int s) { return Channel(at(x, s), 0); },
            [&](int i) { return Channel(source(sx, i), 0); });
    }
    if (count > 8) faults += "... " + std::to_string(count - 8) + " more\n";
    return faults;
}

} // namespace testing_support
