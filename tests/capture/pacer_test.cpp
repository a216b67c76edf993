// The capture's virtual clock with a recording client in memory: exact frame and sample counts at
// several rates, and a refill due at a refresh always done before the frame drawn at it.
#include "capture/pacer.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using detail::Pacer;

namespace {

struct Recorder final : Pacer::Client {
    std::atomic<int>* shared = nullptr;   // what the "screen" shows: a value the drawing thread set
    std::atomic<int> screen{-1};
    std::vector<int> frames;
    uint64_t audio = 0;
    bool ended = false;
    bool complete = false;
    bool playAudio(uint64_t n, bool heard) override
    {
        EXPECT_TRUE(heard);
        audio += n;
        return true;
    }
    bool recordFrame(uint64_t index) override
    {
        EXPECT_EQ(index, frames.size());
        frames.push_back(screen.load());
        return true;
    }
    void finished(bool c) override
    {
        ended = true;
        complete = c;
    }
};

}   // namespace

struct RateCase {
    uint32_t fps;
    uint32_t seconds;
};

class PacerRates : public ::testing::TestWithParam<RateCase> {};

// A thread that presents and sleeps in odd steps still gives exactly seconds x fps frames and
// seconds x 44,100 sound frames, and the clock ends at the capture's length.
TEST_P(PacerRates, FrameAndSampleCountsAreExact)
{
    const RateCase c = GetParam();
    Recorder r;
    Pacer pacer(r, c.fps, c.seconds, 25);
    int n = 0;
    while (!pacer.done()) {
        r.screen.store(n++);
        pacer.waitForRefresh();
        pacer.sleep(3000000);   // 3 ms between frames: refreshes and sleeps interleave
    }
    EXPECT_TRUE(r.ended);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.frames.size(), uint64_t{c.seconds} * c.fps);
    EXPECT_EQ(r.audio, uint64_t{c.seconds} * AudioSampleRate);
    EXPECT_EQ(pacer.nanoseconds(), uint64_t{c.seconds} * 1000000000u);
    // Each refresh shows the frame presented before it, so no frame is lost or shown twice in a row.
    for (size_t k = 1; k < r.frames.size(); ++k)
        EXPECT_EQ(r.frames[k], r.frames[k - 1] + 1) << "refresh " << k;
}

INSTANTIATE_TEST_SUITE_P(Capture, PacerRates,
                         ::testing::Values(RateCase{30, 3}, RateCase{60, 3}, RateCase{25, 2}, RateCase{144, 1}),
                         [](const auto& p) {
                             return std::to_string(p.param.fps) + "fps" + std::to_string(p.param.seconds) + "s";
                         });

// The refill thread sleeps in real time between its turns, yet the drawing thread always sees the
// refills due up to its frame's time, never more, never fewer: the title scene reads the music's
// position this way, and a race here would change the frames from one capture to the next.
TEST(Pacer, RefillsDueAtAFrameComeBeforeIt)
{
    Recorder r;
    Pacer pacer(r, 40, 1, 25);   // a refresh every 25 ms: each one coincides with a refill
    std::atomic<int> refills{0};
    pacer.addThread();   // the refill thread is not counted; this stands for a second drawing thread
    pacer.soundStart();
    std::thread sound([&] {
        while (!pacer.done()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pacer.soundArrive();
            if (pacer.done())
                break;
            refills.fetch_add(1);
            pacer.soundDone();
        }
    });
    std::thread other([&] {
        while (!pacer.done())
            pacer.sleep(7000000);
        pacer.removeThread();
    });
    std::vector<std::pair<uint64_t, int>> seen;
    while (!pacer.done()) {
        seen.emplace_back(pacer.nanoseconds(), refills.load());
        pacer.waitForRefresh();
    }
    sound.join();
    other.join();
    ASSERT_GE(seen.size(), 30u);
    for (const auto& [ns, count] : seen)
        EXPECT_EQ(count, int(ns / 25000000u)) << "at " << ns / 1000000 << " ms";
}
