// The demo clock and the log (placeholder forms until the platform layer provides the counter and options).
#include "host/services.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>

static uint32_t monotonicMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

static std::atomic<uint32_t> clockStart{0};

uint32_t demoClockStart()
{
    uint32_t now = monotonicMilliseconds();
    clockStart.store(now);
    return now;
}

uint32_t demoClockElapsed()
{
    return monotonicMilliseconds() - clockStart.load();
}

int logMessage(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return 0;
}
