// The three renders the fidelity measures compare, 16-bit stereo at 44,100 Hz: libopenmpt and libxmp
// (linear interpolation, no volume ramping, no dither, full stereo), and ours on the references' time
// line. Used by the fidelity test and by the fidelity figures of `make bench`.
#pragma once

#include <libopenmpt/libopenmpt.hpp>
#include <xmp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/output.h"
#include "sound/replayer.h"

namespace fidelity {

using Pcm = std::vector<int16_t>;   // interleaved stereo

constexpr int RenderRate = 44100;

// At most `seconds` of the song, as it plays once.
inline Pcm renderOpenmpt(const std::vector<char>& file, double seconds)
{
    openmpt::module module(file);
    module.set_repeat_count(0);
    module.set_render_param(openmpt::module::RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    module.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    module.set_render_param(openmpt::module::RENDER_STEREOSEPARATION_PERCENT, 100);
    module.ctl_set_integer("dither", 0);
    const size_t frames = static_cast<size_t>(seconds * RenderRate);
    Pcm out(2 * frames);
    size_t done = 0;
    while (done < frames) {
        size_t n =
            module.read_interleaved_stereo(RenderRate, std::min<size_t>(frames - done, 4096), out.data() + 2 * done);
        if (n == 0)
            break;
        done += n;
    }
    out.resize(2 * done);
    return out;
}

inline Pcm renderXmp(const std::vector<char>& file, double seconds)
{
    Pcm out;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) == 0) {
        xmp_start_player(ctx, RenderRate, 0);
        xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
        xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
        xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
        const size_t frames = static_cast<size_t>(seconds * RenderRate);
        std::vector<int16_t> chunk(2 * 4096);
        while (out.size() < 2 * frames &&
               xmp_play_buffer(ctx, chunk.data(), static_cast<int>(chunk.size() * sizeof(int16_t)), 1) == 0)
            out.insert(out.end(), chunk.begin(), chunk.end());
        out.resize(std::min(out.size(), 2 * frames));
        xmp_end_player(ctx);
        xmp_release_module(ctx);
    }
    xmp_free_context(ctx);
    return out;
}

// Ours, on the references' time line. The converter marks its images for tracker playback, whose
// ticks are whole frames as the references' are (918 at tempo 120), so there the mapping changes
// nothing; a native image's ticks keep their fraction (918.75), and each reference frame then takes
// our frame at the same place within the same tick.
inline Pcm renderOurs(std::vector<uint8_t> image, size_t frames)
{
    // This replayer has one player, so its renders take turns.
    static std::mutex ownPlayer;
    constexpr uint32_t Chunk = 64;   // shorter than any tick, so at most one tick starts in a chunk
    std::vector<size_t> tickFrames;
    std::vector<uint32_t> tickTempos;
    const size_t rendered = (frames + frames / 500) / Chunk * Chunk + Chunk;   // room for the drift
    Pcm own(2 * rendered);
    {
        std::lock_guard<std::mutex> lock(ownPlayer);
        auto player = std::make_unique<PlayerState>();
        loadModule(image.data(), player.get());
        musicStart(0);
        int32_t mix[2 * Chunk];
        for (size_t done = 0; done < rendered; done += Chunk) {
            const uint32_t countdown = player->tickCountdown;
            const uint32_t tickAt = countdown < 256 ? 0 : countdown / 256;
            renderMusic(Chunk, mix);
            if (tickAt < Chunk) {
                tickFrames.push_back(done + tickAt);
                tickTempos.push_back(player->tempo);
            }
            clipMixToPcm16(mix, own.data() + 2 * done, 4 * Chunk);
        }
        musicStop();
    }
    Pcm out(2 * frames);
    size_t k = 0;
    size_t tickStart = 0;   // of tick k on the references' time line
    for (size_t r = 0; r < frames; ++r) {
        while (k + 1 < tickFrames.size() && r >= tickStart + 110250 / tickTempos[k])
            tickStart += 110250 / tickTempos[k++];
        const size_t at = std::min(tickFrames[k] + (r - tickStart), rendered - 1);
        out[2 * r] = own[2 * at];
        out[2 * r + 1] = own[2 * at + 1];
    }
    return out;
}

}   // namespace fidelity
