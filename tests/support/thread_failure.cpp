// Thread starts that fail on demand, as in a process at its thread limit: pthread_create is
// defined in the test executable, so every thread start of the process comes here first, and the
// next `count` starts after failThreadStarts(count) answer EAGAIN. The others go on to the
// next definition (the C library's, or a sanitizer's).
#include "thread_failure.h"

#ifdef _WIN32

bool threadStartsCanFail() { return false; }

void failThreadStarts(int) {}

#else

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> failuresLeft{0};
}

bool threadStartsCanFail() { return true; }

void failThreadStarts(int count) { failuresLeft.store(count); }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    int left = failuresLeft.load();
    while (left > 0 && !failuresLeft.compare_exchange_weak(left, left - 1)) {}
    if (left > 0 || !next)
        return EAGAIN;
    return next(thread, attributes, start, argument);
}

#endif
