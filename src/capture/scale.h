// The screen as the window shows it, for the video: a 4:3 box of whole-number size in which
// the displayed area is placed as the window places it (host::DisplayRect), centred with
// black borders, every source pixel enlarged with hard edges (nearest neighbour).
#pragma once

#include "host/display_geometry.h"
#include "pc/host.h"

#include <cstdint>
#include <span>
#include <vector>

namespace capture {

class ScreenScaler {
  public:
    // The box: 320 x 240 pixels enlarged `scale` times.
    explicit ScreenScaler(int scale);

    int width() const { return width_; }
    int height() const { return height_; }

    // Draws `frame` into `rgb` (width() x height() pixels of red, green, blue bytes). A frame
    // with no pixels draws a black box.
    void draw(const pc::Frame& frame, std::span<uint8_t> rgb);

  private:
    void prepare(const pc::Frame& frame);

    int width_;
    int height_;
    // The source geometry the maps were made for.
    int src_w_ = -1;
    int src_h_ = -1;
    double fraction_ = -1.0;
    host::ViewRect place_;  // where the displayed area lands in the box
    std::vector<int> xmap_; // source column of each column of the placement
    std::vector<int> ymap_; // source row of each row of the placement
    bool borders_clear_ = false;
};

} // namespace capture
