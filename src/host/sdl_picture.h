// The window's picture: the machine's frame as a texture on an SDL renderer, placed in the
// window by the display geometry and scaled to its area with one of three filters. SDL's
// rendering belongs to the main thread, and so does everything here.
#pragma once

#include "host/sharp_scale.h"
#include "pc/host.h"

#include <SDL_render.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct ViewRect;

// How the picture is scaled to its box in the window.
enum class Filter {
    // Nearest neighbour to the smallest whole multiple of the picture at least as large as the
    // box, then linear down to the box: every source pixel covers the same area, and only its
    // edges blend, by at most one screen pixel.
    Sharp,
    Nearest, // straight to the box: hard edges, rows and columns of uneven size
    Linear,  // straight to the box, blurred
};

// VELMARON_FILTER's value: "sharp", "nearest" or "linear"; nothing for any other text.
std::optional<Filter> ParseFilter(const std::string& name);

// The picture `frame` as a window of `window_w` x `window_h` pixels shows it with `filter`,
// drawn off screen by SDL's software renderer: 0x00RRGGBB words, row after row; empty when
// SDL cannot draw it.
std::vector<uint32_t> DrawPicture(const pc::Frame& frame, Filter filter, int window_w,
                                  int window_h);

struct SdlDeleter {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
template <typename T>
using SdlPtr = std::unique_ptr<T, SdlDeleter>;

// The picture on a renderer, scaled to its box with the chosen filter.
class Picture {
  public:
    Picture(SDL_Renderer* renderer, Filter filter);

    // `frame` becomes the picture drawn from now on, read where it lies: it stays unchanged
    // until the next show or the picture's end. A frame without pixels is left out.
    void show(const pc::Frame& frame);
    // The renderer lost what its textures held (a device reset).
    void targets_lost() { texture_stale_ = scaled_stale_ = true; }
    // Black, with the picture in its box, on an output of `w` x `h` pixels.
    void draw(int w, int h);

  private:
    SDL_Texture* box_source(const ViewRect& box);
    bool upload();
    bool sharpen(const ViewRect& box);

    SDL_Renderer* renderer_;
    Filter filter_;
    const uint32_t* pixels_ = nullptr; // the picture shown: the frame's own pixels
    int width_ = 0;
    int height_ = 0;
    double width_fraction_ = 1.0;
    int max_texture_w_ = 0; // 0: no limit given
    int max_texture_h_ = 0;
    SdlPtr<SDL_Texture> texture_; // the picture itself, for the nearest and linear filters
    int texture_w_ = 0;
    int texture_h_ = 0;
    bool texture_stale_ = true;
    // The sharp filter's result at the box's size, worked out on the CPU.
    SharpScaler scaler_;
    SdlPtr<SDL_Texture> scaled_;
    int scaled_w_ = 0;
    int scaled_h_ = 0;
    bool scaled_stale_ = true;
};

} // namespace host
