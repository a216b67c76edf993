// The packed kernels in AVX2, chosen at run time on processors that have it: eight pixels per step.
// The 256-bit unpacks and packs work within each 128-bit half, and pack back in the same order.
#include "effects/pixels_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Only the functions below are compiled for AVX2; nothing from a shared header is, so no AVX2 code
// can end up in a function that other files call on a processor without it.
#pragma GCC push_options
#pragma GCC target("avx2")

namespace detail {
namespace {

inline __m256i factor16(uint32_t f) { return _mm256_set1_epi16(static_cast<short>(f)); }
inline __m256i load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void store(uint32_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

inline __m256i blendA(__m256i d, __m256i s, __m256i F, __m256i Fc, __m256i Flo, __m256i Fclo) {
    const __m256i z = _mm256_setzero_si256();
    __m256i lo = _mm256_adds_epu16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(z, s), Flo),
                                   _mm256_mulhi_epu16(_mm256_unpacklo_epi8(z, d), Fclo));
    __m256i hi = _mm256_adds_epu16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(z, s), F),
                                   _mm256_mulhi_epu16(_mm256_unpackhi_epi8(z, d), Fc));
    return _mm256_packus_epi16(lo, hi);
}

void crossfadeA(uint32_t* dst, const uint32_t* src, int n, uint32_t f) {
    const __m256i F = factor16(f), Fc = factor16(255 - f);
    int i = 0;
    for (; i + 8 <= n; i += 8) store(dst + i, blendA(load(dst + i), load(src + i), F, Fc, F, Fc));
    for (; i < n; ++i) dst[i] = blendWord(dst[i], src[i], f);
}

void scaleA(uint32_t* dst, int n, uint32_t f) {
    const __m256i F = factor16(f), z = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i d = load(dst + i);
        store(dst + i, _mm256_packus_epi16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(z, d), F),
                                           _mm256_mulhi_epu16(_mm256_unpackhi_epi8(z, d), F)));
    }
    for (; i < n; ++i) dst[i] = scaleWord(dst[i], f);
}

void fadeToWhiteA(uint32_t* dst, int n, uint32_t f) {
    const __m256i Fc = factor16(255 - f), z = _mm256_setzero_si256();
    const short w = static_cast<short>((255 * f) >> 8);   // the white term, 0 in the fourth lane
    const __m256i W = _mm256_set_epi16(0, w, w, w, 0, w, w, w, 0, w, w, w, 0, w, w, w);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i d = load(dst + i);
        store(dst + i,
              _mm256_packus_epi16(_mm256_adds_epu16(_mm256_mulhi_epu16(_mm256_unpacklo_epi8(z, d), Fc), W),
                                  _mm256_adds_epu16(_mm256_mulhi_epu16(_mm256_unpackhi_epi8(z, d), Fc), W)));
    }
    for (; i < n; ++i) dst[i] = blendWord(dst[i], 0x00FFFFFFu, f);
}

void blendWithMapA(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n) {
    // The unpacks take pixels 0, 1 | 4, 5 (low) and 2, 3 | 6, 7 (high); these shuffles repeat each
    // pixel's map byte into its four 16-bit lanes in the same order. -128 gives a zero byte.
    const __m256i pickLo = _mm256_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 1, -128, 1, -128, 1, -128, 1, -128,
                                            4, -128, 4, -128, 4, -128, 4, -128, 5, -128, 5, -128, 5, -128, 5, -128);
    const __m256i pickHi = _mm256_setr_epi8(2, -128, 2, -128, 2, -128, 2, -128, 3, -128, 3, -128, 3, -128, 3, -128,
                                            6, -128, 6, -128, 6, -128, 6, -128, 7, -128, 7, -128, 7, -128, 7, -128);
    const __m256i low = _mm256_set1_epi16(0x00FF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i m = _mm256_broadcastq_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(map + i)));
        __m256i Flo = _mm256_shuffle_epi8(m, pickLo), Fhi = _mm256_shuffle_epi8(m, pickHi);
        store(dst + i, blendA(load(dst + i), load(src + i), Fhi, _mm256_xor_si256(Fhi, low), Flo,
                              _mm256_xor_si256(Flo, low)));
    }
    for (; i < n; ++i) dst[i] = blendWord(dst[i], src[i], map[i]);
}

void addSaturateA(uint32_t* dst, const uint32_t* src, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) store(dst + i, _mm256_adds_epu8(load(dst + i), load(src + i)));
    for (; i < n; ++i) dst[i] = addSaturateWord(dst[i], src[i]);
}

void multiplyA(uint32_t* dst, const uint32_t* src, int n) {
    const __m256i z = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i d = load(dst + i), s = load(src + i);
        __m256i lo = _mm256_mulhi_epu16(_mm256_unpacklo_epi8(z, d), _mm256_unpacklo_epi8(s, z));
        __m256i hi = _mm256_mulhi_epu16(_mm256_unpackhi_epi8(z, d), _mm256_unpackhi_epi8(s, z));
        store(dst + i, _mm256_packus_epi16(lo, hi));
    }
    for (; i < n; ++i) dst[i] = multiplyWord(dst[i], src[i]);
}

inline __m128i pair(const uint32_t* p, const uint32_t* q) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)));
}

// Two destination pixels per 256-bit register (one in each half), four per step.
void zoomA(uint32_t* dst, const uint32_t* src, const ZoomRow* rows, const ZoomColumn* columns) {
    alignas(32) uint16_t weights[320][8];   // [255-fx x3, 0, fx x3, 0], shifted left 8 for mulhi
    for (int j = 0; j < 320; ++j) {
        uint16_t f = static_cast<uint16_t>(columns[j].fraction << 8), c = static_cast<uint16_t>((255 - columns[j].fraction) << 8);
        uint16_t* w = weights[j];
        w[0] = w[1] = w[2] = c;
        w[4] = w[5] = w[6] = f;
        w[3] = w[7] = 0;
    }
    const __m256i order = _mm256_setr_epi32(0, 4, 2, 6, 1, 3, 5, 7);
    for (int i = 0; i < 200; ++i) {
        const uint32_t* top = src + rows[i].offset;
        const short fy = static_cast<short>(rows[i].fraction), cy = static_cast<short>(255 - rows[i].fraction);
        const __m256i WY = _mm256_setr_epi16(cy, cy, cy, 0, fy, fy, fy, 0, cy, cy, cy, 0, fy, fy, fy, 0);
        for (int j = 0; j < 320; j += 4) {
            __m256i res[2];
            for (int k = 0; k < 2; ++k) {
                const uint32_t* p0 = top + columns[j + 2 * k].index;
                const uint32_t* p1 = top + columns[j + 2 * k + 1].index;
                const __m256i W = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights[j + 2 * k]));
                __m256i a = _mm256_mulhi_epu16(_mm256_cvtepu8_epi16(pair(p0, p1)), W);
                __m256i b = _mm256_mulhi_epu16(_mm256_cvtepu8_epi16(pair(p0 + 320, p1 + 320)), W);
                __m256i upper = _mm256_adds_epu16(a, _mm256_srli_si256(a, 8));
                __m256i lower = _mm256_adds_epu16(b, _mm256_srli_si256(b, 8));
                __m256i r = _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_unpacklo_epi64(upper, lower), 8), WY);
                res[k] = _mm256_adds_epu16(r, _mm256_srli_si256(r, 8));
            }
            // Halves hold pixels 0 | 1 and 2 | 3; after the pack they sit in dwords 0, 4, 2, 6.
            __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(res[0], res[1]), order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm256_castsi256_si128(packed));
        }
        dst += 320;
    }
}

const PackedKernels kernels = {
    "avx2", crossfadeA, scaleA, fadeToWhiteA, blendWithMapA, addSaturateA, multiplyA, zoomA,
};

}  // namespace

const PackedKernels* avx2Kernels() { return &kernels; }

}  // namespace detail

#pragma GCC pop_options

#else

namespace detail {
const PackedKernels* avx2Kernels() { return nullptr; }
}  // namespace detail

#endif
