/*
 * Works out centred picture rectangles and enlargement sizes in whole pixels. DisplayRect takes
 * MonitorBox's box and reduces its width or its height, while SharpSize stands apart from both.
 */
#include "host/display_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host {

ViewRect MonitorBox(int screen_w, int screen_h) {
    if (screen_w <= 0 || screen_h <= 0) return {};
    int box_w = screen_w;
    int box_h = screen_h;
    // Cross-multiplied in 64 bits, so the test is exact and cannot overflow: 1920x1080 compares
    // 5760 with 4320 and gets a box 1440 wide.
    if (static_cast<int64_t>(screen_w) * 3 >= static_cast<int64_t>(screen_h) * 4) {
        box_w = static_cast<int>(std::lround(screen_h * 4.0 / 3.0));
    } else {
        box_h = static_cast<int>(std::lround(screen_w * 3.0 / 4.0));
    }
    return {(screen_w - box_w) / 2, (screen_h - box_h) / 2, box_w, box_h};
}

ViewRect DisplayRect(int screen_w, int screen_h, double width_fraction) {
    const ViewRect box = MonitorBox(screen_w, screen_h);
    // Written as a negation so that NaN is turned away too.
    if (box.w <= 0 || box.h <= 0 || !(width_fraction > 0.0)) return {};
    const double w = width_fraction * box.w;
    ViewRect r;
    if (w <= box.w) {
        r.w = std::max(1, static_cast<int>(std::lround(w)));
        r.h = box.h;
    } else {
        r.w = box.w;
        // A fraction of 1.25 in a 1440x1080 box gives 1440x864.
        r.h = std::max(1, static_cast<int>(std::lround(box.h / width_fraction)));
    }
    // Centred on the screen itself, not on the box, so that an odd margin falls the same way
    // whatever the box's own rounding.
    r.x = (screen_w - r.w) / 2;
    r.y = (screen_h - r.h) / 2;
    return r;
}

ViewRect SharpSize(int src_w, int src_h, int area_w, int area_h) {
    if (src_w <= 0 || src_h <= 0) return {};
    auto factor = [](int src, int area) {
        // Division rounded up: 256 dots for an area of 1152 give 5, so 1280.
        return std::max(1, (std::max(area, 1) + src - 1) / src);
    };
    return {0, 0, src_w * factor(src_w, area_w), src_h * factor(src_h, area_h)};
}

} // namespace host
