// What the backends share: the emulated display modes they offer, and the wake signal that ends
// a main-loop wait early.
//
//   emulatedDisplayModes()     the list every backend reports, in its order
//   WakeSignal::wake()         from any thread; WakeSignal::waitFor(ms) on the waiting one
#pragma once

#include "platform/platform.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace detail {

// 320x200, 320x240, 640x400, 640x480, 800x600, each at 32 and at 16 bits: desktops no longer
// switch to these sizes, so every backend shows them scaled on the desktop's own mode.
std::vector<DisplayModeInfo> emulatedDisplayModes();

// One wake flag and its condition: a wake that comes before the wait still ends it.
class WakeSignal {
public:
    void wake();
    // Waits until woken or until `ms` have passed, and clears the flag.
    void waitFor(uint32_t ms);
    // Clears the flag; true when a wake had come.
    bool consume();

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool woken_ = false;
};

}   // namespace detail
