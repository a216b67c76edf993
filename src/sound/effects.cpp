// The effect handlers of the replayer: what each effect code and volume column command does on the
// row that holds it and on every tick of that row. The tables are filled by name; the codes without a
// handler hold noEffect.
#include "sound/effects.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <iterator>

#include "sound/replayer.h"

namespace {

uint8_t highNibble(uint8_t p) { return static_cast<uint8_t>(p >> 4); }
uint8_t lowNibble(uint8_t p) { return static_cast<uint8_t>(p & 0x0F); }

uint8_t clampVolume(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 64)); }
uint8_t clampPanning(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void setVolume(ChannelState& ch, int v) { ch.volume = ch.workingVolume = clampVolume(v); }
void setPanning(ChannelState& ch, int v) { ch.panning = ch.workingPanning = clampPanning(v); }

// ---- Shared steps -------------------------------------------------------------------------------

void volumeSlideStep(const PlayerState& player, ChannelState& ch)
{
    if (player.rowTick)
        return;
    uint8_t m = ch.volumeSlideMemory;
    if (highNibble(m) == 0)
        setVolume(ch, ch.volume - m);
    else
        setVolume(ch, ch.volume + highNibble(m));
}

// The pitch nearest to `pitch` among the sample's notes, for glissando.
int32_t nearestNotePitch(const PlayerState& player, const ChannelState& ch, int32_t pitch)
{
    if (player.header.flags & ModuleLinearFrequencies)
        return ((pitch + ch.relativePitch + 128) & ~int32_t{0xFF}) - ch.relativePitch;
    // Periods: the candidates are the periods of notes k semitones from the middle, k = -48 to 47.
    int32_t best = pitch;
    int64_t bestDistance = -1;
    for (int k = -48; k <= 47; ++k) {
        int16_t linear = static_cast<int16_t>(k * 256 + ch.relativePitch);   // formed in 16 bits
        int32_t candidate = static_cast<int32_t>(pitchToLinear(linear));
        int64_t distance = std::llabs(static_cast<int64_t>(candidate) - pitch);
        if (bestDistance < 0 || distance < bestDistance) {   // the first of two equally near wins
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// Moves the pitch towards the target without passing it; no clampPitch here. The working pitch
// follows only on ticks that moved the pitch (or that glissando rounds), so at the target a vibrato
// of the volume column in the same row keeps its offset.
void tonePortamentoStep(const PlayerState& player, ChannelState& ch)
{
    if (player.rowTick)
        return;
    if (ch.pitch < ch.portamentoTarget)
        ch.pitch = static_cast<int32_t>(std::min<int64_t>(int64_t{ch.pitch} + ch.portamentoSpeed, ch.portamentoTarget));
    else if (ch.pitch > ch.portamentoTarget)
        ch.pitch = static_cast<int32_t>(std::max<int64_t>(int64_t{ch.pitch} - ch.portamentoSpeed, ch.portamentoTarget));
    else if (ch.glissando == 0)
        return;
    ch.workingPitch = ch.glissando == 0 ? ch.pitch : nearestNotePitch(player, ch, ch.pitch);
}

// The tracker's waveforms for vibrato and tremolo (E4x, E7x) at a position, on the sine's scale
// (-64 to 64): 0 sine, 1 ramp down (the pitch falls through the cycle), 2 and 3 square. The ramp's
// magnitude steps every 4 positions, and `rampHalf` says in which half of its cycle it is: the
// tracker takes the tremolo's from the vibrato position.
int32_t trackerWave(const PlayerState& player, uint8_t control, uint8_t position, uint8_t rampHalf)
{
    switch (control & 3) {
    case 0: return player.waveTables[WaveSine][position];
    case 1: {
        int32_t magnitude = (position >> 2 & 31) * 8;
        if (rampHalf & 0x80)
            magnitude = 255 - magnitude;
        magnitude >>= 2;
        return position & 0x80 ? -magnitude : magnitude;
    }
    default: return position & 0x80 ? -64 : 64;
    }
}

// The image's rule: always the sine table, advancing twice the speed's nibble a tick. Under tracker
// playback the waveform of E4x, advancing four times the nibble (the tracker's rate).
void vibratoStep(const PlayerState& player, ChannelState& ch)
{
    const bool tracker = trackerPlayback(player);
    int32_t w = tracker ? trackerWave(player, ch.vibratoControl, ch.vibratoPosition, ch.vibratoPosition)
                        : player.waveTables[WaveSine][ch.vibratoPosition];
    ch.workingPitch = clampPitch(player, ch.workingPitch + ((w * ch.vibratoDepth) >> 3));
    if (!player.rowTick)
        ch.vibratoPosition =
            static_cast<uint8_t>(ch.vibratoPosition + (tracker ? ch.vibratoSpeed : ch.vibratoSpeed / 2));
}

void tremoloStep(const PlayerState& player, ChannelState& ch)
{
    int32_t w = trackerPlayback(player) ? trackerWave(player, ch.tremoloControl, ch.tremoloPosition, ch.vibratoPosition)
                                        : player.waveTables[WaveSine][ch.tremoloPosition];
    int8_t t = static_cast<int8_t>((w * ch.tremoloDepth) >> 6);
    ch.workingVolume = clampVolume(ch.workingVolume + t);
    if (!player.rowTick)
        ch.tremoloPosition = static_cast<uint8_t>(ch.tremoloPosition + ch.tremoloSpeed);
}

// Restarts the sample from its start, also one without loop that has already played to its end (a
// drum roll on a short sample); direction and boundaries stay as they were.
void restartSample(ChannelState& ch)
{
    ch.startPosition = 0;
    if (ch.sampleData != nullptr)
        ch.active = 1;
}

// The image's rule compares the counter before it is increased, so the note restarts every y + 1
// ticks; the tracker, under tracker playback, every y ticks (every tick for y = 0).
void retriggerStep(const PlayerState& player, ChannelState& ch)
{
    uint8_t r = ch.retriggerCounter;
    ch.retriggerCounter = static_cast<uint8_t>(r + 1);
    if (trackerPlayback(player) ? r + 1 < ch.retriggerInterval : r != ch.retriggerInterval)
        return;
    ch.retriggerCounter = 0;
    restartSample(ch);
    int v = ch.volume;
    switch (ch.retriggerVolumeChange) {
    case 1: v -= 1; break;
    case 2: v -= 2; break;
    case 3: v -= 4; break;
    case 4: v -= 8; break;
    case 5: v -= 16; break;
    case 6: v = (v / 4 + v) / 2; break;
    case 7: v = v / 2; break;
    case 9: v += 1; break;
    case 10: v += 2; break;
    case 11: v += 4; break;
    case 12: v += 8; break;
    case 13: v += 16; break;
    case 14: v = v + v / 2; break;
    case 15: v = 2 * v >= 128 ? 127 : 2 * v; break;
    default: break;   // 0 and 8 leave the volume
    }
    setVolume(ch, v);
}

// A key release on the tick of its note delay, as the tracker plays it: the release cuts an
// instrument without volume envelope (its volume to 0), an instrument number brings the sample's
// volume and panning back, a volume set in the row's volume column wins over both; then envelopes,
// fade and key start again as at a new note, and the sample plays on without a restart.
void delayedKeyRelease(PlayerState& player, ChannelState& ch)
{
    if (ch.instrument == nullptr) {
        ch.keyHeld = 0;
        return;
    }
    const bool volumeColumnSetsVolume = ch.volumeCommand >= VolumeSetFirst && ch.volumeCommand <= VolumeSetFull;
    if (ch.delayedInstrument) {
        if (!volumeColumnSetsVolume)
            setVolume(ch, ch.defaultVolume);
        if (!(player.header.flags & ModuleKeepChannelPanning) && ch.volumeCommand != VolumeSetPanning)
            setPanning(ch, ch.defaultPanning);
    } else if (ch.instrument->volume.last == 0 && !volumeColumnSetsVolume) {
        setVolume(ch, 0);
    }
    ch.keyHeld = 1;
    ch.fadeVolume = 32768;
    ch.autoVibratoPosition = ch.autoVibratoSweepCounter = 0;
    ch.volumeEnvelopePoint = ch.panningEnvelopePoint = 0;
    ch.volumeEnvelopeTick = ch.panningEnvelopeTick = 0;
}

// Fires the remembered note with the envelopes and fade reset, keeping volume and panning.
void delayedTrigger(PlayerState& player, ChannelState& ch)
{
    if (ch.delayedNote == NoteKeyRelease) {
        delayedKeyRelease(player, ch);
        return;
    }
    if (trackerPlayback(player) && (ch.heldInstrument != 0 || ch.heldVolume != 0)) {
        // The held event as on a row of its own: the instrument number restores the sample's volume
        // and panning, then the volume column acts.
        player.eventNote = ch.delayedNote;
        player.eventInstrument = ch.heldInstrument;
        player.eventEffect = 0xFF;
        player.eventVolume = ch.heldVolume;
        player.delayedTrigger = 0;
        triggerNote(player, ch);
        ch.volumeCommand = static_cast<uint8_t>(ch.heldVolume >> 4);
        player.eventVolume = ch.heldVolume & 0x0F;
        volumeRowHandlers[ch.volumeCommand](player, ch);
        ch.heldInstrument = ch.heldVolume = 0;
        return;
    }
    player.delayedTrigger = 1;
    player.eventNote = ch.delayedNote;
    player.eventInstrument = ch.instrumentNumber;
    player.eventEffect = 0xFF;
    player.eventVolume = 0;
    triggerNote(player, ch);
    player.delayedTrigger = 0;
}

// Puts an envelope `ticks` ticks from its start: the point it is in and the ticks since that point.
template <typename Point, typename Tick>
void placeEnvelope(const Envelope& envelope, uint32_t ticks, Point& point, Tick& tick)
{
    uint32_t last = std::min<uint32_t>(envelope.last, EnvelopeMaxPoints - 1);
    uint32_t i = 0;
    uint32_t r = ticks;
    while (i != last) {
        if (r < envelope.points[i].ticks)
            break;
        r -= envelope.points[i].ticks;
        ++i;
    }
    point = static_cast<Point>(i);
    tick = static_cast<Tick>(i == last ? 0 : r);
}

// ---- Effect row handlers ------------------------------------------------------------------------

void noEffect(PlayerState&, ChannelState&) {}

void rowArpeggio(PlayerState& player, ChannelState& ch)
{
    uint8_t p = player.eventParameter;
    if (p == 0)
        ch.effectCommand = 0xFF;   // 000 is no effect at all
    ch.arpeggioOffsets[0] = 0;
    ch.arpeggioOffsets[1] = highNibble(p);
    ch.arpeggioOffsets[2] = lowNibble(p);
}

void rowPortamentoUp(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.portamentoUpSpeed = player.eventParameter * 16;
}

void rowPortamentoDown(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.portamentoDownSpeed = player.eventParameter * 16;
}

void rowTonePortamento(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.portamentoSpeed = player.eventParameter * 16;
}

void rowVibrato(PlayerState& player, ChannelState& ch)
{
    uint8_t p = player.eventParameter;
    if (lowNibble(p) != 0)
        ch.vibratoDepth = static_cast<uint8_t>(lowNibble(p) * 4);
    if (highNibble(p) != 0)
        ch.vibratoSpeed = static_cast<uint8_t>(highNibble(p) * 4);
}

// 0x05, 0x06 and 0x0A share the volume slide memory.
void rowVolumeSlide(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.volumeSlideMemory = player.eventParameter;
}

void rowTremolo(PlayerState& player, ChannelState& ch)
{
    uint8_t p = player.eventParameter;
    if (lowNibble(p) != 0)
        ch.tremoloDepth = static_cast<uint8_t>(lowNibble(p) * 4);
    if (highNibble(p) != 0)
        ch.tremoloSpeed = static_cast<uint8_t>(highNibble(p) * 4);
}

void rowSetPanning(PlayerState& player, ChannelState& ch) { setPanning(ch, player.eventParameter); }

// The sample offset acts inside triggerNote, which reads the event's effect and parameter.
void rowSampleOffset(PlayerState&, ChannelState&) {}

void rowPositionJump(PlayerState& player, ChannelState&)
{
    player.pendingOrder = player.eventParameter;
    player.pendingRow = 0;
}

void rowSetVolume(PlayerState& player, ChannelState& ch) { setVolume(ch, player.eventParameter); }

// The parameter reads as two decimal digits. A jump earlier in the row keeps its order.
void rowPatternBreak(PlayerState& player, ChannelState&)
{
    uint8_t p = player.eventParameter;
    if (player.pendingOrder == -1)
        player.pendingOrder = static_cast<int32_t>(player.currentOrder + 1);
    player.pendingRow = 10u * highNibble(p) + lowNibble(p);
}

void rowSpeedTempo(PlayerState& player, ChannelState&)
{
    uint8_t p = player.eventParameter;
    if (p >= 32)
        player.tempo = p;
    else if (p != 0)
        player.speed = p;
}

void rowGlobalVolume(PlayerState& player, ChannelState&)
{
    player.globalVolume = std::min<uint8_t>(player.eventParameter, 64);
}

void rowGlobalVolumeSlide(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.globalVolumeSlideMemory = player.eventParameter;
}

// K, E9, EC and ED remember the tick they act on.
void rowTickParameter(PlayerState& player, ChannelState& ch) { ch.tickParameter = player.eventParameter; }

void rowEnvelopePosition(PlayerState& player, ChannelState& ch)
{
    if (ch.instrument == nullptr)
        return;
    placeEnvelope(ch.instrument->volume, player.eventParameter, ch.volumeEnvelopePoint, ch.volumeEnvelopeTick);
    placeEnvelope(ch.instrument->panning, player.eventParameter, ch.panningEnvelopePoint, ch.panningEnvelopeTick);
}

void rowPanningSlide(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.panningSlideMemory = player.eventParameter;
}

void rowMultiRetrigger(PlayerState& player, ChannelState& ch)
{
    uint8_t p = player.eventParameter;
    if (p == 0)
        return;
    ch.retriggerInterval = lowNibble(p);
    ch.retriggerVolumeChange = highNibble(p);
    ch.retriggerCounter = 0;
}

void rowSync(PlayerState& player, ChannelState&)
{
    // musicSyncValue reads it from another thread
    storeShared(player.syncValue, player.eventParameter);
}

// Under tracker playback the parameter is only remembered: the cycle runs on across rows.
void rowTremor(PlayerState& player, ChannelState& ch)
{
    uint8_t p = player.eventParameter;
    if (trackerPlayback(player)) {
        if (p != 0)
            ch.tremorMemory = p;
        return;
    }
    if (p == 0)
        return;
    ch.tremorOnTime = static_cast<uint8_t>(highNibble(p) + 1);
    ch.tremorPeriod = static_cast<uint8_t>(highNibble(p) + lowNibble(p) + 2);
    ch.tremorCounter = 0;
}

void rowExtraFinePortamento(PlayerState& player, ChannelState& ch)
{
    uint8_t x = highNibble(player.eventParameter);
    uint8_t y = lowNibble(player.eventParameter);
    if (x == 1) {
        if (y != 0)
            ch.extraFineUpMemory = y;
        ch.pitch = ch.workingPitch = clampPitch(player, ch.pitch - ch.extraFineUpMemory * 4);
    } else if (x == 2) {
        if (y != 0)
            ch.extraFineDownMemory = y;
        ch.pitch = ch.workingPitch = clampPitch(player, ch.pitch + ch.extraFineDownMemory * 4);
    }
}

void rowFinePortamentoUp(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.fineUpMemory = player.eventParameter;
    ch.pitch = ch.workingPitch = clampPitch(player, ch.pitch - ch.fineUpMemory * 16);
}

void rowFinePortamentoDown(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.fineDownMemory = player.eventParameter;
    ch.pitch = ch.workingPitch = clampPitch(player, ch.pitch + ch.fineDownMemory * 16);
}

void rowGlissando(PlayerState& player, ChannelState& ch) { ch.glissando = player.eventParameter; }

// By the image's rule vibrato and tremolo always use the sine table, so these two select nothing;
// under tracker playback they choose the waveform.
void rowVibratoWaveform(PlayerState& player, ChannelState& ch)
{
    if (trackerPlayback(player))
        ch.vibratoControl = player.eventParameter;
}

void rowTremoloWaveform(PlayerState& player, ChannelState& ch)
{
    if (trackerPlayback(player))
        ch.tremoloControl = player.eventParameter;
}

// E6x: x jumps back, so the looped rows play x + 1 times; the next loop starts after this row.
void rowPatternLoop(PlayerState& player, ChannelState& ch)
{
    uint8_t p = player.eventParameter;
    if (p == 0) {
        ch.loopRow = static_cast<uint8_t>(player.currentRow);
        return;
    }
    ch.loopCounter = static_cast<uint8_t>(ch.loopCounter + 1);
    if (ch.loopCounter <= p) {
        player.pendingRow = ch.loopRow;
        player.pendingOrder = static_cast<int32_t>(player.currentOrder);
    } else {
        ch.loopCounter = 0;
        // The tracker keeps the loop's start for a later E6x without E60.
        if (!trackerPlayback(player))
            ch.loopRow = static_cast<uint8_t>(player.currentRow + 1);
    }
}

void rowSetPanningCoarse(PlayerState& player, ChannelState& ch) { setPanning(ch, player.eventParameter * 17); }

void rowFineVolumeUp(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.fineVolumeUpMemory = player.eventParameter;
    setVolume(ch, ch.volume + ch.fineVolumeUpMemory);
}

void rowFineVolumeDown(PlayerState& player, ChannelState& ch)
{
    if (player.eventParameter != 0)
        ch.fineVolumeDownMemory = player.eventParameter;
    setVolume(ch, ch.volume - ch.fineVolumeDownMemory);
}

// EC0 does nothing on a normal row by the image's rule (its tick handler skips the row tick); the
// tracker, under tracker playback, cuts at once.
void rowNoteCut(PlayerState& player, ChannelState& ch)
{
    ch.tickParameter = player.eventParameter;
    if (player.eventParameter == 0 && trackerPlayback(player))
        ch.volume = ch.workingVolume = 0;
}

void rowPatternDelay(PlayerState& player, ChannelState&) { player.patternDelay = player.eventParameter; }

// ---- Effect tick handlers -----------------------------------------------------------------------

// The tracker's arpeggio step on the tick within the row: its tick counter runs down from the speed,
// so the step is (speed - tick) mod 3, the base note on the row tick. Its table has 16 entries: 16
// ticks before the row's end read the base note, more read the second offset.
uint8_t arpeggioTrackerStep(const PlayerState& player)
{
    if (player.tickCounter == 0 || player.speed == 0)
        return 0;
    const int fromEnd = player.speed - player.tickCounter % player.speed;
    return static_cast<uint8_t>(fromEnd > 16 ? 2 : fromEnd == 16 ? 0 : fromEnd % 3);
}

// The image's rule steps a counter carried across rows; under tracker playback the step follows the
// tick within the row.
void tickArpeggio(PlayerState& player, ChannelState& ch)
{
    uint8_t k = ch.arpeggioOffsets[trackerPlayback(player) ? arpeggioTrackerStep(player) : ch.arpeggioCounter % 3];
    if (player.header.flags & ModuleLinearFrequencies)
        ch.workingPitch = clampPitch(player, ch.workingPitch - k * 256);
    else
        ch.workingPitch =
            clampPitch(player, static_cast<int32_t>((int64_t{ch.workingPitch} * pitchTables().t2[k]) >> 15));
    ch.arpeggioCounter = static_cast<uint8_t>((ch.arpeggioCounter + 1) % 3);
}

void tickPortamentoUp(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick)
        return;
    ch.pitch = ch.workingPitch = clampPitch(player, ch.pitch - ch.portamentoUpSpeed);
}

void tickPortamentoDown(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick)
        return;
    ch.pitch = ch.workingPitch = clampPitch(player, ch.pitch + ch.portamentoDownSpeed);
}

void tickTonePortamento(PlayerState& player, ChannelState& ch) { tonePortamentoStep(player, ch); }
void tickVibrato(PlayerState& player, ChannelState& ch) { vibratoStep(player, ch); }
void tickTremolo(PlayerState& player, ChannelState& ch) { tremoloStep(player, ch); }
void tickVolumeSlide(PlayerState& player, ChannelState& ch) { volumeSlideStep(player, ch); }

void tickTonePortamentoVolumeSlide(PlayerState& player, ChannelState& ch)
{
    tonePortamentoStep(player, ch);
    volumeSlideStep(player, ch);
}

void tickVibratoVolumeSlide(PlayerState& player, ChannelState& ch)
{
    vibratoStep(player, ch);
    volumeSlideStep(player, ch);
}

void tickGlobalVolumeSlide(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick)
        return;
    uint8_t m = ch.globalVolumeSlideMemory;
    int v = highNibble(m) == 0 ? player.globalVolume - m : player.globalVolume + highNibble(m);
    player.globalVolume = clampVolume(v);
}

// The tick the key is released on; an instrument without a volume envelope falls silent at once.
void tickKeyOff(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick || player.tickCounter != ch.tickParameter)
        return;
    ch.keyHeld = 0;
    if (ch.instrument != nullptr && ch.instrument->volume.last == 0)
        releaseWithoutEnvelope(player, ch);
}

void tickPanningSlide(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick)
        return;
    uint8_t m = ch.panningSlideMemory;
    if (highNibble(m) == 0)
        setPanning(ch, ch.panning + lowNibble(m));
    else
        setPanning(ch, ch.panning - highNibble(m));
}

void tickMultiRetrigger(PlayerState& player, ChannelState& ch) { retriggerStep(player, ch); }

// The counter stands still on the row tick, so after the first row the cycle is one tick longer on.
// Before any tremor parameter the on-time is 0: a T00 then leaves the note alone instead of
// silencing it.
// The tracker's tremor: x + 1 ticks sounding, then y + 1 silent, counted on the ticks after the row
// tick and carried across rows; the row tick keeps the phase of the tick before. tremorCounter holds
// the ticks left in the phase (bits 0-3), TremorSounding and TremorSilent.
constexpr uint8_t TremorSounding = 0x80;
constexpr uint8_t TremorSilent = 0x40;

void trackerTremor(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick) {
        if (ch.tremorCounter & TremorSilent)
            ch.workingVolume = 0;
        return;
    }
    const uint8_t p = ch.tremorMemory;
    int left = (ch.tremorCounter & 0x0F) - 1;
    uint8_t phase = ch.tremorCounter & (TremorSounding | TremorSilent);
    if (left < 0) {
        const bool sounding = phase & TremorSounding;
        phase = sounding ? TremorSilent : TremorSounding;
        left = sounding ? lowNibble(p) : highNibble(p);
    }
    ch.tremorCounter = static_cast<uint8_t>(phase | left);
    if (phase & TremorSilent)
        ch.workingVolume = 0;
}

void tickTremor(PlayerState& player, ChannelState& ch)
{
    if (trackerPlayback(player))
        return trackerTremor(player, ch);
    if (ch.tremorOnTime == 0)
        return;
    if (ch.tremorCounter >= ch.tremorOnTime)
        ch.workingVolume = 0;
    if (player.rowTick)
        return;
    ch.tremorCounter = static_cast<uint8_t>(ch.tremorCounter + 1);
    if (ch.tremorCounter >= ch.tremorPeriod)
        ch.tremorCounter = 0;
}

// Every tick, the row tick included.
void tickRetrigger(PlayerState& player, ChannelState& ch)
{
    if (ch.tickParameter != 0 && player.tickCounter % ch.tickParameter == 0)
        restartSample(ch);
}

void tickNoteCut(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick || player.tickCounter != ch.tickParameter)
        return;
    ch.volume = ch.workingVolume = 0;
}

void tickNoteDelay(PlayerState& player, ChannelState& ch)
{
    if (player.rowTick || player.tickCounter != ch.tickParameter)
        return;
    delayedTrigger(player, ch);
}

// ---- Volume column handlers (the event's volume byte holds the low nibble x) ---------------------

void volumeRowSetVolume(PlayerState& player, ChannelState& ch)
{
    setVolume(ch, (ch.volumeCommand - 1) * 16 + player.eventVolume);
}

// 0x50 to 0x5F all give 64.
void volumeRowSetVolumeFull(PlayerState&, ChannelState& ch) { setVolume(ch, 64); }

// 0x6x, 0x7x, 0xDx and 0xEx share one slide amount.
void volumeRowSlideAmount(PlayerState& player, ChannelState& ch) { ch.volumeColumnSlide = player.eventVolume; }

void volumeRowFineDown(PlayerState& player, ChannelState& ch) { setVolume(ch, ch.volume - player.eventVolume); }
void volumeRowFineUp(PlayerState& player, ChannelState& ch) { setVolume(ch, ch.volume + player.eventVolume); }

void volumeRowVibratoSpeed(PlayerState& player, ChannelState& ch)
{
    if (player.eventVolume != 0)
        ch.vibratoSpeed = static_cast<uint8_t>(player.eventVolume * 4);
}

void volumeRowVibratoDepth(PlayerState& player, ChannelState& ch)
{
    if (player.eventVolume != 0)
        ch.vibratoDepth = static_cast<uint8_t>(player.eventVolume * 4);
}

void volumeRowSetPanning(PlayerState& player, ChannelState& ch) { setPanning(ch, player.eventVolume * 17); }

// x * 16 in the units of effect 0x03.
void volumeRowTonePortamento(PlayerState& player, ChannelState& ch)
{
    if (player.eventVolume != 0)
        ch.portamentoSpeed = player.eventVolume * 256;
}

void volumeTickSlideDown(PlayerState& player, ChannelState& ch)
{
    if (!player.rowTick)
        setVolume(ch, ch.volume - ch.volumeColumnSlide);
}

void volumeTickSlideUp(PlayerState& player, ChannelState& ch)
{
    if (!player.rowTick)
        setVolume(ch, ch.volume + ch.volumeColumnSlide);
}

void volumeTickPanningSlideLeft(PlayerState& player, ChannelState& ch)
{
    if (!player.rowTick)
        setPanning(ch, ch.panning - ch.volumeColumnSlide);
}

void volumeTickPanningSlideRight(PlayerState& player, ChannelState& ch)
{
    if (!player.rowTick)
        setPanning(ch, ch.panning + ch.volumeColumnSlide);
}

// A handler table filled by name: every slot starts as noEffect and each handled code is set by its
// name, so no entry depends on where it stands in a list.
template <std::size_t Count>
struct HandlerTable {
    std::array<EffectHandler, Count> slots{};
    constexpr HandlerTable() { slots.fill(noEffect); }
    constexpr EffectHandler& operator[](std::size_t code) { return slots[code]; }
};

}   // namespace

constexpr std::array<EffectHandler, EffectCodeCount> effectRowHandlers = [] {
    HandlerTable<EffectCodeCount> t;
    t[EffectArpeggio] = rowArpeggio;
    t[EffectPortamentoUp] = rowPortamentoUp;
    t[EffectPortamentoDown] = rowPortamentoDown;
    t[EffectTonePortamento] = rowTonePortamento;
    t[EffectVibrato] = rowVibrato;
    t[EffectTonePortamentoVolumeSlide] = rowVolumeSlide;
    t[EffectVibratoVolumeSlide] = rowVolumeSlide;
    t[EffectTremolo] = rowTremolo;
    t[EffectSetPanning] = rowSetPanning;
    t[EffectSampleOffset] = rowSampleOffset;
    t[EffectVolumeSlide] = rowVolumeSlide;
    t[EffectPositionJump] = rowPositionJump;
    t[EffectSetVolume] = rowSetVolume;
    t[EffectPatternBreak] = rowPatternBreak;
    t[EffectSpeedTempo] = rowSpeedTempo;
    t[EffectGlobalVolume] = rowGlobalVolume;
    t[EffectGlobalVolumeSlide] = rowGlobalVolumeSlide;
    t[EffectKeyOff] = rowTickParameter;
    t[EffectEnvelopePosition] = rowEnvelopePosition;
    t[EffectPanningSlide] = rowPanningSlide;
    t[EffectMultiRetrigger] = rowMultiRetrigger;
    t[EffectSyncS] = rowSync;
    t[EffectTremor] = rowTremor;
    t[EffectSyncW] = rowSync;
    t[EffectExtraFinePortamento] = rowExtraFinePortamento;
    t[EffectFinePortamentoUp] = rowFinePortamentoUp;
    t[EffectFinePortamentoDown] = rowFinePortamentoDown;
    t[EffectGlissando] = rowGlissando;
    t[EffectVibratoWaveform] = rowVibratoWaveform;
    t[EffectPatternLoop] = rowPatternLoop;
    t[EffectTremoloWaveform] = rowTremoloWaveform;
    t[EffectSetPanningCoarse] = rowSetPanningCoarse;
    t[EffectRetrigger] = rowTickParameter;
    t[EffectFineVolumeUp] = rowFineVolumeUp;
    t[EffectFineVolumeDown] = rowFineVolumeDown;
    t[EffectNoteCut] = rowNoteCut;
    t[EffectNoteDelay] = rowTickParameter;
    t[EffectPatternDelay] = rowPatternDelay;
    t[EffectSyncE] = rowSync;
    return t.slots;
}();

constexpr std::array<EffectHandler, EffectCodeCount> effectTickHandlers = [] {
    HandlerTable<EffectCodeCount> t;
    t[EffectArpeggio] = tickArpeggio;
    t[EffectPortamentoUp] = tickPortamentoUp;
    t[EffectPortamentoDown] = tickPortamentoDown;
    t[EffectTonePortamento] = tickTonePortamento;
    t[EffectVibrato] = tickVibrato;
    t[EffectTonePortamentoVolumeSlide] = tickTonePortamentoVolumeSlide;
    t[EffectVibratoVolumeSlide] = tickVibratoVolumeSlide;
    t[EffectTremolo] = tickTremolo;
    t[EffectVolumeSlide] = tickVolumeSlide;
    t[EffectGlobalVolumeSlide] = tickGlobalVolumeSlide;
    t[EffectKeyOff] = tickKeyOff;
    t[EffectPanningSlide] = tickPanningSlide;
    t[EffectMultiRetrigger] = tickMultiRetrigger;
    t[EffectTremor] = tickTremor;
    t[EffectRetrigger] = tickRetrigger;
    t[EffectNoteCut] = tickNoteCut;
    t[EffectNoteDelay] = tickNoteDelay;
    return t.slots;
}();

constexpr std::array<EffectHandler, VolumeCommandCount> volumeRowHandlers = [] {
    HandlerTable<VolumeCommandCount> t;
    for (std::size_t command = VolumeSetFirst; command <= VolumeSetLast; ++command)
        t[command] = volumeRowSetVolume;
    t[VolumeSetFull] = volumeRowSetVolumeFull;
    t[VolumeSlideDown] = volumeRowSlideAmount;
    t[VolumeSlideUp] = volumeRowSlideAmount;
    t[VolumeFineDown] = volumeRowFineDown;
    t[VolumeFineUp] = volumeRowFineUp;
    t[VolumeVibratoSpeed] = volumeRowVibratoSpeed;
    t[VolumeVibrato] = volumeRowVibratoDepth;
    t[VolumeSetPanning] = volumeRowSetPanning;
    t[VolumePanningSlideLeft] = volumeRowSlideAmount;
    t[VolumePanningSlideRight] = volumeRowSlideAmount;
    t[VolumeTonePortamento] = volumeRowTonePortamento;
    return t.slots;
}();

constexpr std::array<EffectHandler, VolumeCommandCount> volumeTickHandlers = [] {
    HandlerTable<VolumeCommandCount> t;
    t[VolumeSlideDown] = volumeTickSlideDown;
    t[VolumeSlideUp] = volumeTickSlideUp;
    t[VolumeVibrato] = tickVibrato;
    t[VolumePanningSlideLeft] = volumeTickPanningSlideLeft;
    t[VolumePanningSlideRight] = volumeTickPanningSlideRight;
    t[VolumeTonePortamento] = tickTonePortamento;
    return t.slots;
}();

// A missing entry would be a null call on the sound thread.
template <typename Table>
constexpr bool everySlotSet(const Table& table)
{
    for (EffectHandler h : table)
        if (h == nullptr)
            return false;
    return true;
}
static_assert(everySlotSet(effectRowHandlers) && everySlotSet(effectTickHandlers));
static_assert(everySlotSet(volumeRowHandlers) && everySlotSet(volumeTickHandlers));
static_assert(std::size(effectRowHandlers) == EffectCodeCount && std::size(effectTickHandlers) == EffectCodeCount);
static_assert(std::size(volumeRowHandlers) == VolumeCommandCount &&
              std::size(volumeTickHandlers) == VolumeCommandCount);

namespace {

// The codes with a handler of their own in either table; the others do nothing.
constexpr std::array<bool, EffectCodeCount> playedEffects = [] {
    std::array<bool, EffectCodeCount> played{};
    for (std::size_t code = 0; code < EffectCodeCount; ++code)
        played[code] = effectRowHandlers[code] != noEffect || effectTickHandlers[code] != noEffect;
    return played;
}();

}   // namespace

bool effectIsPlayed(uint8_t code) { return code < EffectCodeCount && playedEffects[code]; }
