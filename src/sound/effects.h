// The effect handlers the replayer dispatches through: four tables of one signature, by effect code
// (row and tick handlers) and by volume column command, the volume byte's high nibble (row and tick).
//
// Row handlers run once, when the row that holds the event is read; tick handlers run on every tick
// of that row, the row tick included (they test player.rowTick where they must skip it). The event's
// fields are player.eventNote / eventInstrument / eventVolume (low nibble) / eventEffect / eventParameter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sound/module.h"

struct PlayerState;
struct ChannelState;

using EffectHandler = void (*)(PlayerState& player, ChannelState& channel);

inline constexpr std::size_t VolumeCommandCount = 16;

extern const EffectHandler effectRowHandlers[EffectCodeCount];
extern const EffectHandler effectTickHandlers[EffectCodeCount];
extern const EffectHandler volumeRowHandlers[VolumeCommandCount];
extern const EffectHandler volumeTickHandlers[VolumeCommandCount];
