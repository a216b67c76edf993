// The effect handlers of the replayer: what each effect code and volume column command does on the
// row that holds it and on every tick of that row. Every slot is filled; empty ones hold noEffect.
#include "sound/effects.h"

#include <algorithm>
#include <iterator>

#include "sound/replayer.h"

namespace {

void noEffect(PlayerState&, ChannelState&) {}

void rowArpeggio(PlayerState&, ChannelState&) {}
void rowPortamentoUp(PlayerState&, ChannelState&) {}
void rowPortamentoDown(PlayerState&, ChannelState&) {}
void rowTonePortamento(PlayerState&, ChannelState&) {}
void rowVibrato(PlayerState&, ChannelState&) {}
void rowTonePortamentoVolumeSlide(PlayerState&, ChannelState&) {}
void rowVibratoVolumeSlide(PlayerState&, ChannelState&) {}
void rowTremolo(PlayerState&, ChannelState&) {}
void rowSetPanning(PlayerState&, ChannelState&) {}
void rowSampleOffset(PlayerState&, ChannelState&) {}
void rowVolumeSlide(PlayerState&, ChannelState&) {}
void rowPositionJump(PlayerState&, ChannelState&) {}
void rowSetVolume(PlayerState&, ChannelState&) {}
void rowPatternBreak(PlayerState&, ChannelState&) {}
void rowSpeedTempo(PlayerState&, ChannelState&) {}
void rowGlobalVolume(PlayerState&, ChannelState&) {}
void rowGlobalVolumeSlide(PlayerState&, ChannelState&) {}
void rowKeyOff(PlayerState&, ChannelState&) {}
void rowEnvelopePosition(PlayerState&, ChannelState&) {}
void rowPanningSlide(PlayerState&, ChannelState&) {}
void rowMultiRetrigger(PlayerState&, ChannelState&) {}
void rowSync(PlayerState&, ChannelState&) {}
void rowTremor(PlayerState&, ChannelState&) {}
void rowExtraFinePortamento(PlayerState&, ChannelState&) {}
void rowFinePortamentoUp(PlayerState&, ChannelState&) {}
void rowFinePortamentoDown(PlayerState&, ChannelState&) {}
void rowGlissando(PlayerState&, ChannelState&) {}
void rowVibratoWaveform(PlayerState&, ChannelState&) {}
void rowPatternLoop(PlayerState&, ChannelState&) {}
void rowTremoloWaveform(PlayerState&, ChannelState&) {}
void rowSetPanningCoarse(PlayerState&, ChannelState&) {}
void rowRetrigger(PlayerState&, ChannelState&) {}
void rowFineVolumeUp(PlayerState&, ChannelState&) {}
void rowFineVolumeDown(PlayerState&, ChannelState&) {}
void rowNoteCut(PlayerState&, ChannelState&) {}
void rowNoteDelay(PlayerState&, ChannelState&) {}
void rowPatternDelay(PlayerState&, ChannelState&) {}

void tickArpeggio(PlayerState&, ChannelState&) {}
void tickPortamentoUp(PlayerState&, ChannelState&) {}
void tickPortamentoDown(PlayerState&, ChannelState&) {}
void tickTonePortamento(PlayerState&, ChannelState&) {}
void tickVibrato(PlayerState&, ChannelState&) {}
void tickTonePortamentoVolumeSlide(PlayerState&, ChannelState&) {}
void tickVibratoVolumeSlide(PlayerState&, ChannelState&) {}
void tickTremolo(PlayerState&, ChannelState&) {}
void tickVolumeSlide(PlayerState&, ChannelState&) {}
void tickGlobalVolumeSlide(PlayerState&, ChannelState&) {}
void tickKeyOff(PlayerState&, ChannelState&) {}
void tickPanningSlide(PlayerState&, ChannelState&) {}
void tickMultiRetrigger(PlayerState&, ChannelState&) {}
void tickTremor(PlayerState&, ChannelState&) {}
void tickRetrigger(PlayerState&, ChannelState&) {}
void tickNoteCut(PlayerState&, ChannelState&) {}
void tickNoteDelay(PlayerState&, ChannelState&) {}

void volumeRowSetVolume(PlayerState&, ChannelState&) {}
void volumeRowSetVolumeFull(PlayerState&, ChannelState&) {}
void volumeRowSlideDown(PlayerState&, ChannelState&) {}
void volumeRowSlideUp(PlayerState&, ChannelState&) {}
void volumeRowFineDown(PlayerState&, ChannelState&) {}
void volumeRowFineUp(PlayerState&, ChannelState&) {}
void volumeRowVibratoSpeed(PlayerState&, ChannelState&) {}
void volumeRowVibratoDepth(PlayerState&, ChannelState&) {}
void volumeRowSetPanning(PlayerState&, ChannelState&) {}
void volumeRowPanningSlideLeft(PlayerState&, ChannelState&) {}
void volumeRowPanningSlideRight(PlayerState&, ChannelState&) {}
void volumeRowTonePortamento(PlayerState&, ChannelState&) {}

void volumeTickSlideDown(PlayerState&, ChannelState&) {}
void volumeTickSlideUp(PlayerState&, ChannelState&) {}
void volumeTickVibrato(PlayerState&, ChannelState&) {}
void volumeTickPanningSlideLeft(PlayerState&, ChannelState&) {}
void volumeTickPanningSlideRight(PlayerState&, ChannelState&) {}
void volumeTickTonePortamento(PlayerState&, ChannelState&) {}

}  // namespace

constexpr EffectHandler effectRowHandlers[EffectCodeCount] = {
    rowArpeggio,                         // 0x00
    rowPortamentoUp,                     // 0x01
    rowPortamentoDown,                   // 0x02
    rowTonePortamento,                   // 0x03
    rowVibrato,                          // 0x04
    rowTonePortamentoVolumeSlide,        // 0x05
    rowVibratoVolumeSlide,               // 0x06
    rowTremolo,                          // 0x07
    rowSetPanning,                       // 0x08
    rowSampleOffset,                     // 0x09
    rowVolumeSlide,                      // 0x0A
    rowPositionJump,                     // 0x0B
    rowSetVolume,                        // 0x0C
    rowPatternBreak,                     // 0x0D
    noEffect,                            // 0x0E
    rowSpeedTempo,                       // 0x0F
    rowGlobalVolume,                     // 0x10
    rowGlobalVolumeSlide,                // 0x11
    noEffect,                            // 0x12
    noEffect,                            // 0x13
    rowKeyOff,                           // 0x14
    rowEnvelopePosition,                 // 0x15
    noEffect,                            // 0x16
    noEffect,                            // 0x17
    noEffect,                            // 0x18
    rowPanningSlide,                     // 0x19
    noEffect,                            // 0x1A
    rowMultiRetrigger,                   // 0x1B
    rowSync,                             // 0x1C
    rowTremor,                           // 0x1D
    noEffect,                            // 0x1E
    noEffect,                            // 0x1F
    rowSync,                             // 0x20
    rowExtraFinePortamento,              // 0x21
    noEffect,                            // 0x22
    noEffect,                            // 0x23
    noEffect,                            // 0x24
    rowFinePortamentoUp,                 // 0x25
    rowFinePortamentoDown,               // 0x26
    rowGlissando,                        // 0x27
    rowVibratoWaveform,                  // 0x28
    noEffect,                            // 0x29
    rowPatternLoop,                      // 0x2A
    rowTremoloWaveform,                  // 0x2B
    rowSetPanningCoarse,                 // 0x2C
    rowRetrigger,                        // 0x2D
    rowFineVolumeUp,                     // 0x2E
    rowFineVolumeDown,                   // 0x2F
    rowNoteCut,                          // 0x30
    rowNoteDelay,                        // 0x31
    rowPatternDelay,                     // 0x32
    rowSync,                             // 0x33
};

constexpr EffectHandler effectTickHandlers[EffectCodeCount] = {
    tickArpeggio,                        // 0x00
    tickPortamentoUp,                    // 0x01
    tickPortamentoDown,                  // 0x02
    tickTonePortamento,                  // 0x03
    tickVibrato,                         // 0x04
    tickTonePortamentoVolumeSlide,       // 0x05
    tickVibratoVolumeSlide,              // 0x06
    tickTremolo,                         // 0x07
    noEffect,                            // 0x08
    noEffect,                            // 0x09
    tickVolumeSlide,                     // 0x0A
    noEffect,                            // 0x0B
    noEffect,                            // 0x0C
    noEffect,                            // 0x0D
    noEffect,                            // 0x0E
    noEffect,                            // 0x0F
    noEffect,                            // 0x10
    tickGlobalVolumeSlide,               // 0x11
    noEffect,                            // 0x12
    noEffect,                            // 0x13
    tickKeyOff,                          // 0x14
    noEffect,                            // 0x15
    noEffect,                            // 0x16
    noEffect,                            // 0x17
    noEffect,                            // 0x18
    tickPanningSlide,                    // 0x19
    noEffect,                            // 0x1A
    tickMultiRetrigger,                  // 0x1B
    noEffect,                            // 0x1C
    tickTremor,                          // 0x1D
    noEffect,                            // 0x1E
    noEffect,                            // 0x1F
    noEffect,                            // 0x20
    noEffect,                            // 0x21
    noEffect,                            // 0x22
    noEffect,                            // 0x23
    noEffect,                            // 0x24
    noEffect,                            // 0x25
    noEffect,                            // 0x26
    noEffect,                            // 0x27
    noEffect,                            // 0x28
    noEffect,                            // 0x29
    noEffect,                            // 0x2A
    noEffect,                            // 0x2B
    noEffect,                            // 0x2C
    tickRetrigger,                       // 0x2D
    noEffect,                            // 0x2E
    noEffect,                            // 0x2F
    tickNoteCut,                         // 0x30
    tickNoteDelay,                       // 0x31
    noEffect,                            // 0x32
    noEffect,                            // 0x33
};

constexpr EffectHandler volumeRowHandlers[VolumeCommandCount] = {
    noEffect,                            // 0x00
    volumeRowSetVolume,                  // 0x01
    volumeRowSetVolume,                  // 0x02
    volumeRowSetVolume,                  // 0x03
    volumeRowSetVolume,                  // 0x04
    volumeRowSetVolumeFull,              // 0x05
    volumeRowSlideDown,                  // 0x06
    volumeRowSlideUp,                    // 0x07
    volumeRowFineDown,                   // 0x08
    volumeRowFineUp,                     // 0x09
    volumeRowVibratoSpeed,               // 0x0A
    volumeRowVibratoDepth,               // 0x0B
    volumeRowSetPanning,                 // 0x0C
    volumeRowPanningSlideLeft,           // 0x0D
    volumeRowPanningSlideRight,          // 0x0E
    volumeRowTonePortamento,             // 0x0F
};

constexpr EffectHandler volumeTickHandlers[VolumeCommandCount] = {
    noEffect,                            // 0x00
    noEffect,                            // 0x01
    noEffect,                            // 0x02
    noEffect,                            // 0x03
    noEffect,                            // 0x04
    noEffect,                            // 0x05
    volumeTickSlideDown,                 // 0x06
    volumeTickSlideUp,                   // 0x07
    noEffect,                            // 0x08
    noEffect,                            // 0x09
    noEffect,                            // 0x0A
    volumeTickVibrato,                   // 0x0B
    noEffect,                            // 0x0C
    volumeTickPanningSlideLeft,          // 0x0D
    volumeTickPanningSlideRight,         // 0x0E
    volumeTickTonePortamento,            // 0x0F
};

// A missing entry would be a null call on the sound thread.
static_assert(std::ranges::none_of(effectRowHandlers, [](EffectHandler h) { return h == nullptr; }));
static_assert(std::ranges::none_of(effectTickHandlers, [](EffectHandler h) { return h == nullptr; }));
static_assert(std::ranges::none_of(volumeRowHandlers, [](EffectHandler h) { return h == nullptr; }));
static_assert(std::ranges::none_of(volumeTickHandlers, [](EffectHandler h) { return h == nullptr; }));
static_assert(std::size(effectRowHandlers) == EffectCodeCount && std::size(effectTickHandlers) == EffectCodeCount);
static_assert(std::size(volumeRowHandlers) == VolumeCommandCount && std::size(volumeTickHandlers) == VolumeCommandCount);
