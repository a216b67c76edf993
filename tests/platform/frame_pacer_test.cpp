// The frame pacer: at most one frame per refresh interval from a fixed phase, no extra wait where
// the display's own present waited, every wait at most one interval; and the frame counters.
#include "platform/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr uint64_t Ms = 1'000'000;

// Runs presents through the pacer: each frame is drawn in drawNs[i % n], the present's own call
// takes presentNs, then the pacer's wait. Returns the times the frames were shown (after the wait).
std::vector<uint64_t> run(FramePacer& pacer, int frames, std::vector<uint64_t> drawNs, uint64_t presentNs,
                          uint64_t& longestWait)
{
    std::vector<uint64_t> shown;
    uint64_t now = 1000 * Ms;
    longestWait = 0;
    for (int i = 0; i < frames; ++i) {
        now += drawNs[static_cast<size_t>(i) % drawNs.size()];
        const uint64_t start = now;
        now += presentNs;
        const uint64_t deadline = pacer.deadlineAfter(start, now);
        if (deadline != 0) {
            EXPECT_GT(deadline, now);
            longestWait = std::max(longestWait, deadline - now);
            now = deadline + 300'000;   // a sleep wakes a little late
        }
        shown.push_back(now);
    }
    return shown;
}

}   // namespace

TEST(FramePacer, HoldsPresentsToTheRefreshInterval)
{
    struct Case {
        const char* name;
        uint32_t reportedHz;
        std::vector<uint64_t> drawNs;
        uint64_t presentNs;
        double framesPerSecond;   // over the run
    };
    const Case cases[] = {
        // A present that returns at once (Xvfb, Wine: no rate reported): 60 a second, the
        // sleeps' lateness not adding up.
        {"no rate, fast drawing", 0, {2 * Ms}, 0, 60.0},
        {"no rate, slow present", 0, {3 * Ms}, 12 * Ms, 60.0},
        // Now and then a frame late by most of an interval: the phase holds, the rate too.
        {"no rate, a late frame", 0, {2 * Ms, 2 * Ms, 2 * Ms, 15 * Ms}, 0, 60.0},
        {"75 Hz reported, present returns at once", 75, {1 * Ms}, 0, 75.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer;
        pacer.setRefreshRate(c.reportedHz);
        uint64_t longestWait = 0;
        const auto shown = run(pacer, 601, c.drawNs, c.presentNs, longestWait);
        const double seconds = static_cast<double>(shown.back() - shown.front()) / 1e9;
        EXPECT_NEAR(600 / seconds, c.framesPerSecond, c.framesPerSecond * 0.002);
        EXPECT_LE(longestWait, pacer.intervalNs());
    }
}

TEST(FramePacer, ADisplayThatWaitsSetsThePace)
{
    // A swap tied to a 60 Hz refresh: the present's own call waits out the interval (less the
    // drawing); jitter of a few tenths of a millisecond either way must not cost a refresh.
    FramePacer pacer;
    pacer.setRefreshRate(60);
    const uint64_t t = pacer.intervalNs();
    uint64_t vsync = 1000 * Ms;
    uint64_t now = vsync;
    int waits = 0;
    for (int i = 0; i < 600; ++i) {
        now += (i % 2 ? 9 : 3) * Ms;   // drawing
        const uint64_t start = now;
        vsync += t;
        now = vsync + (i % 3 == 0 ? 200'000 : 0);   // returns at the refresh, sometimes a little late
        if (pacer.deadlineAfter(start, now) != 0)
            ++waits;
    }
    EXPECT_EQ(waits, 0);
    // Drawing that takes most of the interval: the present waits little, yet it is at the refresh.
    waits = 0;
    for (int i = 0; i < 600; ++i) {
        now += t - 2 * Ms;
        const uint64_t start = now;
        vsync += t;
        now = vsync + (i % 2 ? 150'000 : 0);
        if (pacer.deadlineAfter(start, now) != 0)
            ++waits;
    }
    EXPECT_EQ(waits, 0);
}

TEST(FramePacer, AFrameLateByMoreThanAnIntervalStartsANewPhase)
{
    FramePacer pacer;
    pacer.setRefreshRate(0);
    const uint64_t t = pacer.intervalNs();
    uint64_t now = 1000 * Ms;
    EXPECT_EQ(pacer.deadlineAfter(now, now), 0u);   // the first frame sets the phase
    now += Ms;
    EXPECT_EQ(pacer.deadlineAfter(now, now), 1000 * Ms + t);
    now = 1000 * Ms + t + 5 * t;                    // held for five refreshes (a window dragged, say)
    EXPECT_EQ(pacer.deadlineAfter(now, now), 0u);   // no burst to catch up
    now += Ms;
    EXPECT_EQ(pacer.deadlineAfter(now, now), now - Ms + t);
    pacer.reset();
    EXPECT_EQ(pacer.deadlineAfter(now, now), 0u);
}

TEST(FramePacer, RatesTheSystemDoesNotReallyReportFallBackTo60)
{
    for (uint32_t hz : {0u, 1u, 5000u}) {
        FramePacer pacer;
        pacer.setRefreshRate(hz);
        EXPECT_FALSE(pacer.rateReported()) << hz;
        EXPECT_EQ(pacer.refreshRate(), 60u) << hz;
    }
    FramePacer pacer;
    pacer.setRefreshRate(144);
    EXPECT_TRUE(pacer.rateReported());
    EXPECT_EQ(pacer.intervalNs(), 1'000'000'000u / 144);
}

TEST(FrameStats, CountsFramesAndTheLongestGapBetweenThemUntilTaken)
{
    FrameStats stats;
    stats.drawn += 3;
    stats.noteShown(100 * Ms, 2 * Ms);
    stats.noteShown(117 * Ms, 3 * Ms);
    stats.noteShown(150 * Ms, 1 * Ms);
    FrameStats::Snapshot s = stats.take();
    EXPECT_EQ(s.drawn, 3u);
    EXPECT_EQ(s.shown, 3u);
    EXPECT_EQ(s.longestNs, 33 * Ms);
    EXPECT_EQ(s.waitNs, 6 * Ms);
    // The gap across a report is measured from the last frame before it.
    stats.noteShown(160 * Ms, 0);
    s = stats.take();
    EXPECT_EQ(s.shown, 1u);
    EXPECT_EQ(s.longestNs, 10 * Ms);
    EXPECT_EQ(stats.take().shown, 0u);
}
