// The capture's virtual clock from a later moment: the program runs from time 0 as in a whole
// capture, the refreshes and sound before the start are not recorded, and the platform's answers
// (a present unseen, the sound unheard) change exactly at the start.
#include "capture/pacer.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

using detail::Pacer;

namespace {

struct StartRecorder final : Pacer::Client {
    std::atomic<int> screen{-1};
    std::vector<int> frames;
    std::vector<uint64_t> indices;
    uint64_t heard = 0;
    uint64_t unheard = 0;
    bool heardBeforeUnheard = false;
    bool complete = false;
    bool playAudio(uint64_t n, bool isHeard) override
    {
        (isHeard ? heard : unheard) += n;
        heardBeforeUnheard |= !isHeard && heard > 0;
        return true;
    }
    bool recordFrame(uint64_t index) override
    {
        indices.push_back(index);
        frames.push_back(screen.load());
        return true;
    }
    void finished(bool c) override { complete = c; }
};

struct StartCase {
    const char* name;
    uint32_t fps;
    uint32_t seconds;
    uint64_t startMs;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class PacerStart : public ::testing::TestWithParam<StartCase> {};

// Present n (from 0) is recorded at refresh n of the whole capture: from the start on, the k-th
// recorded frame is present startRefresh + k, and exactly the presents before it are unseen.
TEST_P(PacerStart, RecordsTheTailOfTheWholeCapture)
{
    const StartCase c = GetParam();
    StartRecorder r;
    Pacer pacer(r, c.fps, c.seconds, 25, c.startMs);
    const uint64_t startRefresh = c.startMs * c.fps / 1000;
    const uint64_t startNs = startRefresh * 1000000000ull / c.fps;
    int n = 0;
    uint64_t unseen = 0;
    bool seenThenUnseen = false;
    bool unheardAtZero = pacer.audioUnheard();
    while (!pacer.done()) {
        const bool u = pacer.presentUnseen();
        seenThenUnseen |= u && unseen < static_cast<uint64_t>(n);
        unseen += u;
        r.screen.store(n++);
        pacer.waitForRefresh();
        pacer.sleep(7000000);
    }
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(seenThenUnseen);
    EXPECT_EQ(unseen, startRefresh);
    ASSERT_EQ(r.frames.size(), uint64_t{c.seconds} * c.fps);
    for (size_t k = 0; k < r.frames.size(); ++k) {
        ASSERT_EQ(r.indices[k], k);
        ASSERT_EQ(r.frames[k], static_cast<int>(startRefresh + k)) << "recorded frame " << k;
    }
    EXPECT_EQ(r.unheard, Pacer::audioFramesAt(startNs));
    EXPECT_EQ(r.heard, uint64_t{c.seconds} * AudioSampleRate);
    EXPECT_FALSE(r.heardBeforeUnheard);
    EXPECT_EQ(pacer.framesRecorded(), r.frames.size());
    EXPECT_EQ(pacer.audioFramesPlayed(), r.heard);
    // The ring's sound is unheard at the beginning only when the start is more than a ring away.
    EXPECT_EQ(unheardAtZero, startNs > 500000000ull);
    EXPECT_FALSE(pacer.audioUnheard());
}

INSTANTIATE_TEST_SUITE_P(Capture, PacerStart,
                         ::testing::Values(StartCase{"from_0", 30, 2, 0}, StartCase{"whole_seconds", 30, 2, 3000},
                                           StartCase{"inside_a_frame", 30, 1, 2510}, StartCase{"odd_rate", 7, 2, 4321},
                                           StartCase{"within_the_ring", 60, 1, 200}),
                         [](const auto& p) { return std::string(p.param.name); });

}   // namespace
