// The packed kernels in plain C++: the same bytes as the SIMD sets, for any processor.
#include "effects/pixels_internal.h"

namespace detail {
namespace {

// f must stay within 0..255, since blendWord forms 255 - f in unsigned arithmetic. The two
// products are floored separately: d = 200, s = 100, f = 128 gives 50 + 99 = 149.
void crossfadeP(uint32_t* dst, const uint32_t* src, int n, uint32_t f)
{
    for (int i = 0; i < n; ++i)
        dst[i] = blendWord(dst[i], src[i], f);
}

void scaleP(uint32_t* dst, int n, uint32_t f)
{
    for (int i = 0; i < n; ++i)
        dst[i] = scaleWord(dst[i], f);
}

// Even f = 0 darkens slightly, because the old byte is still scaled by 255/256: 200 becomes 199.
void fadeToWhiteP(uint32_t* dst, int n, uint32_t f)
{
    for (int i = 0; i < n; ++i)
        dst[i] = blendWord(dst[i], 0x00FFFFFFu, f);
}

void blendWithMapP(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = blendWord(dst[i], src[i], map[i]);
}

void addSaturateP(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = addSaturateWord(dst[i], src[i]);
}

void multiplyP(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = multiplyWord(dst[i], src[i]);
}

void zoomP(uint32_t* dst, const uint32_t* src, const ZoomRow* rows, const ZoomColumn* columns)
{
    // Lives for one call only, as its keys are row offsets that mean nothing for another src. The
    // initial -1 matches no real offset, so the unfilled buffers are never read.
    ZoomRowCache cache;
    auto across = [columns](uint32_t* out, const uint32_t* row) {
        for (int j = 0; j < 320; ++j) {
            const uint32_t* p = row + columns[j].index;
            out[j] = zoomBlendWord(p[0], p[1], columns[j].fraction);
        }
    };
    for (int i = 0; i < 200; ++i, dst += 320) {
        const int32_t top = rows[i].offset;
        bool fresh;
        // Naming the other row as the one to keep stops this request evicting it. Going from top 0
        // to top 320, upper is found in the cache and only row 640 is blended, over row 0.
        uint32_t* upper = cache.row(top, top + 320, &fresh);
        if (fresh)
            across(upper, src + top);
        uint32_t* lower = cache.row(top + 320, top, &fresh);
        if (fresh)
            across(lower, src + top + 320);
        const uint32_t fy = rows[i].fraction;
        for (int j = 0; j < 320; ++j)
            dst[j] = zoomBlendWord(upper[j], lower[j], fy);
    }
}

inline uint32_t channel(uint32_t p, int shift) { return (p >> shift) & 255; }
// Does not mask, so each argument must already be at most 255.
inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }

}   // namespace

void screenPixelsScalar(uint32_t* dst, const uint32_t* src, int n, const uint8_t* T)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i], s = src[i];
        dst[i] = pack(T[channel(d, 16) * 256 + channel(s, 16)], T[channel(d, 8) * 256 + channel(s, 8)],
                      T[channel(d, 0) * 256 + channel(s, 0)]);
    }
}

// a = 256 is the largest usable value: (255 * 256) >> 8 = 255 still indexes the same 256-byte row
// of T, while more could spill into the next.
void screenAddImageScalar(uint32_t* dst, const uint32_t* src, int n, uint32_t a, const uint8_t* T)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i], s = src[i];
        dst[i] = pack(T[channel(d, 16) * 256 + ((channel(s, 16) * a) >> 8)],
                      T[channel(d, 8) * 256 + ((channel(s, 8) * a) >> 8)],
                      T[channel(d, 0) * 256 + ((channel(s, 0) * a) >> 8)]);
    }
}

// One k serves all three channels: map 128 with a = 128 gives k = 64, and a channel of 100 becomes
// 64 + 75 = 139.
void screenAddMapScalar(uint32_t* dst, const uint8_t* map, int n, uint32_t a, const uint8_t* T)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t k = (map[i] * a) >> 8;
        const uint32_t d = dst[i];
        dst[i] = pack(T[channel(d, 16) * 256 + k], T[channel(d, 8) * 256 + k], T[channel(d, 0) * 256 + k]);
    }
}

// The extern declaration in the header gives this constant external linkage; constexpr alone would
// make it local to this file.
constexpr PackedKernels portableKernels = {
    .name = "portable",
    .crossfade = crossfadeP,
    .scale = scaleP,
    .fadeToWhite = fadeToWhiteP,
    .blendWithMap = blendWithMapP,
    .addSaturate = addSaturateP,
    .multiply = multiplyP,
    .screenPixels = screenPixelsScalar,
    .screenAddImage = screenAddImageScalar,
    .screenAddMap = screenAddMapScalar,
    .zoom = zoomP,
};
static_assert(isComplete(portableKernels));

}   // namespace detail
