// The pacing counters of a backend whose presents wait for the display: what a viewer of the
// frame rate wants to know, kept by the presenting thread and read by whoever shows them (the web
// page, once a second, with "?debug"). Plain atomics of 32 bits, so a page can read them with
// Atomics.load at fixed offsets; the reader takes differences and wraps them at 2^32.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct PacingCounters {
    std::atomic<uint32_t> drawn{0};            // frames presented
    std::atomic<uint32_t> dropped{0};          // presented frames the display never took (it waited in vain)
    std::atomic<uint32_t> longestFrameUs{0};   // the longest time between two presents since the reader cleared it
    std::atomic<uint32_t> waitUs{0};           // time the presents spent waiting for the display, microseconds

    // One present began `sinceLastUs` after the previous one and waited `waitedUs` for the display.
    void presented(uint32_t sinceLastUs, uint32_t waitedUs, bool taken)
    {
        drawn.fetch_add(1, std::memory_order_relaxed);
        if (!taken)
            dropped.fetch_add(1, std::memory_order_relaxed);
        waitUs.fetch_add(waitedUs, std::memory_order_relaxed);
        uint32_t longest = longestFrameUs.load(std::memory_order_relaxed);
        while (sinceLastUs > longest &&
               !longestFrameUs.compare_exchange_weak(longest, sinceLastUs, std::memory_order_relaxed)) {}
    }
};

static_assert(offsetof(PacingCounters, dropped) == 4 && offsetof(PacingCounters, longestFrameUs) == 8 &&
              offsetof(PacingCounters, waitUs) == 12 && sizeof(PacingCounters) == 16);
