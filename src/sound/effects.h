/// @file
/// The effect handlers the replayer dispatches through: four tables of one signature, by effect code
/// (row and tick handlers) and by volume column command, the volume byte's high nibble (row and tick).
///
/// Row handlers run once, when the row that holds the event is read; tick handlers run on every tick
/// of that row, the row tick included (they test player.rowTick where they must skip it). The event's
/// fields are player.eventNote / eventInstrument / eventVolume (low nibble) / eventEffect / eventParameter.
///
/// @code
///   effectRowHandlers[code], volumeRowHandlers[command]     when the row is read
///   effectTickHandlers[code], volumeTickHandlers[command]   on every tick of the row
///   effectIsPlayed(code)                                    whether a code does anything at all
/// @endcode
///
/// The handlers run inside playerTick, on the thread that renders the player (the sound thread);
/// the tables are constant, and effectIsPlayed may be asked from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sound/module.h"

struct PlayerState;
struct ChannelState;

/// One effect's work on one channel for the current event and tick.
using EffectHandler = void (*)(PlayerState& player, ChannelState& channel);

/// Volume column commands: the volume byte's high nibble (x is its low nibble).
enum VolumeCommand : uint8_t {
    VolumeNone = 0x0,
    VolumeSetFirst = 0x1,   ///< 0x1x to 0x4x: volume (command - 1) * 16 + x
    VolumeSetLast = 0x4,
    VolumeSetFull = 0x5,   ///< 0x5x: volume 64
    VolumeSlideDown = 0x6,
    VolumeSlideUp = 0x7,
    VolumeFineDown = 0x8,
    VolumeFineUp = 0x9,
    VolumeVibratoSpeed = 0xA,
    VolumeVibrato = 0xB,   ///< sets the depth and vibrates
    VolumeSetPanning = 0xC,
    VolumePanningSlideLeft = 0xD,
    VolumePanningSlideRight = 0xE,
    VolumeTonePortamento = 0xF,
};
inline constexpr std::size_t VolumeCommandCount = 16;   ///< entries of the volume column's tables

extern const std::array<EffectHandler, EffectCodeCount> effectRowHandlers;    ///< by effect code, when the row is read
extern const std::array<EffectHandler, EffectCodeCount> effectTickHandlers;   ///< by effect code, on every tick
extern const std::array<EffectHandler, VolumeCommandCount>
    volumeRowHandlers;   ///< by volume command, when the row is read
extern const std::array<EffectHandler, VolumeCommandCount> volumeTickHandlers;   ///< by volume command, on every tick

/// True when `code` has a row or tick handler of its own; false for the codes whose handlers do
/// nothing and for every code from EffectCodeCount on. The converter drops the codes this refuses.
bool effectIsPlayed(uint8_t code);
