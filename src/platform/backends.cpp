// The backend table and the running backend: SDL2 first (the browser's page in a web build),
// headless second, KORVEX_BACKEND overrides.
#include "platform/platform.h"

#include "platform/headless/headless.h"
#ifdef __EMSCRIPTEN__
#include "platform/web/web_platform.h"
#else
#include "platform/sdl/sdl_platform.h"
#endif
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

static bool probeHeadless() { return true; }

static std::unique_ptr<Platform> createHeadless() { return std::make_unique<HeadlessPlatform>(); }

static const PlatformBackend backendTable[] = {
#ifdef __EMSCRIPTEN__
    {"web", probeWebPlatform, createWebPlatform},
#else
    {"sdl", probeSdlPlatform, createSdlPlatform},
#endif
    {"headless", probeHeadless, createHeadless},
};

std::span<const PlatformBackend> platformBackends() { return backendTable; }

static std::recursive_mutex platformMutex;
static std::unique_ptr<Platform> running;
static bool runningUnseen = false;   // headless only because no display could be had

static std::unique_ptr<Platform> startBackend(const char* name)
{
    if (name && *name) {
        for (const PlatformBackend& backend : backendTable) {
            if (std::strcmp(backend.name, name) == 0) {
                if (auto p = backend.create())
                    return p;
                std::fprintf(stderr, "platform: the %s backend could not start; running headless\n", name);
                return createHeadless();
            }
        }
        std::fprintf(stderr, "platform: unknown backend \"%s\" (%s, headless); running headless\n", name,
                     backendTable[0].name);
        return createHeadless();
    }
    for (const PlatformBackend& backend : backendTable) {
        if (!backend.probe())
            continue;
        if (auto p = backend.create())
            return p;
    }
    return createHeadless();
}

Platform& platform()
{
    std::lock_guard lock(platformMutex);
    if (!running) {
        const char* named = std::getenv("KORVEX_BACKEND");
        running = startBackend(named);
        runningUnseen = !(named && *named) && std::strcmp(running->name(), "headless") == 0;
    }
    return *running;
}

bool platformHasViewer()
{
    std::lock_guard lock(platformMutex);
    platform();
    return !runningUnseen;
}

Platform& platformSelect(const char* name)
{
    std::lock_guard lock(platformMutex);
    running.reset();
    running = startBackend(name && *name ? name : std::getenv("KORVEX_BACKEND"));
    runningUnseen = false;
    return *running;
}

Platform* platformIfRunning()
{
    std::lock_guard lock(platformMutex);
    return running.get();
}

uint32_t platformMilliseconds()
{
    if (Platform* p = platformIfRunning())
        return p->milliseconds();
    return static_cast<uint32_t>(sys::monotonicNanoseconds() / 1000000u);
}

void platformShutdown()
{
    std::lock_guard lock(platformMutex);
    running.reset();
}
