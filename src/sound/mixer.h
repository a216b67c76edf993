/// @file
/// The mixer: resamples every active channel with linear interpolation at a signed 32.32 position,
/// loops forwards or ping-pong, and adds the channels into a run of 32-bit stereo sums.
///
/// @code
///   mixChannels(player, frames, out)   one stretch between two ticks; called by renderMusic
///   advanceChannels(player, frames)    the same stretch unmixed: only the positions move
/// @endcode
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

struct PlayerState;

inline constexpr uint32_t MixBufferFrames = 65536;   ///< frames a MixBuffer holds

/// Stereo frames of 32-bit sums: left then right, interleaved. The sound output clips them to 16 bits.
struct MixBuffer {
    int32_t sums[2 * MixBufferFrames];   ///< left, right, left, ...
};

/// Clears 2 * frames sums at out and adds all 32 channels into them. Step, volume and panning are
/// constant over the stretch; the frames to the next loop boundary cost one division per stretch.
/// On the thread that renders the player (the sound thread, through renderMusic).
void mixChannels(PlayerState& player, uint32_t frames, int32_t* out);
/// Moves every active channel's position over the stretch exactly as mixChannels would (loops turn,
/// one-shot samples end) without reading a sample or writing a sum. On the thread that renders the
/// player (a seek's skip, through skipMusic).
void advanceChannels(PlayerState& player, uint32_t frames);

namespace detail {

// The inner loops, one per sample kind: count frames from a 32.32 position at a 32.32 step with the
// stretch's volume factors; they return the position after the last frame. They read no value
// outside indices 0 to readLimit (the value after the end of the loop or sample). The packed (AVX2)
// forms give the plain forms' sums exactly.
using MixKernel8 = int64_t (*)(const int8_t* data, int64_t position32_32, int64_t step32_32, int32_t leftFactor,
                               int32_t rightFactor, int32_t* out, uint32_t count, int64_t readLimit);
using MixKernel16 = int64_t (*)(const int16_t* data, int64_t position32_32, int64_t step32_32, int32_t leftFactor,
                                int32_t rightFactor, int32_t* out, uint32_t count, int64_t readLimit);
struct MixKernels {
    const char* name;
    MixKernel8 mix8;
    MixKernel16 mix16;
};

// The mixer's tables by instruction set: portable and AVX2 (SSE2 has none of its own).
extern const KernelSets<MixKernels> mixKernelSets;
// The table mixChannels uses: the widest cpuSet() allows, chosen at the first mix.
const MixKernels& activeMixKernels();
// mixChannels through a given table.
void mixChannelsWith(const MixKernels& kernels, PlayerState& player, uint32_t frames, int32_t* out);

}   // namespace detail
