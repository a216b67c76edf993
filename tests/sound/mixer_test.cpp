// The mixer: stretches up to loop boundaries (one-shot, forward, ping-pong), the fraction carried
// across stretches, interpolation and scales, and the packed loops against the plain ones.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sound/mixer.h"
#include "sound/replayer.h"

namespace {

constexpr int32_t Right = 128 * 255;   // final volume 128 panned hard right

int32_t heard(int32_t value) { return (value * Right) >> 16; }

// The packed loops this process may run (none under KORVEX_CPU=portable or sse2).
std::vector<const detail::MixKernels*> packedKernels()
{
    std::vector<const detail::MixKernels*> packed = runnableKernels(detail::mixKernelSets);
    packed.erase(packed.begin());   // the portable loops
    return packed;
}

// Runs every test once with the plain loops and once with the widest packed ones (where they may run).
class Mixer : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        kernels_ = detail::mixKernelSets[0];
        if (GetParam()) {
            if (packedKernels().empty())
                GTEST_SKIP() << "no packed loops here";
            kernels_ = packedKernels().back();
        }
        player_ = std::make_unique<PlayerState>();
    }

    // A 16-bit sample whose value at index i is i * 256, so a frame read at a whole position shows its index.
    ChannelState& channel(uint32_t end, uint32_t loopStart, uint8_t flags, int32_t start, uint32_t step)
    {
        data_.resize(end + 2);
        for (uint32_t i = 0; i < end + 2; ++i)
            data_[i] = static_cast<int16_t>(i * 256);
        ChannelState& c = player_->channels[0];
        c.active = 1;
        c.sampleData = reinterpret_cast<const uint8_t*>(data_.data());
        c.boundary = end;
        c.otherBoundary = loopStart;
        c.sampleFlags = static_cast<uint8_t>(flags | Sample16Bit);
        c.startPosition = start;
        c.step = step;
        c.finalVolume = 128;
        c.finalPanning = 255;
        return c;
    }

    // Mixes in stretches of varying length and returns each frame's right sum.
    std::vector<int32_t> mix(uint32_t frames)
    {
        std::vector<int32_t> right;
        static const uint32_t lengths[] = {7, 1, 13, 30, 3};
        for (uint32_t done = 0, k = 0; done < frames; ++k) {
            uint32_t n = std::min(lengths[k % 5], frames - done);
            std::vector<int32_t> out(2 * n, 12345);
            detail::mixChannelsWith(*kernels_, *player_, n, out.data());
            for (uint32_t i = 0; i < n; ++i) {
                EXPECT_EQ(out[2 * i], 0) << "left must stay silent";
                right.push_back(out[2 * i + 1]);
            }
            done += n;
        }
        return right;
    }

    static std::vector<int32_t> indices(std::vector<int> list)
    {
        std::vector<int32_t> r;
        for (int i : list)
            r.push_back(i < 0 ? 0 : heard(i * 256));
        return r;
    }

    std::unique_ptr<PlayerState> player_;
    std::vector<int16_t> data_;
    const detail::MixKernels* kernels_ = nullptr;
};

std::vector<int> range(int from, int to)   // inclusive, either direction
{
    std::vector<int> r;
    for (int i = from;; i += from <= to ? 1 : -1) {
        r.push_back(i);
        if (i == to)
            break;
    }
    return r;
}

std::vector<int> join(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> r;
    for (const auto& p : parts)
        r.insert(r.end(), p.begin(), p.end());
    return r;
}

}   // namespace

INSTANTIATE_TEST_SUITE_P(Loops, Mixer, ::testing::Values(false, true),
                         [](const auto& param) { return std::string(param.param ? "Packed" : "Plain"); });

TEST_P(Mixer, NoActiveChannelGivesZeroSums)
{
    std::vector<int32_t> out(2 * 50, 99);
    detail::mixChannelsWith(*kernels_, *player_, 50, out.data());
    for (int32_t v : out)
        ASSERT_EQ(v, 0);
}

// The positions read, frame by frame (-1: silence), at one sample per frame.
TEST_P(Mixer, ReadsThePositionsOfEachLoopKind)
{
    struct Case {
        const char* name;
        uint32_t end, loopStart;
        uint8_t flags;
        int32_t start;
        std::vector<int> expected;
        bool activeAfter;
    };
    const std::vector<Case> cases = {
        {"100-frame one-shot", 100, 0, 0, 0, join({range(0, 99), std::vector<int>(20, -1)}), false},
        {"forward loop 10-20 from 19", 20, 10, SampleLooped, 19, join({{19}, range(10, 19), range(10, 19), {10}}),
         true},
        // A 20-frame cycle; the value stored after the end (index 20) is read once at each upper turn.
        {"ping-pong 10-20 from 19", 20, 10, SampleLooped | SamplePingPong, 19,
         join({{19, 20}, range(19, 10), range(11, 20), range(19, 10), {11}}), true},
        {"start beyond a one-shot's end", 100, 0, 0, 150, std::vector<int>(10, -1), false},
        {"ping-pong loop from 0 turns at 0", 10, 0, SampleLooped | SamplePingPong, 0,
         join({range(0, 10), range(9, 0), range(1, 10)}), true},
    };
    for (const Case& c : cases) {
        ChannelState& ch = channel(c.end, c.loopStart, c.flags, c.start, StepOne);
        std::vector<int32_t> got = mix(static_cast<uint32_t>(c.expected.size()));
        EXPECT_EQ(got, indices(c.expected)) << c.name;
        EXPECT_EQ(ch.active, c.activeAfter) << c.name;
    }
}

TEST_P(Mixer, RetriggeredBackwardPingPongReflectsAtItsLoopStart)
{
    // Playing backwards when the start position 0 arrives: 0 lies below the loop start 10, so it is
    // reflected to 20 and plays forwards from there.
    ChannelState& c = channel(30, 10, SampleLooped | SamplePingPong | SampleBackwards, 0, StepOne);
    c.boundary = 10;
    c.otherBoundary = 30;
    EXPECT_EQ(mix(12), indices(join({range(20, 30), {29}})));
}

// The frame count to a backward boundary is the first count whose position lies below it; from just
// under one sample above loop start 0, that is one frame, so index -1 is never read.
TEST_P(Mixer, BackwardStretchStopsBeforeReadingBelowTheLoop)
{
    ChannelState& c = channel(10, 0, SampleLooped | SamplePingPong | SampleBackwards, -1, StepOne);
    c.boundary = 0;
    c.otherBoundary = 10;
    c.position32_32 = int64_t{1023} << 22;   // 0.999 samples, a whole number of the step's unit
    std::vector<int32_t> got = mix(3);
    auto at = [&](int index, int64_t fraction16) {
        int32_t a = data_[index], b = data_[index + 1];
        return heard(a + static_cast<int32_t>(((b - a) * fraction16) >> 16));
    };
    // 0.999, then reflected about 0 to 0.001, then 1.001.
    EXPECT_EQ(got, (std::vector<int32_t>{at(0, 1023 << 6), at(0, 1 << 6), at(1, 1 << 6)}));
}

// At a step finer than any coarse unit (3/7 sample a frame) a one-shot sounds exactly the frames
// whose position lies inside it, across stretches, and then ends.
TEST_P(Mixer, FineStepEndsAOneShotOnTheFirstFramePastItsEnd)
{
    const uint32_t step = StepOne * 3 / 7;
    ChannelState& c = channel(100, 0, 0, 0, step);
    const uint32_t inside = static_cast<uint32_t>((uint64_t{100} * StepOne + step - 1) / step);
    std::vector<int32_t> got = mix(inside + 5);
    for (uint32_t i = 1; i < inside; ++i)
        ASSERT_NE(got[i], 0) << "frame " << i << " of " << inside;
    EXPECT_EQ(std::vector<int32_t>(got.begin() + inside, got.end()), std::vector<int32_t>(5, 0));
    EXPECT_EQ(c.active, 0);
}

TEST_P(Mixer, EmptyLoopEndsTheChannel)
{
    ChannelState& c = channel(20, 20, SampleLooped, 25, StepOne);
    EXPECT_EQ(mix(5), indices({-1, -1, -1, -1, -1}));
    EXPECT_EQ(c.active, 0);
}

TEST_P(Mixer, HalfStepReadsEachPositionTwiceAcrossStretches)
{
    channel(100, 0, 0, 0, StepOne / 2);
    std::vector<int32_t> got = mix(40);
    for (int i = 0; i < 40; ++i) {
        int32_t a = data_[i / 2], b = data_[i / 2 + 1];
        int32_t v = i % 2 == 0 ? a : a + (((b - a) * 32768) >> 16);
        EXPECT_EQ(got[i], heard(v)) << "frame " << i;
    }
}

TEST_P(Mixer, InterpolatesAndScales)
{
    // Interpolation between -20,000 and 20,000: 0 at f = 32,768 and 19,999 at f = 65,535.
    std::vector<int16_t> pair = {-20000, 20000, 20000};
    for (auto [f, expected] : {std::pair{32768, 0}, std::pair{65535, 19999}, std::pair{0, -20000}}) {
        int32_t out[2] = {0, 0};
        kernels_->mix16(pair.data(), int64_t{f} << 16, 0, 65536, 0, out, 1, 1);
        EXPECT_EQ(out[0], expected) << "f = " << f;
    }
    // Full scale at volume 128: hard left about 16,320; centre 8,127 left and 8,191 right; an 8-bit
    // value sounds as the 16-bit value 256 times larger.
    struct Case {
        bool is16;
        int16_t value;
        uint8_t panning;
        int32_t left, right;
    };
    for (const Case& c : {Case{true, 32767, 0, 16319, 0}, Case{true, 32767, 128, 8127, 8191},
                          Case{false, 127, 128, 8064, 8128}, Case{false, -128, 255, 0, -16320}}) {
        auto player = std::make_unique<PlayerState>();
        std::vector<int16_t> v16(4, c.value);
        std::vector<int8_t> v8(4, static_cast<int8_t>(c.value));
        ChannelState& ch = player->channels[5];
        ch.active = 1;
        ch.sampleData =
            c.is16 ? reinterpret_cast<const uint8_t*>(v16.data()) : reinterpret_cast<const uint8_t*>(v8.data());
        ch.boundary = 2;
        ch.sampleFlags = c.is16 ? Sample16Bit : 0;
        ch.startPosition = 0;
        ch.step = StepOne;
        ch.finalVolume = 128;
        ch.finalPanning = c.panning;
        int32_t out[2];
        detail::mixChannelsWith(*kernels_, *player, 1, out);
        EXPECT_EQ(out[0], c.left) << c.value << " at panning " << int(c.panning);
        EXPECT_EQ(out[1], c.right) << c.value << " at panning " << int(c.panning);
    }
}

namespace {

void checkPackedLoops(const detail::MixKernels& plainLoops, const detail::MixKernels& packedLoops)
{
    std::mt19937 generator(5);
    auto random = [&] { return static_cast<uint32_t>(generator()); };
    for (int round = 0; round < 4000; ++round) {
        const bool is16 = round % 2;
        const uint32_t limit = 20 + random() % 400;   // the last readable index
        std::vector<int16_t> v16(limit + 1);
        std::vector<int8_t> v8(limit + 1);
        for (uint32_t i = 0; i <= limit; ++i) {
            v16[i] = static_cast<int16_t>(random());
            v8[i] = static_cast<int8_t>(random());
        }
        const bool backwards = round % 4 >= 2;
        // Steps up to three samples a frame (the packed loops take up to two) and fractions in the
        // step's finest unit.
        constexpr int Fine = 32 - StepFractionBits;
        const int64_t step = static_cast<int64_t>(1 + random() % (3 * StepOne)) << Fine;
        const int64_t fraction = static_cast<int64_t>(random() % StepOne) << Fine;
        int64_t start, frames;
        if (!backwards) {
            // As many frames as stay inside: the last frame's index + 1 <= limit.
            start = (static_cast<int64_t>(random() % (limit / 2)) << 32) | fraction;
            frames = ((int64_t{limit - 1} << 32) - start) / step;
        } else {
            // From at most the last index down to index 0.
            start = (static_cast<int64_t>(limit / 2 + random() % (limit / 2)) << 32) | fraction;
            frames = start / step;
        }
        if (frames <= 0)
            continue;
        const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(frames, 300));
        // The mixer's own factors (volume x panning, for 8-bit values times 256) in two rounds of
        // three, any factor up to twice as large in the third.
        auto factor = [&] {
            if (round % 3 == 2)
                return static_cast<int32_t>(random() % (is16 ? 65281 : 65281 * 256));
            const auto f = static_cast<int32_t>(random() % 32641);
            return is16 ? f : f * 256;
        };
        const int32_t left = factor();
        const int32_t right = factor();
        std::vector<int32_t> plain(2 * count, 7), packed(2 * count, 7);
        const int64_t signedStep = backwards ? -step : step;
        int64_t endPlain, endPacked;
        if (is16) {
            endPlain = plainLoops.mix16(v16.data(), start, signedStep, left, right, plain.data(), count, limit);
            endPacked = packedLoops.mix16(v16.data(), start, signedStep, left, right, packed.data(), count, limit);
        } else {
            endPlain = plainLoops.mix8(v8.data(), start, signedStep, left, right, plain.data(), count, limit);
            endPacked = packedLoops.mix8(v8.data(), start, signedStep, left, right, packed.data(), count, limit);
        }
        ASSERT_EQ(plain, packed) << packedLoops.name << " round " << round << (is16 ? " 16-bit" : " 8-bit") << " step "
                                 << (signedStep >> Fine);
        ASSERT_EQ(endPlain, endPacked);
    }
}

}   // namespace

// The packed loops give the plain loops' sums exactly, and read nothing beyond the read limit (the
// data ends there; the sanitizers see any read past it).
TEST(MixerKernels, PackedLoopsMatchThePlainOnes)
{
    if (packedKernels().empty())
        GTEST_SKIP() << "no packed loops here";
    const detail::MixKernels& plainLoops = *detail::mixKernelSets[0];
    for (const detail::MixKernels* packedLoops : packedKernels())
        checkPackedLoops(plainLoops, *packedLoops);
}