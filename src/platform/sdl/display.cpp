// The SDL2 backend's display: the windowed present through a streaming texture, and the full screen
// as a desktop-sized borderless window showing the mode's back buffer in a centred 4:3 rectangle.
// Every present is paced to the display's refresh (frame_pacer.h): SDL's swap may wait for it, but
// where it does not (a virtual server, which reports no rate) the interval of 60 Hz holds it.
#include "platform/sdl/internal.h"

#include <cerrno>
#include <cstring>
#include <ctime>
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
    const uint64_t start = sys::monotonicNanoseconds();
    SDL_RenderPresent(renderer_);
    pace(start);
}

void SdlPlatform::pace(uint64_t startNs)
{
    SDL_DisplayMode mode{};
    const int index = SDL_GetWindowDisplayIndex(window_);
    pacer_.setRefreshRate(index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0
                              ? static_cast<uint32_t>(mode.refresh_rate)
                              : 0);
    const uint64_t endNs = sys::monotonicNanoseconds();
    const uint64_t deadline = pacer_.deadlineAfter(startNs, endNs);
    if (deadline != 0) {
        // An absolute sleep on the monotonic clock: no drift from the sleep's own lateness.
        timespec until{};
        until.tv_sec = static_cast<time_t>(deadline / 1'000'000'000u);
        until.tv_nsec = static_cast<long>(deadline % 1'000'000'000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
    }
    const uint64_t now = sys::monotonicNanoseconds();
    frameStats().noteShown(now, now - startNs);
}

bool SdlPlatform::frameVisible()
{
    if (!windowUsable())
        return true;   // nothing to wait for: the presents do nothing
    return (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0;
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
    pacer_.reset();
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
    pacer_.reset();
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
    const uint64_t start = sys::monotonicNanoseconds();
    SDL_RenderPresent(renderer_);
    pace(start);
}
