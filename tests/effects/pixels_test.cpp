// The pixel operations against a direct statement of their per-byte arithmetic, on every packed
// kernel set this processor runs (the portable one included), plus the screen table's properties.
#include "effects/pixels.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "effects/pixels_internal.h"

namespace {

using Kernels = detail::PackedKernels;

// Every (dst, src) byte pair once per channel, each byte lane offset differently, plus a few pixels
// more so that the kernels' tails (n not a multiple of 4 or 8) run too.
constexpr int PairCount = 65536;
// 65541 is odd and leaves 1 over in groups of 4 and 5 over in groups of 8, so one run reaches the
// tails of both widths as well as the unpaired last pixel that addSaturateMmx leaves alone.
constexpr int TestPixels = PairCount + 5;

// Lane 0 is the lowest byte: byteOf(0x123456, 1) is 0x34. Lane 3 is the byte above the three
// colours.
uint32_t byteOf(uint32_t p, int lane) { return (p >> (8 * lane)) & 255; }

// Three parallel arrays, TestPixels long. The tests share one const set for many operations, so an
// operation must be given a copy of dst, never in.dst itself.
struct Inputs {
    std::vector<uint32_t> dst, src;
    std::vector<uint8_t> map;
};

// The high byte of k is the destination value and its low byte the source value, so k from 0 to
// 65535 meets every pair. A lane only adds a constant modulo 256, which reorders the pairs without
// losing one, and neighbouring lanes hold different values, so a mix-up of lanes shows. For k =
// 0x0102 the lanes from 0 up hold 1, 68, 135, 202 in d and 2, 133, 8, 139 in s.
Inputs makeInputs(bool fourthLane)
{
    Inputs in{std::vector<uint32_t>(TestPixels), std::vector<uint32_t>(TestPixels), std::vector<uint8_t>(TestPixels)};
    for (int i = 0; i < TestPixels; ++i) {
        // The five pixels past PairCount wrap round to pairs 0 to 4 again.
        const uint32_t k = static_cast<uint32_t>(i % PairCount);
        uint32_t d = 0, s = 0;
        for (int lane = 0; lane < 4; ++lane) {
            d |= (((k >> 8) + 67u * static_cast<uint32_t>(lane)) & 255) << (8 * lane);
            s |= ((k + 131u * static_cast<uint32_t>(lane)) & 255) << (8 * lane);
        }
        // The fourth byte carries values too, so the plain forms must clear it and the packed ones work it.
        in.dst[i] = fourthLane ? d : d & 0x00FFFFFF;
        in.src[i] = fourthLane ? s : s & 0x00FFFFFF;
        // 151 and 7 are odd, so over the pairs each destination byte and each source byte meets
        // all 256 map values once, though not every combination of the three occurs. For k =
        // 0x0102 the map byte is 46 + 7 = 53.
        in.map[i] = static_cast<uint8_t>((k * 151u + (k >> 8) * 7u) & 255);
    }
    return in;
}

// One operation: how to run it (on a kernel set, or the public entry when kernels is null), the
// expected byte from (dst byte, src byte, map byte, factor, lane), and the factors to try.
struct OpCase {
    const char* name;
    // True makes checkOperation ask expect for the fourth byte too; false makes it want 0 there.
    bool packed;
    int factorCount;   // factors 0..factorCount-1 (1 when the operation takes none)
    // Works in place on d. The plain forms without a kernel version ignore k, so running them per
    // kernel set would only repeat the public entry.
    std::function<void(const Kernels* k, uint32_t* d, const uint32_t* s, const uint8_t* m, int n, uint32_t f)> run;
    // Gives one byte that must already fit 0..255, because checkOperation shifts it into place
    // without masking. For screenAddImage and screenAddMap, f is the scale a, up to 256.
    std::function<uint32_t(uint32_t d, uint32_t s, uint32_t m, uint32_t f, int lane)> expect;
    bool leavesOddLast = false;   // addSaturateMmx works on n / 2 pairs
    bool kernelForm = false;      // a plain form that the kernel sets also implement
};

// The division floors. T(128, 128) = 128 + 128 * 128 / 256 = 192. The result stays within 255: at
// b = 255 the added part is a / 256, which is 0 for any byte a.
uint32_t T(uint32_t a, uint32_t b) { return b + a * (256 - b) / 256; }   // the screen table's definition

// Expectations for the three colour bytes only. Products are floored one by one before they are
// added, and the order matters: summing first and shifting once would give other values.
std::vector<OpCase> plainCases()
{
    return {
        {"crossfade", false, 256,
         [](const Kernels*, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t f) {
             // Both weights add up to 255, not 256, so equal colours still lose a level or two:
             // 255 with 255 at f 128 gives 126 + 127 = 253.
             crossfade(d, s, n, f);
         },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t f, int) { return ((d * (255 - f)) >> 8) + ((s * f) >> 8); }},
        {"blendWithMap", false, 1,
         [](const Kernels*, uint32_t* d, const uint32_t* s, const uint8_t* m, int n, uint32_t) {
             // The map byte takes the place of f, one value for all three colours of its pixel.
             blendWithMap(d, s, m, n);
         },
         [](uint32_t d, uint32_t s, uint32_t m, uint32_t, int) { return ((d * (255 - m)) >> 8) + ((s * m) >> 8); }},
        {"fadeToWhite", false, 256,
         [](const Kernels*, uint32_t* d, const uint32_t*, const uint8_t*, int n, uint32_t f) { fadeToWhite(d, n, f); },
         [](uint32_t d, uint32_t, uint32_t, uint32_t f, int) { return ((d * (255 - f)) >> 8) + f; }},
        {"scalePixels", false, 256,
         [](const Kernels*, uint32_t* d, const uint32_t*, const uint8_t*, int n, uint32_t f) { scalePixels(d, n, f); },
         [](uint32_t d, uint32_t, uint32_t, uint32_t f, int) { return (d * f) >> 8; }},
        {"multiplyPixels", false, 1,
         [](const Kernels*, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t) {
             multiplyPixels(d, s, n);
         },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t, int) { return (d * s) >> 8; }},
        {"addSaturate", false, 1,
         [](const Kernels*, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t) { addSaturate(d, s, n); },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t, int) { return std::min(255u, d + s); }},
        {"screenPixels", false, 1,
         [](const Kernels* k, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t) {
             // A kernel gets the table as an argument while the public entry finds it by itself.
             // ScreenTable is read when the lambda runs, so the fixture must have built it by
             // then, not when this list is made.
             k ? k->screenPixels(d, s, n, ScreenTable) : screenPixels(d, s, n);
         },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t, int) { return T(d, s); }, false, true},
        // The scale a runs 0..256 here (factor index = a).
        {"screenAddImage", false, 257,
         [](const Kernels* k, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t a) {
             // Scale 256 is the one that keeps the source whole: (255 * 256) >> 8 is 255, while
             // 255 would give 254. Hence 257 factors here and not 256.
             k ? k->screenAddImage(d, s, n, a, ScreenTable) : screenAddImage(d, s, n, static_cast<int>(a));
         },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t a, int) { return T(d, (s * a) >> 8); }, false, true},
        {"screenAddMap", false, 257,
         [](const Kernels* k, uint32_t* d, const uint32_t*, const uint8_t* m, int n, uint32_t a) {
             // One map byte is added to each of the three colours, so the map acts as a gray
             // picture.
             k ? k->screenAddMap(d, m, n, a, ScreenTable) : screenAddMap(d, m, n, static_cast<int>(a));
         },
         [](uint32_t d, uint32_t, uint32_t m, uint32_t a, int) { return T(d, (m * a) >> 8); }, false, true},
    };
}

// These forms treat the fourth byte like the others, except where expect looks at the lane, so
// their formulas are checked on all four lanes.
std::vector<OpCase> packedCases()
{
    return {
        {"crossfadeMmx", true, 256,
         [](const Kernels* k, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t f) {
             k ? k->crossfade(d, s, n, f) : crossfadeMmx(d, s, n, f);
         },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t f, int) { return ((s * f) >> 8) + ((d * (255 - f)) >> 8); }},
        {"scalePixelsMmx", true, 256,
         [](const Kernels* k, uint32_t* d, const uint32_t*, const uint8_t*, int n, uint32_t f) {
             k ? k->scale(d, n, f) : scalePixelsMmx(d, n, f);
         },
         [](uint32_t d, uint32_t, uint32_t, uint32_t f, int) { return (d * f) >> 8; }},
        // The white it adds is 255 in the colour bytes and 0 in the fourth.
        {"fadeToWhiteMmx", true, 256,
         [](const Kernels* k, uint32_t* d, const uint32_t*, const uint8_t*, int n, uint32_t f) {
             k ? k->fadeToWhite(d, n, f) : fadeToWhiteMmx(d, n, f);
         },
         [](uint32_t d, uint32_t, uint32_t, uint32_t f, int lane) {
             // Full white is out of reach: at f 255 a colour byte becomes 0 + ((255 * 255) >> 8) =
             // 254, whereas the plain fadeToWhite adds f itself and gets 255. The fourth byte only
             // fades, to 0 at f 255.
             return ((d * (255 - f)) >> 8) + (lane < 3 ? (255 * f) >> 8 : 0);
         }},
        {"blendWithMapMmx", true, 1,
         [](const Kernels* k, uint32_t* d, const uint32_t* s, const uint8_t* m, int n, uint32_t) {
             k ? k->blendWithMap(d, s, m, n) : blendWithMapMmx(d, s, m, n);
         },
         [](uint32_t d, uint32_t s, uint32_t m, uint32_t, int) { return ((s * m) >> 8) + ((d * (255 - m)) >> 8); }},
        {"addSaturateMmx", true, 1,
         [](const Kernels* k, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t) {
             // The kernel is handed an even count, the public entry the count as it is. With 65541
             // pixels both must work on 65540 and leave the last one, which leavesOddLast tells
             // checkOperation to expect.
             k ? k->addSaturate(d, s, n & ~1) : addSaturateMmx(d, s, n);
         },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t, int) { return std::min(255u, d + s); }, true},
        {"multiplyPixelsMmx", true, 1,
         [](const Kernels* k, uint32_t* d, const uint32_t* s, const uint8_t*, int n, uint32_t) {
             k ? k->multiply(d, s, n) : multiplyPixelsMmx(d, s, n);
         },
         [](uint32_t d, uint32_t s, uint32_t, uint32_t, int) { return (d * s) >> 8; }},
    };
}

// Runs one operation over every pair and factor and compares every byte; returns the first mismatch.
void checkOperation(const OpCase& op, const Kernels* kernels, const Inputs& in, int n)
{
    // One buffer serves all factors. It is refilled before each run, since the operations
    // overwrite their destination and a second factor would otherwise start from the first one's
    // result.
    std::vector<uint32_t> dst(in.dst.size());
    for (int f = 0; f < op.factorCount; ++f) {
        std::copy(in.dst.begin(), in.dst.end(), dst.begin());
        op.run(kernels, dst.data(), in.src.data(), in.map.data(), n, static_cast<uint32_t>(f));
        // Goes over the whole buffer rather than the first n pixels, so a write past n is caught
        // too. With n 0 this checks that nothing is touched.
        for (int i = 0; i < TestPixels; ++i) {
            uint32_t want = 0;
            // Pixels outside the operation's reach must keep all four bytes, even for the plain
            // forms that clear the fourth byte of those they do process.
            if (i >= n || (op.leavesOddLast && (n & 1) && i == n - 1)) {
                want = in.dst[i];
            } else {
                // For a plain form the loop stops before lane 3, so want keeps 0 in the fourth
                // byte and a form that fails to clear it is reported.
                for (int lane = 0; lane < (op.packed ? 4 : 3); ++lane)
                    want |= op.expect(byteOf(in.dst[i], lane), byteOf(in.src[i], lane), in.map[i],
                                      static_cast<uint32_t>(f), lane)
                            << (8 * lane);
            }
            if (dst[i] != want) {
                // ADD_FAILURE does not end the test, and the return leaves only this operation.
                // One broken formula therefore gives one report instead of millions, and the
                // caller still checks the remaining operations.
                ADD_FAILURE() << op.name << " on " << (kernels ? kernels->name : "public entry") << ", n " << n
                              << ", factor " << f << ", pixel " << i << std::hex << ": dst " << in.dst[i] << " src "
                              << in.src[i] << " map " << int(in.map[i]) << " gave " << dst[i] << " want " << want;
                return;
            }
        }
    }
}

class PixelOps : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on to index a
    // table that was not built.
    void SetUp() override { ASSERT_EQ(buildScreenTable(), 0); }
    // Also runs after ScreenTableProperties, which has freed the table itself, so freeScreenTable
    // has to cope with being called twice in a row.
    void TearDown() override { freeScreenTable(); }
};

TEST_F(PixelOps, PlainFormsMatchTheirArithmeticOnEveryByteAndClearTheFourth)
{
    // The fourth byte is filled on purpose: with zeros there, a form that forgot to clear it would
    // pass.
    const Inputs in = makeInputs(true);
    int count = 0;
    const Kernels* const* sets = detail::availableKernels(&count);
    for (const OpCase& op : plainCases()) {
        for (int n : {TestPixels, 0})
            checkOperation(op, nullptr, in, n);
        // Only the three screen operations have a kernel version that follows the plain rule of
        // clearing the fourth byte.
        if (op.kernelForm)
            for (int k = 0; k < count; ++k)
                checkOperation(op, sets[k], in, TestPixels);
    }
}

TEST_F(PixelOps, PackedFormsMatchTheirArithmeticOnEveryKernelSet)
{
    const Inputs in = makeInputs(true);
    int count = 0;
    const Kernels* const* sets = detail::availableKernels(&count);
    // Must be fatal: sets[0] and sets[count - 1] below need at least one entry.
    ASSERT_GE(count, 1);
    EXPECT_STREQ(sets[0]->name, "portable");
    for (const OpCase& op : packedCases()) {
        // Odd, even and empty. For addSaturateMmx the odd count must leave the last pixel alone,
        // and the even one must process every pixel up to n.
        for (int n : {TestPixels, TestPixels - 1, 0})
            checkOperation(op, nullptr, in, n);
        for (int k = 0; k < count; ++k)
            checkOperation(op, sets[k], in, TestPixels);
    }
    // The operations run the widest set this process may use (KORVEX_CPU narrows it).
    EXPECT_EQ(&detail::activeKernels(), sets[count - 1]);
#if defined(__x86_64__)
    // Matching names show that the widest kernels are those of the set in use, not a fallback to a
    // narrower one.
    EXPECT_STREQ(sets[count - 1]->name, cpuSetName(cpuSet()));
    EXPECT_NE(detail::cpuId().widest, CpuSet::Portable) << "SSE2 is always there on x86-64";
#endif
}

// Where the two families share their arithmetic, they give the same colours on real pixels (fourth byte 0).
TEST_F(PixelOps, PackedAndPlainAgreeWhereTheirArithmeticIsShared)
{
    // The fourth byte has to be 0 in both pictures: the plain forms clear it and the packed ones
    // compute it, which comes to 0 only from zeros. The fade to white is absent from the pairs
    // because its two forms differ, 255 against 254 at full factor.
    const Inputs in = makeInputs(false);
    struct Pair {
        const char* name;
        std::function<void(uint32_t*, const uint32_t*, const uint8_t*, int)> plain, packed;
    };
    const Pair pairs[] = {
        {"crossfade 77", [](uint32_t* d, const uint32_t* s, const uint8_t*, int n) { crossfade(d, s, n, 77); },
         [](uint32_t* d, const uint32_t* s, const uint8_t*, int n) { crossfadeMmx(d, s, n, 77); }},
        {"blendWithMap", [](uint32_t* d, const uint32_t* s, const uint8_t* m, int n) { blendWithMap(d, s, m, n); },
         [](uint32_t* d, const uint32_t* s, const uint8_t* m, int n) { blendWithMapMmx(d, s, m, n); }},
        {"scale 200", [](uint32_t* d, const uint32_t*, const uint8_t*, int n) { scalePixels(d, n, 200); },
         [](uint32_t* d, const uint32_t*, const uint8_t*, int n) { scalePixelsMmx(d, n, 200); }},
        {"multiply", [](uint32_t* d, const uint32_t* s, const uint8_t*, int n) { multiplyPixels(d, s, n); },
         [](uint32_t* d, const uint32_t* s, const uint8_t*, int n) { multiplyPixelsMmx(d, s, n); }},
        {"addSaturate", [](uint32_t* d, const uint32_t* s, const uint8_t*, int n) { addSaturate(d, s, n); },
         [](uint32_t* d, const uint32_t* s, const uint8_t*, int n) { addSaturateMmx(d, s, n); }},
    };
    for (const Pair& p : pairs) {
        // Each form gets its own copy, as both work in place.
        std::vector<uint32_t> a = in.dst, b = in.dst;
        // PairCount is even, so addSaturateMmx leaves no pixel over that addSaturate would have
        // changed. The five pixels beyond stay as copied in both buffers.
        p.plain(a.data(), in.src.data(), in.map.data(), PairCount);
        p.packed(b.data(), in.src.data(), in.map.data(), PairCount);
        EXPECT_EQ(a, b) << p.name;
    }
}

// Worked examples, so that a slip shared by the code and the formulas above still shows.
TEST_F(PixelOps, WorkedExamples)
{
    struct Example {
        const char* name;
        uint32_t dst, src;
        std::function<void(uint32_t*, const uint32_t*)> op;
        uint32_t want;
    };
    // The wanted values are worked out by hand, not taken from expect. For instance, white
    // crossfaded at f 0 is (255 * 255) >> 8 = 254 per byte, 0xFE, and factor 0x1FF counts as 0xFF.
    // In the screen example at a 256, green is 128 + 128 * 128 / 256 = 192, 0xC0.
    const Example examples[] = {
        {"white crossfaded with white, f 0", 0xFFFFFF, 0xFFFFFF,
         [](uint32_t* d, const uint32_t* s) { crossfade(d, s, 1, 0); }, 0xFEFEFE},
        {"white crossfaded with white, f 128", 0xFFFFFF, 0xFFFFFF,
         [](uint32_t* d, const uint32_t* s) { crossfade(d, s, 1, 128); }, 0xFDFDFD},
        {"white crossfaded with white, f 255", 0xFFFFFF, 0xFFFFFF,
         [](uint32_t* d, const uint32_t* s) { crossfade(d, s, 1, 255); }, 0xFEFEFE},
        {"packed white crossfade, f 128", 0xFFFFFF, 0xFFFFFF,
         [](uint32_t* d, const uint32_t* s) { crossfadeMmx(d, s, 1, 128); }, 0xFDFDFD},
        {"factor from the low byte only", 0xFFFFFF, 0, [](uint32_t* d, const uint32_t*) { scalePixels(d, 1, 0x1FF); },
         0xFEFEFE},
        {"scale 0 gives black", 0x123456, 0, [](uint32_t* d, const uint32_t*) { scalePixelsMmx(d, 1, 0); }, 0},
        {"scale 255: 255 -> 254, 1 -> 0", 0xFF01FF, 0, [](uint32_t* d, const uint32_t*) { scalePixelsMmx(d, 1, 255); },
         0xFE00FE},
        {"fadeToWhite 255 is white", 0x123456, 0, [](uint32_t* d, const uint32_t*) { fadeToWhite(d, 1, 255); },
         0xFFFFFF},
        {"fadeToWhiteMmx 255 is 254", 0x123456, 0, [](uint32_t* d, const uint32_t*) { fadeToWhiteMmx(d, 1, 255); },
         0xFEFEFE},
        {"fadeToWhite 0 darkens by a level", 0xFF8001, 0, [](uint32_t* d, const uint32_t*) { fadeToWhite(d, 1, 0); },
         0xFE7F00},
        {"fadeToWhiteMmx 0 likewise", 0xFF8001, 0, [](uint32_t* d, const uint32_t*) { fadeToWhiteMmx(d, 1, 0); },
         0xFE7F00},
        {"screenAddImage a 0 leaves the pixel", 0x8040C0, 0xFFFFFF,
         [](uint32_t* d, const uint32_t* s) { screenAddImage(d, s, 1, 0); }, 0x8040C0},
        {"screenAddImage a 256: 255 and 128+128", 0x008000, 0xFF8000,
         [](uint32_t* d, const uint32_t* s) { screenAddImage(d, s, 1, 256); }, 0xFFC000},
        {"screenAddImage a above 256 acts as 256", 0x008000, 0xFF8000,
         [](uint32_t* d, const uint32_t* s) { screenAddImage(d, s, 1, 100000); }, 0xFFC000},
        {"screenPixels 64 with 192", 0x400000, 0xC00000, [](uint32_t* d, const uint32_t* s) { screenPixels(d, s, 1); },
         0xD00000},
        {"addSaturateMmx saturates", 0xF0F0F0, 0x202020,
         [](uint32_t* d, const uint32_t* s) {
             // The operation needs a pair to do anything, so the pixel is doubled. The second of
             // the two is taken as the result, which shows that the pair was processed to its end:
             // 0xF0 + 0x20 passes 255 and stops at 0xFF.
             uint32_t dd[2] = {*d, *d}, ss[2] = {*s, *s};
             addSaturateMmx(dd, ss, 2);
             *d = dd[1];
         },
         0xFFFFFF},
        {"addSaturateMmx with n 1 does nothing", 0xF0F0F0, 0x202020,
         [](uint32_t* d, const uint32_t* s) { addSaturateMmx(d, s, 1); }, 0xF0F0F0},
    };
    for (const Example& e : examples) {
        // The examples are const, so the operation works on a copy of the destination pixel.
        uint32_t d = e.dst;
        e.op(&d, &e.src);
        EXPECT_EQ(d, e.want) << e.name << std::hex << " gave " << d;
    }
}

TEST_F(PixelOps, ScreenTableProperties)
{
    // Only good until freeScreenTable is called at the end of this test; nothing may read through
    // t after that.
    const uint8_t* t = ScreenTable;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[128 * 256 + 128], 192);
    EXPECT_EQ(t[64 * 256 + 192], 208);
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const int v = t[a * 256 + b];
            // Symmetry means that it does not matter which picture is the row and which the
            // column. These checks are fatal so that a bad table stops at its first wrong entry.
            ASSERT_EQ(v, t[b * 256 + a]) << a << "," << b;
            // Adding 255 before the division rounds it up. For a = b = 1 that is 2 - 256 / 256 =
            // 1, the same as T(1, 1) = 1 + 255 / 256.
            ASSERT_EQ(v, a + b - (a * b + 255) / 256) << a << "," << b;   // a + b - ceil(ab / 256)
            // Screening never darkens either input.
            ASSERT_GE(v, std::max(a, b));
        }
    for (int x = 0; x < 256; ++x) {
        // Row and column 0 return the other value, so black changes nothing, and row 255 stays at
        // full brightness whatever it is combined with.
        EXPECT_EQ(t[x], x);
        EXPECT_EQ(t[x * 256], x);
        EXPECT_EQ(t[255 * 256 + x], 255);
    }
    freeScreenTable();
    // The pointer must be reset as well as the memory released, so that a freed table can be told
    // from a built one.
    EXPECT_EQ(ScreenTable, nullptr);
}

// When the areas overlap, the order of copying is part of the result, and a copy that keeps the
// source intact, as memmove does, would fail the case with dst above src.
TEST(PixelCopy, CopiesInAscendingWordOrder)
{
    struct Case {
        int dstAt, srcAt, n;
    };
    // Scroll up (dst below src), scroll down (dst above src: the first words repeat), disjoint, empty.
    const Case cases[] = {{0, 3, 10}, {3, 0, 10}, {0, 20, 10}, {5, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint32_t> buffer(40), want(40);
        // Every word has its own value, so a word copied from the wrong place is visible. The
        // cases reach index 29 at most, and the words beyond show any overrun.
        for (int i = 0; i < 40; ++i)
            buffer[i] = want[i] = 0x1000u + static_cast<uint32_t>(i);
        // With dst at 3 and src at 0 the loop reads words it has just written, so 0x1000, 0x1001,
        // 0x1002 repeat through words 3 to 12.
        for (int i = 0; i < c.n; ++i)
            want[c.dstAt + i] = want[c.srcAt + i];   // ascending, word by word
        copyPixels(buffer.data() + c.dstAt, buffer.data() + c.srcAt, c.n);
        EXPECT_EQ(buffer, want) << c.dstAt << " <- " << c.srcAt << " x " << c.n;
    }
    // The ninth word is a guard: clearing 8 must leave it as it was.
    std::vector<uint32_t> frame(9, 0xABCDEF);
    clearPixels(frame.data(), 8);
    EXPECT_EQ(frame, std::vector<uint32_t>({0, 0, 0, 0, 0, 0, 0, 0, 0xABCDEF}));
}

TEST(PixelCheck, PackedFormsMayRun) { EXPECT_EQ(hasMmx(), 1); }

}   // namespace
