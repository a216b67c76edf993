// The mixer: per channel and stretch, one division gives the frames to the next loop boundary; the
// inner loops (one for 8-bit, one for 16-bit samples, plain and AVX2, the table chosen at the first
// mix) then only interpolate, scale and accumulate.
#include "sound/mixer.h"

#include <algorithm>
#include <cstring>

#if CPU_X86
#include <immintrin.h>
#endif

#include "sound/replayer.h"

namespace {

inline int32_t sampleAt(const int8_t* data, int64_t index) { return data[index]; }

inline int32_t sampleAt(const int16_t* data, int64_t index)
{
    int16_t v;
    std::memcpy(&v, data + index, sizeof v);   // 16-bit values need not be aligned in an image
    return v;
}

}   // namespace

namespace detail {
namespace {

// Mixes count frames of one channel at a constant step and volume; returns the position after them.
// An 8-bit value is interpolated at 8 bits and scaled by factors 256 times larger, so it sounds as the
// 16-bit value v * 256.
template <typename Value>
int64_t mixStretchPlain(const Value* data, int64_t position32_32, int64_t step32_32, int32_t leftFactor,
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

int64_t mixStretch8Plain(const int8_t* data, int64_t position32_32, int64_t step32_32, int32_t left, int32_t right,
                         int32_t* out, uint32_t count, int64_t)
{
    return mixStretchPlain(data, position32_32, step32_32, left, right, out, count);
}

int64_t mixStretch16Plain(const int16_t* data, int64_t position32_32, int64_t step32_32, int32_t left, int32_t right,
                          int32_t* out, uint32_t count, int64_t)
{
    return mixStretchPlain(data, position32_32, step32_32, left, right, out, count);
}

}   // namespace
}   // namespace detail

#if CPU_X86

CPU_TARGET_AVX2_BEGIN

namespace detail {
namespace {

// The same arithmetic eight frames at a time, at up to two samples per frame in either direction:
// the eight frames read at most 16 neighbouring values, loaded at once (from a window kept inside
// 0..readLimit) and picked per frame. Positions within the window are fixed point with the step's
// fraction bits (positions and steps carry no finer bits), so they fit 32-bit lanes exactly. (b - a) * f
// needs 33 bits for 16-bit samples, so it is formed as (b - a) * (f >> 1), plus (b - a) >> 1 where f
// is odd, shifted by 15: the same result.
//
// SmallFactors: both volume factors fit 16 bits (for 8-bit values, once divided by 256), as the
// mixer's always do. Then each product with a factor is one 16-bit multiply-add (v and the factor
// both fit 16 bits, so it is exact), and the lanes hold frames 0, 1, 4, 5, 2, 3, 6, 7 so that pairing
// each value with itself puts the left and right sums of frames 0-3 and 4-7 in order. 8-bit values
// are picked from the 16 loaded bytes by a byte shuffle into each lane's top byte.
template <typename Value, bool SmallFactors>
uint32_t mixGroupsAvx2(const Value* data, int64_t& positionInOut, int64_t step32_32, int32_t leftFactor,
                       int32_t rightFactor, int32_t* out, uint32_t count, int64_t readLimit)
{
    // A local copy, so that the position stays in a register rather than in memory beside the sums.
    int64_t position32_32 = positionInOut;
    uint32_t i = 0;
    constexpr int Fine = 32 - StepFractionBits;   // the fraction bits below the step's, always 0
    // Within one group, frame k sits (start + k * step) / StepOne values after the window's first
    // value, where start is the first frame's distance from it in 1/StepOne values.
    const int32_t step = static_cast<int32_t>(step32_32 >> Fine);
    const __m256i frameOrder =
        SmallFactors ? _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7) : _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i offsets = _mm256_mullo_epi32(frameOrder, _mm256_set1_epi32(step));
    constexpr int FactorShift = SmallFactors && sizeof(Value) == 1 ? 8 : 16;
    constexpr int FactorUnit = 16 - FactorShift;
    const __m256i left = _mm256_set1_epi32(SmallFactors ? leftFactor >> FactorUnit : leftFactor);
    const __m256i right = _mm256_set1_epi32(SmallFactors ? rightFactor >> FactorUnit : rightFactor);
    const __m256i leftRight = _mm256_unpacklo_epi32(left, right);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i topByteOnly = _mm256_set1_epi32(0x00808080);   // shuffle: zero bytes 0-2, pick byte 3
    const __m256i nextByte = _mm256_set1_epi32(1 << 24);
    for (; i + 8 <= count; i += 8) {
        const int64_t first = position32_32 >> 32;
        const int64_t lowest = step32_32 < 0 ? (position32_32 + 7 * step32_32) >> 32 : first;
        const int64_t base = std::min(lowest, readLimit - 15);
        const int32_t start =
            static_cast<int32_t>(((first - base) << StepFractionBits) | ((position32_32 & 0xFFFFFFFF) >> Fine));
        const __m256i rel = _mm256_add_epi32(_mm256_set1_epi32(start), offsets);
        const __m256i r = _mm256_srli_epi32(rel, StepFractionBits);
        const __m256i f = _mm256_and_si256(_mm256_srli_epi32(rel, StepFractionBits - 16), low16);
        const Value* window = data + base;
        __m256i a, b;
        if constexpr (sizeof(Value) == 1) {
            const __m256i bytes =
                _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)));
            const __m256i pickA = _mm256_or_si256(_mm256_slli_epi32(r, 24), topByteOnly);
            a = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, pickA), 24);
            b = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, _mm256_add_epi32(pickA, nextByte)), 24);
        } else {
            const __m256i r1 = _mm256_add_epi32(r, one);
            const __m256i lo = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window)));
            // The last frame's second value (the first frame's, backwards) is the highest read: when
            // it lies within the first 8 values, the second 8 are not needed.
            const int32_t highest = std::max(start, start + 7 * step) >> StepFractionBits;
            if (highest + 1 <= 7) {
                a = _mm256_permutevar8x32_epi32(lo, r);
                b = _mm256_permutevar8x32_epi32(lo, r1);
            } else {
                const __m256i hi = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 8)));
                a = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, r), _mm256_permutevar8x32_epi32(hi, r),
                                       _mm256_cmpgt_epi32(r, seven));
                b = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, r1), _mm256_permutevar8x32_epi32(hi, r1),
                                       _mm256_cmpgt_epi32(r1, seven));
            }
        }
        const __m256i d = _mm256_sub_epi32(b, a);
        __m256i v;
        if constexpr (sizeof(Value) == 2) {
            const __m256i x = _mm256_mullo_epi32(d, _mm256_srli_epi32(f, 1));
            const __m256i oddF = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(f, one));
            const __m256i y = _mm256_and_si256(_mm256_srai_epi32(d, 1), oddF);
            v = _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_add_epi32(x, y), 15));
        } else {
            v = _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_mullo_epi32(d, f), 16));
        }
        __m256i* o = reinterpret_cast<__m256i*>(out + 2 * i);
        if constexpr (SmallFactors) {
            // v lies between a and b, so it fits 16 bits; each lane's upper half of the factor is 0.
            const __m256i frames03 = _mm256_madd_epi16(_mm256_unpacklo_epi32(v, v), leftRight);
            const __m256i frames47 = _mm256_madd_epi16(_mm256_unpackhi_epi32(v, v), leftRight);
            _mm256_storeu_si256(o, _mm256_add_epi32(_mm256_loadu_si256(o), _mm256_srai_epi32(frames03, FactorShift)));
            _mm256_storeu_si256(o + 1,
                                _mm256_add_epi32(_mm256_loadu_si256(o + 1), _mm256_srai_epi32(frames47, FactorShift)));
        } else {
            const __m256i l = _mm256_srai_epi32(_mm256_mullo_epi32(v, left), 16);
            const __m256i rr = _mm256_srai_epi32(_mm256_mullo_epi32(v, right), 16);
            const __m256i pairsLo = _mm256_unpacklo_epi32(l, rr);   // frames 0, 1 | 4, 5
            const __m256i pairsHi = _mm256_unpackhi_epi32(l, rr);   // frames 2, 3 | 6, 7
            _mm256_storeu_si256(
                o, _mm256_add_epi32(_mm256_loadu_si256(o), _mm256_permute2x128_si256(pairsLo, pairsHi, 0x20)));
            _mm256_storeu_si256(
                o + 1, _mm256_add_epi32(_mm256_loadu_si256(o + 1), _mm256_permute2x128_si256(pairsLo, pairsHi, 0x31)));
        }
        position32_32 += 8 * step32_32;
    }
    positionInOut = position32_32;
    return i;
}

template <typename Value>
int64_t mixStretchAvx2(const Value* data, int64_t position32_32, int64_t step32_32, int32_t leftFactor,
                       int32_t rightFactor, int32_t* out, uint32_t count, int64_t readLimit)
{
    uint32_t i = 0;
    const int64_t maxStep = int64_t{2} << 32;
    if (step32_32 >= -maxStep && step32_32 <= maxStep && count >= 8 && readLimit >= 15) {
        constexpr int32_t Unit = sizeof(Value) == 1 ? 256 : 1;
        auto small = [](int32_t factor) { return factor >= 0 && factor % Unit == 0 && factor / Unit <= 32767; };
        if (small(leftFactor) && small(rightFactor))
            i = mixGroupsAvx2<Value, true>(data, position32_32, step32_32, leftFactor, rightFactor, out, count,
                                           readLimit);
        else
            i = mixGroupsAvx2<Value, false>(data, position32_32, step32_32, leftFactor, rightFactor, out, count,
                                            readLimit);
    }
    return mixStretchPlain(data, position32_32, step32_32, leftFactor, rightFactor, out + 2 * i, count - i);
}

int64_t mixStretch8Avx2(const int8_t* data, int64_t position32_32, int64_t step32_32, int32_t left, int32_t right,
                        int32_t* out, uint32_t count, int64_t readLimit)
{
    return mixStretchAvx2(data, position32_32, step32_32, left, right, out, count, readLimit);
}

int64_t mixStretch16Avx2(const int16_t* data, int64_t position32_32, int64_t step32_32, int32_t left, int32_t right,
                         int32_t* out, uint32_t count, int64_t readLimit)
{
    return mixStretchAvx2(data, position32_32, step32_32, left, right, out, count, readLimit);
}

}   // namespace
}   // namespace detail

CPU_TARGET_AVX2_END

#endif

namespace detail {

namespace {

constexpr MixKernels portableMix = {.name = "portable", .mix8 = mixStretch8Plain, .mix16 = mixStretch16Plain};
#if CPU_X86
constexpr MixKernels avx2Mix = {.name = "avx2", .mix8 = mixStretch8Avx2, .mix16 = mixStretch16Avx2};
#endif

}   // namespace

constexpr KernelSets<MixKernels> mixKernelSets = {
    &portableMix,
    nullptr,
#if CPU_X86
    &avx2Mix,
#else
    nullptr,
#endif
};

const MixKernels& activeMixKernels()
{
    static const MixKernels& chosen = pickKernels(mixKernelSets);
    return chosen;
}

}   // namespace detail

namespace {

// Frames until the position passes the boundary: forwards the first count whose position is at or past
// it, backwards the first whose position is below it. Positions are whole multiples of the step's
// unit (they start whole and move by whole steps), so the distance in that unit is exact.
inline int64_t framesToBoundary(const ChannelState& c, bool backwards, uint32_t framesLeft)
{
    const int64_t distance = ((static_cast<int64_t>(c.boundary) << 32) - c.position32_32) >> (32 - StepFractionBits);
    const int64_t step = c.step;
    const int64_t ahead = backwards ? -distance : distance;   // >= 0 inside the sample
    // Most stretches end before the boundary: then no division is needed at all.
    if (ahead > step * framesLeft)
        return framesLeft;
    if (backwards)
        return ahead < 0 ? 0 : ahead / step + 1;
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
    const int64_t wrapped = index - length < start + length ? index - length : start + (index - start) % length;
    c.position32_32 = (wrapped << 32) | fraction;
    return true;
}

// out null: the position moves as a mix would move it (loops and ends included), nothing is read.
void mixChannel(const detail::MixKernels& kernels, ChannelState& c, uint32_t frames, int32_t* out)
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
    const bool silent = out == nullptr || (left == 0 && right == 0);
    uint32_t framesLeft = frames;
    for (;;) {
        bool backwards = c.sampleFlags & SampleBackwards;
        // The boundary test comes first, so a position at or past it never reads a frame.
        if (!boundaryReached(c, backwards)) {
            if (framesLeft == 0)
                return;
            uint32_t count = framesLeft;
            if (c.step != 0) {
                const int64_t k = framesToBoundary(c, backwards, framesLeft);
                // Inside the sample at least one frame can be read safely.
                count = static_cast<uint32_t>(std::clamp<int64_t>(k, 1, framesLeft));
            }
            framesLeft -= count;
            int64_t step32_32 = static_cast<int64_t>(c.step) << (32 - StepFractionBits);
            if (backwards)
                step32_32 = -step32_32;
            // Every value up to the one after the loop's (or sample's) end is stored and may be read.
            const int64_t readLimit = static_cast<int64_t>(backwards ? c.otherBoundary : c.boundary) + 1;
            if (silent)
                c.position32_32 += step32_32 * count;
            else if (is16)
                c.position32_32 = kernels.mix16(reinterpret_cast<const int16_t*>(c.sampleData), c.position32_32,
                                                step32_32, left, right, out, count, readLimit);
            else
                c.position32_32 = kernels.mix8(reinterpret_cast<const int8_t*>(c.sampleData), c.position32_32,
                                               step32_32, left, right, out, count, readLimit);
            if (out)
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

}   // namespace

void detail::mixChannelsWith(const MixKernels& kernels, PlayerState& player, uint32_t frames, int32_t* out)
{
    std::memset(out, 0, std::size_t{frames} * 2 * sizeof(int32_t));
    for (ChannelState& c : player.channels)
        if (c.active)
            mixChannel(kernels, c, frames, out);
}

void mixChannels(PlayerState& player, uint32_t frames, int32_t* out)
{
    detail::mixChannelsWith(detail::activeMixKernels(), player, frames, out);
}

void advanceChannels(PlayerState& player, uint32_t frames)
{
    for (ChannelState& c : player.channels)
        if (c.active)
            mixChannel(detail::activeMixKernels(), c, frames, nullptr);
}
