// The SDL2 backend's display: the windowed present through a streaming texture, and the full screen
// as a desktop-sized borderless window showing the mode's back buffer in a centred 4:3 rectangle.
#include "platform/sdl/internal.h"

#include <cstring>
#include <vector>

using detail::SdlPlatform;

bool SdlPlatform::ensureTexture(SDL_Texture*& texture, uint32_t format, int width, int height, int& haveWidth,
                                int& haveHeight, uint32_t& haveFormat)
{
    if (!renderer_)
        return false;
    if (texture && haveWidth == width && haveHeight == height && haveFormat == format)
        return true;
    if (texture)
        SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    haveWidth = texture ? width : 0;
    haveHeight = texture ? height : 0;
    haveFormat = format;
    return texture != nullptr;
}

void SdlPlatform::presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                  int clientHeight)
{
    if (!windowUsable() || !bottomUpPixels || width <= 0 || height <= 0)
        return;
    if (!ensureTexture(frameTexture_, SDL_PIXELFORMAT_RGB888, width, height, frameTextureWidth_, frameTextureHeight_,
                       frameTextureFormat_))
        return;
    SDL_UpdateTexture(frameTexture_, nullptr, bottomUpPixels, width * 4);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect target{0, 0, clientWidth, clientHeight};
    // The rows arrive bottom-up; drawing flipped puts the first frame row at the top.
    SDL_RenderCopyEx(renderer_, frameTexture_, nullptr, &target, 0.0, nullptr, SDL_FLIP_VERTICAL);
    SDL_RenderPresent(renderer_);
}

std::vector<DisplayModeInfo> SdlPlatform::displayModes() { return detail::emulatedDisplayModes(); }

bool SdlPlatform::enterFullscreen(int width, int height, int bits)
{
    if (!windowUsable() || width <= 0 || height <= 0 || (bits != 32 && bits != 16))
        return false;
    settle();
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        std::fprintf(stderr, "platform: cannot go full screen: %s\n", SDL_GetError());
        SDL_SetWindowFullscreen(window_, 0);   // whatever half of the switch happened, undone
        return false;
    }
    fullscreen_ = true;
    surfaceWidth_ = width;
    surfaceHeight_ = height;
    surfaceBits_ = bits;
    backBuffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bits / 8), 0);
    return true;
}

void SdlPlatform::leaveFullscreen()
{
    if (!windowUsable()) {
        fullscreen_ = false;
        backBuffer_.clear();
        return;
    }
    settle();
    SDL_SetWindowFullscreen(window_, 0);
    fullscreen_ = false;
    surfaceLocked_ = false;
    backBuffer_.clear();
    surfaceWidth_ = surfaceHeight_ = surfaceBits_ = 0;
}

bool SdlPlatform::lockSurface(SurfaceLock& lock)
{
    lock = SurfaceLock{};
    if (!fullscreen_ || backBuffer_.empty() || surfaceLocked_)
        return false;
    surfaceLocked_ = true;
    lock.pixels = backBuffer_.data();
    lock.width = surfaceWidth_;
    lock.height = surfaceHeight_;
    lock.bits = surfaceBits_;
    lock.pitch = surfaceWidth_ * surfaceBits_ / 8;
    lock.greenMask = surfaceBits_ == 16 ? 0x07E0u : 0xFF00u;
    return true;
}

void SdlPlatform::flip()
{
    if (!fullscreen_ || backBuffer_.empty() || !windowUsable())
        return;
    const uint32_t format = surfaceBits_ == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    if (!ensureTexture(surfaceTexture_, format, surfaceWidth_, surfaceHeight_, surfaceTextureWidth_,
                       surfaceTextureHeight_, surfaceTextureFormat_))
        return;
    SDL_UpdateTexture(surfaceTexture_, nullptr, backBuffer_.data(), surfaceWidth_ * surfaceBits_ / 8);
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    // The largest 4:3 rectangle that fits, centred, as a 4:3 monitor showed these modes.
    int w = outW, h = outW * 3 / 4;
    if (h > outH) {
        h = outH;
        w = outH * 4 / 3;
    }
    const SDL_Rect target{(outW - w) / 2, (outH - h) / 2, w, h};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, surfaceTexture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
}
