// The host's clock for the services: the platform's counter when the platform drives time (a
// capture), else the bound system timer, else the platform's counter.
#include "platform/binding.h"
#include "host/internal.h"
#include "services/services.h"
#include "platform/platform.h"

#include <atomic>

namespace {

// A live seek's hold on the clock (host/seek.h), and the offset it leaves behind.
std::atomic<bool> held{false};
std::atomic<uint32_t> heldMs{0};
std::atomic<uint32_t> offsetMs{0};

uint32_t realMilliseconds()
{
    Platform* running = platformIfRunning();
    if (running && running->controlsTime())
        return running->milliseconds();
    uint32_t now = 0;
    if (readTimerMilliseconds(now))
        return now;
    return platformMilliseconds();
}

}   // namespace

unsigned detail::timerMilliseconds()
{
    if (held.load(std::memory_order_acquire))
        return heldMs.load(std::memory_order_relaxed);
    return realMilliseconds() + offsetMs.load(std::memory_order_relaxed);
}

void detail::holdClock(uint32_t ms)
{
    heldMs.store(ms, std::memory_order_relaxed);
    held.store(true, std::memory_order_release);
}

void detail::releaseClockAt(uint32_t ms)
{
    offsetMs.store(ms - realMilliseconds(), std::memory_order_relaxed);
    held.store(false, std::memory_order_release);
}

void detail::resetClockHold()
{
    held.store(false);
    offsetMs.store(0);
}

void detail::installClock()
{
    setClockHook([] { return static_cast<uint32_t>(detail::timerMilliseconds()); });
}
