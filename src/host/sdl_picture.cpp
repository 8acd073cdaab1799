#include "host/sdl_picture.h"

#include "host/display_geometry.h"

#include <SDL_surface.h>

namespace host {

Picture::Picture(SDL_Renderer* renderer, Filter filter) : renderer_(renderer), filter_(filter) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
        // Without target textures the sharp filter falls back to the linear one.
        targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
        max_texture_w_ = info.max_texture_width;
        max_texture_h_ = info.max_texture_height;
    }
}

void Picture::show(const pc::Frame& frame) {
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() < static_cast<size_t>(frame.width) * frame.height) {
        return;
    }
    if (!texture_ || frame.width != texture_w_ || frame.height != texture_h_) {
        // 0x00RRGGBB words are SDL's RGB888 (XRGB8888) layout.
        texture_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                         SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height));
        if (!texture_) return;
        SDL_SetTextureBlendMode(texture_.get(), SDL_BLENDMODE_NONE);
        texture_w_ = frame.width;
        texture_h_ = frame.height;
    }
    SDL_UpdateTexture(texture_.get(), nullptr, frame.pixels.data(),
                      frame.width * static_cast<int>(sizeof(uint32_t)));
    width_fraction_ = frame.width_fraction;
    enlarged_stale_ = true;
}

void Picture::draw(int w, int h) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (!texture_) return;
    const ViewRect r = DisplayRect(w, h, width_fraction_);
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    SDL_Texture* source = texture_.get();
    if (filter_ == Filter::Sharp) {
        source = enlarge(r);
        if (!source) source = texture_.get();
    }
    SDL_SetTextureScaleMode(texture_.get(), filter_ == Filter::Nearest || source != texture_.get()
                                                ? SDL_ScaleModeNearest
                                                : SDL_ScaleModeLinear);
    SDL_RenderCopy(renderer_, source, nullptr, &dst);
}

// The picture enlarged by whole factors with hard edges, for a box `box`; it is then drawn to
// the box with linear filtering. Null when the renderer cannot draw into a texture of that
// size; then the picture itself is scaled linearly.
SDL_Texture* Picture::enlarge(const ViewRect& box) {
    if (!targets_ || box.w <= 0 || box.h <= 0) return nullptr;
    const ViewRect size = SharpSize(texture_w_, texture_h_, box.w, box.h);
    if ((max_texture_w_ > 0 && size.w > max_texture_w_) ||
        (max_texture_h_ > 0 && size.h > max_texture_h_)) {
        return nullptr;
    }
    if (!enlarged_ || size.w != enlarged_w_ || size.h != enlarged_h_) {
        enlarged_.reset(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                          SDL_TEXTUREACCESS_TARGET, size.w, size.h));
        if (!enlarged_) return nullptr;
        SDL_SetTextureBlendMode(enlarged_.get(), SDL_BLENDMODE_NONE);
        SDL_SetTextureScaleMode(enlarged_.get(), SDL_ScaleModeLinear);
        enlarged_w_ = size.w;
        enlarged_h_ = size.h;
        enlarged_stale_ = true;
    }
    if (enlarged_stale_) {
        SDL_Texture* const previous = SDL_GetRenderTarget(renderer_);
        if (SDL_SetRenderTarget(renderer_, enlarged_.get()) != 0) return nullptr;
        SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
        SDL_RenderCopy(renderer_, texture_.get(), nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, previous);
        enlarged_stale_ = false;
    }
    return enlarged_.get();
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
