// Notes in tune: a one-cycle sine sample played through the replayer and the mixer, its frequency
// measured from the rendered output's zero crossings, against 8,363 Hz x 2^(semitones from C-4 / 12),
// over the note range, relative notes and finetunes, in both frequency modes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstdio>
#include <string>
#include <vector>

#include "support/module_builder.h"

namespace {

using Event = testmodule::RowEvent;
using testmodule::Player;
using Song = testmodule::OneSampleSong;

constexpr uint32_t CycleLength = 32;   // values of the sine's one cycle
constexpr double Rate = 44100;

std::vector<int8_t> sineCycle()
{
    std::vector<int8_t> v;
    for (uint32_t i = 0; i < CycleLength; ++i)
        v.push_back(static_cast<int8_t>(std::lround(100 * std::sin(2 * std::numbers::pi * i / CycleLength))));
    return v;
}

// The sample rate the channel plays at: the output tone's frequency (from its first to its last
// rising zero crossing, placed between frames by linear interpolation) times the cycle's length.
double measuredSampleRate(uint32_t frames)
{
    std::vector<int32_t> sums(2 * size_t{frames});
    for (uint32_t done = 0; done < frames;) {
        uint32_t n = std::min<uint32_t>(frames - done, 4096);
        renderMusic(n, sums.data() + 2 * size_t{done});
        done += n;
    }
    double first = -1, last = -1;
    int crossings = 0;
    for (uint32_t i = 1; i < frames; ++i) {
        double a = sums[2 * (i - 1)] + sums[2 * (i - 1) + 1];
        double b = sums[2 * i] + sums[2 * i + 1];
        if (a < 0 && b >= 0) {
            double at = (i - 1) + a / (a - b);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 3)
        return 0;
    return (crossings - 1) / (last - first) * Rate * CycleLength;
}

struct PitchCase {
    uint8_t note;       // 1 to 96, C-4 is 49
    int relativeNote;   // semitones
    int finetune;       // 1/128 semitone, -128 to 127
};

TEST(Pitch, EveryNoteWithinACentOfItsFrequency)
{
    std::vector<PitchCase> cases;
    for (int note : {1, 13, 25, 37, 48, 49, 50, 61, 73, 85, 96})
        for (auto [relative, finetune] : {std::pair{0, 0}, std::pair{-12, 0}, std::pair{0, 127}, std::pair{0, -128},
                                          std::pair{7, -53}, std::pair{-24, 16}, std::pair{12, 90}})
            cases.push_back({static_cast<uint8_t>(note), relative, finetune});
    for (uint16_t flags : {ModuleLinearFrequencies, uint16_t{0}}) {
        double worst = 0;
        for (const PitchCase& c : cases) {
            const int16_t relativePitch = static_cast<int16_t>(c.relativeNote * 256 + c.finetune * 2);
            const double semitones = c.note - 49 + relativePitch / 256.0;
            // Without linear frequencies the replayer works with integer periods, 6,848 at C-4 and 428
            // four octaves up: above C-7 a period's rounding alone reaches a cent.
            if (!flags && semitones > 36)
                continue;
            Song song;
            song.speed = 31;   // one pattern lasts 39 seconds: the note is never struck again
            song.flags = flags;
            song.relativePitch = relativePitch;
            song.minimumPitch = flags ? -32768 : 1;
            song.maximumPitch = flags ? 32767 : 1 << 24;
            song.sample = sineCycle();
            song.patterns = {{Event{0, 0, c.note, 1}}};
            Player player(song);
            const double expected = 8363 * std::exp2(semitones / 12);
            // At least 40 cycles of the tone, and at least a second.
            const uint32_t frames = static_cast<uint32_t>(std::max(Rate, 40 * Rate * CycleLength / expected));
            const double cents = 1200 * std::log2(measuredSampleRate(frames) / expected);
            musicStop();
            EXPECT_LT(std::fabs(cents), 1.0)
                << (flags ? "linear" : "periods") << " note " << int(c.note) << " relative " << c.relativeNote
                << " finetune " << c.finetune << ": " << expected << " Hz, off by " << cents << " cents";
            worst = std::max(worst, std::fabs(cents));
        }
        std::printf("    %s: worst %.3f cents\n", flags ? "linear" : "periods", worst);
    }
}

}   // namespace
