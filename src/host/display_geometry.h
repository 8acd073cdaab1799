// Where the picture goes on a screen of any size, as a VGA monitor shows it: the largest 4:3
// box that fits, the displayed area spanning its share of the box's width at full height (the
// 256x256 mode's 512 dots a line span 512/640 of it), centred on black; and the whole multiple
// the sharp filter enlarges to before it scales down to that area. The window, the recorder's
// scaler and the web page all place the picture by these rules.
#pragma once

namespace host {

// A rectangle in screen pixels.
struct ViewRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const ViewRect&) const = default;
};

// The largest 4:3 box that fits a screen of `screen_w` x `screen_h`, centred.
ViewRect MonitorBox(int screen_w, int screen_h);

// The displayed area on a screen of `screen_w` x `screen_h`: inside MonitorBox, `width_fraction`
// of the box's width at the box's full height, centred on the screen. An area wider than the
// monitor (a fraction above 1) is fitted to the box's width and loses height instead, so the
// picture keeps its shape. Empty for an empty screen or a fraction that is not positive.
ViewRect DisplayRect(int screen_w, int screen_h, double width_fraction);

// The sharp filter's first step for a `src_w` x `src_h` picture shown in an area of
// `area_w` x `area_h`: the smallest whole multiple of the picture on each axis that is at
// least as large as the area (at least 1x), as a size (x and y 0).
ViewRect SharpSize(int src_w, int src_h, int area_w, int area_h);

} // namespace host
