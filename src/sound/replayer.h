/// @file
/// The replayer: plays a module image tick by tick with XM semantics and hands each channel's
/// volume, panning and resampling step to the mixer. All arithmetic is integer.
///
/// @code
///   loadModule(image, &player)    (module.h) attaches `player` (musicAttach) and loads it
///   musicStart(order)             main thread; publishes the start state, then the playing flag
///   renderMusic(player, frames, out)   sound thread; ticks on their exact frames, mixes between them
///   renderMusic(frames, out)      the same for the attached player
///   skipMusic(player, frames, out)     the same frames unheard: ticks and positions, no mixing
///   musicPosition()               any thread: (order & 0xFF) * 256 + (row & 0xFF)
///   musicStop()
///   musicSetMasterVolume(v) / musicSyncValue()
/// @endcode
///
/// Inside, for the effect handlers and for tests: playerTick (advances exactly one tick),
/// triggerNote, pitchToLinear, clampPitch, stepFromPitch, buildWaveTables, pitchTables.
///
/// The sound thread is the only writer of the song state once the music plays; other threads use
/// musicPosition, musicSyncValue and musicSetMasterVolume, which are safe from any thread. The host
/// calls musicStart after introLoad and musicStop at shutdown.
#pragma once

#include <atomic>
#include <cstdint>

#include "sound/module.h"

inline constexpr uint32_t PlayerChannels = 32;   ///< channels of every player
inline constexpr uint32_t OutputRate = 44100;    ///< output frames per second
/// 1,411,200,000 / (tempo * 50) is a tick in 1/256 output frame: 2.5 / tempo seconds at 44,100 Hz.
inline constexpr uint32_t TickLengthNumerator = 1411200000u;
/// The mixer's step is a fixed-point advance per output frame with this many fraction bits: fine
/// enough that a sample played at a few hundred hertz is still within a tenth of a cent of its pitch.
inline constexpr uint32_t StepFractionBits = 24;
inline constexpr uint32_t StepOne = 1u << StepFractionBits;   ///< one sample per output frame
/// The rate at which a sample plays its note C-4 (note 49, relative pitch 0) in both frequency modes.
inline constexpr uint32_t MiddleCRate = 8363;
/// The period of C-4 without linear frequencies, pitchToLinear(0).
inline constexpr uint32_t MiddleCPeriod = 6848;

/// The four waveforms of vibrato, tremolo and auto-vibrato, as rows of PlayerState::waveTables.
enum WaveTable : uint8_t { WaveSine = 0, WaveRamp = 1, WaveSquare = 2, WaveInvertedRamp = 3 };

/// One channel of the player: what the mixer plays, the row's and the tick's values, the instrument
/// and the effects' memories. Written by the sound thread only.
struct ChannelState {
    // The mixer's part.
    uint8_t active;              ///< the mixer plays this channel
    const uint8_t* sampleData;   ///< value 0 of the current sample (8-bit or 16-bit signed)
    uint32_t boundary;           ///< where the current direction ends: end forwards, loop start backwards
    uint32_t otherBoundary;      ///< loop start forwards, loop end backwards
    uint8_t sampleFlags;         ///< SampleHeader flags; SampleBackwards while playing backwards
    int32_t startPosition;       ///< sample index to restart from at the next stretch, -1 for none
    uint32_t step;               ///< samples per output frame, StepFractionBits fraction bits
    uint16_t finalVolume;        ///< 0 to 128 in normal use
    uint8_t finalPanning;        ///< 0 left to 255 right
    int64_t position32_32;       ///< signed 32.32 sample position (integer part compared signed)

    // Volume, panning and pitch: the row's values and this tick's working values.
    uint8_t volume;           ///< 0 to 64
    uint8_t workingVolume;    ///< this tick's volume, after tremolo, tremor and the like
    uint8_t panning;          ///< 0 to 255
    uint8_t workingPanning;   ///< this tick's panning, after the panning envelope
    int32_t pitch;            ///< linear pitch or period
    int32_t workingPitch;     ///< this tick's pitch, after vibrato, arpeggio and auto-vibrato

    // Instrument.
    uint8_t instrumentNumber;             ///< 1 to instrument count, 0 for none
    const InstrumentHeader* instrument;   ///< of the last note played with an instrument number, or null
    int16_t relativePitch;                ///< of the current sample
    uint8_t keyHeld;                      ///< 1 from a note with an instrument number until key release
    uint16_t fadeVolume;                  ///< 32,768 at a new note, falls by the fade-out step after release
    uint8_t autoVibratoPosition;          ///< the instrument's auto-vibrato: position in its wave table
    uint8_t autoVibratoSweepCounter;      ///< ticks of the auto-vibrato's sweep so far
    uint32_t volumeEnvelopePoint;         ///< the volume envelope's current point
    uint16_t volumeEnvelopeTick;          ///< ticks since that point
    uint32_t panningEnvelopePoint;        ///< the panning envelope's current point
    uint16_t panningEnvelopeTick;         ///< ticks since that point
    uint8_t defaultVolume;                ///< of the current sample
    uint8_t defaultPanning;               ///< of the current sample

    // Effects.
    uint8_t effectCommand;             ///< effect code of this row, 0xFF for none
    uint8_t volumeCommand;             ///< high nibble of the last volume column byte
    int32_t portamentoTarget;          ///< the pitch a tone portamento slides to
    int32_t portamentoSpeed;           ///< tone portamento, per tick
    uint8_t volumeSlideMemory;         ///< the last Axy parameter
    uint8_t globalVolumeSlideMemory;   ///< the last Hxy parameter
    uint8_t volumeColumnSlide;         ///< shared by volume column 0x6x, 0x7x, 0xDx and 0xEx
    uint8_t panningSlideMemory;        ///< the last Pxy parameter
    uint8_t fineVolumeUpMemory;        ///< the last EAx parameter
    uint8_t fineVolumeDownMemory;      ///< the last EBx parameter
    int32_t portamentoUpSpeed;         ///< parameter * 16
    int32_t portamentoDownSpeed;       ///< parameter * 16, likewise
    uint8_t fineUpMemory;              ///< the last E1x parameter
    uint8_t fineDownMemory;            ///< the last E2x parameter
    uint8_t extraFineUpMemory;         ///< the last X1x parameter
    uint8_t extraFineDownMemory;       ///< the last X2x parameter
    uint8_t vibratoSpeed;              ///< speed and depth stored * 4
    uint8_t vibratoPosition;           ///< position in the vibrato's wave table
    uint8_t vibratoDepth;              ///< the vibrato's depth, stored * 4
    uint8_t tremoloSpeed;              ///< speed and depth stored * 4
    uint8_t tremoloPosition;           ///< position in the tremolo's wave table
    uint8_t tremoloDepth;              ///< the tremolo's depth, stored * 4
    uint8_t loopCounter;               ///< pattern loop
    uint8_t loopRow;                   ///< the row a pattern loop goes back to
    uint8_t arpeggioCounter;           ///< 0 to 2
    uint8_t arpeggioOffsets[3];        ///< 0, x, y
    uint8_t tickParameter;             ///< tick number for K, E9, EC and ED
    uint8_t retriggerCounter;          ///< ticks since the last retrigger
    uint8_t retriggerInterval;         ///< ticks between retriggers
    uint8_t retriggerVolumeChange;     ///< the volume change at each retrigger (Rxy's x)
    uint8_t delayedNote;               ///< note remembered for a note delay; 97 for a delayed key release
    uint8_t delayedInstrument;         ///< 1 when that delayed key release came with an instrument number
    uint8_t sampleOffsetMemory;        ///< the last 9xx parameter
    uint8_t glissando;                 ///< 1: tone portamento moves in semitones (E3x)
    uint8_t tremorCounter;             ///< ticks into the tremor's cycle
    uint8_t tremorPeriod;              ///< ticks of one tremor cycle
    uint8_t tremorOnTime;              ///< ticks of it the note sounds
    /// E4x and E7x, kept only under ModuleTrackerPlayback: bits 0-1 the waveform (sine, ramp down,
    /// square, square), bit 2 keeps the position at a new note.
    uint8_t vibratoControl;
    uint8_t tremoloControl;   ///< E7x's waveform, likewise
    uint8_t tremorMemory;     ///< Txy's last parameter under tracker playback
    /// Under tracker playback a note delay holds back the whole event: its instrument number and
    /// volume column byte (0 for none) wait for the delay's tick with the note.
    uint8_t heldInstrument;
    uint8_t heldVolume;   ///< the held volume column byte
};

/// Relaxed atomic access to a byte of the player that another thread reads or writes while the
/// sound thread runs (std::atomic_ref, which some standard libraries lack, does the same).
inline uint8_t loadShared(const uint8_t& value) { return __atomic_load_n(&value, __ATOMIC_RELAXED); }
/// The store that goes with loadShared.
inline void storeShared(uint8_t& value, uint8_t to) { __atomic_store_n(&value, to, __ATOMIC_RELAXED); }

/// The replayer's whole state for one song: the position, the event being processed, the loaded
/// image and its 32 channels. Filled by loadModule; the sound output owns the one in use.
struct PlayerState {
    uint8_t globalVolume;     ///< 0 to 64; 64 at musicStart
    uint8_t masterVolume;     ///< 64 after loadModule; set from other threads through storeShared
    uint8_t syncValue;        ///< last sync effect parameter; read by other threads through loadShared,
                              ///< so the sound thread stores it through storeShared too
    uint8_t tickCounter;      ///< ticks since the current row was read
    uint8_t speed;            ///< ticks per row
    uint8_t rowTick;          ///< 1 during the tick in which a row was read
    uint32_t currentRow;      ///< the row most recently started in the current pattern
    const uint8_t* rowData;   ///< next unread byte of the current pattern
    uint32_t rowCount;        ///< rows of the current pattern
    uint32_t currentOrder;    ///< the order (song position) playing
    int32_t pendingOrder;     ///< order to enter at the next row, -1 for none
    uint32_t pendingRow;      ///< row at which the pending order is entered
    uint8_t patternDelay;     ///< rows still to repeat
    /// The event being processed.
    uint8_t eventNote;
    uint8_t eventInstrument;   ///< 0 for none
    uint8_t eventVolume;       ///< the volume column byte, 0 for none
    uint8_t eventEffect;       ///< effect code, 0xFF for none
    uint8_t eventParameter;    ///< the effect's parameter
    uint8_t delayedTrigger;    ///< 1 while a note delay fires the note
    uint32_t tempo;            ///< beats per minute
    uint8_t eventPortamento;   ///< worked out by triggerNote
    uint8_t eventKeyRelease;   ///< 1 when the event releases the key

    /// The loaded image, null while the player is empty. The header copy keeps its offset tables as
    /// offsets (they are 32-bit slots); they resolve against `image` at use.
    uint8_t* image;
    ModuleHeader header;                     ///< a copy of the image's header
    ChannelState channels[PlayerChannels];   ///< the channels' state
    int8_t waveTables[4][256];               ///< WaveTable order: sine, ramp, square, inverted ramp

    uint32_t framesLeft;       ///< frames still to render in the current renderMusic
    uint32_t tickCountdown;    ///< frames until the next tick, in 1/256 frame
    uint32_t orderListWraps;   ///< times the song ran past its last order (or jumped beyond it) and
                               ///< went on at the restart position: where a song ends for a player

    /// Shared with other threads. `position` is published by the sound thread after a row has been
    /// entered, so a reader never sees the order of one row with the row of another.
    std::atomic<uint16_t> position;
    std::atomic<uint8_t> playing;   ///< 1 between musicStart and musicStop
};

/// Period tables in powers of two: T2, the semitone table, serves the arpeggio on periods. T0 to T2
/// hold 32,768 at index 0, so they are unsigned 16-bit.
struct PitchTables {
    uint16_t t0[16];   ///< 32,768 * 2^(-i / 3,072)
    uint16_t t1[16];   ///< 32,768 * 2^(-i / 192)
    uint16_t t2[16];   ///< 32,768 * 2^(-i / 12): the semitone table
    uint32_t t3[16];   ///< 6,848 * 2^((8 - i) * 4 / 3)
};
/// The period tables, built once.
const PitchTables& pitchTables();

/// The one player that the music calls act on: attached by loadModule, null before.
void musicAttach(PlayerState* player);
/// The attached player, or null.
PlayerState* musicPlayer();

/// Starts the attached song at order `order`, row 0 (global volume 64, channels cleared): the state is
/// published first, then the playing flag, so the sound thread never sees half of it. Does nothing
/// when no song is loaded or it is already playing. The host calls musicStart(0) once introLoad has
/// returned; an intro need not. Main thread.
void musicStart(uint32_t order);
/// Clears the playing flag: the sound thread renders silence from its next refill. Any thread.
void musicStop();
/// The song's position, (order & 0xFF) * 256 + (row & 0xFF), published by the sound thread each
/// time it enters a row (never the order of one row with the row of another). The replayer renders
/// ahead of the play cursor by the ring's length, so this leads what is heard by up to about 370 ms.
/// 0 before the music starts. Any thread, without a lock.
uint16_t musicPosition();
/// Sets the master volume, 0 to 64 (larger values count as 64). Any thread.
void musicSetMasterVolume(uint8_t volume);
/// The parameter of the last sync effect the song played (0 before any). Any thread.
uint8_t musicSyncValue();
/// The length of a tick at the player's tempo in 1/256 frame: 1,411,200,000 / (tempo * 50), the
/// fraction of a frame carried on, by the image's rule; 110,250 / tempo whole frames under tracker
/// playback. The two rules on their own, for any tempo, beside it.
uint32_t tickLength(const PlayerState& player);
/// A tick at `tempo` by the image's own rule, in 1/256 frame.
uint32_t nativeTickLength(uint32_t tempo);
/// A tick at `tempo` by the trackers' rule (whole frames), in 1/256 frame.
uint32_t trackerTickLength(uint32_t tempo);
/// Writes 2 * frames 32-bit sums (left, right) of `player` at out: zeros while it is not playing.
/// Ticks fall on their exact frames, the mixer runs between them. The sound thread's call (and a
/// tool's, rendering a song off line).
void renderMusic(PlayerState& player, uint32_t frames, int32_t* out);
/// The song moved on by `frames` exactly as renderMusic moves it, without mixing (a seek's way to
/// its moment); writes 2 * frames zero sums at out unless it is null. The thread that renders the
/// player.
void skipMusic(PlayerState& player, uint32_t frames, int32_t* out);
/// renderMusic of the attached player (zeros when none is).
void renderMusic(uint32_t frames, int32_t* out);

/// Advances the song by exactly one tick: rows, effects, instrument stage and each channel's step.
void playerTick(PlayerState& player);
/// Applies the player's current event (eventNote, eventInstrument, ...) to the channel.
void triggerNote(PlayerState& player, ChannelState& channel);
/// The period of a linear pitch, 6,848 * 2^(-pitch / 3,072) to the nearest integer, from the pitch's low
/// 16 bits: 6,848 at 0, 428 at 12,288, 109,568 at -12,288.
uint32_t pitchToLinear(int32_t pitch);
/// pitch held to the image's minimumPitch..maximumPitch.
int32_t clampPitch(const PlayerState& player, int32_t pitch);
/// The mixer's step from a working pitch, from the exact frequency: linear, 8,363 Hz times 2 to the
/// power of the pitch's semitones from C-4 over 12; periods, 8,363 Hz at C-4's period 6,848, inversely
/// proportional to the period. Rounded to the nearest step; a step past 32 bits saturates.
uint32_t stepFromPitch(const PlayerState& player, int32_t workingPitch);
/// Fills the player's four wave tables (loadModule does).
void buildWaveTables(PlayerState& player);

/// Whether the image asks for the trackers' playback where the image's own rules differ.
inline bool trackerPlayback(const PlayerState& player) { return player.header.flags & ModuleTrackerPlayback; }

/// A key release on an instrument without volume envelope cuts the note at once: through the fade
/// volume by the image's own rule, through the channel's volume under tracker playback (so a later
/// volume command brings the note back, as in the tracker).
inline void releaseWithoutEnvelope(const PlayerState& player, ChannelState& c)
{
    if (trackerPlayback(player))
        c.volume = c.workingVolume = 0;
    else
        c.fadeVolume = 0;
}

/// The loaded image's parts, resolved from the header's offsets.
inline const InstrumentHeader* moduleInstrument(const PlayerState& player, uint32_t number)   // 1-based
{
    return reinterpret_cast<const InstrumentHeader*>(player.image + player.header.instrumentOffsets[number - 1]);
}
/// A pattern's first byte.
inline const uint8_t* modulePattern(const PlayerState& player, uint32_t pattern)
{
    return player.image + player.header.patternOffsets[pattern];
}
/// A sample's first value.
inline const uint8_t* moduleSample(const PlayerState& player, uint32_t sampleNumber)
{
    return player.image + player.header.sampleOffsets[sampleNumber];
}
