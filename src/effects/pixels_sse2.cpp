// The packed kernels in SSE2, the x86 baseline: four pixels per step, bytes widened to 16-bit lanes.
// A byte times a factor, shifted right by 8, is one _mm_mulhi_epu16 of (byte << 8) and the factor,
// exact because 255 << 8 still fits 16 bits.
#include "effects/pixels_internal.h"

#if CPU_X86
#include <emmintrin.h>

CPU_TARGET_SSE2_BEGIN

namespace detail {
namespace {

inline __m128i factor16(uint32_t f) { return _mm_set1_epi16(static_cast<short>(f)); }
inline __m128i load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store(uint32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Bytes 0 and 2 of every pixel are worked in the low halves of 16-bit lanes, bytes 1 and 3 in a second
// register: masks and shifts instead of unpacks, so no step waits on the shuffle unit.
inline __m128i evenHigh(__m128i v) { return _mm_slli_epi16(v, 8); }                    // bytes 0, 2 << 8
inline __m128i oddHigh(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(-256)); }   // bytes 1, 3 << 8
inline __m128i join(__m128i even, __m128i odd) { return _mm_or_si128(even, _mm_slli_epi16(odd, 8)); }

// ((s * f) >> 8) + ((d * (255 - f)) >> 8) on every byte; F and Fc hold f and 255 - f in each 16-bit lane.
inline __m128i blend(__m128i d, __m128i s, __m128i F, __m128i Fc)
{
    __m128i even = _mm_adds_epu16(_mm_mulhi_epu16(evenHigh(s), F), _mm_mulhi_epu16(evenHigh(d), Fc));
    __m128i odd = _mm_adds_epu16(_mm_mulhi_epu16(oddHigh(s), F), _mm_mulhi_epu16(oddHigh(d), Fc));
    return join(even, odd);
}

void crossfadeS(uint32_t* dst, const uint32_t* src, int n, uint32_t f)
{
    const __m128i F = factor16(f), Fc = factor16(255 - f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        store(dst + i, blend(load(dst + i), load(src + i), F, Fc));
    for (; i < n; ++i)
        dst[i] = blendWord(dst[i], src[i], f);
}

void scaleS(uint32_t* dst, int n, uint32_t f)
{
    const __m128i F = factor16(f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i d = load(dst + i);
        store(dst + i, join(_mm_mulhi_epu16(evenHigh(d), F), _mm_mulhi_epu16(oddHigh(d), F)));
    }
    for (; i < n; ++i)
        dst[i] = scaleWord(dst[i], f);
}

void fadeToWhiteS(uint32_t* dst, int n, uint32_t f)
{
    const __m128i Fc = factor16(255 - f);
    // The white term (255 * f) >> 8: bytes 0 and 2 in the even lanes; byte 1, and 0 for byte 3, in the odd.
    const short w = static_cast<short>((255 * f) >> 8);
    const __m128i We = _mm_set1_epi16(w), Wo = _mm_set1_epi32(w);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i d = load(dst + i);
        store(dst + i, join(_mm_adds_epu16(_mm_mulhi_epu16(evenHigh(d), Fc), We),
                            _mm_adds_epu16(_mm_mulhi_epu16(oddHigh(d), Fc), Wo)));
    }
    for (; i < n; ++i)
        dst[i] = blendWord(dst[i], 0x00FFFFFFu, f);
}

void blendWithMapS(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n)
{
    const __m128i z = _mm_setzero_si128(), low = _mm_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t m;
        __builtin_memcpy(&m, map + i, 4);
        // Each pixel's map byte in both 16-bit lanes of its word; 255 - f is its complement.
        __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(m)), z);
        __m128i F = _mm_unpacklo_epi16(m16, m16);
        store(dst + i, blend(load(dst + i), load(src + i), F, _mm_xor_si128(F, low)));
    }
    for (; i < n; ++i)
        dst[i] = blendWord(dst[i], src[i], map[i]);
}

void addSaturateS(uint32_t* dst, const uint32_t* src, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        store(dst + i, _mm_adds_epu8(load(dst + i), load(src + i)));
    for (; i < n; ++i)
        dst[i] = addSaturateWord(dst[i], src[i]);
}

void multiplyS(uint32_t* dst, const uint32_t* src, int n)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i d = load(dst + i), s = load(src + i);
        __m128i even = _mm_mulhi_epu16(evenHigh(d), _mm_and_si128(s, low));
        __m128i odd = _mm_mulhi_epu16(oddHigh(d), _mm_srli_epi16(s, 8));
        store(dst + i, join(even, odd));
    }
    for (; i < n; ++i)
        dst[i] = multiplyWord(dst[i], src[i]);
}

// The screen operations compute the table's entries: T[a][b] = a + b - ceil(a * b / 256), the same bytes
// as the table (the tests compare all 65,536), and faster than three lookups per pixel.
inline __m128i screenLanes(__m128i a, __m128i b)
{
    __m128i c = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(255)), 8);
    return _mm_sub_epi16(_mm_add_epi16(a, b), c);
}

// ke and ko hold the amounts for bytes 0, 2 and bytes 1, 3 in the low halves of 16-bit lanes.
inline __m128i screen(__m128i d, __m128i ke, __m128i ko)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    __m128i even = screenLanes(_mm_and_si128(d, low), ke);
    __m128i odd = screenLanes(_mm_srli_epi16(d, 8), ko);
    return _mm_and_si128(join(even, odd), _mm_set1_epi32(0x00FFFFFF));
}

void screenPixelsS(uint32_t* dst, const uint32_t* src, int n, const uint8_t* T)
{
    const __m128i low = _mm_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i s = load(src + i);
        store(dst + i, screen(load(dst + i), _mm_and_si128(s, low), _mm_srli_epi16(s, 8)));
    }
    screenPixelsScalar(dst + i, src + i, n - i, T);
}

void screenAddImageS(uint32_t* dst, const uint32_t* src, int n, uint32_t a, const uint8_t* T)
{
    const __m128i A = _mm_set1_epi16(static_cast<short>(a)), low = _mm_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i s = load(src + i);
        __m128i ke = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(s, low), A), 8);
        __m128i ko = _mm_srli_epi16(_mm_mullo_epi16(_mm_srli_epi16(s, 8), A), 8);
        store(dst + i, screen(load(dst + i), ke, ko));
    }
    screenAddImageScalar(dst + i, src + i, n - i, a, T);
}

void screenAddMapS(uint32_t* dst, const uint8_t* map, int n, uint32_t a, const uint8_t* T)
{
    const __m128i A = _mm_set1_epi16(static_cast<short>(a)), z = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t m;
        __builtin_memcpy(&m, map + i, 4);
        __m128i m16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(m)), z);
        __m128i k16 = _mm_srli_epi16(_mm_mullo_epi16(m16, A), 8);
        __m128i k = _mm_unpacklo_epi16(k16, k16);   // each pixel's amount in both lanes of its word
        store(dst + i, screen(load(dst + i), k, k));
    }
    screenAddMapScalar(dst + i, map + i, n - i, a, T);
}

// One source row blended across into 320 pixels, two per half step. Each pixel's pair of neighbours
// (8 bytes) is widened to eight lanes and weighted [255-fx x3, 0, fx x3, 0] (shifted left 8 for mulhi),
// then the halves are added.
void zoomAcrossS(uint32_t* out, const uint32_t* row, const ZoomColumn* columns, const uint16_t (*weights)[8])
{
    const __m128i z = _mm_setzero_si128();
    auto two = [&](int j) {
        const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(weights[j]));
        const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(weights[j + 1]));
        const __m128i a0 = _mm_mulhi_epu16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columns[j].index)), z), w0);
        const __m128i a1 = _mm_mulhi_epu16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + columns[j + 1].index)), z), w1);
        return _mm_adds_epu16(_mm_unpacklo_epi64(a0, a1), _mm_unpackhi_epi64(a0, a1));
    };
    for (int j = 0; j < 320; j += 4)
        store(out + j, _mm_packus_epi16(two(j), two(j + 2)));
}

void zoomS(uint32_t* dst, const uint32_t* src, const ZoomRow* rows, const ZoomColumn* columns)
{
    alignas(16) uint16_t weights[320][8];
    zoomColumnWeights(columns, weights);
    ZoomRowCache cache;
    for (int i = 0; i < 200; ++i, dst += 320) {
        const int32_t top = rows[i].offset;
        bool fresh;
        uint32_t* upper = cache.row(top, top + 320, &fresh);
        if (fresh)
            zoomAcrossS(upper, src + top, columns, weights);
        uint32_t* lower = cache.row(top + 320, top, &fresh);
        if (fresh)
            zoomAcrossS(lower, src + top + 320, columns, weights);
        // The fourth bytes of both rows are 0, so the blend keeps them 0.
        const __m128i F = factor16(rows[i].fraction), Fc = factor16(255 - rows[i].fraction);
        for (int j = 0; j < 320; j += 4)
            store(dst + j, blend(load(upper + j), load(lower + j), F, Fc));
    }
}

constexpr PackedKernels kernels = {
    .name = "sse2",
    .crossfade = crossfadeS,
    .scale = scaleS,
    .fadeToWhite = fadeToWhiteS,
    .blendWithMap = blendWithMapS,
    .addSaturate = addSaturateS,
    .multiply = multiplyS,
    .screenPixels = screenPixelsS,
    .screenAddImage = screenAddImageS,
    .screenAddMap = screenAddMapS,
    .zoom = zoomS,
};
static_assert(isComplete(kernels));

}   // namespace
}   // namespace detail

CPU_TARGET_SSE2_END

namespace detail {
// Called before the processor is known to have the set, so compiled for the baseline.
const PackedKernels* sse2Kernels() { return &kernels; }
}   // namespace detail

#else

namespace detail {
const PackedKernels* sse2Kernels() { return nullptr; }
}   // namespace detail

#endif
