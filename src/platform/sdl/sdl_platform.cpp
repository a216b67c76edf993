// The SDL2 backend: its entry in the backend table, its start and end, and what belongs to no one
// job (wait and wake, the message box). Its window, events, display and audio have files of their
// own.
#include "platform/sdl/internal.h"
#include "platform/sdl/sdl_platform.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_LEAK_CHECKED 1
#endif
#endif
#ifdef KORVEX_LEAK_CHECKED
#include <dlfcn.h>
#include <link.h>
#endif

using detail::SdlPlatform;

namespace {

// Under the leak checker only. Closing the display unloads the GL driver that SDL's renderer
// brought in, and what the driver keeps in its own globals until exit (Mesa's software driver
// keeps a small heap there) is then reachable from nothing the checker can see, in a module it
// can no longer name: it would be reported as an anonymous leak. Marking every library loaded
// so far as never-unloaded keeps those globals mapped, as in a process that never closes them.
void keepLibrariesLoaded()
{
#ifdef KORVEX_LEAK_CHECKED
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // Outside the walk, which holds the loader's lock; the added reference is never dropped.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

}   // namespace

SdlPlatform::SdlPlatform()
{
    // The host handles SIGINT and SIGTERM itself; a full screen stays up when focus moves.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "platform: SDL video does not start: %s\n", SDL_GetError());
        return;
    }
    started_ = true;
    installXHandlers();
}

SdlPlatform::~SdlPlatform()
{
    releaseXHandlers();
    keepLibrariesLoaded();
    audioClose();
    destroyWindow();
    if (started_ && !videoAbandoned_)
        SDL_Quit();
    else if (started_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);   // SDL's video would try to take down the lost window
}

void SdlPlatform::wait(uint32_t ms) { wakeSignal_.waitFor(ms); }

void SdlPlatform::wake() { wakeSignal_.wake(); }

void SdlPlatform::messageBox(const std::string& caption, const std::string& text)
{
    if (displayLost_.load())
        return;   // the caller has written the message to standard error
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) != 0)
        std::fprintf(stderr, "platform: cannot show the message box: %s\n", SDL_GetError());
}

bool probeSdlPlatform()
{
    // Without a display server SDL would try the console's video devices; that is not for us.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return false;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    const bool displays = SDL_GetNumVideoDisplays() > 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return displays;
}

std::unique_ptr<Platform> createSdlPlatform()
{
    auto p = std::make_unique<SdlPlatform>();
    if (!p->started())
        return nullptr;
    return p;
}
