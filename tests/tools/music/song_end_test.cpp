// Where a song ends and how long it plays: positions jumped back to, the order list's end, pattern
// loops, repeats, and a walk that falls on the very frames renderMusic renders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/module_builder.h"
#include "music/song_end.h"
#include "sound/mixer.h"
#include "sound/replayer.h"

using namespace testmodule;

namespace {

// Speed 1 at tempo 125: every tick (882 frames) starts a row.
constexpr uint64_t RowFrames = 882;

// Patterns of two rows; `effects` puts one effect on channel 0 of a pattern's row.
struct Effect {
    uint32_t pattern, row;
    uint8_t code, parameter;
};

Module songOf(std::vector<uint8_t> orders, uint32_t patterns, std::vector<Effect> effects, uint32_t restart = 0,
              uint32_t rowsEach = 2)
{
    Module m;
    m.speed = 1;
    m.tempo = 125;
    m.orders = orders;
    m.restart = restart;
    m.patterns.assign(patterns, Pattern{rowsEach, {}});
    for (const Effect& e : effects) {
        auto& rows = m.patterns[e.pattern].events;
        rows.resize(std::max<size_t>(rows.size(), e.row + 1));
        rows[e.row].push_back(Event{0, -1, 0, -1, e.code, e.parameter});
    }
    return m;
}

struct Loaded {
    std::vector<uint8_t> image;
    std::unique_ptr<PlayerState> player = std::make_unique<PlayerState>();
    explicit Loaded(const Module& m) : image(m.build())
    {
        EXPECT_EQ(validateModule(image.data(), image.size()), "");
        EXPECT_TRUE(loadModule(image.data(), player.get()));
    }
    ~Loaded() { musicStop(); }
};

TEST(SongEnd, PassesEndWhereTheSongStartsOver)
{
    const uint8_t Jump = EffectPositionJump;
    const uint8_t Loop = EffectPatternLoop;
    struct Case {
        const char* what;
        Module song;
        uint32_t order;
        uint64_t passes;
        uint64_t rows;   // rows played until the passes end
    };
    const Case cases[] = {
        {"to the end of the order list", songOf({0, 1, 2}, 3, {}), 0, 1, 6},
        {"from a later order: its end, not round to it again", songOf({0, 1, 2}, 3, {}), 1, 1, 4},
        {"a jump back to a row already played", songOf({0, 1, 2}, 3, {{2, 1, Jump, 1}}), 0, 1, 6},
        {"a jump back to rows not yet played goes on to one that was", songOf({0, 1, 2}, 3, {{2, 1, Jump, 0}}), 1, 1,
         6},
        {"a jump beyond the order list", songOf({0, 1}, 2, {{0, 1, Jump, 9}}), 0, 1, 2},
        // Rows 0 and 1 three times, then 2 and 3. The last repeat ends the loop on the row it returns to:
        // taken for a jump back, it once ended a real song of 3:25 after 10 seconds.
        {"rows a pattern loop repeats", songOf({0}, 1, {{0, 0, Loop, 0}, {0, 1, Loop, 2}}, 0, 4), 0, 1, 8},
        {"a repeat goes on where the song started over", songOf({0, 1, 2}, 3, {{2, 1, Jump, 1}}), 0, 2, 6 + 4},
        {"a repeat after the end of the order list starts at the restart position", songOf({0, 1, 2}, 3, {}, 1), 0, 3,
         6 + 4 + 4},
    };
    for (const Case& c : cases) {
        Loaded song(c.song);
        music::SongLength length = music::measureSong(*song.player, c.order, c.passes, 1000 * RowFrames);
        EXPECT_TRUE(length.ended) << c.what;
        EXPECT_EQ(length.frames, c.rows * RowFrames) << c.what;
    }
}

// The measured length is where rendering stands on the pass's last row; one frame more enters the
// row the song starts over at. At tempo 120 a tick is 918.75 frames, so the fraction must carry.
// Under tracker playback every tick is 918 whole frames, and the length follows.
TEST(SongEnd, TheLengthFallsOnTheFramesRenderMusicRenders)
{
    for (const bool tracker : {false, true}) {
        Module m = songOf({0, 1, 2}, 3, {{2, 1, EffectPositionJump, 1}});
        m.tempo = 120;
        m.speed = 3;
        if (tracker)
            m.flags |= ModuleTrackerPlayback;
        Loaded song(m);
        music::SongLength length = music::measureSong(*song.player, 0, 1, 1000000);
        ASSERT_TRUE(length.ended);
        // 6 rows of 3 ticks: whole frames of 16,537.5, or 18 ticks of 918 frames.
        EXPECT_EQ(length.frames, tracker ? 18u * 918 : 6u * 3 * 91875 / 100);
        musicStart(0);
        std::vector<int32_t> sums(static_cast<size_t>(2 * length.frames + 2));
        renderMusic(static_cast<uint32_t>(length.frames), sums.data());
        EXPECT_EQ(musicPosition(), 0x0201) << "still on the last row of order 2";
        renderMusic(1, sums.data());
        EXPECT_EQ(musicPosition(), 0x0100) << "the jump back to order 1";
        musicStop();
    }
}

// The tick drift of a native image against the trackers' whole-frame ticks, from the measured ticks:
// at tempo 120 each of the 18 ticks is 0.75 frame longer, 0.082%; at tempo 125 (882 whole frames)
// there is none.
TEST(SongEnd, TickDriftAgainstWholeFrameTicks)
{
    Module m = songOf({0, 1, 2}, 3, {{2, 1, EffectPositionJump, 1}});
    m.speed = 3;
    m.tempo = 120;
    {
        Loaded song(m);
        const music::SongLength length = music::measureSong(*song.player, 0, 1, 1000000);
        EXPECT_EQ(length.nativeTicks256 - length.trackerTicks256, 18u * 192) << "0.75 frame a tick";
        EXPECT_EQ(music::tickDriftLine(length).rfind("tick timing: the song runs 0.082% slower than in trackers", 0),
                  0u)
            << music::tickDriftLine(length);
    }
    m.tempo = 125;
    Loaded song(m);
    EXPECT_EQ(music::tickDriftLine(music::measureSong(*song.player, 0, 1, 1000000)), "");
}

}   // namespace
