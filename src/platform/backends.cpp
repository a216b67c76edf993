// The backend table and the running backend: the system's own (Win32 on Windows, SDL2 elsewhere)
// first, headless last, KORVEX_BACKEND overrides.
#include "platform/platform.h"

#include "platform/headless/headless.h"
#include "platform/system.h"
#ifdef _WIN32
#include "platform/win32/win32_platform.h"
#else
#include "platform/sdl/sdl_platform.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Owns the one running backend and starts it on demand. platform() creates it at first use,
// platformSelect replaces it, and platformShutdown destroys it, after which platform() would start
// a new one. One mutex guards these steps but is released on return, so a reference or pointer
// handed out is valid only until the next select or shutdown.
static bool probeHeadless() { return true; }

static std::unique_ptr<Platform> createHeadless() { return std::make_unique<HeadlessPlatform>(); }

// The order matters: an unnamed start takes the first entry that probes and creates, and headless
// always does, so it must stay last.
static const PlatformBackend backendTable[] = {
#ifdef _WIN32
    {"win32", probeWin32Platform, createWin32Platform},
#else
    {"sdl", probeSdlPlatform, createSdlPlatform},
#endif
    {"headless", probeHeadless, createHeadless},
};

std::span<const PlatformBackend> platformBackends() { return backendTable; }

// Recursive because platformHasViewer calls platform() while holding it.
static std::recursive_mutex platformMutex;
static std::unique_ptr<Platform> running;
static bool runningUnseen = false;   // headless only because no display could be had

// Never returns null. A named backend that is unknown or cannot start gives headless with a
// message, without trying the others; a null or empty name walks the table.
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
        std::string known;
        for (const PlatformBackend& backend : backendTable)
            known += (known.empty() ? "" : ", ") + std::string(backend.name);
        std::fprintf(stderr, "platform: unknown backend \"%s\" (%s); running headless\n", name, known.c_str());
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
        // Set only when nobody named a backend, so headless chosen through KORVEX_BACKEND still
        // counts as having a viewer.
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
    // The old backend is destroyed before the next is created, so the two never exist together.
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
    // Reading the clock must not start a backend, so this avoids platform(). The fallback wraps
    // after 2^32 milliseconds, about 49.7 days.
    if (Platform* p = platformIfRunning())
        return p->milliseconds();
    return static_cast<uint32_t>(sys::monotonicNanoseconds() / 1000000u);
}

void platformShutdown()
{
    std::lock_guard lock(platformMutex);
    running.reset();
}
