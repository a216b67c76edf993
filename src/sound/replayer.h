// The replayer: plays a module image tick by tick with XM semantics and hands each channel's
// volume, panning and resampling step to the mixer. All arithmetic is integer.
//
//   loadModule(image, &player)    (module.h) attaches `player` (musicAttach) and loads it
//   musicStart(order)             main thread; publishes the start state, then the playing flag
//   renderMusic(player, frames, out)   sound thread; ticks on their exact frames, mixes between them
//   renderMusic(frames, out)      the same for the attached player
//   skipMusic(player, frames, out)     the same frames unheard: ticks and positions, no mixing
//   musicPosition()               any thread: (order & 0xFF) * 256 + (row & 0xFF)
//   musicStop()
//   musicSetMasterVolume(v) / musicSyncValue()
//
// Inside, for the effect handlers and for tests: playerTick (advances exactly one tick),
// triggerNote, pitchToLinear, clampPitch, stepFromPitch, buildWaveTables, pitchTables.
#pragma once

#include <atomic>
#include <cstdint>

#include "sound/module.h"

inline constexpr uint32_t PlayerChannels = 32;
inline constexpr uint32_t OutputRate = 44100;
// 1,411,200,000 / (tempo * 50) is a tick in 1/256 output frame: 2.5 / tempo seconds at 44,100 Hz.
inline constexpr uint32_t TickLengthNumerator = 1411200000u;
// The mixer's step is a fixed-point advance per output frame with this many fraction bits: fine
// enough that a sample played at a few hundred hertz is still within a tenth of a cent of its pitch.
inline constexpr uint32_t StepFractionBits = 24;
inline constexpr uint32_t StepOne = 1u << StepFractionBits;   // one sample per output frame
// The rate at which a sample plays its note C-4 (note 49, relative pitch 0) in both frequency modes.
inline constexpr uint32_t MiddleCRate = 8363;
// The period of C-4 without linear frequencies, pitchToLinear(0).
inline constexpr uint32_t MiddleCPeriod = 6848;

enum WaveTable : uint8_t { WaveSine = 0, WaveRamp = 1, WaveSquare = 2, WaveInvertedRamp = 3 };

struct ChannelState {
    // The mixer's part.
    uint8_t active;              // the mixer plays this channel
    const uint8_t* sampleData;   // value 0 of the current sample (8-bit or 16-bit signed)
    uint32_t boundary;           // where the current direction ends: end forwards, loop start backwards
    uint32_t otherBoundary;      // loop start forwards, loop end backwards
    uint8_t sampleFlags;         // SampleHeader flags; SampleBackwards while playing backwards
    int32_t startPosition;       // sample index to restart from at the next stretch, -1 for none
    uint32_t step;               // samples per output frame, StepFractionBits fraction bits
    uint16_t finalVolume;        // 0 to 128 in normal use
    uint8_t finalPanning;        // 0 left to 255 right
    int64_t position32_32;       // signed 32.32 sample position (integer part compared signed)

    // Volume, panning and pitch: the row's values and this tick's working values.
    uint8_t volume;   // 0 to 64
    uint8_t workingVolume;
    uint8_t panning;   // 0 to 255
    uint8_t workingPanning;
    int32_t pitch;   // linear pitch or period
    int32_t workingPitch;

    // Instrument.
    uint8_t instrumentNumber;             // 1 to instrument count, 0 for none
    const InstrumentHeader* instrument;   // of the last note played with an instrument number, or null
    int16_t relativePitch;                // of the current sample
    uint8_t keyHeld;                      // 1 from a note with an instrument number until key release
    uint16_t fadeVolume;                  // 32,768 at a new note, falls by the fade-out step after release
    uint8_t autoVibratoPosition;
    uint8_t autoVibratoSweepCounter;
    uint32_t volumeEnvelopePoint;
    uint16_t volumeEnvelopeTick;   // ticks since that point
    uint32_t panningEnvelopePoint;
    uint16_t panningEnvelopeTick;
    uint8_t defaultVolume;   // of the current sample
    uint8_t defaultPanning;

    // Effects.
    uint8_t effectCommand;   // effect code of this row, 0xFF for none
    uint8_t volumeCommand;   // high nibble of the last volume column byte
    int32_t portamentoTarget;
    int32_t portamentoSpeed;   // tone portamento, per tick
    uint8_t volumeSlideMemory;
    uint8_t globalVolumeSlideMemory;
    uint8_t volumeColumnSlide;   // shared by volume column 0x6x, 0x7x, 0xDx and 0xEx
    uint8_t panningSlideMemory;
    uint8_t fineVolumeUpMemory;
    uint8_t fineVolumeDownMemory;
    int32_t portamentoUpSpeed;   // parameter * 16
    int32_t portamentoDownSpeed;
    uint8_t fineUpMemory;
    uint8_t fineDownMemory;
    uint8_t extraFineUpMemory;
    uint8_t extraFineDownMemory;
    uint8_t vibratoSpeed;   // speed and depth stored * 4
    uint8_t vibratoPosition;
    uint8_t vibratoDepth;
    uint8_t tremoloSpeed;   // speed and depth stored * 4
    uint8_t tremoloPosition;
    uint8_t tremoloDepth;
    uint8_t loopCounter;   // pattern loop
    uint8_t loopRow;
    uint8_t arpeggioCounter;      // 0 to 2
    uint8_t arpeggioOffsets[3];   // 0, x, y
    uint8_t tickParameter;        // tick number for K, E9, EC and ED
    uint8_t retriggerCounter;
    uint8_t retriggerInterval;
    uint8_t retriggerVolumeChange;
    uint8_t delayedNote;         // note remembered for a note delay; 97 for a delayed key release
    uint8_t delayedInstrument;   // 1 when that delayed key release came with an instrument number
    uint8_t sampleOffsetMemory;
    uint8_t glissando;
    uint8_t tremorCounter;
    uint8_t tremorPeriod;
    uint8_t tremorOnTime;
    // E4x and E7x, kept only under ModuleTrackerPlayback: bits 0-1 the waveform (sine, ramp down,
    // square, square), bit 2 keeps the position at a new note.
    uint8_t vibratoControl;
    uint8_t tremoloControl;
    uint8_t tremorMemory;   // Txy's last parameter under tracker playback
    // Under tracker playback a note delay holds back the whole event: its instrument number and
    // volume column byte (0 for none) wait for the delay's tick with the note.
    uint8_t heldInstrument;
    uint8_t heldVolume;
};

// Relaxed atomic access to a byte of the player that another thread reads or writes while the
// sound thread runs (std::atomic_ref, which some standard libraries lack, does the same).
inline uint8_t loadShared(const uint8_t& value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
inline void storeShared(uint8_t& value, uint8_t to) { __atomic_store_n(&value, to, __ATOMIC_RELAXED); }

struct PlayerState {
    uint8_t globalVolume;     // 0 to 64; 64 at musicStart
    uint8_t masterVolume;     // 64 after loadModule; set from other threads through storeShared
    uint8_t syncValue;        // last sync effect parameter; read by other threads through loadShared,
                              // so the sound thread stores it through storeShared too
    uint8_t tickCounter;      // ticks since the current row was read
    uint8_t speed;            // ticks per row
    uint8_t rowTick;          // 1 during the tick in which a row was read
    uint32_t currentRow;      // the row most recently started in the current pattern
    const uint8_t* rowData;   // next unread byte of the current pattern
    uint32_t rowCount;        // rows of the current pattern
    uint32_t currentOrder;
    int32_t pendingOrder;   // order to enter at the next row, -1 for none
    uint32_t pendingRow;    // row at which the pending order is entered
    uint8_t patternDelay;   // rows still to repeat
    // The event being processed.
    uint8_t eventNote;
    uint8_t eventInstrument;
    uint8_t eventVolume;
    uint8_t eventEffect;
    uint8_t eventParameter;
    uint8_t delayedTrigger;    // 1 while a note delay fires the note
    uint32_t tempo;            // beats per minute
    uint8_t eventPortamento;   // worked out by triggerNote
    uint8_t eventKeyRelease;

    // The loaded image, null while the player is empty. The header copy keeps its offset tables as
    // offsets (they are 32-bit slots); they resolve against `image` at use.
    uint8_t* image;
    ModuleHeader header;
    ChannelState channels[PlayerChannels];
    int8_t waveTables[4][256];   // WaveTable order: sine, ramp, square, inverted ramp

    uint32_t framesLeft;       // frames still to render in the current renderMusic
    uint32_t tickCountdown;    // frames until the next tick, in 1/256 frame
    uint32_t orderListWraps;   // times the song ran past its last order (or jumped beyond it) and
                               // went on at the restart position: where a song ends for a player

    // Shared with other threads. `position` is published by the sound thread after a row has been
    // entered, so a reader never sees the order of one row with the row of another.
    std::atomic<uint16_t> position;
    std::atomic<uint8_t> playing;   // 1 between musicStart and musicStop
};

// Period tables in powers of two: T2, the semitone table, serves the arpeggio on periods. T0 to T2
// hold 32,768 at index 0, so they are unsigned 16-bit.
struct PitchTables {
    uint16_t t0[16];   // 32,768 * 2^(-i / 3,072)
    uint16_t t1[16];   // 32,768 * 2^(-i / 192)
    uint16_t t2[16];   // 32,768 * 2^(-i / 12): the semitone table
    uint32_t t3[16];   // 6,848 * 2^((8 - i) * 4 / 3)
};
const PitchTables& pitchTables();

// The one player that the music calls act on: attached by loadModule, null before.
void musicAttach(PlayerState* player);
PlayerState* musicPlayer();

void musicStart(uint32_t order);
void musicStop();
uint16_t musicPosition();
void musicSetMasterVolume(uint8_t volume);
uint8_t musicSyncValue();
// The length of a tick at the player's tempo in 1/256 frame: 1,411,200,000 / (tempo * 50), the
// fraction of a frame carried on, by the image's rule; 110,250 / tempo whole frames under tracker
// playback. The two rules on their own, for any tempo, beside it.
uint32_t tickLength(const PlayerState& player);
uint32_t nativeTickLength(uint32_t tempo);
uint32_t trackerTickLength(uint32_t tempo);
// Writes 2 * frames 32-bit sums (left, right) of `player` at out: zeros while it is not playing.
void renderMusic(PlayerState& player, uint32_t frames, int32_t* out);
// The song moved on by `frames` exactly as renderMusic moves it, without mixing (a seek's way to
// its moment); writes 2 * frames zero sums at out unless it is null.
void skipMusic(PlayerState& player, uint32_t frames, int32_t* out);
// renderMusic of the attached player (zeros when none is).
void renderMusic(uint32_t frames, int32_t* out);

// Advances the song by exactly one tick: rows, effects, instrument stage and each channel's step.
void playerTick(PlayerState& player);
// Applies the player's current event (eventNote, eventInstrument, ...) to the channel.
void triggerNote(PlayerState& player, ChannelState& channel);
// The period of a linear pitch, 6,848 * 2^(-pitch / 3,072) to the nearest integer, from the pitch's low
// 16 bits: 6,848 at 0, 428 at 12,288, 109,568 at -12,288.
uint32_t pitchToLinear(int32_t pitch);
int32_t clampPitch(const PlayerState& player, int32_t pitch);
// The mixer's step from a working pitch, from the exact frequency: linear, 8,363 Hz times 2 to the
// power of the pitch's semitones from C-4 over 12; periods, 8,363 Hz at C-4's period 6,848, inversely
// proportional to the period. Rounded to the nearest step; a step past 32 bits saturates.
uint32_t stepFromPitch(const PlayerState& player, int32_t workingPitch);
void buildWaveTables(PlayerState& player);

// Whether the image asks for the trackers' playback where the image's own rules differ.
inline bool trackerPlayback(const PlayerState& player) { return player.header.flags & ModuleTrackerPlayback; }

// A key release on an instrument without volume envelope cuts the note at once: through the fade
// volume by the image's own rule, through the channel's volume under tracker playback (so a later
// volume command brings the note back, as in the tracker).
inline void releaseWithoutEnvelope(const PlayerState& player, ChannelState& c)
{
    if (trackerPlayback(player))
        c.volume = c.workingVolume = 0;
    else
        c.fadeVolume = 0;
}

// The loaded image's parts, resolved from the header's offsets.
inline const InstrumentHeader* moduleInstrument(const PlayerState& player, uint32_t number)   // 1-based
{
    return reinterpret_cast<const InstrumentHeader*>(player.image + player.header.instrumentOffsets[number - 1]);
}
inline const uint8_t* modulePattern(const PlayerState& player, uint32_t pattern)
{
    return player.image + player.header.patternOffsets[pattern];
}
inline const uint8_t* moduleSample(const PlayerState& player, uint32_t sampleNumber)
{
    return player.image + player.header.sampleOffsets[sampleNumber];
}
