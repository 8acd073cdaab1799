/*
 * Enlarges each picture into a fixed RGB box through lookup tables. Drawing first brings the
 * tables up to date with the picture's geometry, then blacks the box if its borders are stale,
 * then fills in the placed rows. Borders are painted once per geometry, so successive draws need
 * the same buffer, left untouched in between.
 */
#include "capture/scale.h"

#include <algorithm>
#include <cstring>

namespace capture {

// A scale below 1 counts as 1.
ScreenScaler::ScreenScaler(int scale)
    : width_(320 * std::max(1, scale)), height_(240 * std::max(1, scale)) {}

void ScreenScaler::prepare(const pc::Frame& frame) {
    if (frame.width == src_w_ && frame.height == src_h_ && frame.width_fraction == fraction_) {
        return;
    }
    src_w_ = frame.width;
    src_h_ = frame.height;
    fraction_ = frame.width_fraction;
    place_ = host::DisplayRect(width_, height_, fraction_);
    xmap_.resize(static_cast<size_t>(place_.w));
    ymap_.resize(static_cast<size_t>(place_.h));
    // Integer steps, so that every run and machine picks the same source pixels.
    for (int x = 0; x < place_.w; ++x) {
        // With 320 source columns over 960, columns 0 to 2 take source 0 and column 959 takes 959
        // * 320 / 960 = 319, so the index stays below src_w_.
        xmap_[static_cast<size_t>(x)] =
            static_cast<int>(static_cast<int64_t>(x) * src_w_ / place_.w);
    }
    for (int y = 0; y < place_.h; ++y) {
        ymap_[static_cast<size_t>(y)] =
            static_cast<int>(static_cast<int64_t>(y) * src_h_ / place_.h);
    }
    // A new placement may leave parts of the old picture showing outside it.
    borders_clear_ = false;
}

void ScreenScaler::draw(const pc::Frame& frame, std::span<uint8_t> rgb) {
    const size_t stride = static_cast<size_t>(width_) * 3;
    if (frame.width <= 0 || frame.height <= 0 || frame.pixels.empty()) {
        std::fill(rgb.begin(), rgb.end(), uint8_t{0});
        src_w_ = -1; // the next picture redraws the borders
        return;
    }
    prepare(frame);
    if (!borders_clear_) {
        std::fill(rgb.begin(), rgb.end(), uint8_t{0});
        borders_clear_ = true;
    }
    int last_src_row = -1;
    const uint8_t* last_row = nullptr;
    for (int y = 0; y < place_.h; ++y) {
        uint8_t* out = rgb.data() + static_cast<size_t>(place_.y + y) * stride +
                       static_cast<size_t>(place_.x) * 3;
        const int sy = ymap_[static_cast<size_t>(y)];
        // ymap_ never decreases, so rows sharing a source row are adjacent and the finished one
        // can be copied.
        if (sy == last_src_row) {
            std::memcpy(out, last_row, static_cast<size_t>(place_.w) * 3);
            continue;
        }
        const uint32_t* src = &frame.pixels[static_cast<size_t>(sy) * frame.width];
        for (int x = 0; x < place_.w; ++x) {
            // 0x00112233 becomes the bytes 11, 22, 33; the top byte is dropped.
            const uint32_t p = src[xmap_[static_cast<size_t>(x)]];
            out[0] = static_cast<uint8_t>(p >> 16);
            out[1] = static_cast<uint8_t>(p >> 8);
            out[2] = static_cast<uint8_t>(p);
            out += 3;
        }
        last_src_row = sy;
        last_row = rgb.data() + static_cast<size_t>(place_.y + y) * stride +
                   static_cast<size_t>(place_.x) * 3;
    }
}

} // namespace capture
