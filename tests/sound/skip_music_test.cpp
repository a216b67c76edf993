// A song moved on without mixing (the seek's way to its moment) and then rendered gives exactly
// the sums of the same song rendered from its start: ticks, loops of every kind, one-shot ends,
// tempo changes and note starts that fall inside the skipped stretch included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/module_builder.h"
#include "sound/replayer.h"

using namespace testmodule;

namespace {

std::vector<int16_t> wave(size_t length, double cycles, double amplitude)
{
    std::vector<int16_t> v(length);
    for (size_t i = 0; i < length; ++i)
        v[i] = static_cast<int16_t>(
            amplitude * std::sin(6.283185307179586 * cycles * static_cast<double>(i) / static_cast<double>(length)));
    return v;
}

Instrument instrumentOf(Sample s)
{
    Instrument in;
    in.samples = {s};
    return in;
}

// Three instruments (a forward loop, a ping-pong loop, a short one-shot) played at changing
// pitches on three channels, with a tempo change, over two orders.
Module testSong()
{
    Module m;
    m.channels = 3;
    Sample forward = sampleOf(wave(200, 3, 90), false);
    forward.flags = SampleLooped;
    forward.loopStart = 50;
    Sample pingPong = sampleOf(wave(333, 5, 20000), true);
    pingPong.flags = SampleLooped | SamplePingPong;
    pingPong.loopStart = 101;
    Sample oneShot = sampleOf(wave(700, 9, 100), false);
    m.instruments = {instrumentOf(forward), instrumentOf(pingPong), instrumentOf(oneShot)};
    Pattern p;
    p.rows = 16;
    p.events.resize(16);
    for (uint8_t row = 0; row < 16; ++row) {
        if (row % 4 == 0)
            p.events[row].push_back({.channel = 0, .note = 37 + row, .instrument = 1});
        if (row % 6 == 1)
            p.events[row].push_back({.channel = 1, .note = 61 - row, .instrument = 2});
        if (row % 5 == 2)
            p.events[row].push_back({.channel = 2, .note = 49 + row / 2, .instrument = 3});
    }
    p.events[9].push_back({.channel = 0, .effect = 0x0F, .parameter = 150});   // tempo 150 from row 9
    m.patterns = {p};
    m.orders = {0, 0};
    return m;
}

struct Loaded {
    std::vector<uint8_t> image;
    std::unique_ptr<PlayerState> player = std::make_unique<PlayerState>();
    explicit Loaded(const Module& m) : image(m.build())
    {
        EXPECT_TRUE(loadModule(image.data(), player.get()));
        musicStart(0);
    }
    ~Loaded() { musicStop(); }
};

std::vector<int32_t> render(PlayerState& player, uint32_t frames)
{
    std::vector<int32_t> out(2 * size_t{frames});
    // In runs of the sound thread's refill size, as the ring is filled.
    for (uint32_t at = 0; at < frames; at += 1100)
        renderMusic(player, std::min<uint32_t>(1100, frames - at), out.data() + 2 * size_t{at});
    return out;
}

struct SkipCase {
    const char* name;
    uint32_t skipped;   // frames moved on without mixing
    uint32_t chunk;     // in pieces of this many frames
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkipMusic : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipMusic, ThenRenderedEqualsRenderedThroughout)
{
    const SkipCase c = GetParam();
    constexpr uint32_t Heard = 30000;
    std::vector<int32_t> whole;
    uint16_t wholePosition = 0;
    {
        Loaded a(testSong());
        whole = render(*a.player, c.skipped + Heard);
        wholePosition = musicPosition();
    }
    Loaded b(testSong());
    std::vector<int32_t> zeros(2 * size_t{c.chunk}, -1);
    for (uint32_t at = 0; at < c.skipped; at += c.chunk) {
        const uint32_t n = std::min(c.chunk, c.skipped - at);
        skipMusic(*b.player, n, zeros.data());
        ASSERT_TRUE(std::all_of(zeros.begin(), zeros.begin() + 2 * n, [](int32_t v) { return v == 0; }));
    }
    const std::vector<int32_t> tail = render(*b.player, Heard);
    EXPECT_EQ(musicPosition(), wholePosition);
    ASSERT_EQ(tail.size(), 2 * size_t{Heard});
    size_t differ = 0;
    for (size_t i = 0; i < tail.size(); ++i)
        differ += tail[i] != whole[2 * size_t{c.skipped} + i];
    EXPECT_EQ(differ, 0u) << "sums differ after skipping " << c.skipped << " frames";
    // The song is not silent there, so the comparison means something.
    EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](int32_t v) { return v != 0; }));
}

INSTANTIATE_TEST_SUITE_P(Replayer, SkipMusic,
                         ::testing::Values(SkipCase{"nothing", 0, 1100}, SkipCase{"one_frame", 1, 1},
                                           SkipCase{"one_tick", 882, 882}, SkipCase{"odd_pieces", 12345, 777},
                                           SkipCase{"past_the_tempo_change", 150000, 1100},
                                           SkipCase{"whole_song_and_more", 400000, 65536}),
                         [](const auto& p) { return std::string(p.param.name); });

// Not playing, a skip moves nothing and writes zeros.
TEST(SkipMusic, StoppedSongStaysPut)
{
    Loaded a(testSong());
    musicStop();
    const uint32_t countdown = a.player->tickCountdown;
    std::vector<int32_t> out(200, 7);
    skipMusic(*a.player, 100, out.data());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int32_t v) { return v == 0; }));
    EXPECT_EQ(a.player->tickCountdown, countdown);
}

}   // namespace
