// The backend table and the running backend: SDL2 first, headless second, KORVEX_BACKEND overrides.
#include "platform/platform.h"

#include "platform/headless/headless.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace platform_detail {

uint64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::string exePathFromProc()
{
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace platform_detail

static bool probeHeadless()
{
    return true;
}

static std::unique_ptr<Platform> createHeadless()
{
    return std::make_unique<HeadlessPlatform>();
}

static const PlatformBackend backendTable[] = {
    {"sdl", probeSdlPlatform, createSdlPlatform},
    {"headless", probeHeadless, createHeadless},
};

std::span<const PlatformBackend> platformBackends()
{
    return backendTable;
}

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
        std::fprintf(stderr, "platform: unknown backend \"%s\" (sdl, headless); running headless\n", name);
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
    return static_cast<uint32_t>(platform_detail::monotonicNanoseconds() / 1000000u);
}

void platformShutdown()
{
    std::lock_guard lock(platformMutex);
    running.reset();
}
