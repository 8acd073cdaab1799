/*
 * Scales a picture in two passes, across and then down, from one table per axis. A table entry
 * holds the one or two source pixels an output column or row takes and the blend weight. scale()
 * rebuilds the tables when a size changes, widens every source row into a buffer, then blends
 * those rows into the output.
 */
#include "host/sharp_scale.h"

#include "host/display_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace host {
namespace {

// `a` and `b` mixed, `w` 256ths of `b`; red and blue share one multiply, as they fit apart.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = 256 - w;
    // The weights add up to 256, so the sum is at most 0xFF00FF00: it fits 32 bits, and blue never
    // carries into red.
    const uint32_t rb = ((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * w) >> 8;
    const uint32_t g = ((a & 0x00FF00u) * v + (b & 0x00FF00u) * w) >> 8;
    return (rb & 0xFF00FFu) | (g & 0x00FF00u);
}

} // namespace

// Where a linear sampler, clamped at the edges, takes output pixel i of `dst` from a picture of
// `enlarged` texels, each source pixel `enlarged / src` texels wide.
void SharpScaler::taps(int src, int enlarged, int dst, std::vector<Tap>& out) {
    out.resize(static_cast<size_t>(dst));
    const int factor = std::max(1, enlarged / src);
    for (int i = 0; i < dst; ++i) {
        // The output pixel's centre in texels. With src 2, enlarged 4 and dst 3, pixel 1 lands at
        // 1.5, between texels 1 and 2, which belong to source pixels 0 and 1: the tap is {0, 1,
        // 128}. Pixel 0 lands inside source pixel 0 and is a plain copy.
        const double u = std::max(0.0, (i + 0.5) * enlarged / dst - 0.5);
        const int t0 = std::min(static_cast<int>(u), enlarged - 1);
        const int t1 = std::min(t0 + 1, enlarged - 1);
        const int s0 = std::min(t0 / factor, src - 1);
        const int s1 = std::min(t1 / factor, src - 1);
        const auto w = static_cast<uint32_t>(std::lround((u - t0) * 256.0));
        Tap& tap = out[static_cast<size_t>(i)];
        if (s0 == s1 || w == 0) {
            tap = {s0, s0, 0};
        } else if (w >= 256) {
            tap = {s1, s1, 0};
        } else {
            tap = {s0, s1, w};
        }
    }
}

void SharpScaler::scale(const uint32_t* src, int src_w, int src_h, uint32_t* dst, int dst_w,
                        int dst_h, int dst_pitch) {
    if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
    // The tables depend on the sizes alone, so a new picture of the same size reuses them.
    if (src_w != src_w_ || src_h != src_h_ || dst_w != dst_w_ || dst_h != dst_h_) {
        const ViewRect enlarged = SharpSize(src_w, src_h, dst_w, dst_h);
        taps(src_w, enlarged.w, dst_w, columns_);
        taps(src_h, enlarged.h, dst_h, rows_);
        across_.resize(static_cast<size_t>(src_h) * dst_w);
        src_w_ = src_w;
        src_h_ = src_h;
        dst_w_ = dst_w;
        dst_h_ = dst_h;
    }
    for (int y = 0; y < src_h; ++y) {
        const uint32_t* in = src + static_cast<size_t>(y) * src_w;
        uint32_t* out = across_.data() + static_cast<size_t>(y) * dst_w;
        for (int x = 0; x < dst_w; ++x) {
            const Tap& t = columns_[static_cast<size_t>(x)];
            out[x] = t.weight == 0 ? in[t.first] : Mix(in[t.first], in[t.second], t.weight);
        }
    }
    for (int y = 0; y < dst_h; ++y) {
        const Tap& t = rows_[static_cast<size_t>(y)];
        uint32_t* out = dst + static_cast<size_t>(y) * dst_pitch;
        const uint32_t* a = across_.data() + static_cast<size_t>(t.first) * dst_w;
        if (t.weight == 0) {
            std::memcpy(out, a, static_cast<size_t>(dst_w) * sizeof(uint32_t));
            continue;
        }
        const uint32_t* b = across_.data() + static_cast<size_t>(t.second) * dst_w;
        for (int x = 0; x < dst_w; ++x) out[x] = Mix(a[x], b[x], t.weight);
    }
}

} // namespace host
