// Frame pacing and the frame counters: see frame_pacer.h.
#include "platform/frame_pacer.h"

void FramePacer::setRefreshRate(uint32_t hz)
{
    // Rates below 20 Hz are not a display's (Windows reports 0 or 1 for "the hardware's default").
    reported_ = hz >= 20 && hz <= 1000;
    hz_ = reported_ ? hz : FallbackHz;
    intervalNs_ = 1'000'000'000ull / hz_;
}

uint64_t FramePacer::deadlineAfter(uint64_t startNs, uint64_t endNs)
{
    const uint64_t t = intervalNs_;
    // The present itself waited for most of a refresh: the display set the pace. Only a display
    // that reports its rate is taken to wait; where none is reported (a virtual server) a slow
    // present is slow drawing, and the interval alone paces.
    const bool displayWaited = reported_ && endNs >= startNs && endNs - startNs >= t / 2;
    if (nextNs_ == 0 || displayWaited || endNs >= nextNs_ + t) {
        nextNs_ = endNs + t;
        return 0;
    }
    // Close to the interval's end with a rate from the display: a swap tied to the refresh that
    // returned a little early (the frame before it was late); no wait that could miss the next one.
    if (reported_ && endNs + t / 8 >= nextNs_) {
        nextNs_ = endNs + t;
        return 0;
    }
    const uint64_t deadline = nextNs_;
    nextNs_ += t;
    return deadline > endNs ? deadline : 0;
}

FrameStats& frameStats()
{
    static FrameStats stats;
    return stats;
}
