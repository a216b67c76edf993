// The packed kernels in AVX2, chosen at run time on processors that have it: eight pixels per step.
// The 256-bit unpacks and packs work within each 128-bit half, and pack back in the same order.
#include "effects/pixels_internal.h"

#if CPU_X86
#include <immintrin.h>

CPU_TARGET_AVX2_BEGIN

namespace detail {
namespace {

inline __m256i factor16(uint32_t f) { return _mm256_set1_epi16(static_cast<short>(f)); }
inline __m256i load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Bytes 0 and 2 of every pixel are worked in the low halves of 16-bit lanes, bytes 1 and 3 in a second
// register: masks and shifts instead of unpacks, so no step waits on the shuffle unit. A byte times a
// factor, shifted right by 8, is one mulhi of (byte << 8) and the factor.
inline __m256i evenHigh(__m256i v) { return _mm256_slli_epi16(v, 8); }                       // bytes 0, 2 << 8
inline __m256i oddHigh(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi16(-256)); }   // bytes 1, 3 << 8
inline __m256i join(__m256i even, __m256i odd) { return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)); }

// ((s * f) >> 8) + ((d * (255 - f)) >> 8) on every byte; F and Fc hold f and 255 - f in each 16-bit lane.
inline __m256i blendA(__m256i d, __m256i s, __m256i F, __m256i Fc)
{
    __m256i even = _mm256_adds_epu16(_mm256_mulhi_epu16(evenHigh(s), F), _mm256_mulhi_epu16(evenHigh(d), Fc));
    __m256i odd = _mm256_adds_epu16(_mm256_mulhi_epu16(oddHigh(s), F), _mm256_mulhi_epu16(oddHigh(d), Fc));
    return join(even, odd);
}

void crossfadeA(uint32_t* dst, const uint32_t* src, int n, uint32_t f)
{
    const __m256i F = factor16(f), Fc = factor16(255 - f);
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8) store(dst + i, blendA(load(dst + i), load(src + i), F, Fc));
    for (; i < n; ++i)
        dst[i] = blendWord(dst[i], src[i], f);
}

void scaleA(uint32_t* dst, int n, uint32_t f)
{
    const __m256i F = factor16(f);
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8)
    {
        __m256i d = load(dst + i);
        store(dst + i, join(_mm256_mulhi_epu16(evenHigh(d), F), _mm256_mulhi_epu16(oddHigh(d), F)));
    }
    for (; i < n; ++i)
        dst[i] = scaleWord(dst[i], f);
}

void fadeToWhiteA(uint32_t* dst, int n, uint32_t f)
{
    const __m256i Fc = factor16(255 - f);
    // The white term (255 * f) >> 8: bytes 0 and 2 in the even lanes; byte 1, and 0 for byte 3, in the odd.
    const short w = static_cast<short>((255 * f) >> 8);
    const __m256i We = _mm256_set1_epi16(w), Wo = _mm256_set1_epi32(w);
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8)
    {
        __m256i d = load(dst + i);
        store(dst + i, join(_mm256_adds_epu16(_mm256_mulhi_epu16(evenHigh(d), Fc), We),
                            _mm256_adds_epu16(_mm256_mulhi_epu16(oddHigh(d), Fc), Wo)));
    }
    for (; i < n; ++i)
        dst[i] = blendWord(dst[i], 0x00FFFFFFu, f);
}

void blendWithMapA(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    // Each pixel's map byte into both 16-bit lanes of its word (-128 gives a zero byte): sixteen map
    // bytes are loaded into both halves, and two shuffles pick pixels 0-3 | 4-7 and 8-11 | 12-15.
    const __m256i pick0 = _mm256_setr_epi8(0, -128, 0, -128, 1, -128, 1, -128, 2, -128, 2, -128, 3, -128, 3, -128, 4,
                                           -128, 4, -128, 5, -128, 5, -128, 6, -128, 6, -128, 7, -128, 7, -128);
    const __m256i pick1 = _mm256_add_epi8(pick0, _mm256_set1_epi16(8));
    int i = 0;
    _Pragma("GCC unroll 2") for (; i + 16 <= n; i += 16)
    {
        __m256i m = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(map + i)));
        __m256i F0 = _mm256_shuffle_epi8(m, pick0), F1 = _mm256_shuffle_epi8(m, pick1);
        store(dst + i, blendA(load(dst + i), load(src + i), F0, _mm256_xor_si256(F0, low)));   // 255 - f
        store(dst + i + 8, blendA(load(dst + i + 8), load(src + i + 8), F1, _mm256_xor_si256(F1, low)));
    }
    for (; i + 8 <= n; i += 8) {
        __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(map + i)));
        __m256i F = _mm256_or_si256(m, _mm256_slli_epi32(m, 16));
        store(dst + i, blendA(load(dst + i), load(src + i), F, _mm256_xor_si256(F, low)));
    }
    for (; i < n; ++i)
        dst[i] = blendWord(dst[i], src[i], map[i]);
}

void addSaturateA(uint32_t* dst, const uint32_t* src, int n)
{
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8) store(dst + i, _mm256_adds_epu8(load(dst + i), load(src + i)));
    for (; i < n; ++i)
        dst[i] = addSaturateWord(dst[i], src[i]);
}

void multiplyA(uint32_t* dst, const uint32_t* src, int n)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8)
    {
        __m256i d = load(dst + i), s = load(src + i);
        __m256i even = _mm256_mulhi_epu16(evenHigh(d), _mm256_and_si256(s, low));
        __m256i odd = _mm256_mulhi_epu16(oddHigh(d), _mm256_srli_epi16(s, 8));
        store(dst + i, join(even, odd));
    }
    for (; i < n; ++i)
        dst[i] = multiplyWord(dst[i], src[i]);
}

// The screen operations compute the table's entries instead of gathering them, which is several times
// faster here: T[a][b] = a + b - ceil(a * b / 256), the same bytes as the table (the tests compare all
// 65,536). a * b + 255 fits 16 bits, so each byte pair takes one mullo in its lane.
inline __m256i screenLanes(__m256i a, __m256i b)
{
    __m256i c = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, b), _mm256_set1_epi16(255)), 8);
    return _mm256_sub_epi16(_mm256_add_epi16(a, b), c);
}

// ke and ko hold the amounts for bytes 0, 2 and bytes 1, 3 in the low halves of 16-bit lanes.
inline __m256i screen(__m256i d, __m256i ke, __m256i ko)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    __m256i even = screenLanes(_mm256_and_si256(d, low), ke);
    __m256i odd = screenLanes(_mm256_srli_epi16(d, 8), ko);
    return _mm256_and_si256(join(even, odd), _mm256_set1_epi32(0x00FFFFFF));
}

void screenPixelsA(uint32_t* dst, const uint32_t* src, int n, const uint8_t* T)
{
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8)
    {
        __m256i s = load(src + i);
        store(dst + i, screen(load(dst + i), _mm256_and_si256(s, low), _mm256_srli_epi16(s, 8)));
    }
    screenPixelsScalar(dst + i, src + i, n - i, T);
}

void screenAddImageA(uint32_t* dst, const uint32_t* src, int n, uint32_t a, const uint8_t* T)
{
    // (src.ch * a) >> 8 with a up to 256: the product fits 16 bits.
    const __m256i A = _mm256_set1_epi16(static_cast<short>(a)), low = _mm256_set1_epi16(0x00FF);
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8)
    {
        __m256i s = load(src + i);
        __m256i ke = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_and_si256(s, low), A), 8);
        __m256i ko = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(s, 8), A), 8);
        store(dst + i, screen(load(dst + i), ke, ko));
    }
    screenAddImageScalar(dst + i, src + i, n - i, a, T);
}

void screenAddMapA(uint32_t* dst, const uint8_t* map, int n, uint32_t a, const uint8_t* T)
{
    const __m256i A = _mm256_set1_epi32(static_cast<int>(a));
    int i = 0;
    _Pragma("GCC unroll 4") for (; i + 8 <= n; i += 8)
    {
        __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(map + i)));
        __m256i k = _mm256_srli_epi32(_mm256_mullo_epi16(m, A), 8);   // map * a < 65,536, in the low lane
        k = _mm256_or_si256(k, _mm256_slli_epi32(k, 16));             // the same amount for every byte
        store(dst + i, screen(load(dst + i), k, k));
    }
    screenAddMapScalar(dst + i, map + i, n - i, a, T);
}

inline __m128i pair(const uint32_t* p, const uint32_t* q)
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
}

// One source row blended across into 320 pixels, eight per step. A register holds two pixels' pairs
// of neighbours, one in each half, widened to 16-bit lanes and weighted [255-fx x3, 0, fx x3, 0]
// (shifted left 8 for mulhi); adding each half's two quarters gives the pixel.
void zoomAcrossA(uint32_t* out, const uint32_t* row, const ZoomColumn* columns, const uint16_t (*weights)[8])
{
    // After the pack the even pixels fill the low half and the odd ones the high half.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    auto two = [&](int j) {
        const __m256i W = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[j]));
        const __m256i a =
            _mm256_mulhi_epu16(_mm256_cvtepu8_epi16(pair(row + columns[j].index, row + columns[j + 1].index)), W);
        return _mm256_adds_epu16(a, _mm256_srli_si256(a, 8));   // pixel j in the low half, j + 1 in the high
    };
    for (int j = 0; j < 320; j += 8) {
        const __m256i lo = _mm256_unpacklo_epi64(two(j), two(j + 2));
        const __m256i hi = _mm256_unpacklo_epi64(two(j + 4), two(j + 6));
        store(out + j, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order));
    }
}

void zoomA(uint32_t* dst, const uint32_t* src, const ZoomRow* rows, const ZoomColumn* columns)
{
    alignas(32) uint16_t weights[320][8];
    zoomColumnWeights(columns, weights);
    ZoomRowCache cache;
    for (int i = 0; i < 200; ++i, dst += 320) {
        const int32_t top = rows[i].offset;
        bool fresh;
        uint32_t* upper = cache.row(top, top + 320, &fresh);
        if (fresh)
            zoomAcrossA(upper, src + top, columns, weights);
        uint32_t* lower = cache.row(top + 320, top, &fresh);
        if (fresh)
            zoomAcrossA(lower, src + top + 320, columns, weights);
        // The fourth bytes of both rows are 0, so the blend keeps them 0.
        const __m256i F = factor16(rows[i].fraction), Fc = factor16(255 - rows[i].fraction);
        for (int j = 0; j < 320; j += 8)
            store(dst + j, blendA(load(upper + j), load(lower + j), F, Fc));
    }
}

constexpr PackedKernels kernels = {
    .name = "avx2",
    .crossfade = crossfadeA,
    .scale = scaleA,
    .fadeToWhite = fadeToWhiteA,
    .blendWithMap = blendWithMapA,
    .addSaturate = addSaturateA,
    .multiply = multiplyA,
    .screenPixels = screenPixelsA,
    .screenAddImage = screenAddImageA,
    .screenAddMap = screenAddMapA,
    .zoom = zoomA,
};
static_assert(isComplete(kernels));

}   // namespace
}   // namespace detail

CPU_TARGET_AVX2_END

namespace detail {
// Called before the processor is known to have the set, so compiled for the baseline.
const PackedKernels* avx2Kernels() { return &kernels; }
}   // namespace detail

#else

namespace detail {
const PackedKernels* avx2Kernels() { return nullptr; }
}   // namespace detail

#endif
