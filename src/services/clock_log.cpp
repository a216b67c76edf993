// The demo clock (through the clock hook the host sets, or the system's monotonic clock) and the
// log file.
#include "services/internal.h"
#include "services/services.h"
#include "platform/system.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

uint32_t systemMilliseconds() { return static_cast<uint32_t>(sys::monotonicNanoseconds() / 1000000u); }

std::atomic<ClockHook> clockHook{systemMilliseconds};

}   // namespace

void setClockHook(ClockHook hook) { clockHook.store(hook ? hook : systemMilliseconds); }

static std::atomic<uint32_t> clockStart{0};

uint32_t demoClockStart()
{
    const uint32_t now = clockHook.load()();
    clockStart.store(now);
    return now;
}

uint32_t demoClockElapsed() { return clockHook.load()() - clockStart.load(); }

// The log is on while logPath is set. One line at a time: each opens, appends and closes the
// file, so the file is complete whenever the program stops; the mutex keeps lines whole.
static std::mutex logMutex;
static std::string logPath;
static std::atomic<bool> logOn{false};

int detail::logStart(const std::string& path)
{
    std::lock_guard lock(logMutex);
    if (path.empty())
        return -1;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return -1;
    std::fclose(file);
    logPath = path;
    logOn.store(true);
    return 0;
}

void detail::logStop()
{
    std::lock_guard lock(logMutex);
    logOn.store(false);
    logPath.clear();
}

bool detail::logEnabled() { return logOn.load(); }

int logMessage(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (!logOn.load())
        return 0;
    std::lock_guard lock(logMutex);
    if (!logOn.load())
        return 0;
    std::FILE* file = std::fopen(logPath.c_str(), "a+");
    if (!file)
        return -1;
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
    return 0;
}
