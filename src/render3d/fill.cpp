// The blend tables and the triangle fillers: one set-up for the four textured fillers, a row routine
// (span) per filler, all positions and attributes in signed 32-bit fixed point with 12 fractional bits.
// The one row with a vector form (adding through blendAdd) comes from a kernel table per instruction
// set, chosen once.
#include "render3d/fill.h"

#include "cpu/cpu.h"
#include "services/services.h"
#include "render3d/sprite.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#if CPU_X86
#include <emmintrin.h>
#endif

BlendTable* blendMultiply = nullptr;
BlendTable* blendAdd = nullptr;
BlendTable* blendScreen = nullptr;
BlendTable* blendFirst = nullptr;
BlendTable* blendSecond = nullptr;
int32_t* glowFalloff = nullptr;

static BlendTable* allocateTable()
{
    auto* table = static_cast<BlendTable*>(std::malloc(sizeof(BlendTable)));
    if (!table)
        fatalError("out of memory");
    return table;
}

void initRenderTables()
{
    if (blendMultiply)
        return;   // built already; materials may point at the tables, so they are kept
    blendMultiply = allocateTable();
    blendAdd = allocateTable();
    blendScreen = allocateTable();
    blendFirst = allocateTable();
    blendSecond = allocateTable();
    for (int i = 0; i < 256; ++i) {
        for (int j = 0; j < 256; ++j) {
            const int n = i * 256 + j;
            blendMultiply->entry[n] = (i * j) / 256;
            blendAdd->entry[n] = std::min(i + j, 255);
            blendScreen->entry[n] = (j * 255 + (255 - j) * i) / 256;
            blendFirst->entry[n] = i;
            blendSecond->entry[n] = j;
        }
    }
    glowFalloff = static_cast<int32_t*>(std::calloc(256, sizeof(int32_t)));
    if (!glowFalloff)
        fatalError("out of memory");
    buildGlowFalloff(5, glowFalloff);
}

void releaseRenderTables()
{
    for (BlendTable** table : {&blendMultiply, &blendAdd, &blendScreen, &blendFirst, &blendSecond}) {
        std::free(*table);
        *table = nullptr;
    }
    std::free(glowFalloff);
    glowFalloff = nullptr;
}

namespace {

constexpr int W = ScreenWidth;
constexpr int H = ScreenHeight;

// 32-bit arithmetic that wraps as the machine does instead of overflowing: for every input the fillers
// are meant for it gives the plain results, and for absurd ones it still only clips a garbage shape.
inline int32_t add32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int32_t fix12(int32_t v) { return mul32(v, 4096); }
// Plain 32-bit division, except that INT32_MIN / -1 wraps instead of trapping.
inline int32_t div32(int32_t n, int32_t d) { return d == -1 ? sub32(0, n) : n / d; }

inline int32_t texelIndex(uint32_t s12, uint32_t t12)
{
    return static_cast<int32_t>(((t12 >> 12) & 255) << 8 | ((s12 >> 12) & 255));
}

inline uint32_t blend(const int32_t* table, uint32_t first, uint32_t second)
{
    const uint32_t r = static_cast<uint32_t>(table[((first >> 8) & 0xFF00) | ((second >> 16) & 0xFF)]);
    const uint32_t g = static_cast<uint32_t>(table[(first & 0xFF00) | ((second >> 8) & 0xFF)]);
    const uint32_t b = static_cast<uint32_t>(table[((first << 8) & 0xFF00) | (second & 0xFF)]);
    return r * 65536u + g * 256u + b;
}

// The row of fillBlendTriangle through blendAdd: pixels left to right - 1 of `out` (the right end is
// left out), texel coordinates (s, t) stepping by (ds, dt) per pixel.
using AddSpan = void (*)(uint32_t* out, int32_t left, int32_t right, uint32_t s, uint32_t t, uint32_t ds, uint32_t dt,
                         const uint32_t* texture);
struct FillKernels {
    const char* name;
    AddSpan addSpan;
};

void addSpanPortable(uint32_t* out, int32_t left, int32_t right, uint32_t s, uint32_t t, uint32_t ds, uint32_t dt,
                     const uint32_t* texture)
{
    for (int32_t x = left; x < right; ++x) {
        out[x] = blend(blendAdd->entry, out[x], texture[texelIndex(s, t)]);
        s += ds;
        t += dt;
    }
}

}   // namespace

#if CPU_X86

CPU_TARGET_SSE2_BEGIN

namespace {

// The texel indices of a row's pixels, four at a time. The coordinates are kept as
// s << 12 and t << 12: the bits above a coordinate's twentieth never reach its texel, and so the
// texel's column and row are the top bytes, two shifts and a mask away.
struct TexelWalk4 {
    __m128i s, t, ds, dt;

    TexelWalk4(uint32_t s0, uint32_t t0, uint32_t ds1, uint32_t dt1)
    {
        const uint32_t S = s0 << 12, T = t0 << 12, dS = ds1 << 12, dT = dt1 << 12;
        s = _mm_setr_epi32(static_cast<int>(S), static_cast<int>(S + dS), static_cast<int>(S + 2 * dS),
                           static_cast<int>(S + 3 * dS));
        t = _mm_setr_epi32(static_cast<int>(T), static_cast<int>(T + dT), static_cast<int>(T + 2 * dT),
                           static_cast<int>(T + 3 * dT));
        ds = _mm_set1_epi32(static_cast<int>(4 * dS));
        dt = _mm_set1_epi32(static_cast<int>(4 * dT));
    }
    // The texel indices of the next four pixels; the walk moves on four pixels.
    __m128i next()
    {
        const __m128i index =
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(t, 16), _mm_set1_epi32(0xFF00)), _mm_srli_epi32(s, 24));
        s = _mm_add_epi32(s, ds);
        t = _mm_add_epi32(t, dt);
        return index;
    }
};

// Adding with saturation is what blendAdd holds (min(i + j, 255) per channel, top byte 0), so this row
// adds four pixels at a time instead of reading the table; the pixels come out the same.
void addSpanSse2(uint32_t* out, int32_t left, int32_t right, uint32_t s, uint32_t t, uint32_t ds, uint32_t dt,
                 const uint32_t* texture)
{
    const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
    int32_t x = left;
    TexelWalk4 walk(s, t, ds, dt);
    alignas(16) uint32_t index[4];
    for (; x + 4 <= right; x += 4) {
        _mm_store_si128(reinterpret_cast<__m128i*>(index), walk.next());
        const __m128i texels = _mm_setr_epi32(static_cast<int>(texture[index[0]]), static_cast<int>(texture[index[1]]),
                                              static_cast<int>(texture[index[2]]), static_cast<int>(texture[index[3]]));
        auto* group = reinterpret_cast<__m128i*>(out + x);
        _mm_storeu_si128(group, _mm_and_si128(_mm_adds_epu8(_mm_loadu_si128(group), texels), rgb));
    }
    // The last pixels, one at a time, from where the walk stopped.
    const auto done = static_cast<uint32_t>(x - left);
    s += done * ds;
    t += done * dt;
    for (; x < right; ++x) {
        const auto p = static_cast<int>(texture[texelIndex(s, t)]);
        const __m128i sum = _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(out[x])), _mm_cvtsi32_si128(p));
        out[x] = static_cast<uint32_t>(_mm_cvtsi128_si32(sum)) & 0x00FFFFFFu;
        s += ds;
        t += dt;
    }
}

}   // namespace

CPU_TARGET_SSE2_END

#endif

namespace {

constexpr FillKernels portableFill = {.name = "portable", .addSpan = addSpanPortable};
#if CPU_X86
constexpr FillKernels sse2Fill = {.name = "sse2", .addSpan = addSpanSse2};
#endif

// SSE2's row serves AVX2 too.
constexpr KernelSets<FillKernels> fillKernelSets = {
    &portableFill,
#if CPU_X86
    &sse2Fill,
#else
    nullptr,
#endif
    nullptr,
};

const FillKernels& fillKernels()
{
    static const FillKernels& chosen = pickKernels(fillKernelSets);
    return chosen;
}

// ---- the one-colour triangle

struct FlatEdge {
    int32_t x12, step12;
    FlatEdge(int32_t fromX, int32_t toX, int32_t rows)
        : x12(fix12(fromX)), step12(div32(sub32(fix12(toX), fix12(fromX)), rows == 0 ? 1 : rows))
    {}
    void advance() { x12 = add32(x12, step12); }
    void advanceBy(int64_t rows) { x12 = add32(x12, mul32(static_cast<int32_t>(rows), step12)); }
};

}   // namespace

void detail::flatSpan(int a, int b, int y, uint32_t colour, uint32_t* frame)
{
    int64_t lo = a, hi = static_cast<int64_t>(b) - 1;
    if (lo > hi)
        std::swap(lo, hi);
    if (y < 0 || y >= H || lo >= W || hi < 0)
        return;
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, W - 1);
    std::fill(frame + y * W + lo, frame + y * W + hi + 1, colour);
}

void fillFlatTriangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour, uint32_t* frame)
{
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (y1 > y2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (y2 < 0 || y0 >= H)
        return;

    // Each divisor is one more than the edge's row count, so it is never zero and an edge stops short
    // of its lower corner.
    FlatEdge e01(x0, x1, add32(sub32(y1, y0), 1));
    FlatEdge e02(x0, x2, add32(sub32(y2, y0), 1));

    // Rows above the screen are stepped over in one go (the same sums as row by row, modulo 2^32);
    // rows below it are never reached.
    int64_t y = y0;
    auto half = [&](FlatEdge& shortEdge, int64_t yEnd) {
        if (y < 0) {
            const int64_t k = std::min<int64_t>(yEnd, 0) - y;
            shortEdge.advanceBy(k);
            e02.advanceBy(k);
            y += k;
        }
        for (; y < yEnd && y < H; ++y) {
            detail::flatSpan(shortEdge.x12 >> 12, e02.x12 >> 12, static_cast<int>(y), colour, frame);
            shortEdge.advance();
            e02.advance();
        }
    };
    half(e01, y1);
    if (y1 >= H)
        return;
    FlatEdge e12(x1, x2, add32(sub32(y2, y1), 1));
    half(e12, y2);
}

// ---- the textured triangles

namespace {

template <int N>
struct Corner {
    int32_t x, y;
    int32_t a[N];   // texel coordinates: (s, t) or (s, t, es, et)
};

template <int N>
struct Edge {
    int32_t x12, dx12;
    int32_t a12[N], da12[N];

    Edge(const Corner<N>& from, const Corner<N>& to, int32_t rows)
    {
        x12 = fix12(from.x);
        dx12 = div32(sub32(fix12(to.x), x12), rows);
        for (int i = 0; i < N; ++i) {
            a12[i] = fix12(from.a[i]);
            da12[i] = div32(sub32(fix12(to.a[i]), a12[i]), rows);
        }
    }
    void advance()
    {
        x12 = add32(x12, dx12);
        for (int i = 0; i < N; ++i)
            a12[i] = add32(a12[i], da12[i]);
    }
    void advanceBy(int64_t rows)
    {
        const auto k = static_cast<int32_t>(rows);
        x12 = add32(x12, mul32(k, dx12));
        for (int i = 0; i < N; ++i)
            a12[i] = add32(a12[i], mul32(k, da12[i]));
    }
};

// What every span does before its pixels: refuse rows and ranges off the screen, pull the right end
// in, and move the attributes on by the pixels clipped at the left, as if those had been drawn.
template <int N>
inline bool clipSpan(int32_t& left, uint32_t (&a)[N], int32_t& right, int y, const int32_t (&step)[N])
{
    if (y < 0 || y >= H || left >= W || right < 0)
        return false;
    if (right >= W)
        right = W - 1;
    if (left < 0) {
        const auto k = static_cast<uint32_t>(-static_cast<int64_t>(left));
        for (int i = 0; i < N; ++i)
            a[i] += k * static_cast<uint32_t>(step[i]);
        left = 0;
    }
    return true;
}

// The shared set-up. span(left, attributes at left, right, y, steps per pixel) draws one row.
template <int N, class Span>
void fillTriangle(Corner<N> c0, Corner<N> c1, Corner<N> c2, Span span)
{
    if (c0.y > c1.y)
        std::swap(c0, c1);
    if (c1.y > c2.y)
        std::swap(c1, c2);
    if (c0.y > c1.y)
        std::swap(c0, c1);
    if (c2.y < 0 || c0.y >= H)
        return;
    // Edges run between their corners, so a triangle wholly beside the screen has no row to draw.
    if (std::min({c0.x, c1.x, c2.x}) >= W || std::max({c0.x, c1.x, c2.x}) < 0)
        return;

    int32_t dy02 = sub32(c2.y, c0.y);
    int32_t dy01 = sub32(c1.y, c0.y);
    if (dy02 == 0)
        dy02 = 1;
    if (dy01 == 0)
        dy01 = 1;

    // Constant steps along a row (affine mapping): the attribute's plane slope in x, over D.
    int32_t d = sub32(mul32(sub32(c0.x, c2.x), sub32(c1.y, c2.y)), mul32(sub32(c1.x, c2.x), sub32(c0.y, c2.y)));
    if (d == 0)
        d = 1;
    int32_t step[N];
    for (int i = 0; i < N; ++i) {
        const int32_t cross =
            sub32(mul32(sub32(c1.y, c2.y), sub32(c0.a[i], c2.a[i])), mul32(sub32(c1.a[i], c2.a[i]), sub32(c0.y, c2.y)));
        step[i] = div32(mul32(cross, 4096), d);
    }

    Edge<N> e02(c0, c2, dy02);
    Edge<N> shortEdge(c0, c1, dy01);

    auto half = [&](int64_t y, int64_t yEnd) {
        if (y < 0) {
            const int64_t k = std::min<int64_t>(yEnd, 0) - y;
            shortEdge.advanceBy(k);
            e02.advanceBy(k);
            y += k;
        }
        for (; y < yEnd && y < H; ++y) {
            const Edge<N>& l = shortEdge.x12 < e02.x12 ? shortEdge : e02;
            const Edge<N>& r = shortEdge.x12 < e02.x12 ? e02 : shortEdge;
            uint32_t a[N];
            for (int i = 0; i < N; ++i)
                a[i] = static_cast<uint32_t>(l.a12[i]);
            span(l.x12 >> 12, a, r.x12 >> 12, static_cast<int>(y), step);
            shortEdge.advance();
            e02.advance();
        }
    };

    half(c0.y, c1.y);
    if (c1.y >= H)
        return;   // the lower half lies wholly below the screen
    int32_t dy12 = sub32(c2.y, c1.y);
    if (dy12 == 0)
        dy12 = 1;
    shortEdge = Edge<N>(c1, c2, dy12);
    half(c1.y, c2.y);
}

}   // namespace

void fillTexturedTriangle(int x0, int y0, int s0, int t0, int x1, int y1, int s1, int t1, int x2, int y2, int s2,
                          int t2, uint32_t* frame, const uint32_t* texture)
{
    fillTriangle<2>({x0, y0, {s0, t0}}, {x1, y1, {s1, t1}}, {x2, y2, {s2, t2}},
                    [=](int32_t left, uint32_t(&a)[2], int32_t right, int y, const int32_t(&step)[2]) {
                        if (!clipSpan(left, a, right, y, step))
                            return;
                        uint32_t s = a[0], t = a[1];
                        const auto ds = static_cast<uint32_t>(step[0]), dt = static_cast<uint32_t>(step[1]);
                        uint32_t* out = frame + y * W;
                        int32_t x = left;
                        for (; x < right; ++x) {   // the right end is left out
                            out[x] = texture[texelIndex(s, t)];
                            s += ds;
                            t += dt;
                        }
                    });
}

void fillLitTriangle(int x0, int y0, int s0, int t0, int x1, int y1, int s1, int t1, int x2, int y2, int s2, int t2,
                     uint32_t* frame, const uint32_t* texture, const BlendTable* table, int intensity)
{
    const uint32_t light = static_cast<uint32_t>(std::clamp(intensity, 0, 255));
    const uint32_t lightRgb = light << 16 | light << 8 | light;
    const int32_t* t32 = table->entry;
    fillTriangle<2>({x0, y0, {s0, t0}}, {x1, y1, {s1, t1}}, {x2, y2, {s2, t2}},
                    [=](int32_t left, uint32_t(&a)[2], int32_t right, int y, const int32_t(&step)[2]) {
                        if (!clipSpan(left, a, right, y, step))
                            return;
                        uint32_t s = a[0], t = a[1];
                        const auto ds = static_cast<uint32_t>(step[0]), dt = static_cast<uint32_t>(step[1]);
                        uint32_t* out = frame + y * W;
                        for (int32_t x = left; x <= right; ++x) {   // both ends drawn
                            out[x] = blend(t32, texture[texelIndex(s, t)], lightRgb);
                            s += ds;
                            t += dt;
                        }
                    });
}

void fillDualTriangle(int x0, int y0, int s0, int t0, int es0, int et0, int x1, int y1, int s1, int t1, int es1,
                      int et1, int x2, int y2, int s2, int t2, int es2, int et2, uint32_t* frame,
                      const uint32_t* texture, const BlendTable* table, const uint32_t* image)
{
    const int32_t* t32 = table->entry;
    fillTriangle<4>({x0, y0, {s0, t0, es0, et0}}, {x1, y1, {s1, t1, es1, et1}}, {x2, y2, {s2, t2, es2, et2}},
                    [=](int32_t left, uint32_t(&a)[4], int32_t right, int y, const int32_t(&step)[4]) {
                        if (!clipSpan(left, a, right, y, step))
                            return;
                        uint32_t s = a[0], t = a[1], es = a[2], et = a[3];
                        const auto ds = static_cast<uint32_t>(step[0]), dt = static_cast<uint32_t>(step[1]);
                        const auto des = static_cast<uint32_t>(step[2]), det = static_cast<uint32_t>(step[3]);
                        uint32_t* out = frame + y * W;
                        for (int32_t x = left; x <= right; ++x) {   // both ends drawn
                            out[x] = blend(t32, texture[texelIndex(s, t)], image[texelIndex(es, et)]);
                            s += ds;
                            t += dt;
                            es += des;
                            et += det;
                        }
                    });
}

void fillBlendTriangle(int x0, int y0, int s0, int t0, int x1, int y1, int s1, int t1, int x2, int y2, int s2, int t2,
                       uint32_t* frame, const uint32_t* texture, const BlendTable* table)
{
    const int32_t* t32 = table->entry;
    if (table == blendAdd) {
        const AddSpan addSpan = fillKernels().addSpan;
        fillTriangle<2>({x0, y0, {s0, t0}}, {x1, y1, {s1, t1}}, {x2, y2, {s2, t2}},
                        [=](int32_t left, uint32_t(&a)[2], int32_t right, int y, const int32_t(&step)[2]) {
                            if (clipSpan(left, a, right, y, step))
                                addSpan(frame + y * W, left, right, a[0], a[1], static_cast<uint32_t>(step[0]),
                                        static_cast<uint32_t>(step[1]), texture);
                        });
        return;
    }
    fillTriangle<2>({x0, y0, {s0, t0}}, {x1, y1, {s1, t1}}, {x2, y2, {s2, t2}},
                    [=](int32_t left, uint32_t(&a)[2], int32_t right, int y, const int32_t(&step)[2]) {
                        if (!clipSpan(left, a, right, y, step))
                            return;
                        uint32_t s = a[0], t = a[1];
                        const auto ds = static_cast<uint32_t>(step[0]), dt = static_cast<uint32_t>(step[1]);
                        uint32_t* out = frame + y * W;
                        for (int32_t x = left; x < right; ++x) {   // the right end is left out
                            out[x] = blend(t32, out[x], texture[texelIndex(s, t)]);
                            s += ds;
                            t += dt;
                        }
                    });
}
