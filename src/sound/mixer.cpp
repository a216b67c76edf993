// The mixer: per channel and stretch, one division gives the frames to the next loop boundary; the
// inner loops (one for 8-bit, one for 16-bit samples) then only interpolate, scale and accumulate.
#include "sound/mixer.h"

#include <algorithm>
#include <cstring>

#include "sound/replayer.h"

namespace {

inline int32_t sampleAt(const int8_t* data, int64_t index)
{
    return data[index];
}

inline int32_t sampleAt(const int16_t* data, int64_t index)
{
    int16_t v;
    std::memcpy(&v, data + index, sizeof v);   // 16-bit values need not be aligned in an image
    return v;
}

// Mixes count frames of one channel at a constant step and volume; returns the position after them.
// An 8-bit value is interpolated at 8 bits and scaled by factors 256 times larger, so it sounds as the
// 16-bit value v * 256.
template <typename Value>
int64_t mixStretch(const Value* data, int64_t position32_32, int64_t step32_32, int32_t leftFactor,
                   int32_t rightFactor, int32_t* out, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t index = position32_32 >> 32;
        const int64_t fraction = (position32_32 >> 16) & 0xFFFF;
        const int32_t a = sampleAt(data, index);
        const int32_t b = sampleAt(data, index + 1);
        const int32_t v = a + static_cast<int32_t>((static_cast<int64_t>(b - a) * fraction) >> 16);
        out[2 * i] += (v * leftFactor) >> 16;
        out[2 * i + 1] += (v * rightFactor) >> 16;
        position32_32 += step32_32;
    }
    return position32_32;
}

// Frames until the position passes the boundary: forwards the first count whose position is at or past
// it, backwards the first whose position is below it. Positions are whole multiples of 1/1024 sample
// (they start whole and move by step * 2^22), so the distance in 1/1024 samples is exact.
inline int64_t framesToBoundary(const ChannelState& c, bool backwards)
{
    const int64_t distance = ((static_cast<int64_t>(c.boundary) << 32) - c.position32_32) >> 22;
    const int64_t step = c.step;
    if (backwards)
        return distance > 0 ? 0 : -distance / step + 1;
    return (distance + step - 1) / step;
}

inline bool boundaryReached(const ChannelState& c, bool backwards)
{
    const int64_t index = c.position32_32 >> 32;
    return backwards ? index < static_cast<int64_t>(c.boundary) : index >= static_cast<int64_t>(c.boundary);
}

// At the boundary: a one-shot sample ends, a ping-pong loop reflects and turns, a forward loop wraps.
// Returns false when the channel has ended.
bool turnAtBoundary(ChannelState& c)
{
    if (!(c.sampleFlags & (SampleLooped | SamplePingPong))) {
        c.active = 0;
        return false;
    }
    if (c.boundary == c.otherBoundary) {   // an empty loop would never leave its boundary
        c.active = 0;
        return false;
    }
    if (c.sampleFlags & SamplePingPong) {
        c.position32_32 = (static_cast<int64_t>(c.boundary) << 33) - c.position32_32;
        c.sampleFlags ^= SampleBackwards;
        std::swap(c.boundary, c.otherBoundary);
        return true;
    }
    // Forward loop: the integer part falls back by whole loop lengths until it lies inside the loop;
    // the fraction stays.
    const int64_t start = c.otherBoundary;
    const int64_t length = static_cast<int64_t>(c.boundary) - start;
    const int64_t index = c.position32_32 >> 32;
    const int64_t fraction = c.position32_32 & 0xFFFFFFFF;
    c.position32_32 = ((start + (index - start) % length) << 32) | fraction;
    return true;
}

void mixChannel(ChannelState& c, uint32_t frames, int32_t* out)
{
    if (c.startPosition != -1) {
        c.position32_32 = static_cast<int64_t>(c.startPosition) << 32;
        c.startPosition = -1;
    }
    const bool is16 = c.sampleFlags & Sample16Bit;
    int32_t right = c.finalVolume * c.finalPanning;
    int32_t left = c.finalVolume * (255 - c.finalPanning);
    if (!is16) {
        right *= 256;
        left *= 256;
    }
    const bool silent = left == 0 && right == 0;
    uint32_t framesLeft = frames;
    for (;;) {
        bool backwards = c.sampleFlags & SampleBackwards;
        // The boundary test comes first, so a position at or past it never reads a frame.
        if (!boundaryReached(c, backwards)) {
            if (framesLeft == 0)
                return;
            uint32_t count = framesLeft;
            if (c.step != 0) {
                const int64_t k = framesToBoundary(c, backwards);
                // Inside the sample at least one frame can be read safely.
                count = static_cast<uint32_t>(std::clamp<int64_t>(k, 1, framesLeft));
            }
            framesLeft -= count;
            int64_t step32_32 = static_cast<int64_t>(c.step) << 22;
            if (backwards)
                step32_32 = -step32_32;
            if (silent)
                c.position32_32 += step32_32 * count;
            else if (is16)
                c.position32_32 = mixStretch(reinterpret_cast<const int16_t*>(c.sampleData), c.position32_32,
                                             step32_32, left, right, out, count);
            else
                c.position32_32 = mixStretch(reinterpret_cast<const int8_t*>(c.sampleData), c.position32_32, step32_32,
                                             left, right, out, count);
            out += 2 * std::size_t{count};
            if (!boundaryReached(c, backwards)) {
                if (framesLeft == 0)
                    return;
                continue;   // step 0: the whole stretch stood still inside the sample
            }
        }
        if (!turnAtBoundary(c))
            return;
    }
}

}  // namespace

void mixChannels(PlayerState& player, uint32_t frames, int32_t* out)
{
    std::memset(out, 0, std::size_t{frames} * 2 * sizeof(int32_t));
    for (ChannelState& c : player.channels)
        if (c.active)
            mixChannel(c, frames, out);
}
