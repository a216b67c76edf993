// The replayer: song sequencing tick by tick (rows, orders, pattern delay), note triggering,
// the instrument stage (fade-out, envelopes, auto-vibrato), pitch to step, and renderMusic's timing.
#include "sound/replayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/effects.h"
#include "sound/mixer.h"

namespace detail {
PlayerState* currentPlayer = nullptr;
}

namespace {

PitchTables buildPitchTables()
{
    PitchTables t{};
    for (int i = 0; i < 16; ++i) {
        t.t0[i] = static_cast<uint16_t>(std::lround(32768.0 * std::exp2(-i / 3072.0)));
        t.t1[i] = static_cast<uint16_t>(std::lround(32768.0 * std::exp2(-i / 192.0)));
        t.t2[i] = static_cast<uint16_t>(std::lround(32768.0 * std::exp2(-i / 12.0)));
        t.t3[i] = static_cast<uint32_t>(std::lround(6848.0 * std::exp2((8 - i) * 4 / 3.0)));
    }
    return t;
}

const PitchTables pitchTableData = buildPitchTables();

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
    uint32_t master = std::atomic_ref<uint8_t>(player.masterVolume).load(std::memory_order_relaxed);
    uint32_t v = (c.workingVolume * master >> 6) & 0xFF;
    v = (v * player.globalVolume * c.fadeVolume >> 20) & 0xFF;
    c.workingVolume = static_cast<uint8_t>(v);
    if (!c.keyHeld)
        c.fadeVolume = static_cast<uint16_t>(c.fadeVolume > in.fadeOut ? c.fadeVolume - in.fadeOut : 0);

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

}  // namespace

const PitchTables& pitchTables()
{
    return pitchTableData;
}

PlayerState* musicPlayer()
{
    return detail::currentPlayer;
}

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
    const PitchTables& t = pitchTableData;
    uint32_t u = static_cast<uint32_t>(pitch + 32768) & 0xFFFF;
    uint64_t r = t.t3[u >> 12];
    r = r * t.t2[(u >> 8) & 15] >> 15;
    r = r * t.t1[(u >> 4) & 15] >> 15;
    r = r * t.t0[u & 15] >> 15;
    return static_cast<uint32_t>(r);
}

int32_t clampPitch(const PlayerState& player, int32_t pitch)
{
    return std::min(std::max(pitch, player.header.minimumPitch), player.header.maximumPitch);
}

uint16_t stepFromPitch(const PlayerState& player, int32_t workingPitch)
{
    uint32_t step;
    if (player.header.flags & ModuleLinearFrequencies) {
        step = pitchToLinear(workingPitch) * 14 / 494;
    } else {
        uint32_t period = static_cast<uint32_t>(workingPitch);
        step = period >= 100 ? 1329006 / period : period;
    }
    return static_cast<uint16_t>(step & 0xFFFE);
}

void triggerNote(PlayerState& player, ChannelState& c)
{
    const ModuleHeader& h = player.header;
    player.eventPortamento = player.eventEffect == EffectTonePortamento ||
                             player.eventEffect == EffectTonePortamentoVolumeSlide || player.eventVolume >= 0xF0;
    player.eventKeyRelease = 0;
    if (player.eventEffect == EffectKeyOff && player.eventParameter == 0) {
        player.eventKeyRelease = 1;
        c.keyHeld = 0;
    } else if (player.eventNote == NoteKeyRelease) {
        player.eventNote = 0;
        player.eventKeyRelease = 1;
        c.keyHeld = 0;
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
            } else {
                c.startPosition = 0;
            }
            c.vibratoPosition = c.tremoloPosition = c.arpeggioCounter = 0;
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
        c.autoVibratoPosition = c.autoVibratoSweepCounter = 0;
        c.volumeEnvelopePoint = c.panningEnvelopePoint = 0;
        c.volumeEnvelopeTick = c.panningEnvelopeTick = 0;
    }
    if (player.eventKeyRelease && instrument == 0 && c.instrument && c.instrument->volume.last == 0)
        c.fadeVolume = 0;   // no envelope: the note is cut at once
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
    PlayerState* player = detail::currentPlayer;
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
    if (PlayerState* player = detail::currentPlayer)
        player->playing.store(0, std::memory_order_release);
}

uint16_t musicPosition()
{
    PlayerState* player = detail::currentPlayer;
    return player ? player->position.load(std::memory_order_acquire) : 0;
}

void musicSetMasterVolume(uint8_t volume)
{
    if (PlayerState* player = detail::currentPlayer)
        std::atomic_ref<uint8_t>(player->masterVolume).store(std::min<uint8_t>(volume, 64), std::memory_order_relaxed);
}

uint8_t musicSyncValue()
{
    PlayerState* player = detail::currentPlayer;
    return player ? std::atomic_ref<uint8_t>(player->syncValue).load(std::memory_order_relaxed) : 0;
}

void renderMusic(uint32_t frames, int32_t* out)
{
    PlayerState* player = detail::currentPlayer;
    if (!player || !player->playing.load(std::memory_order_acquire)) {
        std::memset(out, 0, std::size_t{frames} * 2 * sizeof(int32_t));
        return;
    }
    player->framesLeft = frames;
    while (player->framesLeft > 0) {
        if (player->tickCountdown < 256) {
            playerTick(*player);
            player->tickCountdown += TickLengthNumerator / (std::max<uint32_t>(player->tempo, 1) * 50);
        }
        uint32_t n = std::min(player->tickCountdown / 256, player->framesLeft);
        player->tickCountdown -= n * 256;
        player->framesLeft -= n;
        mixChannels(*player, n, out);
        out += 2 * std::size_t{n};
    }
}
