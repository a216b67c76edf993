// Frame pacing for the backends that show frames on a display: at most one frame per refresh.
//
//   FramePacer pacer;
//   pacer.setRefreshRate(hz)          the display's rate; 0 (none reported) counts as 60 Hz
//   start = now; present; end = now;
//   wait until pacer.deadlineAfter(start, end)   (0: no wait)
//
// On a display that reports its rate, a present whose own call waited for the display (a flip, a
// compositor's frame, a swap tied to the refresh) has set the pace and needs nothing more. A present that returned sooner is held
// until the next refresh interval, counted from a fixed phase so that the rate does not drift
// with the waits' lateness. A frame later than a whole interval starts a new phase. Waits are
// bounded by one interval, so whoever presents is back within about a refresh.
//
// FrameStats are the counters behind the "debug" option: the host counts the frames drawn, the
// backend's present the frames shown, the longest time between two of them and the time the
// presents took, waits included. Any backend (the page's too) counts through noteShown.
#pragma once

#include <atomic>
#include <cstdint>

class FramePacer {
public:
    static constexpr uint32_t FallbackHz = 60;

    void setRefreshRate(uint32_t hz);
    uint32_t refreshRate() const { return hz_; }
    uint64_t intervalNs() const { return intervalNs_; }
    // Whether the rate came from the display (else the fallback).
    bool rateReported() const { return reported_; }

    // For a present that began at startNs and returned at endNs (monotonic nanoseconds): the time
    // to wait until, or 0 for no wait.
    uint64_t deadlineAfter(uint64_t startNs, uint64_t endNs);

    // Forget the phase (after a change of mode, or a pause while nothing was shown).
    void reset() { nextNs_ = 0; }

private:
    uint32_t hz_ = FallbackHz;
    bool reported_ = false;
    uint64_t intervalNs_ = 1'000'000'000ull / FallbackHz;
    uint64_t nextNs_ = 0;   // the end of the current interval; 0 before the first present
};

// The counters since the last report, shared by every thread that presents or draws.
struct FrameStats {
    std::atomic<uint32_t> drawn{0};       // frames the intro presented
    std::atomic<uint32_t> shown{0};       // frames that reached the display
    std::atomic<uint64_t> longestNs{0};   // longest time between two frames shown
    std::atomic<uint64_t> waitNs{0};      // time the display's presents took, waits included
    std::atomic<uint64_t> lastShownNs{0};

    // A frame reached the display at nowNs (monotonic), its present having taken presentNs.
    void noteShown(uint64_t nowNs, uint64_t presentNs)
    {
        shown.fetch_add(1, std::memory_order_relaxed);
        waitNs.fetch_add(presentNs, std::memory_order_relaxed);
        const uint64_t last = lastShownNs.exchange(nowNs, std::memory_order_relaxed);
        if (last != 0 && nowNs > last) {
            uint64_t seen = longestNs.load(std::memory_order_relaxed);
            while (nowNs - last > seen &&
                   !longestNs.compare_exchange_weak(seen, nowNs - last, std::memory_order_relaxed)) {}
        }
    }

    struct Snapshot {
        uint32_t drawn = 0;
        uint32_t shown = 0;
        uint64_t longestNs = 0;
        uint64_t waitNs = 0;
    };
    // Everything back to zero, the last frame's time too: counting starts afresh.
    void restart()
    {
        take();
        lastShownNs.store(0);
    }
    // The counters as they are, all set back to zero (the last frame's time stays, for the next gap).
    Snapshot take()
    {
        Snapshot s;
        s.drawn = drawn.exchange(0);
        s.shown = shown.exchange(0);
        s.longestNs = longestNs.exchange(0);
        s.waitNs = waitNs.exchange(0);
        return s;
    }
};

// The process's one set of counters.
FrameStats& frameStats();
