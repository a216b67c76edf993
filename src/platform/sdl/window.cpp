// The SDL2 backend's window: a resizable window with its renderer, placed where the host asks and
// taken down in order, or left to the process's end when someone else destroyed it.
#include "platform/sdl/internal.h"

#include <cstdio>

using detail::SdlPlatform;

bool SdlPlatform::createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight)
{
    if (window_)
        destroyWindow();
    const int w = clientWidth > 0 ? clientWidth : 1;
    const int h = clientHeight > 0 ? clientHeight : 1;
    window_ = SDL_CreateWindow(caption.c_str(), x, y, w, h, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window_) {
        std::fprintf(stderr, "platform: cannot create the window: %s\n", SDL_GetError());
        return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_)
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    // After the renderer: a renderer that needs another kind of window makes the X window anew.
    xWindow_.store(xWindowOf(window_));
    placedX_ = x;
    placedY_ = y;
    placedWidth_ = w;
    placedHeight_ = h;
    settle();
    return true;
}

void SdlPlatform::placeWindow(int x, int y, int clientWidth, int clientHeight)
{
    if (!windowUsable())
        return;
    const int w = clientWidth > 0 ? clientWidth : 1;
    const int h = clientHeight > 0 ? clientHeight : 1;
    placedX_ = x;
    placedY_ = y;
    placedWidth_ = w;
    placedHeight_ = h;
    settle();
    SDL_SetWindowSize(window_, w, h);
    SDL_SetWindowPosition(window_, x, y);
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    // The window manager may have put the window elsewhere while mapping it.
    SDL_SetWindowPosition(window_, x, y);
}

void SdlPlatform::destroyWindow()
{
    if (displayLost_.load()) {
        // Nothing of the display can be asked any more; what it held went with the connection.
        frameTexture_ = surfaceTexture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        fullscreen_ = false;
        backBuffer_.clear();
        return;
    }
    if (window_ && !windowStillExists()) {
        // Destroyed by someone else: SDL would wait for its unmapping, which never comes. Its
        // records stay until the process ends.
        videoAbandoned_ = true;
        frameTexture_ = surfaceTexture_ = nullptr;
        frameTextureWidth_ = frameTextureHeight_ = surfaceTextureWidth_ = surfaceTextureHeight_ = 0;
        renderer_ = nullptr;
        window_ = nullptr;
        windowGone_.store(false);
        xWindow_.store(0);
        fullscreen_ = false;
        backBuffer_.clear();
        return;
    }
    if (frameTexture_)
        SDL_DestroyTexture(frameTexture_);
    if (surfaceTexture_)
        SDL_DestroyTexture(surfaceTexture_);
    frameTexture_ = surfaceTexture_ = nullptr;
    frameTextureWidth_ = frameTextureHeight_ = surfaceTextureWidth_ = surfaceTextureHeight_ = 0;
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    if (window_)
        SDL_DestroyWindow(window_);
    window_ = nullptr;
    windowGone_.store(false);
    xWindow_.store(0);
    fullscreen_ = false;
    backBuffer_.clear();
}
