// The headless backend's clock: real time plus an offset, a manual clock that stands still, or
// the time of its driver; sleep, wait and wake on each.
#include "platform/headless/internal.h"
#include "platform/system.h"

#include <chrono>
#include <cstdint>
#include <thread>

using sys::monotonicNanoseconds;

bool HeadlessPlatform::pacing() const { return state_->driver && state_->driver->driving(); }

uint64_t HeadlessPlatform::nanoseconds()
{
    if (pacing())
        return state_->driver->nanoseconds();
    if (state_->manual.load())
        return state_->manualNs.load();
    return monotonicNanoseconds() + static_cast<uint64_t>(state_->offsetNs.load());
}

uint32_t HeadlessPlatform::milliseconds() { return static_cast<uint32_t>(nanoseconds() / 1000000u); }

void HeadlessPlatform::setMilliseconds(uint32_t value)
{
    // The 32-bit counter takes the value and the clock underneath never runs back: a value below the
    // counter's present one is reached by wrapping, as the real counter would. Setting the value it
    // already shows leaves the clock alone, so any number of sets keeps the clock in range.
    const uint64_t now = nanoseconds();
    const uint64_t nowMs = now / 1000000u;
    uint64_t wantedMs = (nowMs & ~0xFFFFFFFFull) | value;
    if (wantedMs < nowMs)
        wantedMs += 0x100000000ull;
    const uint64_t wanted = wantedMs == nowMs ? now : wantedMs * 1000000u;
    if (state_->manual.load())
        state_->manualNs.store(wanted);
    else
        state_->offsetNs.store(state_->offsetNs.load() + static_cast<int64_t>(wanted - now));
}

void HeadlessPlatform::setManualClock(bool manual)
{
    const uint64_t now = nanoseconds();
    if (manual) {
        state_->manualNs.store(now);
        state_->manual.store(true);
    } else {
        state_->offsetNs.store(static_cast<int64_t>(now - monotonicNanoseconds()));
        state_->manual.store(false);
    }
}

void HeadlessPlatform::advanceClock(uint32_t ms)
{
    if (state_->manual.load())
        state_->manualNs.fetch_add(static_cast<uint64_t>(ms) * 1000000u);
    else
        state_->offsetNs.fetch_add(static_cast<int64_t>(ms) * 1000000);
}

void HeadlessPlatform::sleep(uint32_t ms)
{
    if (pacing()) {
        state_->driver->sleep(uint64_t{ms} * 1000000u);
        return;
    }
    if (state_->manual.load()) {
        advanceClock(ms);
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void HeadlessPlatform::wait(uint32_t ms)
{
    if (pacing()) {
        state_->driver->wait(uint64_t{ms} * 1000000u);
        return;
    }
    if (state_->manual.load()) {
        // A manual clock moves on by the wait unless a wake ended it first.
        if (!state_->wakeSignal.consume())
            advanceClock(ms);
        std::this_thread::yield();
        return;
    }
    state_->wakeSignal.waitFor(ms);
}

void HeadlessPlatform::wake()
{
    if (pacing()) {
        state_->driver->wake();
        return;
    }
    state_->wakeSignal.wake();
}

void HeadlessPlatform::clockThreadAdded()
{
    if (state_->driver)
        state_->driver->addThread();
}

void HeadlessPlatform::clockThreadEnded()
{
    if (state_->driver)
        state_->driver->removeThread();
}

void HeadlessPlatform::awaitRefresh()
{
    if (state_->driver)
        state_->driver->waitForRefresh();
}

void HeadlessPlatform::releaseClock()
{
    if (state_->driver)
        state_->driver->abandon();
}

bool HeadlessPlatform::presentUnseen() { return pacing() && state_->driver->presentUnseen(); }

bool HeadlessPlatform::audioUnheard() { return pacing() && state_->driver->audioUnheard(); }
