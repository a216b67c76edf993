// The module image: a compact, pre-converted song that the replayer and the mixer play in place.
// Little-endian; every offset counts bytes from the first byte of the image.
//
//   validateModule(image, size)   checks an untrusted image; empty result when it is sound
//   loadModule(image, player)     relocates the tables, decodes the samples once, builds the wave tables
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PlayerState;

inline constexpr uint32_t ModuleMagic = 0x004D584D;   // "MXM" and a zero byte
inline constexpr uint32_t ModuleMaxChannels = 32;
inline constexpr uint32_t ModuleMaxInstruments = 128;
inline constexpr uint32_t ModuleMaxPatterns = 256;
inline constexpr uint32_t ModuleMaxSamples = 2048;
inline constexpr uint32_t ModuleMaxOrders = 256;
inline constexpr uint32_t EnvelopeMaxPoints = 12;

// Header flags.
inline constexpr uint16_t ModuleLinearFrequencies = 0x0001;
inline constexpr uint16_t ModuleKeepChannelPanning = 0x0002;
inline constexpr uint16_t ModuleDeltaCoded = 0x0004;
// Play as the trackers do where the image's own rules differ: whole-frame ticks, the trackers'
// vibrato rate and waveforms (E4x, E7x), arpeggio from the row's tick, K00 beside a note releases
// the key instead of playing it, a release without volume envelope silences the channel's volume
// (a later volume command brings it back), a finished pattern loop keeps its start row, EC0 cuts at
// once, Rxy restarts every y ticks, tremor runs its cycle across rows, a note delay holds back its
// event's instrument number and volume column with the note. Clear, every rule holds as written (the intro's own song, stored
// images). The converter sets it for songs from a tracker.
inline constexpr uint16_t ModuleTrackerPlayback = 0x0008;

// Sample flags.
inline constexpr uint8_t Sample16Bit = 0x04;
inline constexpr uint8_t SampleLooped = 0x08;
inline constexpr uint8_t SamplePingPong = 0x10;    // set together with SampleLooped
inline constexpr uint8_t SampleBackwards = 0x20;   // run-time only: the mixer plays the loop backwards

// Pattern event head bits; bits 0 to 4 are the channel.
inline constexpr uint8_t EventChannelMask = 0x1F;
inline constexpr uint8_t EventHasNote = 0x20;     // note and instrument bytes follow
inline constexpr uint8_t EventHasVolume = 0x40;   // volume column byte follows
inline constexpr uint8_t EventHasEffect = 0x80;   // effect and parameter bytes follow
inline constexpr uint8_t NoteKeyRelease = 97;

// Effect codes: 0x00 to 0x23 are XM's effects 0-9 and A-X, 0x24 to 0x33 its extended effects E0 to EF
// (parameter = the sub-effect's argument only). Codes from EffectCodeCount on are ignored.
enum EffectCode : uint8_t {
    EffectArpeggio = 0x00,
    EffectPortamentoUp = 0x01,
    EffectPortamentoDown = 0x02,
    EffectTonePortamento = 0x03,
    EffectVibrato = 0x04,
    EffectTonePortamentoVolumeSlide = 0x05,
    EffectVibratoVolumeSlide = 0x06,
    EffectTremolo = 0x07,
    EffectSetPanning = 0x08,
    EffectSampleOffset = 0x09,
    EffectVolumeSlide = 0x0A,
    EffectPositionJump = 0x0B,
    EffectSetVolume = 0x0C,
    EffectPatternBreak = 0x0D,
    EffectSpeedTempo = 0x0F,
    EffectGlobalVolume = 0x10,
    EffectGlobalVolumeSlide = 0x11,
    EffectKeyOff = 0x14,
    EffectEnvelopePosition = 0x15,
    EffectPanningSlide = 0x19,
    EffectMultiRetrigger = 0x1B,
    EffectSyncS = 0x1C,
    EffectTremor = 0x1D,
    EffectSyncW = 0x20,
    EffectExtraFinePortamento = 0x21,
    EffectExtended = 0x24,   // E0: 0x24 + sub-effect number
    EffectFinePortamentoUp = 0x25,
    EffectFinePortamentoDown = 0x26,
    EffectGlissando = 0x27,
    EffectVibratoWaveform = 0x28,
    EffectPatternLoop = 0x2A,
    EffectTremoloWaveform = 0x2B,
    EffectSetPanningCoarse = 0x2C,
    EffectRetrigger = 0x2D,
    EffectFineVolumeUp = 0x2E,
    EffectFineVolumeDown = 0x2F,
    EffectNoteCut = 0x30,
    EffectNoteDelay = 0x31,
    EffectPatternDelay = 0x32,
    EffectSyncE = 0x33,
    EffectCodeCount = 0x34,
};

// The image's structures are byte-packed: they sit at any offset of the image.
struct [[gnu::packed]] ModuleHeader {
    uint32_t magic;
    uint32_t songLength;        // entries of the order table in use
    uint32_t restartPosition;   // order index the song continues at after its end
    uint32_t channelCount;      // 1 to 32
    uint32_t patternCount;      // not read by the replayer
    uint32_t instrumentCount;   // instrument numbers 1 to this are valid
    uint8_t initialSpeed;       // ticks per row, at least 1
    uint8_t initialTempo;       // beats per minute, at least 1
    uint16_t flags;             // ModuleLinearFrequencies | ModuleKeepChannelPanning | ModuleDeltaCoded |
                                // ModuleTrackerPlayback
    uint32_t sampleDataOffset;
    uint32_t sampleBytes8;     // bytes of 8-bit sample data
    uint32_t sampleValues16;   // 16-bit values after them (twice as many bytes)
    int32_t minimumPitch;      // the bounds effects clamp pitches to
    int32_t maximumPitch;
    uint8_t initialPanning[ModuleMaxChannels];
    uint8_t orders[ModuleMaxOrders];
    // The offset tables: 32-bit byte offsets into the image, resolved at use (0 = none).
    uint32_t instrumentOffsets[ModuleMaxInstruments];   // entry k is instrument k + 1
    uint32_t patternOffsets[ModuleMaxPatterns];
    uint32_t sampleOffsets[ModuleMaxSamples];   // offset of each sample's first value
};
static_assert(sizeof(ModuleHeader) == 0x2750);

struct [[gnu::packed]] EnvelopePoint {
    uint16_t ticks;   // ticks from this point to the next; 0 for the last point
    uint16_t value;   // volume 0 to 64; panning 0 to 64, 32 the centre
};
static_assert(sizeof(EnvelopePoint) == 4);

struct [[gnu::packed]] Envelope {
    uint8_t last;      // index of the last point; 0 with a volume envelope means "no envelope"
    uint8_t sustain;   // 255 = none
    uint8_t loopStart;
    uint8_t loopEnd;   // 255 = no loop
    EnvelopePoint points[EnvelopeMaxPoints];
};
static_assert(sizeof(Envelope) == 52);

struct [[gnu::packed]] SampleHeader {
    uint32_t loopStart;
    uint32_t end;             // loop end (exclusive) when looped, otherwise the length
    uint8_t flags;            // Sample16Bit | SampleLooped | SamplePingPong
    uint8_t defaultVolume;    // 0 to 64
    uint8_t defaultPanning;   // 0 to 255
    int16_t relativePitch;    // 1/256 semitone, added to every note
    uint16_t sampleNumber;    // index into the sample table
    uint8_t unused;
};
static_assert(sizeof(SampleHeader) == 16);

struct [[gnu::packed]] InstrumentHeader {
    uint32_t sampleCount;
    uint8_t keyMap[96];        // note n (1 to 96) plays sample keyMap[n - 1] of this instrument
    uint16_t fadeOut;          // subtracted from the fade volume each tick after key release
    uint8_t vibratoWaveform;   // 0 to 3: index into the wave tables
    uint8_t vibratoSweep;      // ticks until full depth (0 = at once)
    uint8_t vibratoDepth;
    uint8_t vibratoRate;
    Envelope volume;
    Envelope panning;
    uint8_t reserved[46];
    // SampleHeader samples[sampleCount] follow.
};
static_assert(sizeof(InstrumentHeader) == 0x100);
static_assert(offsetof(InstrumentHeader, volume) == 0x6A);
static_assert(offsetof(InstrumentHeader, panning) == 0x9E);

inline const SampleHeader* instrumentSamples(const InstrumentHeader* instrument)
{
    return reinterpret_cast<const SampleHeader*>(reinterpret_cast<const uint8_t*>(instrument) +
                                                 sizeof(InstrumentHeader));
}

// Checks an image that did not come with the executable: every offset and count inside the image,
// 1 to 32 channels, speed and tempo not 0, well-formed patterns, sample ranges with the two values
// stored after each end, envelope indices below 12, waveforms 0 to 3.
// Returns an empty string when the image may be loaded, otherwise a message naming the first fault.
std::string validateModule(const uint8_t* image, std::size_t size);

// Attaches `player` as the one player (musicAttach), clears it and loads the image into it. The image stays in place and
// writable while the music plays: sample data is delta-decoded in place once (the flag is cleared).
// Returns false, leaving an empty player, when the magic is missing.
bool loadModule(uint8_t* image, PlayerState* player);

namespace detail {

// Running sums in place: the delta-coded 8-bit stream, then the 16-bit stream (restarting from 0).
void deltaDecode8(uint8_t* data, std::size_t count);
void deltaDecode16(uint8_t* data, std::size_t count);   // count values of two bytes, little-endian

}   // namespace detail
