// The mixer: resamples every active channel with linear interpolation at a signed 32.32 position,
// loops forwards or ping-pong, and adds the channels into a run of 32-bit stereo sums.
//
//   mixChannels(player, frames, out)   one stretch between two ticks; called by renderMusic
#pragma once

#include <cstdint>

struct PlayerState;

inline constexpr uint32_t MixBufferFrames = 65536;

// Stereo frames of 32-bit sums: left then right, interleaved. The sound output clips them to 16 bits.
struct MixBuffer {
    int32_t sums[2 * MixBufferFrames];
};

// Clears 2 * frames sums at out and adds all 32 channels into them. Step, volume and panning are
// constant over the stretch; the frames to the next loop boundary cost one division per stretch.
void mixChannels(PlayerState& player, uint32_t frames, int32_t* out);
