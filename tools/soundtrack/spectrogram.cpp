// The report's spectrograms; see spectrogram.h.
#include "spectrogram.h"

#include "os/files.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace soundtrack::measure {

namespace {

// Draws one picture column by column: each column takes a 4096-sample window of the averaged left
// and right channels, turns its power spectrum into colours through heat, and adds the level bars
// for its hop below. Guide lines come after the columns because they overwrite finished pixels,
// and write_png then passes the buffer to libpng. The pixels lie row by row from the top, three
// bytes each, and both the drawing and the PNG rows depend on that layout.
struct Rgb {
    uint8_t r, g, b;
};

// Blends linearly between neighbouring stops: 0.5 scales to 2.5, half way from stop 2 to stop 3,
// which gives 185, 55, 80.
Rgb heat(double v) { // 0..1: black, blue, magenta, orange, yellow, white
    static constexpr std::array<Rgb, 6> stops = {Rgb{0, 0, 0},      Rgb{20, 20, 120},
                                                 Rgb{140, 20, 140}, Rgb{230, 90, 20},
                                                 Rgb{250, 220, 40}, Rgb{255, 255, 255}};
    v = std::clamp(v, 0.0, 1.0) * (stops.size() - 1);
    // At v = 1 the scaled value is 5; holding the index at 4 makes t = 1, so the last stop is
    // reached without reading past it.
    const size_t i = std::min(static_cast<size_t>(v), stops.size() - 2);
    const double t = v - static_cast<double>(i);
    auto mix = [t](uint8_t a, uint8_t b) {
        return static_cast<uint8_t>(std::lround(a + (b - a) * t));
    };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
            mix(stops[i].b, stops[i + 1].b)};
}

bool write_png(const std::string& path, int width, int height, const std::vector<Rgb>& pixels) {
    FILE* fp = os::OpenStream(path, "wb");
    if (!fp) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any png call below
    // also ends in this cleanup. The order of the tests keeps png_jmpbuf from being used on a null
    // png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, reinterpret_cast<png_const_bytep>(
                               &pixels[static_cast<size_t>(y) * static_cast<size_t>(width)]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a write error may show up only here.
    return std::fclose(fp) == 0;
}

} // namespace

bool spectrogram(const Render& r, const analysis::Walk& w, size_t a, size_t b, size_t hop,
                 const std::vector<int>& turns, const std::string& path) {
    constexpr int kSpecH = 360, kStripH = 80, kGap = 4;
    constexpr size_t kN = 4096;
    // A last stretch shorter than a hop gets no column: 1000 frames at hop 300 give 3. The
    // division needs a non-zero hop, and the unsigned difference needs b >= a.
    const int width = static_cast<int>((b - a) / hop);
    const int height = kSpecH + kGap + kStripH;
    std::vector<Rgb> px(static_cast<size_t>(width * height), Rgb{0, 0, 0});
    auto at = [&](int x, int y) -> Rgb& {
        return px[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    const analysis::Fft fft(kN);
    const std::vector<double> window = analysis::hann(kN);
    double wsum = 0;
    for (double v : window) wsum += v;
    const double lo = std::log(30.0), hi = std::log(22050.0);
    std::vector<int16_t> mono(kN);
    for (int x = 0; x < width; ++x) {
        const size_t centre = a + static_cast<size_t>(x) * hop + hop / 2;
        // Near the start of the render the window cannot be centred and begins at frame 0; past
        // the end it is filled with silence.
        const size_t start = centre >= kN / 2 ? centre - kN / 2 : 0;
        for (size_t i = 0; i < kN; ++i) {
            const size_t j = start + i;
            mono[i] =
                j < r.left.size() ? static_cast<int16_t>((r.left[j] + r.right[j]) / 2) : int16_t{0};
        }
        std::vector<double> p = analysis::power(fft, window, mono, 0);
        for (double& v : p) v = 4 * v / (wsum * wsum); // a full-scale sine reads 0 dB
        for (int y = 0; y < kSpecH; ++y) {
            // Neighbouring pixel rows share a band edge, so no frequency is skipped. The bottom
            // row spans only about 0.55 Hz, so low rows often repeat one bin.
            const double f0 = std::exp(lo + (hi - lo) * (kSpecH - 1 - y) / kSpecH);
            const double f1 = std::exp(lo + (hi - lo) * (kSpecH - y) / kSpecH);
            size_t k0 = static_cast<size_t>(f0 * kN / kRate),
                   k1 = static_cast<size_t>(f1 * kN / kRate);
            k1 = std::min(std::max(k1, k0), p.size() - 1);
            double m = 0;
            // The peak of the band, not its mean, keeps a narrow tone visible in the wide bands
            // near the top.
            for (size_t k = k0; k <= k1; ++k) m = std::max(m, p[k]);
            // The tiny offset keeps silence away from log10(0); it reads -200 dB, which heat
            // clamps to black.
            const double d = 10 * std::log10(m + 1e-20);
            at(x, y) = heat((d + 120) / 110);
        }
        // Level strip: left up from the middle, right down.
        const size_t ca = a + static_cast<size_t>(x) * hop, cb = ca + hop;
        const int mid = kSpecH + kGap + kStripH / 2;
        const double ll = rms_channel_db(r.left, ca, cb), lr = rms_channel_db(r.right, ca, cb);
        // Bars reach at most 39 pixels, so they stay inside their half of the strip; -30 dB gives
        // 19.
        const int hl = static_cast<int>(std::clamp((ll + 60) / 60, 0.0, 1.0) * (kStripH / 2 - 1));
        const int hr = static_cast<int>(std::clamp((lr + 60) / 60, 0.0, 1.0) * (kStripH / 2 - 1));
        for (int y = 0; y < hl; ++y) at(x, mid - 1 - y) = Rgb{60, 200, 90};
        for (int y = 0; y < hr; ++y) at(x, mid + y) = Rgb{70, 140, 230};
        at(x, mid) = Rgb{90, 90, 90};
    }
    for (double f : {100.0, 1000.0, 10000.0}) {
        // 1 kHz lands on y = 168: 0.531 of the log range is 191 rows up from row 359.
        const int y = kSpecH - 1 - static_cast<int>((std::log(f) - lo) / (hi - lo) * kSpecH);
        for (int x = 0; x < width; x += 4) at(x, y) = Rgb{200, 200, 200};
    }
    for (const analysis::PlayedRow& row : w.rows) {
        if (row.row != 0) continue;
        const size_t f = frame_at(row.time);
        if (f < a || f >= b) continue;
        // A frame in the dropped partial hop gives x equal to width, which the bounds test below
        // catches.
        const int x = static_cast<int>((f - a) / hop);
        const bool turn = std::find(turns.begin(), turns.end(), row.order) != turns.end();
        for (int y = 0; y < height; y += turn ? 1 : 2)
            if (x < width) at(x, y) = turn ? Rgb{255, 255, 255} : Rgb{110, 110, 110};
    }
    return write_png(path, width, height, px);
}

} // namespace soundtrack::measure
