// The emulated mode list and the wake signal that both backends use.
#include "platform/shared.h"

#include <chrono>
#include <utility>

namespace detail {

std::vector<DisplayModeInfo> emulatedDisplayModes()
{
    std::vector<DisplayModeInfo> modes;
    for (const auto& [w, h] : {std::pair{320, 200}, {320, 240}, {640, 400}, {640, 480}, {800, 600}}) {
        // Each size gives two neighbouring entries, 32 bits first: 320x200 takes indexes 0 and 1.
        modes.push_back({w, h, 32});
        modes.push_back({w, h, 16});
    }
    return modes;
}

void WakeSignal::wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    // The flag was set under the mutex, so notifying after its release loses no wake.
    signal_.notify_all();
}

void WakeSignal::waitFor(uint32_t ms)
{
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping and after each wakeup, so spurious wakeups don't end the
    // wait.
    signal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return woken_; });
    woken_ = false;
}

bool WakeSignal::consume()
{
    std::lock_guard lock(mutex_);
    const bool was = woken_;
    // Several wakes since the last clear count as one.
    woken_ = false;
    return was;
}

}   // namespace detail
