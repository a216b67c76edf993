// The plain pixel operations, the screen table, the processor check, and the packed operations'
// entry points, which run the kernel set chosen once for this processor.
#include "effects/pixels.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"
#include "effects/pixels_internal.h"

// Works on runs of 0x00RRGGBB pixels in place, in two ways. The plain loops take each pixel apart
// with channel, do floored 8-bit arithmetic and rebuild it with pack, which leaves the top byte
// zero. The screen and Mmx entry points only check the count and bring the scale or weight into
// range, then call through the table that activeKernels settles on at first use. ScreenTable is
// the shared state: buildScreenTable fills it, the screen calls hand it to the kernels as it
// stands, and it is null before the build and after freeScreenTable.
uint8_t* ScreenTable = nullptr;

namespace {

inline uint32_t channel(uint32_t p, int shift) { return (p >> shift) & 255; }
// Does not mask its arguments, so each must already be 0..255 or it spills into the channel above.
inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
// Saturates where the fades mask: 300 becomes 256 here, while 300 & 255 would give 44.
inline int clampScale(int a) { return a < 0 ? 0 : (a > 256 ? 256 : a); }

}   // namespace

int buildScreenTable()
{
    // Releasing first lets a rebuild run without a leak; if the allocation then fails, ScreenTable
    // stays null.
    freeScreenTable();
    uint8_t* table = static_cast<uint8_t*>(std::malloc(65536));
    if (!table)
        return -1;
    for (uint32_t a = 0; a < 256; ++a) {
        // b + a * (256 - b) / 256, stepping the numerator down by a per column.
        uint32_t accumulator = a * 256;
        for (uint32_t b = 0; b < 256; ++b) {
            // The sum stays below b + (256 - b) = 256, so it fits a byte. For a = 128, b = 128 the
            // accumulator is 16384, giving 128 + 64 = 192.
            table[a * 256 + b] = static_cast<uint8_t>(b + accumulator / 256);
            accumulator -= a;
        }
    }
    ScreenTable = table;
    return 0;
}

void freeScreenTable()
{
    std::free(ScreenTable);
    ScreenTable = nullptr;
}

int hasMmx()
{
#if CPU_X86
    return cpuHasMmx() ? 1 : 0;
#else
    return 1;   // the packed forms run in portable code here
#endif
}

void copyPixels(uint32_t* dst, const uint32_t* src, int n)
{
    if (n <= 0 || dst == src)
        return;
    // With dst = src + 2 and n = 4 over words A B, the loop below leaves A B A B A B, which
    // memmove would not.
    if (dst < src || dst >= src + n) {
        std::memmove(dst, src, static_cast<size_t>(n) * 4);   // the same as an ascending copy here
        return;
    }
    // dst above an overlapping src: ascending word order repeats the first dst - src words.
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
}

void clearPixels(uint32_t* dst, int n)
{
    if (n > 0)
        std::memset(dst, 0, static_cast<size_t>(n) * 4);
}

// The screen operations run the widest kernel set too: the SSE2 and AVX2 sets compute the table's
// entries four or eight pixels at a time (the same bytes, and faster than three lookups per pixel).
void screenAddMap(uint32_t* dst, const uint8_t* map, int n, int a)
{
    if (n > 0)
        detail::activeKernels().screenAddMap(dst, map, n, static_cast<uint32_t>(clampScale(a)), ScreenTable);
}

void screenAddImage(uint32_t* dst, const uint32_t* src, int n, int a)
{
    if (n > 0)
        detail::activeKernels().screenAddImage(dst, src, n, static_cast<uint32_t>(clampScale(a)), ScreenTable);
}

void screenPixels(uint32_t* dst, const uint32_t* src, int n)
{
    if (n > 0)
        detail::activeKernels().screenPixels(dst, src, n, ScreenTable);
}

void crossfade(uint32_t* dst, const uint32_t* src, int n, uint32_t f)
{
    // Only the low byte counts, so 256 acts as 0 and not as a full fade.
    f &= 255;
    const uint32_t g = 255 - f;
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i], s = src[i];
        // Each product is floored separately, so the sum cannot pass 254 and even f = 0 darkens:
        // 200 becomes 200 * 255 >> 8 = 199. With f = 128, two channels of 255 give 126 + 127 =
        // 253.
        dst[i] = pack(((channel(d, 16) * g) >> 8) + ((channel(s, 16) * f) >> 8),
                      ((channel(d, 8) * g) >> 8) + ((channel(s, 8) * f) >> 8),
                      ((channel(d, 0) * g) >> 8) + ((channel(s, 0) * f) >> 8));
    }
}

void blendWithMap(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i], s = src[i], f = map[i], g = 255 - f;
        dst[i] = pack(((channel(d, 16) * g) >> 8) + ((channel(s, 16) * f) >> 8),
                      ((channel(d, 8) * g) >> 8) + ((channel(s, 8) * f) >> 8),
                      ((channel(d, 0) * g) >> 8) + ((channel(s, 0) * f) >> 8));
    }
}

void fadeToWhite(uint32_t* dst, int n, uint32_t f)
{
    f &= 255;
    const uint32_t g = 255 - f;
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i];
        // Adding f cannot overflow, since the scaled part is at most 255 - f. For f = 128 a
        // channel of 100 becomes 49 + 128 = 177.
        dst[i] = pack(((channel(d, 16) * g) >> 8) + f, ((channel(d, 8) * g) >> 8) + f, ((channel(d, 0) * g) >> 8) + f);
    }
}

void scalePixels(uint32_t* dst, int n, uint32_t f)
{
    f &= 255;
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i];
        dst[i] = pack((channel(d, 16) * f) >> 8, (channel(d, 8) * f) >> 8, (channel(d, 0) * f) >> 8);
    }
}

void multiplyPixels(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i], s = src[i];
        // Dividing by 256 means a white source still darkens: 255 * 255 >> 8 = 254.
        dst[i] = pack((channel(d, 16) * channel(s, 16)) >> 8, (channel(d, 8) * channel(s, 8)) >> 8,
                      (channel(d, 0) * channel(s, 0)) >> 8);
    }
}

void addSaturate(uint32_t* dst, const uint32_t* src, int n)
{
    for (int i = 0; i < n; ++i) {
        const uint32_t d = dst[i], s = src[i];
        uint32_t r = channel(d, 16) + channel(s, 16), g = channel(d, 8) + channel(s, 8),
                 b = channel(d, 0) + channel(s, 0);
        dst[i] = pack(r > 255 ? 255 : r, g > 255 ? 255 : g, b > 255 ? 255 : b);
    }
}

void crossfadeMmx(uint32_t* dst, const uint32_t* src, int n, uint32_t f)
{
    if (n > 0)
        detail::activeKernels().crossfade(dst, src, n, f & 255);
}

void scalePixelsMmx(uint32_t* dst, int n, uint32_t f)
{
    if (n > 0)
        detail::activeKernels().scale(dst, n, f & 255);
}

void fadeToWhiteMmx(uint32_t* dst, int n, uint32_t f)
{
    if (n > 0)
        detail::activeKernels().fadeToWhite(dst, n, f & 255);
}

void blendWithMapMmx(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n)
{
    if (n > 0)
        detail::activeKernels().blendWithMap(dst, src, map, n);
}

void addSaturateMmx(uint32_t* dst, const uint32_t* src, int n)
{
    // Only whole pairs are processed: n = 5 changes four pixels and n = 1 none, unlike
    // addSaturate.
    if (n > 1)
        detail::activeKernels().addSaturate(dst, src, n & ~1);
}

void multiplyPixelsMmx(uint32_t* dst, const uint32_t* src, int n)
{
    if (n > 0)
        detail::activeKernels().multiply(dst, src, n);
}

namespace detail {

namespace {

// The order must follow CpuSet, because the pickers index by it; slot 0 is an object's address, so
// the fallback is never null.
KernelSets<PackedKernels> kernelSets() { return {&portableKernels, sse2Kernels(), avx2Kernels()}; }

}   // namespace

const PackedKernels* const* availableKernels(int* count)
{
    // Static, so the returned array stays valid after the call.
    static const std::vector<const PackedKernels*> runnable = runnableKernels(kernelSets());
    if (count)
        *count = static_cast<int>(runnable.size());
    return runnable.data();
}

const PackedKernels& activeKernels()
{
    static const PackedKernels& chosen = pickKernels(kernelSets());
    return chosen;
}

}   // namespace detail
