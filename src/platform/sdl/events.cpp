// The SDL2 backend's events: SDL's window and key events turned into the window's messages, the
// backend's own moves and resizes held back while they settle.
#include "platform/sdl/internal.h"

#include <cstdint>

using detail::SdlPlatform;
using sys::monotonicNanoseconds;

void SdlPlatform::windowEvent(const SDL_WindowEvent& event)
{
    if (!window_ || event.windowID != SDL_GetWindowID(window_))
        return;
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        queue_.post({WM_CLOSE, 0, 0});
        wake();
        break;
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        if (fullscreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN))
            return;
        const bool move = event.event == SDL_WINDOWEVENT_MOVED;
        if (monotonicNanoseconds() < settleUntilNs_) {
            const bool matches = move ? (event.data1 == placedX_ && event.data2 == placedY_)
                                      : (event.data1 == placedWidth_ && event.data2 == placedHeight_);
            if (!matches) {
                // The window manager decorates the window once it is mapped, and may move the
                // frame instead of the client area; put the client area where it was asked for.
                if (corrections_ < 4) {
                    ++corrections_;
                    if (move)
                        SDL_SetWindowPosition(window_, placedX_, placedY_);
                    else
                        SDL_SetWindowSize(window_, placedWidth_, placedHeight_);
                }
                return;
            }
            // Once the window shows the place and size asked for, later reports are the user's.
            (move ? placeSeen_ : sizeSeen_) = true;
            if (placeSeen_ && sizeSeen_)
                settleUntilNs_ = 0;
        }
        send({move ? WM_MOVE : WM_SIZE, 0, packPoint(event.data1, event.data2)});
        break;
    }
    default: break;
    }
}

// Keys as the window system's virtual-key numbers: letters and digits as their capitals, and
// the few named keys the host reads. Alt held gives the system form with bit 29.
namespace {

uintptr_t virtualKey(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<uintptr_t>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9)
        return static_cast<uintptr_t>('0' + (key - SDLK_0));
    switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_SPACE: return 0x20;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    default: return 0;
    }
}

}   // namespace

void SdlPlatform::keyEvent(const SDL_KeyboardEvent& event)
{
    const uintptr_t key = virtualKey(event.keysym.sym);
    if (key == 0)
        return;
    const bool alt = (event.keysym.mod & KMOD_ALT) != 0;
    intptr_t lParam = 1;   // repeat count
    if (alt)
        lParam |= KeyAltDown;
    if (event.repeat)
        lParam |= KeyWasDown;
    queue_.post({alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, lParam});
    wake();
}

void SdlPlatform::pumpEvents()
{
    if (!started_ || displayLost_.load())
        return;
    if (checkWindow_.exchange(false) && window_ && !windowStillExists())
        windowDestroyed();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_WINDOWEVENT: windowEvent(event.window); break;
        case SDL_KEYDOWN: keyEvent(event.key); break;
        case SDL_AUDIODEVICEREMOVED:
            if (!event.adevice.iscapture && device_ != 0 && event.adevice.which == device_)
                audioLost_.store(true);
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // Textures are made again by the next present.
            if (frameTexture_)
                SDL_DestroyTexture(frameTexture_);
            if (surfaceTexture_)
                SDL_DestroyTexture(surfaceTexture_);
            frameTexture_ = surfaceTexture_ = nullptr;
            frameTextureWidth_ = surfaceTextureWidth_ = 0;
            break;
        default: break;
        }
    }
}
