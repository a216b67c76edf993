// The operating system's services for POSIX systems (Linux): clock_gettime, /proc/self/exe,
// fseeko, sched and setpriority, sigaction, dlopen.
#include "platform/system.h"

#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace sys {

uint64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::string executablePath()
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

int64_t fileSize(std::FILE* file)
{
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0)
        return -1;
    return end;
}

int fileSeek(std::FILE* file, int64_t offset, int origin)
{
    return fseeko(file, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t fileTell(std::FILE* file)
{
    return ftello(file);
}

bool raiseThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    if (param.sched_priority > 0 && pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return true;
    // setpriority on a thread id changes that thread only (Linux keeps a nice value per thread).
    const pid_t tid = gettid();
    for (int nice = -20; nice < 0; ++nice)
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0)
            return true;
    return false;
}

void catchStopSignals(StopSignalHandler handler)
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void resetAndRaise(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void* openLibrary(const char* name)
{
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* librarySymbol(void* library, const char* name)
{
    return library ? dlsym(library, name) : nullptr;
}

const char* timerLibraryName()
{
    return "libc.so.6";
}

const char* timerFunctionName()
{
    return "clock_gettime";
}

bool readBoundTimer(void (*function)(), uint32_t& milliseconds)
{
    if (!function)
        return false;
    auto clockGettime = reinterpret_cast<int (*)(clockid_t, timespec*)>(function);
    timespec ts{};
    if (clockGettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    milliseconds = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                         static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    return true;
}

}  // namespace sys
