#include "host/sdl_picture.h"

#include "host/display_geometry.h"

#include <SDL_surface.h>

#include <cstddef>

namespace host {

Picture::Picture(SDL_Renderer* renderer, Filter filter) : renderer_(renderer), filter_(filter) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
        max_texture_w_ = info.max_texture_width;
        max_texture_h_ = info.max_texture_height;
    }
}

void Picture::show(const pc::Frame& frame) {
    if (!frame.has_pixels()) return;
    pixels_ = frame.pixels.data();
    width_ = frame.width;
    height_ = frame.height;
    width_fraction_ = frame.width_fraction;
    // Each filter sends the picture to the renderer when it draws, in the form it needs.
    texture_stale_ = scaled_stale_ = true;
}

void Picture::draw(int w, int h) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    const ViewRect r = DisplayRect(w, h, width_fraction_);
    SDL_Texture* source = pixels_ != nullptr && r.w > 0 && r.h > 0 ? box_source(r) : nullptr;
    if (source == nullptr) {
        SDL_RenderClear(renderer_);
        return;
    }
    // The picture covers its box: only the borders are cleared. Clearing the whole output first
    // costs a software renderer one more pass over the window for every picture.
    const SDL_Rect box{r.x, r.y, r.w, r.h};
    const SDL_Rect borders[] = {{0, 0, w, r.y},
                                {0, r.y + r.h, w, h - r.y - r.h},
                                {0, r.y, r.x, r.h},
                                {r.x + r.w, r.y, w - r.x - r.w, r.h}};
    for (const SDL_Rect& border : borders) {
        if (border.w > 0 && border.h > 0) SDL_RenderFillRect(renderer_, &border);
    }
    SDL_RenderCopy(renderer_, source, nullptr, &box);
}

// The texture that fills the box `box`: the sharp filter's result, or else the picture itself
// with the renderer's nearest or linear scaling. Where the sharp result does not fit in a
// texture, the picture is scaled linearly. Null when neither can be made.
SDL_Texture* Picture::box_source(const ViewRect& box) {
    if (filter_ == Filter::Sharp && sharpen(box)) return scaled_.get();
    if (!upload()) return nullptr;
    SDL_SetTextureScaleMode(texture_.get(), filter_ == Filter::Nearest ? SDL_ScaleModeNearest
                                                                       : SDL_ScaleModeLinear);
    return texture_.get();
}

// The picture itself into its texture.
bool Picture::upload() {
    if (!texture_ || width_ != texture_w_ || height_ != texture_h_) {
        // 0x00RRGGBB words are SDL's RGB888 (XRGB8888) layout.
        texture_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                         SDL_TEXTUREACCESS_STREAMING, width_, height_));
        if (!texture_) return false;
        SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
        texture_w_ = width_;
        texture_h_ = height_;
        texture_stale_ = true;
    }
    if (texture_stale_) {
        SDL_UpdateTexture(texture_.get(), nullptr, pixels_,
                          width_ * static_cast<int>(sizeof(uint32_t)));
        texture_stale_ = false;
    }
    return true;
}

// The sharp filter's result for the box `box` into a texture of the box's size, which is then
// copied pixel for pixel; worked out again only for a new picture or another box. False when
// the renderer has no texture that large.
bool Picture::sharpen(const ViewRect& box) {
    if ((max_texture_w_ > 0 && box.w > max_texture_w_) ||
        (max_texture_h_ > 0 && box.h > max_texture_h_)) {
        return false;
    }
    if (!scaled_ || box.w != scaled_w_ || box.h != scaled_h_) {
        scaled_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                        SDL_TEXTUREACCESS_STREAMING, box.w, box.h));
        if (!scaled_) return false;
        SDL_SetTextureBlendMode(scaled_.get(), SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(scaled_.get(), SDL_ScaleModeNearest);
        scaled_w_ = box.w;
        scaled_h_ = box.h;
        scaled_stale_ = true;
    }
    if (scaled_stale_) {
        void* out = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(scaled_.get(), nullptr, &out, &pitch) != 0) return false;
        scaler_.scale(pixels_, width_, height_, static_cast<uint32_t*>(out), box.w, box.h,
                      pitch / static_cast<int>(sizeof(uint32_t)));
        SDL_UnlockTexture(scaled_.get());
        scaled_stale_ = false;
    }
    return true;
}

std::vector<uint32_t> DrawPicture(const pc::Frame& frame, Filter filter, int window_w,
                                  int window_h) {
    std::vector<uint32_t> out;
    if (window_w <= 0 || window_h <= 0) return out;
    std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> surface(
        SDL_CreateRGBSurfaceWithFormat(0, window_w, window_h, 32, SDL_PIXELFORMAT_RGB888),
        SDL_FreeSurface);
    if (!surface) return out;
    SdlPtr<SDL_Renderer> renderer(SDL_CreateSoftwareRenderer(surface.get()));
    if (!renderer) return out;
    {
        Picture picture(renderer.get(), filter);
        picture.show(frame);
        picture.draw(window_w, window_h);
    }
    out.resize(static_cast<size_t>(window_w) * window_h);
    if (SDL_RenderReadPixels(renderer.get(), nullptr, SDL_PIXELFORMAT_RGB888, out.data(),
                             window_w * static_cast<int>(sizeof(uint32_t))) != 0) {
        out.clear();
    }
    for (uint32_t& p : out) p &= 0xFFFFFFu;
    return out;
}

std::optional<Filter> ParseFilter(const std::string& name) {
    if (name == "sharp") return Filter::Sharp;
    if (name == "nearest") return Filter::Nearest;
    if (name == "linear") return Filter::Linear;
    return std::nullopt;
}

} // namespace host
