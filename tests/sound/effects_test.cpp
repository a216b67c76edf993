// Effect handlers checked tick by tick on small in-memory songs: song flow (breaks, jumps, loops)
// row by row, and channel values (volume, panning, pitch, restarts) tick by tick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "sound/effects.h"
#include "support/module_builder.h"

namespace {

using Event = testmodule::RowEvent;
using testmodule::Player;
using Song = testmodule::OneSampleSong;

constexpr uint8_t C4 = 49;    // the note whose linear pitch is 0 with relative pitch 0
constexpr uint8_t DS4 = 52;   // three semitones above it

Event note(uint8_t row, uint8_t n, int effect = -1, uint8_t parameter = 0, int volume = -1)
{
    return Event{row, 0, n, 1, volume, effect, parameter};
}
Event fx(uint8_t row, uint8_t channel, int effect, uint8_t parameter, int volume = -1)
{
    return Event{row, channel, 0, 0, volume, effect, parameter};
}

// ---- Song flow ----------------------------------------------------------------------------------

struct FlowCase {
    const char* name;
    std::vector<Event> events;                         // in pattern 0; the other orders play pattern 1
    std::vector<std::pair<uint32_t, uint32_t>> rows;   // (order, row) of each row read, from the first
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class SongFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(SongFlow, VisitsRows)
{
    const FlowCase& c = GetParam();
    Song song;
    song.speed = 1;
    song.patterns = {c.events, {}};
    song.orders = {0, 1, 1, 1, 1, 1, 1, 1};
    Player player(song);
    std::vector<std::pair<uint32_t, uint32_t>> visited;
    for (size_t i = 0; i < c.rows.size(); ++i) {
        player.nextRow();
        visited.emplace_back(player->currentOrder, player->currentRow);
    }
    EXPECT_EQ(visited, c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, SongFlow,
    testing::Values(FlowCase{"BreakToRow32OfNextOrder",
                             {fx(2, 0, EffectPatternBreak, 0x32)},
                             {{0, 0}, {0, 1}, {0, 2}, {1, 32}, {1, 33}}},
                    FlowCase{"JumpThenBreakEntersOrder5Row10",
                             {fx(1, 0, EffectPositionJump, 5), fx(1, 1, EffectPatternBreak, 0x10)},
                             {{0, 0}, {0, 1}, {5, 10}, {5, 11}}},
                    FlowCase{"BreakThenJumpEntersOrder5Row0",
                             {fx(1, 0, EffectPatternBreak, 0x10), fx(1, 1, EffectPositionJump, 5)},
                             {{0, 0}, {0, 1}, {5, 0}, {5, 1}}},
                    // E60 on row 1, E62 on row 3: rows 1 to 3 play three times; then E61 on row 5 loops from
                    // row 4, the row after the E62.
                    FlowCase{"PatternLoopPlaysThreeTimesThenNextLoopStartsAfterIt",
                             {fx(1, 0, EffectPatternLoop, 0), fx(3, 0, EffectPatternLoop, 2),
                              fx(5, 0, EffectPatternLoop, 1)},
                             {{0, 0},
                              {0, 1},
                              {0, 2},
                              {0, 3},
                              {0, 1},
                              {0, 2},
                              {0, 3},
                              {0, 1},
                              {0, 2},
                              {0, 3},
                              {0, 4},
                              {0, 5},
                              {0, 4},
                              {0, 5},
                              {0, 6}}}),
    [](const testing::TestParamInfo<FlowCase>& p) { return std::string(p.param.name); });

// ---- Channel values tick by tick ----------------------------------------------------------------

using Probe = int (*)(const ChannelState&, const Player&);

int volume(const ChannelState& c, const Player&) { return c.volume; }
int finalVolume(const ChannelState& c, const Player&) { return c.finalVolume; }
int sounding(const ChannelState& c, const Player&) { return c.finalVolume != 0; }
int panning(const ChannelState& c, const Player&) { return c.panning; }
int vibratoOffset(const ChannelState& c, const Player&) { return c.workingPitch - c.pitch; }
// Working pitch relative to the first note's: with linear pitches, -256 is a semitone up.
int pitchFromC4(const ChannelState& c, const Player&) { return c.workingPitch - testmodule::notePitch(Song{}, C4); }
// 1 on the ticks that restart the sample (the probe clears the start position after reading it).
int restarted(const ChannelState& c, const Player&) { return c.startPosition == 0; }
int keyHeld(const ChannelState& c, const Player&) { return c.keyHeld; }
int active(const ChannelState& c, const Player&) { return c.active; }
int loopRow(const ChannelState& c, const Player&) { return c.loopRow; }

constexpr uint8_t KeyRelease = 97;

struct TickCase {
    const char* name;
    std::vector<Event> events;
    Probe probe;
    std::vector<int> ticks;   // the probe's value after each tick, from the first row's row tick
    uint8_t speed = 6;
    uint8_t defaultVolume = 64;
    size_t sampleLength = 0;   // of the looped sample; 0 for the 32 values of a square wave
    uint16_t flags = 0;        // added to the song's (ModuleTrackerPlayback)
};
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

class ChannelTicks : public testing::TestWithParam<TickCase> {};

TEST_P(ChannelTicks, FollowsEffect)
{
    const TickCase& c = GetParam();
    Song song;
    song.speed = c.speed;
    song.defaultVolume = c.defaultVolume;
    song.flags = static_cast<uint16_t>(song.flags | c.flags);
    song.sample.assign(c.sampleLength, 50);
    song.patterns = {c.events};
    Player player(song);
    std::vector<int> seen;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
        player.channel(0).startPosition = -1;   // what the mixer leaves after each stretch
        player.tick();
        seen.push_back(c.probe(player.channel(0), player));
    }
    EXPECT_EQ(seen, c.ticks);
}

constexpr int Full = 128;   // final volume of a full note: 64 scaled by the instrument stage

INSTANTIATE_TEST_SUITE_P(
    Effects, ChannelTicks,
    testing::Values(
        // Volume column: 0x10 to 0x4F set 0 to 63, and all of 0x50 to 0x5F give 64.
        TickCase{"VolumeColumn10", {note(0, C4, -1, 0, 0x10)}, volume, {0}, 6, 32},
        TickCase{"VolumeColumn4F", {note(0, C4, -1, 0, 0x4F)}, volume, {63}, 6, 32},
        TickCase{"VolumeColumn50", {note(0, C4, -1, 0, 0x50)}, volume, {64}, 6, 32},
        TickCase{"VolumeColumn55", {note(0, C4, -1, 0, 0x55)}, volume, {64}, 6, 32},
        // R23: the counter is compared before it counts, so every 4 ticks, 2 lower each time.
        TickCase{"MultiRetriggerR23Restarts",
                 {note(0, C4, EffectMultiRetrigger, 0x23)},
                 restarted,
                 {1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
                 12},
        TickCase{"MultiRetriggerR23Volume",
                 {note(0, C4, EffectMultiRetrigger, 0x23)},
                 volume,
                 {64, 64, 64, 62, 62, 62, 62, 60, 60, 60, 60, 58},
                 12},
        TickCase{"RetriggerE92EveryOtherTick", {note(0, C4, EffectRetrigger, 2)}, restarted, {1, 0, 1, 0, 1, 0}},
        TickCase{"VibratoSpeedWithoutDepthLeavesPitch",
                 {note(0, C4, EffectVibrato, 0x40)},
                 vibratoOffset,
                 {0, 0, 0, 0, 0, 0}},
        // 4 8 8: depth 32, the position moves 16 a tick from the second tick on.
        TickCase{"VibratoFollowsSine", {note(0, C4, EffectVibrato, 0x88)}, vibratoOffset, {0, 0, 96, 180, 236, 256}},
        // Tremolo 8 8 on volume 32: +22, +32, +22 on the sine; final volume is twice the working one.
        TickCase{
            "TremoloFollowsSine", {note(0, C4, EffectTremolo, 0x88, 0x30)}, finalVolume, {64, 64, 108, 128, 108, 64}},
        TickCase{"VolumeColumnPanRightStopsAt255",
                 {note(0, C4, EffectSetPanning, 250, 0xE4)},
                 panning,
                 {250, 254, 255, 255, 255, 255}},
        TickCase{
            "NoteCutAtTick0DoesNothingOnItsRow", {note(0, C4, EffectNoteCut, 0)}, volume, {64, 64, 64, 64, 64, 64, 64}},
        TickCase{"NoteCutAtTick0SilencesRepeatedTick0OfPatternDelay",
                 {note(0, C4, EffectNoteCut, 0), fx(0, 1, EffectPatternDelay, 1)},
                 volume,
                 {64, 64, 64, 64, 64, 64, 0, 0}},
        TickCase{"NoteCutAtTick2", {note(0, C4, EffectNoteCut, 2)}, volume, {64, 64, 0, 0, 0, 0}},
        // Speed 4 against a cycle of 3: row 1's row tick continues the cycle instead of restarting it.
        TickCase{"ArpeggioCarriesOnAcrossRows",
                 {note(0, C4, EffectArpeggio, 0x37), fx(1, 0, EffectArpeggio, 0x37)},
                 pitchFromC4,
                 {0, -768, -1792, 0, -768, -1792, 0, -768},
                 4},
        TickCase{"ArpeggioRestartsWithANote",
                 {note(0, C4, EffectArpeggio, 0x37), note(1, C4, EffectArpeggio, 0x37)},
                 pitchFromC4,
                 {0, -768, -1792, 0, 0, -768, -1792, 0},
                 4},
        TickCase{"VolumeSlideA0FDown", {note(0, C4, EffectVolumeSlide, 0x0F)}, volume, {64, 49, 34, 19, 4, 0}},
        TickCase{"VolumeSlideAF0Up", {note(0, C4, EffectVolumeSlide, 0xF0)}, volume, {10, 25, 40, 55, 64, 64}, 6, 10},
        TickCase{"VolumeSlideA00RepeatsLast",
                 {note(0, C4, EffectVolumeSlide, 0x0F), fx(1, 0, EffectVolumeSlide, 0)},
                 volume,
                 {64, 49, 34, 34, 19, 4},
                 3},
        // T21 at speed 6: 4 ticks sound and 2 are silent on every row, because the counter stands
        // still on the row tick; only across a pattern delay is the cycle 3 and 2.
        TickCase{"TremorT21",
                 {note(0, C4, EffectTremor, 0x21), fx(1, 0, EffectTremor, 0)},
                 sounding,
                 {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0}},
        TickCase{"TremorT21AcrossPatternDelay",
                 {note(0, C4, EffectTremor, 0x21), fx(0, 1, EffectPatternDelay, 1)},
                 sounding,
                 {1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1}},
        // Regression: a T00 with no tremor parameter before it silenced the channel for good.
        TickCase{"TremorT00WithoutParameterLeavesNote", {note(0, C4, EffectTremor, 0)}, sounding, {1, 1, 1, 1, 1, 1}},
        TickCase{
            "KeyOffAtTick2WithoutEnvelopeCuts", {note(0, C4, EffectKeyOff, 2)}, finalVolume, {Full, Full, 0, 0, 0, 0}},
        // ED2 on row 1: the new note starts at tick 2 and keeps the volume of the note before.
        TickCase{"NoteDelayFiresAtItsTick",
                 {note(0, C4, -1, 0, 0x20), note(1, DS4, EffectNoteDelay, 2)},
                 pitchFromC4,
                 {0, 0, 0, 0, 0, -768},
                 3},
        TickCase{"NoteDelayKeepsVolume",
                 {note(0, C4, -1, 0, 0x20), note(1, DS4, EffectNoteDelay, 2)},
                 volume,
                 {16, 16, 16, 16, 16, 16},
                 3},
        // A key release under ED2 acts on tick 2, not on the row tick: it cuts a note without volume
        // envelope there; a volume set in its volume column, or its instrument number, keeps the note
        // sounding at that volume or the sample's (it used to cut at the row tick and strike the
        // previous note again at tick 2).
        TickCase{"DelayedKeyReleaseCutsOnItsTick",
                 {note(0, C4), Event{1, 0, KeyRelease, 0, -1, EffectNoteDelay, 2}},
                 finalVolume,
                 {Full, Full, Full, Full, Full, 0, 0, 0, 0},
                 3},
        TickCase{"DelayedKeyReleaseKeepsVolumeColumnVolume",
                 {note(0, C4), Event{1, 0, KeyRelease, 0, 0x30, EffectNoteDelay, 2}},
                 finalVolume,
                 {Full, Full, Full, 64, 64, 64, 64, 64, 64},
                 3},
        TickCase{"DelayedKeyReleaseWithInstrumentRestoresSampleVolume",
                 {note(0, C4, -1, 0, 0x20), Event{1, 0, KeyRelease, 1, -1, EffectNoteDelay, 2}},
                 volume,
                 {16, 16, 16, 16, 16, 64, 64},
                 3},
        // 901 starts 256 values in: past the end of the 32-value sample the note stops (it used to
        // wrap into the loop); inside a longer one it plays.
        TickCase{"SampleOffsetPastTheEndStopsTheNote", {note(0, C4, EffectSampleOffset, 1)}, active, {0, 0}},
        TickCase{"SampleOffsetInsideTheSamplePlays", {note(0, C4, EffectSampleOffset, 1)}, active, {1, 1}, 6, 64, 257},
        TickCase{"FinePortamentoE12AndExtraFineX12",
                 {note(0, C4, EffectFinePortamentoUp, 2), fx(1, 0, EffectExtraFinePortamento, 0x12)},
                 pitchFromC4,
                 {-32, -32, -32, -40},
                 3},
        TickCase{"PortamentoUpSkipsRowTick", {note(0, C4, EffectPortamentoUp, 2)}, pitchFromC4, {0, -32, -64, -96}},
        // Tone portamento 3FF reaches D#4 on its first tick; from then on the volume column's
        // vibrato (speed from A8 on row 0, depth 32 from B8) sounds around the target.
        TickCase{"TonePortamentoAtTargetKeepsVolumeColumnVibrato",
                 {note(0, C4, -1, 0, 0xA8), note(1, DS4, EffectTonePortamento, 0xFF, 0xB8)},
                 pitchFromC4,
                 {0, 0, 0, 0, 0, 0, 0, -768, -672, -588, -532, -512}},
        TickCase{"TonePortamentoStopsAtTarget",
                 {note(0, C4), note(1, DS4, EffectTonePortamento, 0x10)},
                 pitchFromC4,
                 {0, 0, 0, 0, 0, 0, 0, -256, -512, -768, -768, -768}},
        // Pxy as the replayer reads it: the low nibble slides right, the high nibble left, after the
        // row tick; P00 goes on with the last slide.
        TickCase{
            "PanningSlideP04Right", {note(0, C4, EffectPanningSlide, 0x04)}, panning, {128, 132, 136, 140, 144, 148}},
        TickCase{
            "PanningSlideP40Left", {note(0, C4, EffectPanningSlide, 0x40)}, panning, {128, 124, 120, 116, 112, 108}},
        TickCase{"PanningSlideP00RepeatsLast",
                 {note(0, C4, EffectPanningSlide, 0x04), fx(1, 0, EffectPanningSlide, 0)},
                 panning,
                 {128, 132, 136, 136, 140, 144},
                 3},
        // A key release note beside K00 releases the key and never plays as a note (it used to read
        // one past the end of the key map and strike the sample again, the key held).
        TickCase{"KeyReleaseNoteWithK00ReleasesTheKey",
                 {note(0, C4), Event{1, 0, KeyRelease, 1, -1, EffectKeyOff, 0}},
                 keyHeld,
                 {1, 1, 0, 0},
                 2},
        TickCase{"KeyReleaseNoteWithK00KeepsThePitch",
                 {note(0, C4), Event{1, 0, KeyRelease, 1, -1, EffectKeyOff, 0}},
                 pitchFromC4,
                 {0, 0, 0, 0},
                 2},
        TickCase{"KeyReleaseNoteWithK00WithoutInstrumentCutsEnvelopelessNote",
                 {note(0, C4), Event{1, 0, KeyRelease, 0, -1, EffectKeyOff, 0}},
                 finalVolume,
                 {Full, Full, 0, 0},
                 2}),
    [](const testing::TestParamInfo<TickCase>& p) { return std::string(p.param.name); });

// ---- Tracker playback ---------------------------------------------------------------------------

// Each rule that ModuleTrackerPlayback changes, once by the image's own rule (the flag clear, as the
// intro's song and stored images play) and once as the trackers play it.
constexpr uint16_t Tracker = ModuleTrackerPlayback;
constexpr uint8_t KeyOffNote = 97;

INSTANTIATE_TEST_SUITE_P(
    TrackerPlayback, ChannelTicks,
    testing::Values(
        // 4 8 8: the position advances 16 a tick by the image's rule, 32 (the tracker's rate) with the flag.
        TickCase{"VibratoRateNative", {note(0, C4, EffectVibrato, 0x88)}, vibratoOffset, {0, 0, 96, 180, 236, 256}},
        TickCase{"VibratoRateTracker",
                 {note(0, C4, EffectVibrato, 0x88)},
                 vibratoOffset,
                 {0, 0, 180, 256, 180, 0},
                 6,
                 64,
                 0,
                 Tracker},
        // E42 (square) or E41 (ramp down) on row 0, vibrato 4 8 8 on row 1: the image's rule keeps
        // the sine.
        TickCase{"VibratoSquareNative",
                 {note(0, C4, EffectVibratoWaveform, 2), fx(1, 0, EffectVibrato, 0x88)},
                 vibratoOffset,
                 {0, 0, 0, 0, 0, 0, 0, 0, 96, 180, 236, 256}},
        TickCase{"VibratoSquareTracker",
                 {note(0, C4, EffectVibratoWaveform, 2), fx(1, 0, EffectVibrato, 0x88)},
                 vibratoOffset,
                 {0, 0, 0, 0, 0, 0, 256, 256, 256, 256, 256, -256},
                 6,
                 64,
                 0,
                 Tracker},
        TickCase{"VibratoRampTracker",
                 {note(0, C4, EffectVibratoWaveform, 1), fx(1, 0, EffectVibrato, 0x88)},
                 vibratoOffset,
                 {0, 0, 0, 0, 0, 0, 0, 0, 64, 128, 192, -252},
                 6,
                 64,
                 0,
                 Tracker},
        // E72 and tremolo 8 8 on volume 32 (final volume twice the working one).
        TickCase{"TremoloSquareNative",
                 {note(0, C4, EffectTremoloWaveform, 2, 0x30), fx(1, 0, EffectTremolo, 0x88)},
                 finalVolume,
                 {64, 64, 64, 64, 64, 64, 64, 64, 108, 128, 108, 64}},
        TickCase{"TremoloSquareTracker",
                 {note(0, C4, EffectTremoloWaveform, 2, 0x30), fx(1, 0, EffectTremolo, 0x88)},
                 finalVolume,
                 {64, 64, 64, 64, 64, 64, 128, 128, 128, 128, 128, 0},
                 6,
                 64,
                 0,
                 Tracker},
        // 037 at speed 4: the tracker takes the step from the tick within the row, counting down from
        // the speed, so every row plays base, base, +7, +3.
        TickCase{"ArpeggioFromTheRowsTickTracker",
                 {note(0, C4, EffectArpeggio, 0x37), fx(1, 0, EffectArpeggio, 0x37)},
                 pitchFromC4,
                 {0, 0, -1792, -768, 0, 0, -1792, -768},
                 4,
                 64,
                 0,
                 Tracker},
        // D#4 beside K00 on row 1: the image's rule plays the note; the tracker releases the key instead.
        TickCase{
            "NoteBesideK00Native", {note(0, C4), note(1, DS4, EffectKeyOff, 0)}, pitchFromC4, {0, 0, -768, -768}, 2},
        TickCase{"NoteBesideK00Tracker",
                 {note(0, C4), note(1, DS4, EffectKeyOff, 0)},
                 pitchFromC4,
                 {0, 0, 0, 0},
                 2,
                 64,
                 0,
                 Tracker},
        TickCase{"NoteBesideK00ReleasesTheKeyTracker",
                 {note(0, C4), note(1, DS4, EffectKeyOff, 0)},
                 keyHeld,
                 {1, 1, 0, 0},
                 2,
                 64,
                 0,
                 Tracker},
        // A key release without volume envelope on row 1, a volume column 0x50 on row 2: the image's
        // rule cuts the fade volume for good; the tracker cuts the volume, which the 0x50 brings back.
        TickCase{"ReleaseWithoutEnvelopeNative",
                 {note(0, C4), Event{1, 0, KeyOffNote, 0}, Event{2, 0, 0, 0, 0x50}},
                 finalVolume,
                 {Full, Full, 0, 0, 0, 0},
                 2},
        TickCase{"ReleaseWithoutEnvelopeTracker",
                 {note(0, C4), Event{1, 0, KeyOffNote, 0}, Event{2, 0, 0, 0, 0x50}},
                 finalVolume,
                 {Full, Full, 0, 0, Full, Full},
                 2,
                 64,
                 0,
                 Tracker},
        TickCase{"KeyOffAtTickWithoutEnvelopeTracker",
                 {note(0, C4, EffectKeyOff, 2), Event{1, 0, 0, 0, 0x50}},
                 finalVolume,
                 {Full, Full, 0, Full, Full, Full},
                 3,
                 64,
                 0,
                 Tracker},
        TickCase{"NoteCutEC0Tracker", {note(0, C4, EffectNoteCut, 0)}, volume, {0, 0, 0, 0, 0, 0}, 6, 64, 0, Tracker},
        // T21, then T00 on row 1: the tracker counts 3 sounding and 2 silent ticks after the row tick and
        // carries the cycle across rows, the row tick keeping the phase of the tick before.
        TickCase{"TremorT21Tracker",
                 {note(0, C4, EffectTremor, 0x21), fx(1, 0, EffectTremor, 0)},
                 sounding,
                 {1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0},
                 6,
                 64,
                 0,
                 Tracker},
        // ED2 on row 1 with an instrument number and a volume column 0x30: the image's rule sets the
        // volume on the row tick and keeps it for the delayed note; the tracker holds the whole event
        // back to tick 2, where the instrument number restores the sample's volume and the volume
        // column then sets its own.
        TickCase{"NoteDelayVolumeColumnNative",
                 {note(0, C4, -1, 0, 0x20), note(1, DS4, EffectNoteDelay, 2, 0x30)},
                 volume,
                 {16, 16, 16, 32, 32, 32},
                 3},
        TickCase{"NoteDelayHoldsTheVolumeColumnTracker",
                 {note(0, C4, -1, 0, 0x20), note(1, DS4, EffectNoteDelay, 2, 0x30)},
                 volume,
                 {16, 16, 16, 16, 16, 32},
                 3,
                 64,
                 0,
                 Tracker},
        TickCase{"NoteDelayInstrumentRestoresVolumeTracker",
                 {note(0, C4, -1, 0, 0x20), note(1, DS4, EffectNoteDelay, 2)},
                 volume,
                 {16, 16, 16, 16, 16, 64},
                 3,
                 64,
                 0,
                 Tracker},
        // R23 by the tracker's count: every 3 ticks (the first 2 after the note, whose row tick counts).
        TickCase{"MultiRetriggerR23Tracker",
                 {note(0, C4, EffectMultiRetrigger, 0x23)},
                 restarted,
                 {1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                 12,
                 64,
                 0,
                 Tracker},
        // E60 on row 1, E61 on row 2, speed 1: once the loop is done the image's rule starts the next
        // loop after it (row 3); the tracker keeps row 1.
        TickCase{"PatternLoopEndNative",
                 {fx(1, 0, EffectPatternLoop, 0), fx(2, 0, EffectPatternLoop, 1)},
                 loopRow,
                 {0, 1, 1, 1, 3, 3},
                 1},
        TickCase{"PatternLoopEndTracker",
                 {fx(1, 0, EffectPatternLoop, 0), fx(2, 0, EffectPatternLoop, 1)},
                 loopRow,
                 {0, 1, 1, 1, 1, 1},
                 1,
                 64,
                 0,
                 Tracker}),
    [](const testing::TestParamInfo<TickCase>& p) { return std::string(p.param.name); });

// ---- Retrigger of a sample that has ended --------------------------------------------------------

// A sample without loop that played to its end (the mixer made the channel inactive) starts again at
// the next retrigger, as a drum roll on a short sample needs (it used to stay silent).
TEST(Retrigger, RestartsASampleThatHasEnded)
{
    struct Case {
        const char* name;
        int effect;
        uint8_t parameter;
        int ticksToRestart;   // after the row tick
    };
    for (const Case& c : {Case{"R01", EffectMultiRetrigger, 0x01, 2}, Case{"E92", EffectRetrigger, 2, 2}}) {
        SCOPED_TRACE(c.name);
        Song song;
        song.patterns = {{note(0, C4, c.effect, c.parameter)}};
        Player player(song);
        player.nextRow();
        if (c.effect == EffectMultiRetrigger)
            player.tick();              // the counter's first step
        player.channel(0).active = 0;   // as the mixer leaves an ended sample
        player.channel(0).startPosition = -1;
        for (int t = 1; t < c.ticksToRestart; ++t) {
            player.tick();
            EXPECT_EQ(player.channel(0).active, 0) << "tick " << t;
        }
        player.tick();
        EXPECT_EQ(player.channel(0).active, 1);
        EXPECT_EQ(player.channel(0).startPosition, 0);
    }
}

// A channel that never played a note has nothing to restart.
TEST(Retrigger, LeavesAChannelWithoutSampleSilent)
{
    Song song;
    song.patterns = {{fx(0, 0, EffectRetrigger, 1)}};
    Player player(song);
    for (int t = 0; t < 3; ++t)
        player.tick();
    EXPECT_EQ(player.channel(0).active, 0);
}

// ---- Glissando ----------------------------------------------------------------------------------

// Tone portamento with glissando: the pitch slides smoothly, the sounding pitch moves in semitones
// of the sample (relative pitch included), in both frequency modes.
TEST(Glissando, WorkingPitchSnapsToNotesInBothModes)
{
    for (uint16_t flags : {ModuleLinearFrequencies, uint16_t{0}}) {
        SCOPED_TRACE(flags ? "linear" : "periods");
        Song song;
        song.flags = flags;
        song.relativePitch = 37;
        song.speed = 16;
        song.minimumPitch = flags ? -18432 : 0;
        song.maximumPitch = flags ? 24576 : 1 << 24;
        song.patterns = {{note(0, C4, EffectGlissando, 1), Event{1, 0, DS4, 0, -1, EffectTonePortamento, 8}}};
        Player player(song);
        std::vector<int32_t> notes;   // the sample's note pitches, C4 to DS4
        for (int n = C4; n <= DS4; ++n)
            notes.push_back(testmodule::notePitch(song, n));

        player.nextRow();
        player.nextRow();
        std::vector<int32_t> heard;
        for (int tick = 1; tick < song.speed; ++tick) {
            player.tick();
            const ChannelState& c = player.channel(0);
            // The note nearest the sliding pitch, by distance in the mode's own unit.
            int32_t nearest = notes[0];
            for (int32_t p : notes)
                if (std::llabs(int64_t{p} - c.pitch) < std::llabs(int64_t{nearest} - c.pitch))
                    nearest = p;
            EXPECT_EQ(c.workingPitch, nearest) << "tick " << tick << " pitch " << c.pitch;
            if (heard.empty() || heard.back() != c.workingPitch)
                heard.push_back(c.workingPitch);
        }
        EXPECT_EQ(heard, notes);   // every semitone on the way, in order, ending on the target
        EXPECT_EQ(player.channel(0).pitch, notes.back());
    }
}

// What the converter keeps: codes with a handler of their own, in either table (key off acts only on
// ticks, the waveform choices only name a handler); not codes whose handlers do nothing, nor any code
// past the tables, which an image from elsewhere may hold.
TEST(EffectTables, PlayedCodesAreTheOnesWithAHandler)
{
    struct Case {
        unsigned code;
        bool played;
    };
    for (const Case& c :
         {Case{EffectArpeggio, true}, Case{EffectVolumeSlide, true}, Case{EffectKeyOff, true},
          Case{EffectVibratoWaveform, true}, Case{EffectSyncE, true}, Case{0x0E, false}, Case{0x29, false},
          Case{EffectExtended, false}, Case{EffectCodeCount, false}, Case{0xFF, false}})
        EXPECT_EQ(effectIsPlayed(static_cast<uint8_t>(c.code)), c.played) << "code 0x" << std::hex << c.code;
}

}   // namespace
