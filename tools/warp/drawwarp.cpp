// velmaron-drawwarp: draws the picture of the warp effect, a 64x64 shaded ball with a smiling
// face, and prints it as the C++ table src/effects/warp_picture.cpp, or writes it enlarged as a
// PNG in the effect's start palette to look at.
//
// The drawing is deterministic: the ball's outline is drawn with integers, and the shading and
// the shapes of the face use only additions, subtractions, multiplications, divisions and
// square roots of doubles, which IEEE 754 rounds exactly, so that every machine with IEEE double
// arithmetic gets the same bits (the build turns off contraction into fused multiply-adds);
// ties between the face's candidate pixels go by position.
//
// What the picture must be, checked before anything is written:
// - 0 outside the ball; the ball a disc touching all four edges: row 0 covers columns 26..35,
//   rows 25..38 all 64 columns, row 63 columns 25..39, column 63 rows 25..39;
// - the ball shaded in even values 186..244, 244 exactly at columns 29 and 30 of rows 18..26
//   (where the left eye leaves them), falling to 186 along the lower-right rim;
// - the face in 128: a left eye of 367 pixels within columns 11..29 and rows 9..34, a right eye
//   of 341 pixels within columns 34..51 and rows 9..34, a smiling mouth of 190 pixels, an arc
//   within columns 6..58 and rows 36..57;
// - rows 0, 32 and 63 exactly as the effect was first drawn with.

#include "os/arguments.h"
#include "os/files.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr uint8_t kFace = 128;
constexpr int kBright = 244; // the highlight
constexpr int kDark = 186;   // the darkest shade, on the lower-right rim

using Picture = std::array<uint8_t, kSize * kSize>;

uint8_t& At(Picture& p, int x, int y) {
    return p[static_cast<size_t>(y * kSize + x)];
}
uint8_t At(const Picture& p, int x, int y) {
    return p[static_cast<size_t>(y * kSize + x)];
}

// ---------------------------------------------------------------------------------------------
// The three rows the picture must hold, as runs of columns.

struct Run {
    int first, last, value;
};

const std::vector<Run> kRow0 = {
    {0, 25, 0}, {26, 29, 218}, {30, 33, 216}, {34, 35, 214}, {36, 63, 0}};
const std::vector<Run> kRow32 = {
    {0, 0, 216},   {1, 1, 218},   {2, 2, 220},   {3, 5, 222},   {6, 6, 224},   {7, 7, 226},
    {8, 8, 228},   {9, 11, 230},  {12, 12, 232}, {13, 13, 234}, {14, 15, 236}, {16, 26, 128},
    {27, 27, 240}, {28, 30, 238}, {31, 33, 236}, {34, 34, 234}, {35, 35, 232}, {36, 36, 230},
    {37, 47, 128}, {48, 49, 214}, {50, 50, 212}, {51, 51, 210}, {52, 52, 208}, {53, 54, 206},
    {55, 55, 204}, {56, 56, 202}, {57, 57, 200}, {58, 59, 198}, {60, 60, 196}, {61, 61, 194},
    {62, 62, 192}, {63, 63, 190}};
const std::vector<Run> kRow63 = {{0, 24, 0}, {25, 32, 192}, {33, 39, 190}, {40, 63, 0}};

std::array<int, kSize> Expand(const std::vector<Run>& runs) {
    std::array<int, kSize> row{};
    for (const Run& r : runs) {
        for (int x = r.first; x <= r.last; ++x) row[static_cast<size_t>(x)] = r.value;
    }
    return row;
}

// ---------------------------------------------------------------------------------------------
// The ball's outline: an ellipse very close to a circle, in sixteenths of a pixel, around the
// pixel centres (x, y). Centre (505/16, 506/16), radii 517/16 across and 516/16 down.

constexpr int64_t kDiscX = 505, kDiscY = 506, kDiscRx = 517, kDiscRy = 516;

bool InEllipse(int x, int y) {
    const int64_t dx = (16 * x - kDiscX) * kDiscRy;
    const int64_t dy = (16 * y - kDiscY) * kDiscRx;
    return dx * dx + dy * dy <= (kDiscRx * kDiscRy) * (kDiscRx * kDiscRy);
}

using Mask = std::array<bool, kSize * kSize>;

Mask Disc() {
    Mask disc{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) disc[static_cast<size_t>(y * kSize + x)] = InEllipse(x, y);
    }
    // The ellipse misses the outline at the edges by a pixel or two; there the outline is set.
    auto set = [&disc](int x, int y, bool in) { disc[static_cast<size_t>(y * kSize + x)] = in; };
    for (int x = 0; x < kSize; ++x) {
        set(x, 0, x >= 26 && x <= 35);
        set(x, 63, x >= 25 && x <= 39);
    }
    for (int y = 0; y < kSize; ++y) {
        set(0, y, y >= 25 && y <= 38);
        set(63, y, y >= 25 && y <= 39);
    }
    for (int y = 25; y <= 38; ++y) {
        for (int x = 0; x < kSize; ++x) set(x, y, true);
    }
    return disc;
}

// ---------------------------------------------------------------------------------------------
// The shading, as a darkening g >= 0 below the highlight (value = 244 - g, in steps of 2).
//
// The light sits up and a little to the left: the brightest spot is a short upright streak at
// column 29.5, rows 18 to 26. From its nearest point S a pixel at distance d lies a fraction
// rho = d / D of the way to the rim along the same ray. The rim's darkening falls linearly from
// about 57 at the lower right to about 21 at the upper left; inside, the darkening follows rho,
// softly rounded towards the left and nearly straight towards the right, plus a small sharp term
// that sets the highlight off from its surroundings.

constexpr double kCentreX = 505.0 / 16.0, kCentreY = 506.0 / 16.0;
constexpr double kRadiusX = 517.0 / 16.0, kRadiusY = 516.0 / 16.0;
constexpr double kStreakX = 29.5, kStreakTop = 18.0, kStreakBottom = 26.0;

constexpr double kRimBase = 38.65, kRimAcross = 13.18, kRimDown = 12.14;
constexpr double kRoundRight = 0.213, kRoundLeft = 0.785;
constexpr double kSharp = 3.09, kSharpSpread = 4.29;

double Darkening(double x, double y) {
    const double sx = kStreakX;
    const double sy = std::clamp(y, kStreakTop, kStreakBottom);
    const double qx = x - sx;
    const double qy = y - sy;
    const double d = std::sqrt(qx * qx + qy * qy);
    if (d == 0.0) return 0.0;
    const double ux = qx / d;
    const double uy = qy / d;
    // The ray S + t u meets the outline ((X - cx) / rx)^2 + ((Y - cy) / ry)^2 = 1 at t = D.
    const double px = (sx - kCentreX) / kRadiusX;
    const double py = (sy - kCentreY) / kRadiusY;
    const double vx = ux / kRadiusX;
    const double vy = uy / kRadiusY;
    const double a = vx * vx + vy * vy;
    const double b = 2.0 * (px * vx + py * vy);
    const double c = px * px + py * py - 1.0;
    const double reach = (-b + std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
    const double nx = (sx + reach * ux - kCentreX) / kRadiusX;
    const double ny = (sy + reach * uy - kCentreY) / kRadiusY;
    const double rim = kRimBase + kRimAcross * nx + kRimDown * ny;
    const double rho = std::min(1.0, d / reach);
    const double left = (1.0 - ux) / 2.0; // 1 straight left of the streak, 0 straight right
    const double round = kRoundRight + (kRoundLeft - kRoundRight) * left;
    return rim * rho * (1.0 - round + round * rho) + kSharp * d / (d + kSharpSpread);
}

// A smooth bump: 1 at t = 0, falling to 0 at |t| = 1 with a flat start and end.
double Bump(double t) {
    if (t <= -1.0 || t >= 1.0) return 0.0;
    const double u = 1.0 - t * t;
    return u * u;
}

// The darkening the given row asks for, in the model's units; face pixels of the row take the
// straight line between the shading on either side of them.
std::array<double, kSize> RowDarkening(const std::array<int, kSize>& row, int first, int last) {
    std::array<double, kSize> want{};
    for (int x = first; x <= last; ++x) {
        const int v = row[static_cast<size_t>(x)];
        if (v != kFace) {
            want[static_cast<size_t>(x)] = kBright - v;
            continue;
        }
        int l = x;
        int r = x;
        while (l > first && row[static_cast<size_t>(l)] == kFace) --l;
        while (r < last && row[static_cast<size_t>(r)] == kFace) ++r;
        const double wl = kBright - row[static_cast<size_t>(l)];
        const double wr = kBright - row[static_cast<size_t>(r)];
        want[static_cast<size_t>(x)] = wl + (wr - wl) * (x - l) / (r - l);
    }
    // Beyond the row's ends the nearest asked-for darkening holds.
    for (int x = 0; x < first; ++x) want[static_cast<size_t>(x)] = want[static_cast<size_t>(first)];
    for (int x = last + 1; x < kSize; ++x) {
        want[static_cast<size_t>(x)] = want[static_cast<size_t>(last)];
    }
    return want;
}

// The shading of every pixel inside the ball. The model is pulled onto the three given rows by
// corrections that fade out smoothly over the rows around them, so that the given rows sit in
// the picture without a seam.
Picture Shading(const Mask& disc) {
    struct Pull {
        int row;
        double reach; // rows over which the correction fades out
        std::array<double, kSize> correction;
    };
    auto pull = [](int row, double reach, const std::vector<Run>& runs, int first, int last) {
        const std::array<double, kSize> want = RowDarkening(Expand(runs), first, last);
        Pull p{row, reach, {}};
        for (int x = 0; x < kSize; ++x) {
            p.correction[static_cast<size_t>(x)] = want[static_cast<size_t>(x)] - Darkening(x, row);
        }
        return p;
    };
    const Pull pulls[] = {pull(0, 8.0, kRow0, 26, 35), pull(32, 10.0, kRow32, 0, 63),
                          pull(63, 8.0, kRow63, 25, 39)};

    Picture shade{};
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (!disc[static_cast<size_t>(y * kSize + x)]) continue;
            double g = Darkening(x, y);
            for (const Pull& p : pulls) {
                g += p.correction[static_cast<size_t>(x)] * Bump((y - p.row) / p.reach);
            }
            // One palette step is a darkening of 2.
            const int step = static_cast<int>(std::floor(g / 2.0 + 0.5));
            int v = kBright - 2 * step;
            v = std::clamp(v, kDark, kBright - 2);
            At(shade, x, y) = static_cast<uint8_t>(v);
        }
    }
    for (int y = static_cast<int>(kStreakTop); y <= static_cast<int>(kStreakBottom); ++y) {
        At(shade, 29, y) = kBright;
        At(shade, 30, y) = kBright;
    }
    return shade;
}

// ---------------------------------------------------------------------------------------------
// The face. Each feature is a shape function that is below 1 inside; the feature takes exactly
// its number of pixels, those with the smallest values within its box (ties by position), with
// its pixels of row 32 as given.

struct Feature {
    const char* name;
    int count;
    int left, right, top, bottom; // the box it lies within, which it touches on every side
    int row32_first, row32_last;  // its pixels in row 32, or first > last for none
};

constexpr Feature kLeftEye = {"left eye", 367, 11, 29, 9, 34, 16, 26};
constexpr Feature kRightEye = {"right eye", 341, 34, 51, 9, 34, 37, 47};
constexpr Feature kMouth = {"mouth", 190, 6, 58, 36, 57, 1, 0};

// An egg-shaped eye: an ellipse with half-axes a across and b down around (cx, cy), leaning by
// the slope `lean` (columns per row, so a negative lean puts its top to the right).
double EyeShape(double x, double y, double cx, double cy, double a, double b, double lean) {
    const double n = std::sqrt(1.0 + lean * lean);
    const double dx = x - cx;
    const double dy = y - cy;
    const double u = (dx + dy * lean) / n / a;
    const double v = (dy - dx * lean) / n / b;
    return u * u + v * v;
}

double LeftEye(double x, double y) {
    return EyeShape(x, y, 20.0, 21.5, 8.25, 12.0, -0.2);
}
double RightEye(double x, double y) {
    return EyeShape(x, y, 42.5, 21.5, 9.25, 14.5, 0.2);
}

// The smile: a stroke along a circular arc that hangs below (kMouthX, kMouthY), from one end
// at (kMouthX -+ kMouthReach, kMouthEnd) to the other, with round ends and a stroke that narrows
// a little towards them. The value is the distance from the arc over the stroke's half-width.
constexpr double kMouthX = 32.0, kMouthY = 28.5, kMouthReach = 26.0, kMouthEnd = 36.25;
constexpr double kMouthNarrowing = 0.35;

double Mouth(double x, double y) {
    const double ey = kMouthEnd - kMouthY;
    const double radius = std::sqrt(kMouthReach * kMouthReach + ey * ey);
    const double dx = x - kMouthX;
    const double dy = y - kMouthY;
    const double r = std::sqrt(dx * dx + dy * dy);
    double distance = 0.0;
    double along = 1.0; // 0 at the middle of the arc, 1 at its ends
    if (dy * radius >= ey * r) {
        // Below the lines from the centre through the two ends: beside the arc itself.
        distance = std::fabs(r - radius);
        along = std::fabs(dx) / kMouthReach;
    } else {
        const double ax = std::fabs(dx) - kMouthReach;
        const double ay = dy - ey;
        distance = std::sqrt(ax * ax + ay * ay);
    }
    return distance / (1.0 - kMouthNarrowing * along * along);
}

void Draw(Picture& p, const Feature& f, double (*shape)(double, double)) {
    std::vector<std::pair<double, int>> order;
    int taken = 0;
    for (int y = f.top; y <= f.bottom; ++y) {
        for (int x = f.left; x <= f.right; ++x) {
            if (y == 32) {
                if (x >= f.row32_first && x <= f.row32_last) {
                    At(p, x, y) = kFace;
                    ++taken;
                }
                continue;
            }
            order.emplace_back(shape(x, y), y * kSize + x);
        }
    }
    std::sort(order.begin(), order.end());
    for (size_t i = 0; taken < f.count && i < order.size(); ++i, ++taken) {
        p[static_cast<size_t>(order[i].second)] = kFace;
    }
}

// ---------------------------------------------------------------------------------------------

Picture DrawPicture() {
    const Mask disc = Disc();
    Picture p = Shading(disc);
    const std::array<int, kSize> row0 = Expand(kRow0);
    const std::array<int, kSize> row32 = Expand(kRow32);
    const std::array<int, kSize> row63 = Expand(kRow63);
    for (int x = 0; x < kSize; ++x) {
        At(p, x, 0) = static_cast<uint8_t>(row0[static_cast<size_t>(x)]);
        At(p, x, 32) = static_cast<uint8_t>(row32[static_cast<size_t>(x)]);
        At(p, x, 63) = static_cast<uint8_t>(row63[static_cast<size_t>(x)]);
    }
    Draw(p, kLeftEye, LeftEye);
    Draw(p, kRightEye, RightEye);
    Draw(p, kMouth, Mouth);
    return p;
}

// Every property the effect relies on; the first one that fails ends the tool, saying which.
void Check(const Picture& p) {
    auto fail = [](const std::string& what) { throw std::runtime_error("picture check: " + what); };
    const std::array<int, kSize> row0 = Expand(kRow0);
    const std::array<int, kSize> row32 = Expand(kRow32);
    const std::array<int, kSize> row63 = Expand(kRow63);
    for (int x = 0; x < kSize; ++x) {
        if (At(p, x, 0) != row0[static_cast<size_t>(x)] ||
            At(p, x, 32) != row32[static_cast<size_t>(x)] ||
            At(p, x, 63) != row63[static_cast<size_t>(x)]) {
            fail("row 0, 32 or 63 differs at column " + std::to_string(x));
        }
    }
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const int v = At(p, x, y);
            const bool shade = v >= kDark && v <= kBright && v % 2 == 0;
            if (v != 0 && v != kFace && !shade) fail("value " + std::to_string(v));
            // The left eye may cover part of the highlight; nothing else is as bright.
            const bool streak = (x == 29 || x == 30) && y >= 18 && y <= 26;
            if (streak ? v != kBright && v != kFace : v == kBright) {
                fail("the highlight is not columns 29-30, rows 18-26");
            }
        }
    }
    for (int y = 0; y < kSize; ++y) {
        const bool in0 = At(p, 0, y) != 0;
        const bool in63 = At(p, 63, y) != 0;
        if (in0 != (y >= 25 && y <= 38)) fail("column 0 at row " + std::to_string(y));
        if (in63 != (y >= 25 && y <= 39)) fail("column 63 at row " + std::to_string(y));
    }
    for (int y = 25; y <= 38; ++y) {
        for (int x = 0; x < kSize; ++x) {
            if (At(p, x, y) == 0) fail("row " + std::to_string(y) + " not full");
        }
    }
    // The ball has no holes: within a row its pixels are one run.
    for (int y = 0; y < kSize; ++y) {
        int first = kSize, last = -1, count = 0;
        for (int x = 0; x < kSize; ++x) {
            if (At(p, x, y) == 0) continue;
            first = std::min(first, x);
            last = std::max(last, x);
            ++count;
        }
        if (count != last - first + 1) fail("gap in row " + std::to_string(y));
    }
    // The darkest shade lies on the lower-right rim.
    bool dark_rim = false;
    for (int y = 32; y < kSize; ++y) {
        for (int x = 32; x < kSize; ++x) {
            if (At(p, x, y) == kDark) dark_rim = true;
        }
    }
    if (!dark_rim) fail("no 186 on the lower-right rim");
    // The face: each feature's pixels, taken apart by its box.
    const Feature features[] = {kLeftEye, kRightEye, kMouth};
    int total = 0;
    for (const Feature& f : features) {
        int count = 0, left = kSize, right = -1, top = kSize, bottom = -1;
        for (int y = f.top; y <= f.bottom; ++y) {
            for (int x = f.left; x <= f.right; ++x) {
                if (At(p, x, y) != kFace) continue;
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        if (count != f.count || left != f.left || right != f.right || top != f.top ||
            bottom != f.bottom) {
            fail(std::string(f.name) + ": " + std::to_string(count) + " pixels in columns " +
                 std::to_string(left) + ".." + std::to_string(right) + ", rows " +
                 std::to_string(top) + ".." + std::to_string(bottom));
        }
        total += count;
    }
    if (std::count(p.begin(), p.end(), kFace) != total) fail("face pixels outside the features");
}

// ---------------------------------------------------------------------------------------------
// Output.

void PrintSource(const Picture& p, std::FILE* out) {
    std::fputs(
        "// The warp effect's picture: a 64x64 shaded ball with a smiling face, one picture row\n"
        "// per line. Drawn by tools/warp (velmaron-drawwarp); the build does not redraw it. To\n"
        "// change the picture, change the tool, run it and replace this file with its output:\n"
        "//   velmaron-drawwarp > src/effects/warp_picture.cpp\n"
        "// and look at the result with  velmaron-drawwarp --png warp.png\n"
        "#include \"effects/warp_picture.h\"\n"
        "\n"
        "// clang-format off\n"
        "const uint8_t WarpPicture[4096] = {\n",
        out);
    for (int y = 0; y < kSize; ++y) {
        std::string line = "   ";
        for (int x = 0; x < kSize; ++x) {
            // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) about
            // " " + std::to_string(...).
            line += ' ';
            line += std::to_string(At(p, x, y));
            line += ',';
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fputs("};\n// clang-format on\n", out);
}

// The start palette of the effect, entry i as (i >> 1, i >> 1, i >> 3) in 6-bit components of
// which the DAC keeps the low six bits, widened to 8 bits as a VGA monitor shows them.
std::array<uint8_t, 3> StartColour(int i) {
    auto widen = [](int c) { return static_cast<uint8_t>((c << 2) | (c >> 4)); };
    const int rg = (i >> 1) & 63;
    const int b = (i >> 3) & 63;
    return {widen(rg), widen(rg), widen(b)};
}

// Writes a square PNG of `side` pixels, RGB or (with `alpha`) RGBA, each row filled by
// `fill_row(y, row)`.
void WriteSquarePng(const std::string& path, int side, bool alpha,
                    const std::function<void(int, png_byte*)>& fill_row) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(os::OpenStream(path, "wb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("out of memory for " + path);
    }
    std::vector<png_byte> row(static_cast<size_t>(side) * (alpha ? 4 : 3));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("cannot write " + path);
    }
    png_init_io(png, file.get());
    const auto size = static_cast<png_uint_32>(side);
    png_set_IHDR(png, info, size, size, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < side; ++y) {
        fill_row(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void WritePng(const Picture& p, const std::string& path, int scale) {
    WriteSquarePng(path, kSize * scale, false, [&p, scale](int y, png_byte* row) {
        for (int x = 0; x < kSize * scale; ++x) {
            const std::array<uint8_t, 3> c = StartColour(At(p, x / scale, y / scale));
            std::memcpy(row + static_cast<size_t>(x) * 3, c.data(), 3);
        }
    });
}

// The picture as an icon of size x size pixels in the start palette, transparent outside the
// ball. Each icon pixel is the average of the picture's pixels under it, weighted by how much of
// each it covers and with the colours weighted by their opacity, so the rim is smoothed at sizes
// that are no multiple of 64. Integers only: the icon is the same on every machine.
void WriteIcon(const Picture& p, const std::string& path, int size) {
    // In units of 1/size of a picture pixel, picture pixel i spans [i * size, (i + 1) * size)
    // and icon pixel o spans [o * 64, (o + 1) * 64).
    auto overlap = [size](int i, int o) {
        const int64_t lo = std::max<int64_t>(int64_t{i} * size, int64_t{o} * kSize);
        const int64_t hi = std::min<int64_t>(int64_t{i + 1} * size, int64_t{o + 1} * kSize);
        return std::max<int64_t>(0, hi - lo);
    };
    constexpr int64_t kArea = int64_t{kSize} * kSize; // an icon pixel's area in those units
    WriteSquarePng(path, size, true, [&](int oy, png_byte* row) {
        for (int ox = 0; ox < size; ++ox) {
            int64_t alpha = 0;
            std::array<int64_t, 3> colour{};
            for (int y = oy * kSize / size; y < kSize && y * size < (oy + 1) * kSize; ++y) {
                const int64_t wy = overlap(y, oy);
                for (int x = ox * kSize / size; x < kSize && x * size < (ox + 1) * kSize; ++x) {
                    const int v = At(p, x, y);
                    const int64_t w = wy * overlap(x, ox);
                    if (v == 0 || w == 0) continue;
                    const std::array<uint8_t, 3> c = StartColour(v);
                    alpha += w;
                    for (size_t k = 0; k < 3; ++k) colour[k] += w * c[k];
                }
            }
            png_byte* out = row + static_cast<size_t>(ox) * 4;
            for (size_t k = 0; k < 3; ++k) {
                out[k] = alpha == 0 ? 0 : static_cast<png_byte>((colour[k] + alpha / 2) / alpha);
            }
            out[3] = static_cast<png_byte>((alpha * 255 + kArea / 2) / kArea);
        }
    });
}

void Usage(std::FILE* to) {
    std::fputs(
        "Usage: velmaron-drawwarp [--png FILE [--scale N] | --icon FILE --size N]\n"
        "Draws the warp effect's 64x64 picture, a shaded ball with a smiling face, checks it\n"
        "against what the effect expects, and prints it as the C++ source of the table\n"
        "WarpPicture (src/effects/warp_picture.cpp). The build does not redraw the table;\n"
        "redraw it with\n"
        "  velmaron-drawwarp > src/effects/warp_picture.cpp\n"
        "Options:\n"
        "  --png FILE   write the picture as a PNG in the effect's start palette instead\n"
        "  --scale N    enlarge each pixel to N x N in the PNG (1 to 64, default 8)\n"
        "  --icon FILE  write the picture as the program's icon instead: N x N pixels,\n"
        "               transparent outside the ball (the build writes them)\n"
        "  --size N     the icon's size in pixels (16 to 512)\n"
        "  --help       show this text\n",
        to);
}

} // namespace

namespace {

// A whole number from first to last given to option, or nothing (with the reason on stderr).
bool ParseNumber(const std::string& option, const std::string& value, int first, int last, int& n) {
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || v < first || v > last) {
        std::fprintf(stderr, "velmaron-drawwarp: %s wants a number from %d to %d, not '%s'\n",
                     option.c_str(), first, last, value.c_str());
        return false;
    }
    n = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = os::Arguments(argc, argv);
    std::string png_path;
    std::string icon_path;
    int scale = 8;
    int size = 0;
    bool scale_given = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        }
        const bool takes_value =
            arg == "--png" || arg == "--scale" || arg == "--icon" || arg == "--size";
        if (takes_value && i + 1 >= args.size()) {
            std::fprintf(stderr, "velmaron-drawwarp: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--png") {
            png_path = args[++i];
        } else if (arg == "--icon") {
            icon_path = args[++i];
        } else if (arg == "--scale") {
            if (!ParseNumber(arg, args[++i], 1, 64, scale)) return 2;
            scale_given = true;
        } else if (arg == "--size") {
            if (!ParseNumber(arg, args[++i], 16, 512, size)) return 2;
        } else {
            std::fprintf(stderr, "velmaron-drawwarp: unknown argument '%s' (try --help)\n",
                         arg.c_str());
            return 2;
        }
    }
    if (scale_given && png_path.empty()) {
        std::fputs("velmaron-drawwarp: --scale goes with --png\n", stderr);
        return 2;
    }
    if (icon_path.empty() != (size == 0)) {
        std::fputs("velmaron-drawwarp: --icon and --size go together\n", stderr);
        return 2;
    }
    if (!icon_path.empty() && !png_path.empty()) {
        std::fputs("velmaron-drawwarp: --png or --icon, not both\n", stderr);
        return 2;
    }
    try {
        const Picture picture = DrawPicture();
        Check(picture);
        if (!icon_path.empty()) {
            WriteIcon(picture, icon_path, size);
        } else if (!png_path.empty()) {
            WritePng(picture, png_path, scale);
        } else {
            PrintSource(picture, stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                throw std::runtime_error("cannot write the table to standard output");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmaron-drawwarp: %s\n", e.what());
        return 1;
    }
    return 0;
}
