// The replayer tick by tick on small songs: tables, pitch and step, tick timing, the song position,
// row entry and skipping, pattern delay, key release and the envelopes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <memory>
#include <vector>

#include "support/module_builder.h"
#include "sound/replayer.h"

using namespace testmodule;

namespace {

// A looped 16-bit sample that keeps sounding, in instrument 1 for every note.
Instrument toneInstrument()
{
    Instrument in;
    Sample s = sampleOf(std::vector<int16_t>(64, 1000));
    s.flags = SampleLooped;
    // The sample's 64 values are followed by two more entries, set to the same level, so a read
    // running past the loop's end still meets 1000 and the tone stays constant.
    s.values[64] = s.values[65] = 1000;
    in.samples = {s};
    return in;
}

// Loads a built module into a fresh player and starts it at order 0, so a test can move it tick by
// tick and look at its channels. The image is held beside the player because loading decodes the
// samples in place and the player goes on reading them. musicStart and musicStop take no player,
// so the tests keep one Song alive at a time, and the destructor stops the music before player and
// image are freed.
struct Song {
    std::vector<uint8_t> image;
    std::unique_ptr<PlayerState> player = std::make_unique<PlayerState>();

    explicit Song(const Module& m) : image(m.build())
    {
        // These are EXPECTs because GoogleTest's fatal assertions return from the function, which
        // a constructor does not allow. A module that fails here is therefore still started.
        EXPECT_EQ(validateModule(image.data(), image.size()), "");
        EXPECT_TRUE(loadModule(image.data(), player.get()));
        musicStart(0);
    }
    ~Song() { musicStop(); }
    ChannelState& channel(int ch) { return player->channels[ch]; }
    void ticks(int n)
    {
        // Calls the tick directly, with no mixing, so a test counts in ticks and the tempo does
        // not matter.
        for (int i = 0; i < n; ++i)
            playerTick(*player);
    }
};

// The outer list is indexed by row and the inner one holds that row's events. It may be shorter
// than count: {{}, {}, {e}} puts e in row 2 and gives the rows after it no events.
Pattern rows(uint32_t count, std::vector<std::vector<Event>> events = {})
{
    Pattern p;
    p.rows = count;
    p.events = std::move(events);
    return p;
}

}   // namespace

TEST(ReplayerTables, WaveTablesFollowTheirFormulas)
{
    auto player = std::make_unique<PlayerState>();
    buildWaveTables(*player);
    for (int i = 0; i < 256; ++i) {
        int sine = static_cast<int>(std::lround(64 * std::sin(2 * std::numbers::pi * i / 256)));
        // The ramp climbs to 64 at 128, then jumps to -63 at 129, since 127 / 2 truncates to 63,
        // and returns to 0 at 255.
        int ramp = i <= 128 ? (i + 1) / 2 : -((256 - i) / 2);
        // Entry 0 belongs to the low half: the high half is 1 to 128, not 0 to 127.
        int square = i >= 1 && i <= 128 ? 64 : -64;
        ASSERT_EQ(player->waveTables[WaveSine][i], sine) << i;
        ASSERT_EQ(player->waveTables[WaveRamp][i], ramp) << i;
        ASSERT_EQ(player->waveTables[WaveSquare][i], square) << i;
        ASSERT_EQ(player->waveTables[WaveInvertedRamp][i], -ramp) << i;
    }
}

TEST(ReplayerTables, PitchTablesAndPitchToLinear)
{
    const PitchTables& t = pitchTables();
    // A pitch has 256 units to the semitone, 3,072 to the octave. Each table covers four bits of
    // it: one entry is 1 unit in t0, 16 in t1, 256 in t2 and 4,096 (16 semitones) in t3. Pitch 0
    // sits at t3[8], which is 6,848.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(int64_t{t.t0[i]}, std::llround(32768 * std::exp2(-i / 3072.0)));
        EXPECT_EQ(int64_t{t.t1[i]}, std::llround(32768 * std::exp2(-i / 192.0)));
        EXPECT_EQ(int64_t{t.t2[i]}, std::llround(32768 * std::exp2(-i / 12.0)));
        EXPECT_EQ(int64_t{t.t3[i]}, std::llround(6848 * std::exp2((8 - i) * 4 / 3.0)));
    }
    EXPECT_EQ(t.t0[0], 32768);   // needs the unsigned 16-bit entry
    EXPECT_EQ(t.t1[15], 31041);
    EXPECT_EQ(t.t2[15], 13777);
    EXPECT_EQ(t.t3[0], 11131415u);
    EXPECT_EQ(t.t3[15], 11u);
    // 12,288 units are four octaves, a factor of 16: 6848 / 16 = 428 and 6848 * 16 = 109568.
    for (auto [pitch, linear] : {std::pair{0, 6848u}, std::pair{12288, 428u}, std::pair{-12288, 109568u}})
        EXPECT_EQ(pitchToLinear(pitch), linear) << pitch;
}

// C-4 plays at 8,363 Hz in both modes, an octave is twice or half the step, and steps beyond 32
// bits saturate instead of wrapping. (Every note's frequency is measured in tests/sound_effects.)
TEST(ReplayerTables, StepFromPitchInBothModes)
{
    auto player = std::make_unique<PlayerState>();
    struct Case {
        uint16_t flags;
        int32_t pitch;
        uint32_t step;
    };
    constexpr uint32_t MiddleC = 3181584;   // 8,363 / 44,100 * 2^24, to the nearest
    // In both modes a smaller pitch means a higher tone. Linear -40000 is 13 octaves up, over
    // 8,000 times MiddleC and so past 32 bits, while 80000 is 26 octaves down and rounds to 0.
    // Period 1 would be 6,848 times MiddleC and saturates too; period 0 has no quotient and gives
    // step 0.
    for (const Case& c : {Case{ModuleLinearFrequencies, 0, MiddleC}, Case{ModuleLinearFrequencies, -3072, 2 * MiddleC},
                          Case{ModuleLinearFrequencies, 3072, MiddleC / 2}, Case{ModuleLinearFrequencies, -40000, ~0u},
                          Case{ModuleLinearFrequencies, 80000, 0}, Case{0, 6848, MiddleC}, Case{0, 3424, 2 * MiddleC},
                          Case{0, 13696, MiddleC / 2}, Case{0, 1, ~0u}, Case{0, 0, 0}}) {
        player->header.flags = c.flags;
        EXPECT_EQ(stepFromPitch(*player, c.pitch), c.step) << c.pitch << (c.flags ? " linear" : " period");
    }
}

TEST(Replayer, NoteFortyNineOfARelativePitchZeroSample)
{
    for (uint16_t flags : {ModuleLinearFrequencies, uint16_t{0}}) {
        Module m;
        m.flags = flags;
        // Both modes get the same range, six octaves up and eight down: 6 * 3072 = 18432 and 6848
        // / 64 = 107, then 8 * 3072 = 24576 and 6848 * 256 = 1753088.
        m.minimumPitch = flags ? -18432 : 107;
        m.maximumPitch = flags ? 24576 : 1753088;
        m.instruments = {toneInstrument()};
        m.patterns = {rows(4, {{Event{0, 49, 1}}})};
        Song song(m);
        song.ticks(1);
        EXPECT_EQ(song.channel(0).pitch, flags ? 0 : 6848);
        EXPECT_EQ(song.channel(0).step, 3181584u) << "8,363 Hz";
        EXPECT_EQ(song.channel(0).active, 1);
        EXPECT_EQ(song.channel(0).finalVolume, 128) << "volume, master, global and fade all full";
    }
}

// A tick lasts 1,411,200,000 / (tempo * 50) 1/256 frames; the fraction carries from tick to tick.
// Under tracker playback each tick is 110,250 / tempo frames rounded down, as trackers play it.
TEST(Replayer, TicksFallOnTheirExactFrames)
{
    struct Case {
        uint8_t tempo;
        uint16_t flags;
        std::vector<uint32_t> rowFrames;   // speed 1: each tick starts a row
    };
    // At tempo 120 a tick is 918.75 frames. With the fraction carried, the ticks start at 918,
    // 1837, 2756 and 3675; rounded down each time, they fall on multiples of 918. Tempo 125 gives
    // 882 exactly, so both modes agree.
    for (const Case& c : {Case{120, 0, {918, 1837, 2756, 3675}}, Case{125, 0, {882, 1764, 2646, 3528}},
                          Case{120, ModuleTrackerPlayback, {918, 1836, 2754, 3672}},
                          Case{125, ModuleTrackerPlayback, {882, 1764, 2646, 3528}},
                          Case{33, ModuleTrackerPlayback, {3340, 6680, 10020, 13360}}}) {
        Module m;
        m.speed = 1;
        m.tempo = c.tempo;
        m.flags = static_cast<uint16_t>(m.flags | c.flags);
        m.patterns = {rows(64)};
        Song song(m);
        std::vector<uint32_t> seen;
        int32_t sums[2];
        // Read before the first frame, when the position is already row 0. The tick at frame 0
        // thus changes nothing, and the first entry in seen is the start of row 1.
        uint16_t last = musicPosition();
        // One frame per call pins each change to its frame. The count must exceed 13,360, the last
        // start expected at tempo 33, or seen would hold fewer than the four entries compared
        // below.
        for (uint32_t frame = 0; frame < 13400; ++frame) {
            renderMusic(1, sums);
            if (musicPosition() != last) {
                seen.push_back(frame);
                last = musicPosition();
            }
        }
        EXPECT_EQ(std::vector<uint32_t>(seen.begin(), seen.begin() + 4), c.rowFrames)
            << "tempo " << int(c.tempo) << " flags " << c.flags;
    }
}

TEST(Replayer, PositionThroughPatternChangeAndJump)
{
    Module m;
    m.speed = 1;
    m.orders = {0, 1, 2, 1};
    // The jump stands in row 0 of pattern 1 and takes effect when the next row is due, so order 1
    // still shows for one tick before order 2 begins.
    m.patterns = {rows(64), rows(8, {{Event{0, -1, 0, -1, EffectPositionJump, 2}}}), rows(8)};
    Song song(m);
    EXPECT_EQ(musicPosition(), 0x0000);
    song.ticks(64);
    // The position holds the order in its high byte and the row in its low byte. The first tick
    // plays row 0, so 64 ticks end on row 63, 0x3F.
    EXPECT_EQ(musicPosition(), 0x003F);
    song.ticks(1);
    EXPECT_EQ(musicPosition(), 0x0100);
    song.ticks(1);
    EXPECT_EQ(musicPosition(), 0x0200);
    // The stop is needed because musicStart does nothing while a song plays.
    musicStop();
    musicStart(3);
    EXPECT_EQ(musicPosition(), 0x0300) << "before the first tick: the order started, row 0";
}

TEST(Replayer, EntersPendingOrdersAtTheirRow)
{
    Module m;
    m.speed = 1;
    m.orders = {0, 1};
    m.instruments = {toneInstrument()};
    m.patterns = {rows(4), rows(4, {{}, {}, {Event{0, 61, 1}}})};
    struct Case {
        uint32_t pendingRow;
        uint16_t position;
        bool noteHeard;
    };
    // A row the pattern does not have (a break past its end) starts the pattern at row 0.
    for (const Case& c : {Case{2, 0x0102, true}, Case{1, 0x0101, false}, Case{9, 0x0100, false}}) {
        Song song(m);
        song.ticks(1);
        // Set between ticks. At speed 1 the next tick starts a row, and that is where the pending
        // order and row are taken up.
        song.player->pendingOrder = 1;
        song.player->pendingRow = c.pendingRow;
        song.ticks(1);
        EXPECT_EQ(musicPosition(), c.position) << "row " << c.pendingRow;
        EXPECT_EQ(song.channel(0).active, c.noteHeard) << "row " << c.pendingRow;
        if (c.noteHeard) {
            // Note 61 is an octave above note 49, whose pitch is 0: 12288 - 15360 = -3072.
            EXPECT_EQ(song.channel(0).pitch, 12288 - 60 * 256);
        }
    }
}

TEST(Replayer, PatternDelayHoldsTheRow)
{
    Module m;
    m.speed = 2;
    m.patterns = {rows(8)};
    Song song(m);
    song.ticks(1);   // row 0
    // Row 0 has already used one of its two ticks. Its other tick and the delay's 2 * 2 make the
    // five zeros expected below, then row 1 takes two ticks.
    song.player->patternDelay = 2;
    std::vector<uint16_t> positions;
    for (int i = 0; i < 8; ++i) {
        song.ticks(1);
        positions.push_back(musicPosition());
    }
    // Two rows' worth of ticks pass before row 1; the delay ends with the counter at 0.
    EXPECT_EQ(positions, (std::vector<uint16_t>{0, 0, 0, 0, 0, 1, 1, 2}));
    EXPECT_EQ(song.player->patternDelay, 0);
}

TEST(Replayer, KeyReleaseCutsOnlyWithoutAVolumeEnvelope)
{
    for (bool envelope : {false, true}) {
        Module m;
        m.speed = 1;
        Instrument in = toneInstrument();
        in.fadeOut = 4096;
        if (envelope) {
            // Both points have the value 64, so the envelope is flat at full volume and the fade
            // alone changes the final volume: 128 * 28672 / 32768 = 112, then 128 * 24576 / 32768
            // = 96.
            in.volume.last = 1;
            in.volume.points[0] = {10, 64};
            in.volume.points[1] = {0, 64};
        }
        m.instruments = {in};
        m.patterns = {rows(8, {{Event{0, 49, 1}}, {Event{0, NoteKeyRelease, 0}}})};
        Song song(m);
        song.ticks(2);
        ChannelState& c = song.channel(0);
        EXPECT_EQ(c.keyHeld, 0);
        if (!envelope) {
            EXPECT_EQ(c.fadeVolume, 0) << "cut at once";
            EXPECT_EQ(c.finalVolume, 0);
        } else {
            EXPECT_EQ(c.fadeVolume, 32768 - 4096) << "fades from the release on";
            EXPECT_EQ(c.finalVolume, 112) << "the release tick already sounds at the lowered fade";
            song.ticks(1);
            EXPECT_EQ(c.finalVolume, 96);
        }
    }
}

// Final volume per tick from the note on: volume, master, global and fade are full, so it is twice the
// envelope's value. Points: 0 (2 ticks), 64 (2 ticks), 32 (last).
TEST(Replayer, VolumeEnvelopes)
{
    struct Case {
        const char* name;
        // Indexes into the three points; 255 names none of them, which leaves the sustain or the
        // loop out.
        uint8_t sustain, loopStart, loopEnd;
        uint16_t firstTicks;
        std::vector<int> finalVolumes;
    };
    const std::vector<Case> cases = {
        {"plain", 255, 0, 255, 2, {0, 64, 128, 96, 64, 64, 64}},
        {"sustain at point 1 while the key is held", 1, 0, 255, 2, {0, 64, 128, 128, 128, 128}},
        // The loop takes exactly the two ticks between its points.
        {"loop 0 to 1", 255, 0, 1, 2, {0, 64, 128, 64, 128, 64, 128}},
        {"a loop whose end is the last point holds there", 255, 1, 2, 2, {0, 64, 128, 96, 64, 64, 64, 64}},
        {"a 0-tick segment gives its point's value", 255, 0, 255, 0, {0, 128, 96, 64, 64}},
    };
    for (const Case& c : cases) {
        Module m;
        Instrument in = toneInstrument();
        in.volume.last = 2;
        in.volume.sustain = c.sustain;
        in.volume.loopStart = c.loopStart;
        in.volume.loopEnd = c.loopEnd;
        in.volume.points[0] = {c.firstTicks, 0};
        in.volume.points[1] = {2, 64};
        in.volume.points[2] = {0, 32};
        // The longest case takes eight ticks, well inside one 31-tick row, so the note is struck
        // once and the envelope runs undisturbed.
        m.speed = 31;
        m.instruments = {in};
        m.patterns = {rows(4, {{Event{0, 49, 1}}})};
        Song song(m);
        std::vector<int> got;
        for (std::size_t i = 0; i < c.finalVolumes.size(); ++i) {
            song.ticks(1);
            got.push_back(song.channel(0).finalVolume);
        }
        EXPECT_EQ(got, c.finalVolumes) << c.name;
    }
}

TEST(Replayer, PanningEnvelopeMovesWithinTheRoomLeft)
{
    Module m;
    Instrument in = toneInstrument();
    in.panning.points[0].value = 64;   // hard right, held for ever
    in.samples[0].panning = 128;
    m.instruments = {in};
    m.patterns = {rows(4, {{Event{0, 49, 1}}})};
    Song song(m);
    song.ticks(1);
    // The value 64 lies 32 above the middle, the full swing, and so covers all of the 127 left
    // between 128 and 255: 4064 >> 5 = 127, giving 255.
    EXPECT_EQ(song.channel(0).finalPanning, 128 + (32 * 127 >> 5));
}

TEST(Replayer, InstrumentAboveTheCountAndMissingSamplesPlayNothing)
{
    Module m;
    m.speed = 1;
    Instrument in = toneInstrument();
    // The key map is indexed by note - 1. The instrument has a single sample, so 3 selects
    // nothing.
    in.keyMap[60] = 3;   // note 61 selects a sample the instrument does not have
    m.instruments = {in};
    m.patterns = {rows(4, {{Event{0, 49, 7}}, {Event{0, 61, 1}}})};
    Song song(m);
    song.ticks(1);
    EXPECT_EQ(song.channel(0).instrumentNumber, 0);
    EXPECT_EQ(song.channel(0).active, 0);
    song.ticks(1);
    // A valid instrument number is recorded even though its sample is missing; the channel's
    // instrument pointer stays null. Number 7, above the count, left the number at 0.
    EXPECT_EQ(song.channel(0).instrumentNumber, 1);
    EXPECT_EQ(song.channel(0).active, 0);
    EXPECT_EQ(song.channel(0).instrument, nullptr);
}

TEST(Replayer, StartAndStop)
{
    Module m;
    m.instruments = {toneInstrument()};
    m.patterns = {rows(4, {{Event{0, 49, 1}}})};
    Song song(m);
    std::vector<int32_t> out(2 * 2000);
    renderMusic(2000, out.data());
    EXPECT_NE(out[2 * 1999], 0) << "the note sounds";
    musicStart(0);   // while playing: nothing happens
    // The counter is where the 2,000 frames left it, so the second start did not begin the song
    // again.
    EXPECT_EQ(song.player->tickCounter, 2);
    musicStop();
    uint16_t frozen = musicPosition();
    renderMusic(2000, out.data());
    // The buffer still held the note from the first render, so zeros show that a stopped song
    // writes silence and does not leave the output untouched.
    for (int32_t v : out)
        ASSERT_EQ(v, 0);
    EXPECT_EQ(musicPosition(), frozen);
    musicSetMasterVolume(200);
    EXPECT_EQ(song.player->masterVolume, 64) << "kept within 0 to 64";
}
