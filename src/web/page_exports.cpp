// The display geometry for the player's page: where the picture goes on its canvas and the
// whole multiple the sharp filter enlarges to, by the same rules as the desktop's window
// (host/display_geometry.h), so the page has no 4:3 rule of its own.
#include "host/display_geometry.h"

#include <emscripten.h>

#include <array>
#include <cstdint>

namespace {

// The page's thread is the one caller; the answer stays until its next call.
std::array<int32_t, 4> g_answer{};

const int32_t* Answer(const host::ViewRect& r) {
    g_answer = {r.x, r.y, r.w, r.h};
    return g_answer.data();
}

} // namespace

extern "C" {

// host::DisplayRect as four words x, y, w, h, in the canvas's device pixels.
EMSCRIPTEN_KEEPALIVE const int32_t* web_display_rect(int screen_w, int screen_h,
                                                     double width_fraction) {
    return Answer(host::DisplayRect(screen_w, screen_h, width_fraction));
}

// host::SharpSize as four words 0, 0, w, h.
EMSCRIPTEN_KEEPALIVE const int32_t* web_sharp_size(int src_w, int src_h, int area_w, int area_h) {
    return Answer(host::SharpSize(src_w, src_h, area_w, area_h));
}

} // extern "C"
