// The packed pixel kernels behind the ...Mmx operations and zoomPicture: one table of kernels per
// instruction set (portable, SSE2, AVX2), the widest one cpuSet() allows chosen once at first use.
// A new packed operation is its kernels and one entry, by name, in each set's table.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

namespace detail {

// One destination row of the zoom: the source rows above and below and the row fraction. Edges that
// clamp (fraction 0 on the last row or column) are stored as the row or column before with fraction 255,
// which gives the same bytes and keeps every read inside the picture.
struct ZoomRow {
    int32_t offset;      // pixels, a multiple of 320; offset + 320 is still inside the picture
    uint32_t fraction;   // 0..255
};
struct ZoomColumn {
    int32_t index;       // 0..318
    uint32_t fraction;   // 0..255
};

// The 200 row and 320 column entries of zoomPicture for one centre and scale.
void buildZoomTables(float cx, float cy, float z, ZoomRow* rows, ZoomColumn* columns);

// The column weights of the vector zooms: [255-fx x3, 0, fx x3, 0] per column, shifted left 8 for mulhi.
inline void zoomColumnWeights(const ZoomColumn* columns, uint16_t (*weights)[8])
{
    for (int j = 0; j < 320; ++j) {
        const auto f = static_cast<uint16_t>(columns[j].fraction << 8);
        const auto c = static_cast<uint16_t>((255 - columns[j].fraction) << 8);
        uint16_t* w = weights[j];
        w[0] = w[1] = w[2] = c;
        w[4] = w[5] = w[6] = f;
        w[3] = w[7] = 0;
    }
}

// Source rows blended across (the upper and lower blends of zoomPicture), two at a time. Consecutive
// destination rows mostly read the same pair of source rows, every one of them when the picture is
// enlarged, so each source row is blended across once for all the destination rows that read it and
// those rows only blend two cached rows down. The bytes are the same as blending in place.
struct ZoomRowCache {
    alignas(32) uint32_t blended[2][320];
    int32_t holds[2] = {-1, -1};   // the source row offset each buffer holds

    // The buffer for the source row at `offset`, never the one holding `keep`; *fresh says it must be
    // filled.
    uint32_t* row(int32_t offset, int32_t keep, bool* fresh)
    {
        for (int k = 0; k < 2; ++k) {
            if (holds[k] == offset) {
                *fresh = false;
                return blended[k];
            }
        }
        const int k = holds[0] == keep ? 1 : 0;
        holds[k] = offset;
        *fresh = true;
        return blended[k];
    }
};

struct PackedKernels {
    const char* name;
    void (*crossfade)(uint32_t* dst, const uint32_t* src, int n, uint32_t f);
    void (*scale)(uint32_t* dst, int n, uint32_t f);
    void (*fadeToWhite)(uint32_t* dst, int n, uint32_t f);
    void (*blendWithMap)(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n);
    void (*addSaturate)(uint32_t* dst, const uint32_t* src, int n);   // n even
    void (*multiply)(uint32_t* dst, const uint32_t* src, int n);
    // The screen operations; T is the screen table (the vector sets compute its entries and use it for tails).
    void (*screenPixels)(uint32_t* dst, const uint32_t* src, int n, const uint8_t* T);
    void (*screenAddImage)(uint32_t* dst, const uint32_t* src, int n, uint32_t a, const uint8_t* T);
    void (*screenAddMap)(uint32_t* dst, const uint8_t* map, int n, uint32_t a, const uint8_t* T);
    // Fills 320 x 200 pixels of dst from src with the three floored blends of zoomPicture.
    void (*zoom)(uint32_t* dst, const uint32_t* src, const ZoomRow* rows, const ZoomColumn* columns);
};

// Every set fills its table with designated initialisers and asserts it complete, so a kernel left out
// fails to compile and two members of one signature cannot be swapped unseen.
constexpr bool isComplete(const PackedKernels& k)
{
    return k.name && k.crossfade && k.scale && k.fadeToWhite && k.blendWithMap && k.addSaturate && k.multiply &&
           k.screenPixels && k.screenAddImage && k.screenAddMap && k.zoom;
}

extern const PackedKernels portableKernels;

// The screen operations one pixel at a time, shared by the sets without a vector form of them.
void screenPixelsScalar(uint32_t* dst, const uint32_t* src, int n, const uint8_t* T);
void screenAddImageScalar(uint32_t* dst, const uint32_t* src, int n, uint32_t a, const uint8_t* T);
void screenAddMapScalar(uint32_t* dst, const uint8_t* map, int n, uint32_t a, const uint8_t* T);
// Null where the instruction set is not compiled in.
const PackedKernels* sse2Kernels();
const PackedKernels* avx2Kernels();

// The kernel sets this process may run (cpuSet() and narrower), portable first; count receives their
// number.
const PackedKernels* const* availableKernels(int* count);
// The set the packed operations use: the last of availableKernels (the widest), chosen at first use.
const PackedKernels& activeKernels();

// Scalar forms of the packed arithmetic on one 32-bit word, shared by every set for its tail pixels.
// Bytes 0 and 2 (then 1 and 3) are worked two at a time in one integer: a byte times a factor fits
// 16 bits, so the two products never carry into each other.
inline constexpr uint32_t EvenBytes = 0x00FF00FFu;

inline uint32_t scaleEven(uint32_t v, uint32_t f) { return (((v & EvenBytes) * f) >> 8) & EvenBytes; }

inline uint32_t blendWord(uint32_t d, uint32_t s, uint32_t f)
{
    const uint32_t g = 255 - f;
    const uint32_t even = scaleEven(s, f) + scaleEven(d, g);
    const uint32_t odd = scaleEven(s >> 8, f) + scaleEven(d >> 8, g);
    return even | (odd << 8);
}
inline uint32_t scaleWord(uint32_t d, uint32_t f) { return scaleEven(d, f) | (scaleEven(d >> 8, f) << 8); }
inline uint32_t multiplyWord(uint32_t d, uint32_t s)
{
    // Written out lane by lane, as the plain form is, so that the compiler can vectorise a loop of them.
    const uint32_t b0 = ((d & 255) * (s & 255)) >> 8;
    const uint32_t b1 = (((d >> 8) & 255) * ((s >> 8) & 255)) >> 8;
    const uint32_t b2 = (((d >> 16) & 255) * ((s >> 16) & 255)) >> 8;
    const uint32_t b3 = ((d >> 24) * (s >> 24)) >> 8;
    return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}
inline uint32_t addSaturateWord(uint32_t d, uint32_t s)
{
    // The low seven bits of each byte added without carries out, the top bits by exclusive or; a byte
    // that overflowed (its top bit carried out) becomes 255.
    const uint32_t sum = ((d & 0x7F7F7F7Fu) + (s & 0x7F7F7F7Fu)) ^ ((d ^ s) & 0x80808080u);
    const uint32_t carry = ((d & s) | ((d | s) & ~sum)) & 0x80808080u;
    return sum | ((carry >> 7) * 255);
}
// The factor word of the zoom's colour lanes: f in red, green and blue, 0 in the fourth byte.
inline uint32_t zoomBlendWord(uint32_t a, uint32_t b, uint32_t f) { return blendWord(a, b, f) & 0x00FFFFFFu; }

}   // namespace detail
