// The host's clock for the services: the platform's counter when the platform drives time (a
// capture), else the bound system timer, else the platform's counter.
#include "platform/binding.h"
#include "host/internal.h"
#include "services/services.h"
#include "platform/platform.h"

unsigned detail::timerMilliseconds()
{
    Platform* running = platformIfRunning();
    if (running && running->controlsTime())
        return running->milliseconds();
    uint32_t now = 0;
    if (readTimerMilliseconds(now))
        return now;
    return platformMilliseconds();
}

void detail::installClock()
{
    setClockHook([] { return static_cast<uint32_t>(detail::timerMilliseconds()); });
}
