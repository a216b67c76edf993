// The SDL2 backend under X: Xlib's error handlers (a window destroyed by someone else, a lost
// connection), and asking the display whether the window is still there.
#include "platform/sdl/internal.h"

#ifdef KORVEX_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>

using detail::SdlPlatform;

// Xlib's own handlers end the process with exit(): destructors would then run under the demo
// thread. An error about the window (it was destroyed by someone else) closes the intro in order;
// other errors are reported once and ignored; a lost connection goes to the host's handler.

namespace {

std::atomic<SdlPlatform*> xOwner{nullptr};

#ifdef KORVEX_HAVE_X11
std::atomic<bool> xErrorReported{false};

int onXError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        // Ours destroyed, or another client's window gone (SDL asks about others too): the next
        // pump asks the display about ours, since nothing may be asked from inside this handler.
        if (SdlPlatform* p = xOwner.load()) {
            if (p->isOurWindow(error->resourceid))
                p->windowDestroyed();
            else
                p->checkWindowSoon();
        }
        return 0;
    }
    if (!xErrorReported.exchange(true))
        std::fprintf(stderr, "platform: X error %d (request %d.%d) ignored\n", error->error_code, error->request_code,
                     error->minor_code);
    return 0;
}

int onXIOError(Display*)
{
    if (SdlPlatform* p = xOwner.load())
        p->displayLost();
    std::fprintf(stderr, "platform: the display is gone\n");
    std::_Exit(1);
}
#endif

}   // namespace

void SdlPlatform::installXHandlers()
{
#ifdef KORVEX_HAVE_X11
    if (std::strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0)
        return;
    xOwner.store(this);
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
#endif
}

// Asks the display whether the window is still there (a round trip; an error about the window
// marks it gone). SDL would otherwise wait for ever for the unmapping of a destroyed window.
bool SdlPlatform::windowStillExists()
{
    if (windowGone_.load() || displayLost_.load())
        return false;
#ifdef KORVEX_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (xOwner.load() == this && SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0)
            return false;
    }
#endif
    return !windowGone_.load() && !displayLost_.load();
}

unsigned long detail::xWindowOf(SDL_Window* window)
{
#ifdef KORVEX_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return info.info.x11.window;
#endif
    (void)window;
    return 0;
}

void SdlPlatform::windowDestroyed()
{
    if (!window_ || windowGone_.exchange(true))
        return;
    queue_.post({WM_CLOSE, 0, 0});
    wake();
}

void SdlPlatform::displayLost()
{
    if (displayLost_.exchange(true)) {
        // Lost again from inside the handler's own shutdown: nothing more can be done in order.
        std::_Exit(1);
    }
    wake();
    if (DisplayLostHandler handler = displayLostHandler_.load())
        handler();
    std::_Exit(1);
}

void SdlPlatform::releaseXHandlers()
{
    SdlPlatform* self = this;
    xOwner.compare_exchange_strong(self, nullptr);
}
