// The replayer: song sequencing tick by tick (rows, orders, pattern delay), note triggering,
// the instrument stage (fade-out, envelopes, auto-vibrato), pitch to step, and renderMusic's timing.
#include "sound/replayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "math/detmath.h"
#include "sound/effects.h"
#include "sound/mixer.h"

namespace {

// The player the music calls act on; see musicAttach.
PlayerState* currentPlayer = nullptr;

PitchTables buildPitchTables()
{
    PitchTables t{};
    for (int i = 0; i < 16; ++i) {
        t.t0[i] = static_cast<uint16_t>(std::lround(32768.0 * detExp2(-i / 3072.0)));
        t.t1[i] = static_cast<uint16_t>(std::lround(32768.0 * detExp2(-i / 192.0)));
        t.t2[i] = static_cast<uint16_t>(std::lround(32768.0 * detExp2(-i / 12.0)));
        t.t3[i] = static_cast<uint32_t>(std::lround(6848.0 * detExp2((8 - i) * 4 / 3.0)));
    }
    return t;
}

const PitchTables pitchTableData = buildPitchTables();

// 2^(i / 48) and 2^(j / 3,072) for i < 48 and j < 64, times 2^31 to the nearest integer: the two
// factors of 2^(k / 3,072) for the 3,072 pitches in an octave, k = 64 i + j.
constexpr uint32_t powerOfTwoHigh[48] = {
    2147483648u, 2178719517u, 2210409722u, 2242560872u, 2275179671u, 2308272921u, 2341847524u, 2375910481u,
    2410468894u, 2445529972u, 2481101024u, 2517189470u, 2553802834u, 2590948751u, 2628634969u, 2666869345u,
    2705659852u, 2745014581u, 2784941738u, 2825449648u, 2866546760u, 2908241642u, 2950542991u, 2993459627u,
    3037000500u, 3081174689u, 3125991407u, 3171459999u, 3217589947u, 3264390871u, 3311872529u, 3360044825u,
    3408917802u, 3458501653u, 3508806718u, 3559843487u, 3611622603u, 3664154863u, 3717451223u, 3771522796u,
    3826380858u, 3882036850u, 3938502376u, 3995789212u, 4053909305u, 4112874773u, 4172697914u, 4233391203u,
};
constexpr uint32_t powerOfTwoLow[64] = {
    2147483648u, 2147968248u, 2148452957u, 2148937775u, 2149422703u, 2149907740u, 2150392887u, 2150878143u,
    2151363509u, 2151848984u, 2152334569u, 2152820263u, 2153306067u, 2153791980u, 2154278004u, 2154764136u,
    2155250379u, 2155736731u, 2156223193u, 2156709765u, 2157196447u, 2157683238u, 2158170140u, 2158657151u,
    2159144272u, 2159631503u, 2160118844u, 2160606295u, 2161093856u, 2161581527u, 2162069308u, 2162557199u,
    2163045200u, 2163533311u, 2164021532u, 2164509864u, 2164998306u, 2165486858u, 2165975520u, 2166464293u,
    2166953175u, 2167442169u, 2167931272u, 2168420486u, 2168909810u, 2169399245u, 2169888790u, 2170378446u,
    2170868212u, 2171358088u, 2171848076u, 2172338173u, 2172828382u, 2173318700u, 2173809130u, 2174299670u,
    2174790321u, 2175281083u, 2175771955u, 2176262939u, 2176754033u, 2177245237u, 2177736553u, 2178227980u,
};
// C-4's step, 8,363 / 44,100 samples per frame, in units of 2^-32 sample (finer than the step's).
constexpr uint64_t middleCStep = ((uint64_t{MiddleCRate} << 32) + OutputRate / 2) / OutputRate;
static_assert(middleCStep == 814485521u);

// base * 2^(up / 3,072) / 2^shift to the nearest integer, saturating at 32 bits; base < 2^31.
uint32_t timesPowerOfTwo(uint64_t base, int64_t up, int64_t shift)
{
    const int64_t octave = up >= 0 ? up / 3072 : -((-up + 3071) / 3072);
    const uint32_t k = static_cast<uint32_t>(up - octave * 3072);                               // 0 to 3,071
    const uint64_t mantissa = uint64_t{powerOfTwoHigh[k >> 6]} * powerOfTwoLow[k & 63] >> 30;   // 2^32 to 2^33
    const uint64_t product = base * mantissa;                                                   // below 2^64
    const int64_t right = shift + 32 - octave;
    if (right <= 0)
        return product == 0 ? 0 : 0xFFFFFFFFu;
    if (right >= 64)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(((product >> (right - 1)) + 1) >> 1, 0xFFFFFFFFu));
}

uint32_t read32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// One envelope's tick: returns its value and moves the point and tick on.
// A loop jumps on the tick after its end point was reached and keeps the tick count, so a loop takes
// exactly the ticks between its two points; a loop end that is the last point holds there.
int envelopeTick(const Envelope& e, uint32_t& point, uint16_t& tick, bool keyHeld)
{
    if (tick != 0 && point == e.loopEnd)
        point = e.loopStart;
    if (point >= e.last)
        return e.points[std::min<uint32_t>(e.last, EnvelopeMaxPoints - 1)].value;
    const EnvelopePoint& here = e.points[point];
    int value = here.value;
    // A 0-tick segment before the last point gives the point's own value.
    if (here.ticks != 0)
        value += (static_cast<int>(e.points[point + 1].value) - value) * tick / here.ticks;
    if (!(tick == 0 && keyHeld && point == e.sustain)) {
        tick = static_cast<uint16_t>(tick + 1);
        if (tick >= here.ticks) {
            tick = 0;
            ++point;
        }
    }
    return value;
}

void instrumentStage(PlayerState& player, ChannelState& c)
{
    const InstrumentHeader& in = *c.instrument;
    // A released key fades from the tick of its release on, as in the tracker: this tick already
    // sounds at the lowered fade volume.
    if (!c.keyHeld)
        c.fadeVolume = static_cast<uint16_t>(c.fadeVolume > in.fadeOut ? c.fadeVolume - in.fadeOut : 0);
    uint32_t master = loadShared(player.masterVolume);
    uint32_t v = (c.workingVolume * master >> 6) & 0xFF;
    v = (v * player.globalVolume * c.fadeVolume >> 20) & 0xFF;
    c.workingVolume = static_cast<uint8_t>(v);

    int e = envelopeTick(in.volume, c.volumeEnvelopePoint, c.volumeEnvelopeTick, c.keyHeld);
    c.workingVolume = static_cast<uint8_t>(e * c.workingVolume >> 6);

    e = envelopeTick(in.panning, c.panningEnvelopePoint, c.panningEnvelopeTick, c.keyHeld);
    int d = c.workingPanning < 128 ? c.workingPanning : 255 - c.workingPanning;
    c.workingPanning = static_cast<uint8_t>(c.workingPanning + ((e - 32) * d >> 5));

    int w = player.waveTables[in.vibratoWaveform & 3][c.autoVibratoPosition];
    int a = static_cast<int8_t>(w * in.vibratoDepth >> 4);
    if (c.autoVibratoSweepCounter < in.vibratoSweep) {
        a = a * c.autoVibratoSweepCounter / in.vibratoSweep;
        ++c.autoVibratoSweepCounter;
    }
    c.workingPitch = clampPitch(player, c.workingPitch - a);
    c.autoVibratoPosition = static_cast<uint8_t>(c.autoVibratoPosition + in.vibratoRate);
}

// Steps over `rows` rows of packed events.
const uint8_t* skipRows(const uint8_t* data, uint32_t rows)
{
    while (rows > 0) {
        uint8_t head = *data++;
        if (head == 0) {
            --rows;
            continue;
        }
        data += (head & EventHasNote ? 2 : 0) + (head & EventHasVolume ? 1 : 0) + (head & EventHasEffect ? 2 : 0);
    }
    return data;
}

void enterPattern(PlayerState& player)
{
    if (player.pendingOrder == -1) {
        player.pendingOrder = static_cast<int32_t>(player.currentOrder + 1);
        player.pendingRow = 0;
    }
    if (static_cast<uint32_t>(player.pendingOrder) != player.currentOrder)
        for (ChannelState& c : player.channels)
            c.loopCounter = c.loopRow = 0;
    uint32_t order = static_cast<uint32_t>(player.pendingOrder);
    if (order >= player.header.songLength) {
        order = player.header.restartPosition;
        ++player.orderListWraps;
    }
    player.currentOrder = order;
    player.currentRow = player.pendingRow;
    player.pendingOrder = -1;
    const uint8_t* pattern = modulePattern(player, player.header.orders[order]);
    player.rowCount = read32(pattern);
    player.rowData = pattern + 4;
    if (player.currentRow != 0) {
        // A break or loop to a row the pattern does not have starts the pattern at its first row.
        if (player.currentRow >= player.rowCount)
            player.currentRow = 0;
        player.rowData = skipRows(player.rowData, player.currentRow);
        player.pendingRow = 0;
    }
}

void readRow(PlayerState& player)
{
    const uint8_t* data = player.rowData;
    for (uint32_t ch = 0; ch < player.header.channelCount; ++ch) {
        ChannelState& c = player.channels[ch];
        player.eventNote = player.eventInstrument = player.eventVolume = 0;
        player.eventEffect = player.eventParameter = 0;
        c.effectCommand = 0xFF;
        uint8_t head = *data;
        if (head == 0 || (head & EventChannelMask) != ch)
            continue;
        ++data;
        if (head & EventHasNote) {
            player.eventNote = data[0];
            player.eventInstrument = data[1];
            data += 2;
        }
        if (head & EventHasVolume)
            player.eventVolume = *data++;
        if (head & EventHasEffect) {
            player.eventEffect = data[0];
            player.eventParameter = data[1];
            data += 2;
        }
        player.delayedTrigger = 0;
        if (trackerPlayback(player) && player.eventEffect == EffectNoteDelay && player.eventParameter != 0 &&
            player.eventNote != 0 && player.eventNote != NoteKeyRelease) {
            // The tracker plays the whole event on the delay's tick.
            c.heldInstrument = player.eventInstrument;
            c.heldVolume = player.eventVolume;
            player.eventVolume = 0;
        } else {
            c.heldInstrument = c.heldVolume = 0;
        }
        triggerNote(player, c);
        c.volumeCommand = static_cast<uint8_t>(player.eventVolume >> 4);
        player.eventVolume &= 0x0F;
        volumeRowHandlers[c.volumeCommand](player, c);
        if (player.eventEffect < EffectCodeCount) {
            c.effectCommand = player.eventEffect;
            effectRowHandlers[c.effectCommand](player, c);
        }
    }
    player.rowData = data + 1;   // the row's closing zero
}

}   // namespace

const PitchTables& pitchTables() { return pitchTableData; }

void musicAttach(PlayerState* player) { currentPlayer = player; }

PlayerState* musicPlayer() { return currentPlayer; }

void buildWaveTables(PlayerState& player)
{
    // A stored quarter wave: the nearest integers to 64 * sin(2 pi i / 256) for i = 0 to 63.
    static const int8_t quarter[64] = {
        0,  2,  3,  5,  6,  8,  9,  11, 12, 14, 16, 17, 19, 20, 22, 23, 24, 26, 27, 29, 30, 32,
        33, 34, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
        56, 57, 58, 59, 59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64,
    };
    int8_t(&t)[4][256] = player.waveTables;
    for (int i = 0; i < 64; ++i)
        t[WaveSine][i] = quarter[i];
    t[WaveSine][64] = 64;
    for (int i = 1; i < 64; ++i)
        t[WaveSine][64 + i] = quarter[64 - i];
    for (int i = 0; i < 128; ++i)
        t[WaveSine][128 + i] = static_cast<int8_t>(-t[WaveSine][i]);
    for (int i = 0; i < 256; ++i) {
        int ramp = i <= 128 ? (i + 1) / 2 : -((256 - i) / 2);
        t[WaveRamp][i] = static_cast<int8_t>(ramp);
        t[WaveSquare][i] = static_cast<int8_t>(i >= 1 && i <= 128 ? 64 : -64);
        t[WaveInvertedRamp][i] = static_cast<int8_t>(-ramp);
    }
}

uint32_t pitchToLinear(int32_t pitch)
{
    // Only the low 16 bits of the pitch count, as a signed number.
    return timesPowerOfTwo(MiddleCPeriod, -int64_t{static_cast<int16_t>(pitch)}, 0);
}

int32_t clampPitch(const PlayerState& player, int32_t pitch)
{
    return std::min(std::max(pitch, player.header.minimumPitch), player.header.maximumPitch);
}

uint32_t stepFromPitch(const PlayerState& player, int32_t workingPitch)
{
    if (player.header.flags & ModuleLinearFrequencies)
        return timesPowerOfTwo(middleCStep, -int64_t{workingPitch}, 32 - StepFractionBits);   // higher sounds lower
    // Periods, taken unsigned; period 0 stands still.
    const uint64_t period = static_cast<uint32_t>(workingPitch);
    if (period == 0)
        return 0;
    const uint64_t numerator = (uint64_t{MiddleCRate} * MiddleCPeriod << StepFractionBits) + OutputRate * period / 2;
    return static_cast<uint32_t>(std::min<uint64_t>(numerator / (OutputRate * period), 0xFFFFFFFFu));
}

void triggerNote(PlayerState& player, ChannelState& c)
{
    const ModuleHeader& h = player.header;
    player.eventPortamento = player.eventEffect == EffectTonePortamento ||
                             player.eventEffect == EffectTonePortamentoVolumeSlide || player.eventVolume >= 0xF0;
    player.eventKeyRelease = 0;
    // A key release under a note delay waits for the delay's tick, where it releases and at once
    // restarts envelopes, fade and key (delayedKeyRelease); the row tick leaves the note alone.
    if (player.eventNote == NoteKeyRelease && player.eventEffect == EffectNoteDelay && player.eventParameter != 0) {
        if (player.eventInstrument != 0 && player.eventInstrument <= h.instrumentCount)
            c.instrumentNumber = player.eventInstrument;
        c.delayedNote = NoteKeyRelease;
        c.delayedInstrument = player.eventInstrument != 0;
        return;
    }
    // A key release note never reaches the key map, whatever the effect beside it; K00 releases the
    // key too but keeps a real note of its event.
    if (player.eventNote == NoteKeyRelease) {
        player.eventNote = 0;
        player.eventKeyRelease = 1;
        c.keyHeld = 0;
    }
    if (player.eventEffect == EffectKeyOff && player.eventParameter == 0) {
        player.eventKeyRelease = 1;
        c.keyHeld = 0;
        if (trackerPlayback(player))
            player.eventNote = 0;   // the tracker plays K00 as a key release in place of the note
    }
    uint8_t instrument = player.eventInstrument;
    if (instrument != 0 && instrument <= h.instrumentCount)
        c.instrumentNumber = instrument;
    if (c.instrumentNumber == 0)
        return;
    uint8_t note = player.eventNote;
    if (note != 0) {
        if (instrument != 0)
            c.keyHeld = 1;
        c.delayedNote = note;
        if (player.eventEffect == EffectNoteDelay && player.eventParameter != 0)
            return;   // the note delay fires it later
        auto notePitch = [&](int16_t relative) {
            int32_t p = static_cast<int16_t>(12288 - ((note - 1) * 256 + relative));
            return (h.flags & ModuleLinearFrequencies) ? p : static_cast<int32_t>(pitchToLinear(-p));
        };
        if (player.eventPortamento) {
            c.portamentoTarget = notePitch(c.relativePitch);
        } else {
            const InstrumentHeader* in = moduleInstrument(player, c.instrumentNumber);
            uint32_t s = in->keyMap[note - 1];
            if (s >= in->sampleCount)
                return;
            const SampleHeader& sample = instrumentSamples(in)[s];
            c.active = 1;
            c.sampleData = moduleSample(player, sample.sampleNumber);
            c.otherBoundary = sample.loopStart;
            c.boundary = sample.end;
            c.sampleFlags = sample.flags;
            if (instrument != 0) {
                c.instrument = in;
                c.defaultVolume = sample.defaultVolume;
                c.defaultPanning = sample.defaultPanning;
            }
            c.relativePitch = sample.relativePitch;
            c.pitch = c.workingPitch = c.portamentoTarget = notePitch(c.relativePitch);
            if (player.eventEffect == EffectSampleOffset) {
                if (player.eventParameter != 0)
                    c.sampleOffsetMemory = player.eventParameter;
                c.startPosition = c.sampleOffsetMemory * 256;
                // An offset at or past the sample's end stops the note, as in the tracker, where the
                // mixer would otherwise take it into the loop.
                if (static_cast<uint32_t>(c.startPosition) >= sample.end)
                    c.active = 0;
            } else {
                c.startPosition = 0;
            }
            if (!(c.vibratoControl & 4))
                c.vibratoPosition = 0;
            if (!(c.tremoloControl & 4))
                c.tremoloPosition = 0;
            c.arpeggioCounter = 0;
            c.retriggerCounter = c.tremorCounter = 0;
        }
    }
    if (c.keyHeld && instrument != 0) {
        if (player.delayedTrigger != 1) {
            c.volume = c.workingVolume = c.defaultVolume;
            if (!(h.flags & ModuleKeepChannelPanning))
                c.panning = c.workingPanning = c.defaultPanning;
        }
        c.fadeVolume = 32768;
        if (trackerPlayback(player))
            c.tremorCounter = 0;
        c.autoVibratoPosition = c.autoVibratoSweepCounter = 0;
        c.volumeEnvelopePoint = c.panningEnvelopePoint = 0;
        c.volumeEnvelopeTick = c.panningEnvelopeTick = 0;
    }
    if (player.eventKeyRelease && instrument == 0 && c.instrument && c.instrument->volume.last == 0)
        releaseWithoutEnvelope(player, c);
}

void playerTick(PlayerState& player)
{
    const uint32_t channels = player.header.channelCount;
    player.rowTick = 0;
    for (uint32_t ch = 0; ch < channels; ++ch) {
        ChannelState& c = player.channels[ch];
        c.workingVolume = c.volume;
        c.workingPanning = c.panning;
        c.workingPitch = c.pitch;
    }
    player.tickCounter = static_cast<uint8_t>(player.tickCounter + 1);
    if (player.tickCounter == player.speed) {
        player.tickCounter = 0;
        if (player.patternDelay != 0) {
            --player.patternDelay;   // the row is not read again; its effects go on
        } else {
            player.rowTick = 1;
            ++player.currentRow;
            if (player.pendingOrder != -1 || player.currentRow >= player.rowCount)
                enterPattern(player);
            player.position.store(static_cast<uint16_t>((player.currentOrder & 0xFF) << 8 | (player.currentRow & 0xFF)),
                                  std::memory_order_release);
            readRow(player);
        }
    }
    for (uint32_t ch = 0; ch < channels; ++ch) {
        ChannelState& c = player.channels[ch];
        volumeTickHandlers[c.volumeCommand & 0x0F](player, c);
        if (c.effectCommand < EffectCodeCount)
            effectTickHandlers[c.effectCommand](player, c);
        if (c.instrument)
            instrumentStage(player, c);
        c.finalVolume = c.workingVolume;
        c.finalPanning = c.workingPanning;
        c.step = stepFromPitch(player, c.workingPitch);
    }
}

void musicStart(uint32_t order)
{
    PlayerState* player = currentPlayer;
    if (!player || !player->image || player->playing.load(std::memory_order_acquire))
        return;
    order = std::min<uint32_t>(order, 0xFFFF);
    player->pendingOrder = static_cast<int32_t>(order);
    player->currentOrder = order;
    player->currentRow = 0;
    for (uint32_t ch = 0; ch < PlayerChannels; ++ch) {
        player->channels[ch] = ChannelState{};
        player->channels[ch].panning = player->header.initialPanning[ch];
    }
    player->globalVolume = 64;
    player->pendingRow = 0;
    player->syncValue = 0;
    player->speed = player->header.initialSpeed;
    player->tickCounter = static_cast<uint8_t>(player->speed - 1);
    player->tempo = player->header.initialTempo;
    // A restart begins like the first start: no delay left over, the first tick at once.
    player->patternDelay = 0;
    player->tickCountdown = 0;
    player->position.store(static_cast<uint16_t>((order & 0xFF) << 8), std::memory_order_release);
    player->playing.store(1, std::memory_order_release);   // last: the state above is published with it
}

void musicStop()
{
    if (PlayerState* player = currentPlayer)
        player->playing.store(0, std::memory_order_release);
}

uint16_t musicPosition()
{
    PlayerState* player = currentPlayer;
    return player ? player->position.load(std::memory_order_acquire) : 0;
}

void musicSetMasterVolume(uint8_t volume)
{
    if (PlayerState* player = currentPlayer)
        storeShared(player->masterVolume, std::min<uint8_t>(volume, 64));
}

uint8_t musicSyncValue()
{
    PlayerState* player = currentPlayer;
    return player ? loadShared(player->syncValue) : 0;
}

uint32_t nativeTickLength(uint32_t tempo) { return TickLengthNumerator / (std::max<uint32_t>(tempo, 1) * 50); }

uint32_t trackerTickLength(uint32_t tempo) { return OutputRate * 5 / (std::max<uint32_t>(tempo, 1) * 2) * 256; }

uint32_t tickLength(const PlayerState& player)
{
    // Trackers round each tick down to whole frames; the image's own rule keeps the fraction.
    return trackerPlayback(player) ? trackerTickLength(player.tempo) : nativeTickLength(player.tempo);
}

void renderMusic(uint32_t frames, int32_t* out)
{
    if (PlayerState* player = currentPlayer)
        renderMusic(*player, frames, out);
    else
        std::memset(out, 0, std::size_t{frames} * 2 * sizeof(int32_t));
}

namespace {

// The ticks on their exact frames; between them the channels are mixed into out, or, with out
// null, only moved on.
void playFrames(PlayerState& player, uint32_t frames, int32_t* out)
{
    player.framesLeft = frames;
    while (player.framesLeft > 0) {
        if (player.tickCountdown < 256) {
            playerTick(player);
            player.tickCountdown += tickLength(player);
        }
        uint32_t n = std::min(player.tickCountdown / 256, player.framesLeft);
        player.tickCountdown -= n * 256;
        player.framesLeft -= n;
        if (out) {
            mixChannels(player, n, out);
            out += 2 * std::size_t{n};
        } else {
            advanceChannels(player, n);
        }
    }
}

}   // namespace

void renderMusic(PlayerState& player, uint32_t frames, int32_t* out)
{
    const bool playing = player.playing.load(std::memory_order_acquire);
    if (!playing) {
        std::memset(out, 0, std::size_t{frames} * 2 * sizeof(int32_t));
        return;
    }
    playFrames(player, frames, out);
}

void skipMusic(PlayerState& player, uint32_t frames, int32_t* out)
{
    if (out)
        std::memset(out, 0, std::size_t{frames} * 2 * sizeof(int32_t));
    if (player.playing.load(std::memory_order_acquire))
        playFrames(player, frames, nullptr);
}
