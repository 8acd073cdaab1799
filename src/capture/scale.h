// The screen as the window shows it, for the video: a 4:3 box of whole-number size in which
// the displayed area spans its width fraction of the box's width at full height, centred
// with black borders, every source pixel enlarged with hard edges (nearest neighbour).
#pragma once

#include "pc/host.h"

#include <cstdint>
#include <span>
#include <vector>

namespace capture {

// Where the displayed area lands inside the box, in box pixels.
struct Placement {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const Placement&) const = default;
};

// The area of a picture that spans `width_fraction` of a 4:3 monitor's width at full height,
// in a box of `box_w` x `box_h`. An area wider than the box is fitted to its width instead.
Placement PlacePicture(int box_w, int box_h, double width_fraction);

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
    Placement place_;
    std::vector<int> xmap_; // source column of each column of the placement
    std::vector<int> ymap_; // source row of each row of the placement
    bool borders_clear_ = false;
};

} // namespace capture
