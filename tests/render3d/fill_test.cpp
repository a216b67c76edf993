// Blend tables, the glow table, and the triangle fillers' rows, clipping, wrap and coverage.
#include "render3d/fill.h"

#include "render3d_test.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <climits>
#include <functional>
#include <memory>
#include <string>

namespace {

// Checks the renderer's tables entry by entry, then its span and triangle fillers by what they
// leave in a GuardedFrame. The fillers sit behind one signature, a Tri and a frame, so the
// clipping and range tests can loop over them in one list; tests about one blend or one edge rule
// call a filler directly. The two generated textures and the sample triangle are shared and
// constant, while each frame is local to its test. ensureRenderTables comes before anything that
// reads a blend table or the glow table.
constexpr int W = ScreenWidth, H = ScreenHeight;

TEST(BlendTables, HoldTheirValues)
{
    // The tables are filled at run time, so this has to precede the first read of an entry.
    ensureRenderTables();
    struct Case {
        const char* name;
        const BlendTable* table;
        int i, j, expected;
    } cases[] = {
        {"multiply 255 255", blendMultiply, 255, 255, 254},
        {"multiply 128 2", blendMultiply, 128, 2, 1},
        {"screen 0 255", blendScreen, 0, 255, 254},
        {"screen 255 0", blendScreen, 255, 0, 254},
        {"screen 255 255", blendScreen, 255, 255, 254},
        {"screen 128 128", blendScreen, 128, 128, 191},
        {"screen 0 0", blendScreen, 0, 0, 0},
        {"add 200 100", blendAdd, 200, 100, 255},
        {"add 20 30", blendAdd, 20, 30, 50},
        {"first 3 9", blendFirst, 3, 9, 3},
        {"second 3 9", blendSecond, 3, 9, 9},
    };
    // The first operand picks the row of 256 and the second the column. The multiply cases agree
    // with i * j / 256 rounded down: 255 * 255 = 65025 gives 254, not 255, and 128 * 2 gives 1.
    for (const Case& c : cases)
        EXPECT_EQ(c.table->entry[c.i * 256 + c.j], c.expected) << c.name;
}

TEST(BlendTables, GlowFalloffFallsAsAGaussian)
{
    ensureRenderTables();
    // In a Gaussian, doubling the distance raises the ratio to the peak to its fourth power. Entry
    // 64 is 134 of 255, and (134 / 255)^4 * 255 is about 19.4, which matches the 19 held at entry
    // 128. The last cases pin the tail at zero.
    const std::pair<int, int> cases[] = {{0, 255},  {40, 198}, {64, 134}, {80, 93}, {90, 71}, {96, 60},
                                         {128, 19}, {160, 4},  {189, 0},  {190, 0}, {191, 0}};
    for (auto [i, expected] : cases)
        EXPECT_EQ(glowFalloff[i], expected) << "entry " << i;
}

TEST(FlatSpan, CoversTheColumnsBetweenItsEnds)
{
    struct Case {
        int a, b, y, first, last;   // first > last: nothing drawn
    } cases[] = {
        {5, 5, 10, 4, 5},   // b loses one, then the ends are swapped
        {3, 9, 10, 3, 8},         {9, 3, 10, 2, 9},
        {-5, 3, 10, 0, 2},                                            // clipped left
        {318, 400, 10, 318, 319}, {320, 330, 10, 1, 0},               // wholly right of the screen
        {-9, -3, 10, 1, 0},                                           // wholly left
        {3, 9, -1, 1, 0},                                             // rows off the screen
        {3, 9, 200, 1, 0},        {INT32_MIN, INT32_MIN, 10, 1, 0},   // the lowered end must not overflow
    };
    for (const Case& c : cases) {
        GuardedFrame frame;
        // The right end b is exclusive, but the lowering happens before the ends are ordered. So
        // 3..9 draws 3 to 8, while 9..3 becomes 9 and 2 and draws 2 to 9.
        detail::flatSpan(c.a, c.b, c.y, 0xFFFFFF, frame.pixels());
        // Both ends are inclusive here, so 3..8 counts as 6 pixels. A case written as 1, 0 yields
        // zero and skips the checks of the end pixels, which would have no column to look at.
        const int drawn = c.first <= c.last ? c.last - c.first + 1 : 0;
        EXPECT_EQ(frame.countDifferent(0), drawn) << c.a << ".." << c.b;
        if (drawn) {
            EXPECT_EQ(frame.at(c.first, c.y), 0xFFFFFFu);
            EXPECT_EQ(frame.at(c.last, c.y), 0xFFFFFFu);
        }
        // Checked for the empty cases too, since a span on row -1 or 200 could miss the visible
        // pixels and still write beside them.
        EXPECT_TRUE(frame.guardsIntact());
    }
}

// A texture whose every texel is different: red = 1, green = v, blue = u.
const uint32_t* numberedTexture()
{
    // Built once on first use and kept for the whole run, so the returned pointer stays valid in
    // the lambdas that capture it. The constant red of 1 means no texel is zero, not even (0, 0),
    // which lets tests treat a nonzero pixel on a black frame as written.
    static const std::vector<uint32_t> texture = [] {
        std::vector<uint32_t> t(65536);
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u)
                t[v * 256 + u] = 0x010000u | static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(u);
        return t;
    }();
    return texture.data();
}

const uint32_t* otherTexture()
{
    static const std::vector<uint32_t> texture = [] {
        std::vector<uint32_t> t(65536);
        // The unsigned multiplication wraps, scattering the index over all three channels, and the
        // mask keeps the 24 colour bits. The result is the same in every run.
        for (int i = 0; i < 65536; ++i)
            t[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFFu;
        return t;
    }();
    return texture.data();
}

// Three corners stored by attribute: screen position, the texture coordinates s and t, and a
// second pair es and et that only the dual filler reads.
struct Tri {
    int x[3], y[3], s[3], t[3], es[3], et[3];
    // Returns a shifted copy. Only positions change; the texture coordinates stay with their
    // corners, so the moved triangle should show the same picture elsewhere.
    Tri moved(int dx, int dy) const
    {
        Tri r = *this;
        for (int k = 0; k < 3; ++k) {
            r.x[k] += dx;
            r.y[k] += dy;
        }
        return r;
    }
};

using Filler = std::function<void(const Tri&, uint32_t*)>;

// One filler under test, with its name for failure messages and its rule for the right end of a
// row.
struct NamedFiller {
    const char* name;
    Filler fill;
    bool inclusive;   // writes the right end of every row
};

// Wraps each textured filler so that its texture, table and light value are fixed and only the
// triangle and frame vary. The textures are captured as pointers, which is sound because both live
// in static storage.
std::vector<NamedFiller> textureFillers()
{
    ensureRenderTables();
    const uint32_t* tex = numberedTexture();
    const uint32_t* img = otherTexture();
    return {
        {"textured",
         [=](const Tri& c, uint32_t* f) {
             fillTexturedTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.x[1], c.y[1], c.s[1], c.t[1], c.x[2], c.y[2],
                                  c.s[2], c.t[2], f, tex);
         },
         false},
        {"lit",
         [=](const Tri& c, uint32_t* f) {
             // The light is a constant 200, so pixels vary only with the texel and a clipped copy
             // can be compared with the original.
             fillLitTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.x[1], c.y[1], c.s[1], c.t[1], c.x[2], c.y[2], c.s[2],
                             c.t[2], f, tex, blendMultiply, 200);
         },
         true},
        {"dual",
         [=](const Tri& c, uint32_t* f) {
             fillDualTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.es[0], c.et[0], c.x[1], c.y[1], c.s[1], c.t[1], c.es[1],
                              c.et[1], c.x[2], c.y[2], c.s[2], c.t[2], c.es[2], c.et[2], f, tex, blendAdd, img);
         },
         true},
        {"blend",
         [=](const Tri& c, uint32_t* f) {
             fillBlendTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.x[1], c.y[1], c.s[1], c.t[1], c.x[2], c.y[2], c.s[2],
                               c.t[2], f, tex, blendAdd);
         },
         false},
    };
}

// Adds the flat filler, which ignores every texture coordinate, to the textured ones.
std::vector<NamedFiller> allFillers()
{
    auto fillers = textureFillers();
    fillers.push_back({"flat",
                       [](const Tri& c, uint32_t* f) {
                           fillFlatTriangle(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], 0xFFFFFF, f);
                       },
                       false});
    return fillers;
}

// Corners (100, 60), (170, 130) and (60, 150): wholly on the screen, so drawing it unmoved gives
// an unclipped reference. The three heights differ, so it has a corner between its top and bottom
// rows.
const Tri sample = {{100, 170, 60}, {60, 130, 150}, {0, 255, 30}, {0, 40, 250}, {10, 200, 90}, {240, 20, 130}};

TEST(Fillers, DrawNothingForFlatOrOffScreenTriangles)
{
    // The off-screen cases lie close to the border: one ends on row -1, just above the first row,
    // and another starts on row 200, just below the last.
    const std::pair<const char*, Tri> cases[] = {
        {"three equal y", {{10, 100, 200}, {50, 50, 50}, {0, 255, 30}, {0, 40, 250}, {0, 9, 9}, {0, 9, 9}}},
        {"above the screen", {{10, 60, 30}, {-30, -20, -1}, {0, 255, 30}, {0, 40, 250}, {0, 9, 9}, {0, 9, 9}}},
        {"below the screen", {{10, 60, 30}, {200, 220, 250}, {0, 255, 30}, {0, 40, 250}, {0, 9, 9}, {0, 9, 9}}},
        {"left of the screen", {{-90, -10, -40}, {20, 60, 120}, {0, 255, 30}, {0, 40, 250}, {0, 9, 9}, {0, 9, 9}}},
    };
    for (const auto& filler : allFillers()) {
        for (const auto& [name, tri] : cases) {
            // The background is not black, so a filler that wrongly wrote black pixels would be
            // counted as well.
            GuardedFrame frame(0x123456);
            filler.fill(tri, frame.pixels());
            EXPECT_EQ(frame.countDifferent(0x123456), 0) << filler.name << ", " << name;
            EXPECT_TRUE(frame.guardsIntact()) << filler.name << ", " << name;
        }
    }
}

// The visible part of a triangle pushed over an edge of the screen is exactly the unclipped triangle
// moved: the clipped rows and pixels advance every attribute as if drawn. Column 319 is left out of
// the comparison, since the exclusive fillers never write it.
TEST(Fillers, ClipAgainstAllFourSidesAsIfUnclipped)
{
    // The sample spans x 60 to 170 and y 60 to 150, so each shift leaves part of it visible. For
    // example -130 puts it at x -70 to 40, and the last two cross two edges at once.
    const std::pair<int, int> shifts[] = {{-130, 0}, {-75, 0}, {200, 0}, {0, -100}, {0, 110}, {-120, -90}, {190, 95}};
    for (const auto& filler : allFillers()) {
        // The same uniform background is used in both frames. The blending fillers read it, so a
        // background that varied by position would make moved pixels differ for no fault of the
        // clipping. It also makes uncovered pixels comparable, so extra pixels count as
        // mismatches.
        GuardedFrame base(0x101010);
        filler.fill(sample, base.pixels());
        ASSERT_TRUE(base.guardsIntact());
        for (auto [dx, dy] : shifts) {
            GuardedFrame moved(0x101010);
            filler.fill(sample.moved(dx, dy), moved.pixels());
            EXPECT_TRUE(moved.guardsIntact()) << filler.name << " moved by " << dx << "," << dy;
            int mismatches = 0, compared = 0;
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W - 1; ++x) {
                    // Maps a pixel of the moved picture back to the reference. With dx = -130,
                    // column 0 is compared with column 130, and columns from 190 on are skipped
                    // because their source would be 320 or more.
                    const int bx = x - dx, by = y - dy;
                    if (bx < 0 || bx >= W || by < 0 || by >= H)
                        continue;
                    ++compared;
                    mismatches += moved.at(x, y) != base.at(bx, by);
                }
            }
            EXPECT_EQ(mismatches, 0) << filler.name << " moved by " << dx << "," << dy << " (" << compared
                                     << " pixels compared)";
            // The flat filler is exempt although it is not marked inclusive. The name is compared
            // as a std::string because comparing two char pointers would compare addresses.
            if (!filler.inclusive && filler.name != std::string("flat")) {
                for (int y = 0; y < H; ++y)
                    EXPECT_EQ(moved.at(W - 1, y), 0x101010u) << filler.name << " wrote column 319";
            }
        }
    }
}

TEST(Fillers, TextureCoordinatesWrapEvery256Texels)
{
    const uint32_t* tex = numberedTexture();
    struct Case {
        int s, t, u, v;
    } cases[] = {{256, 0, 0, 0}, {259, 2, 3, 2}, {-1, 0, 255, 0}, {0, 263, 0, 7}, {517, 777, 5, 9}, {-256, -255, 0, 1}};
    // All three corners carry the same coordinates, so the whole triangle must show a single
    // texel. For 517, 777 that is 517 - 2 * 256 = 5 and 777 - 3 * 256 = 9; negative values wrap
    // upwards, so -1 reads texel 255.
    for (const Case& c : cases) {
        GuardedFrame frame;
        fillTexturedTriangle(10, 10, c.s, c.t, 60, 30, c.s, c.t, 20, 70, c.s, c.t, frame.pixels(), tex);
        const uint32_t expected = tex[c.v * 256 + c.u];
        int written = 0;
        for (int i = 0; i < W * H; ++i) {
            if (frame.pixels()[i] != 0) {
                ++written;
                ASSERT_EQ(frame.pixels()[i], expected) << "texel (" << c.s << ", " << c.t << ")";
            }
        }
        // Guards against passing with nothing drawn. The triangle's area is 1400 pixels, so 500
        // leaves ample room.
        EXPECT_GT(written, 500);
    }
}

TEST(Fillers, BlendWithFirstKeepsTheFrameAndWithSecondPaintsTheTexture)
{
    ensureRenderTables();
    const uint32_t* tex = numberedTexture();
    GuardedFrame background;
    for (int i = 0; i < W * H; ++i)
        background.pixels()[i] = static_cast<uint32_t>(i * 40503u) & 0xFFFFFFu;

    GuardedFrame first = background;
    // The frame's channel is the first operand of the blend and the texel the second, so
    // blendFirst must leave every pixel of the varied background alone.
    fillBlendTriangle(100, 60, 0, 0, 170, 130, 255, 40, 60, 150, 30, 250, first.pixels(), tex, blendFirst);
    EXPECT_EQ(0, std::memcmp(first.pixels(), background.pixels(), W * H * sizeof(uint32_t)));

    GuardedFrame second = background, textured = background;
    // Here the texel replaces the frame. Both fillers leave out the right end of a row, so the two
    // frames must agree on coverage as well as colour.
    fillBlendTriangle(100, 60, 0, 0, 170, 130, 255, 40, 60, 150, 30, 250, second.pixels(), tex, blendSecond);
    fillTexturedTriangle(100, 60, 0, 0, 170, 130, 255, 40, 60, 150, 30, 250, textured.pixels(), tex);
    EXPECT_EQ(0, std::memcmp(second.pixels(), textured.pixels(), W * H * sizeof(uint32_t)));
    EXPECT_GT(second.countDifferent(0), 0);
}

// The lit and dual fillers draw every pixel the textured one does, plus the right end of each row.
TEST(Fillers, InclusiveMembersAddTheRightEndOfEachRow)
{
    ensureRenderTables();
    const uint32_t* tex = numberedTexture();
    static const std::vector<uint32_t> black(65536, 0);
    const Tri& c = sample;
    GuardedFrame textured, lit, dual;
    fillTexturedTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.x[1], c.y[1], c.s[1], c.t[1], c.x[2], c.y[2], c.s[2], c.t[2],
                         textured.pixels(), tex);
    // blendFirst returns the texel and ignores the light of 77, and the dual call below adds a
    // black texture, which changes nothing. Both therefore write plain texels and can be compared
    // with the textured frame.
    fillLitTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.x[1], c.y[1], c.s[1], c.t[1], c.x[2], c.y[2], c.s[2], c.t[2],
                    lit.pixels(), tex, blendFirst, 77);
    fillDualTriangle(c.x[0], c.y[0], c.s[0], c.t[0], 0, 0, c.x[1], c.y[1], c.s[1], c.t[1], 0, 0, c.x[2], c.y[2], c.s[2],
                     c.t[2], 0, 0, dual.pixels(), tex, blendAdd, black.data());
    EXPECT_EQ(0, std::memcmp(lit.pixels(), dual.pixels(), W * H * sizeof(uint32_t)));
    int rows = 0;
    for (int y = 0; y < H; ++y) {
        int litLast = -1, texLast = -1, litCount = 0, texCount = 0;
        for (int x = 0; x < W; ++x) {
            if (lit.at(x, y)) {
                litLast = x;
                ++litCount;
            }
            if (textured.at(x, y)) {
                texLast = x;
                ++texCount;
                EXPECT_EQ(lit.at(x, y), textured.at(x, y));
            }
        }
        // A row the lit filler leaves empty must be empty in the textured frame too, or the
        // textured filler would cover something the inclusive one does not.
        if (litCount == 0) {
            EXPECT_EQ(texCount, 0) << "row " << y;
            continue;
        }
        ++rows;
        // A row where the lit filler draws one pixel has none in the textured frame. The count
        // still holds, but texLast is then -1, so the position check below is skipped.
        EXPECT_EQ(litCount, texCount + 1) << "row " << y;
        if (texCount) {
            EXPECT_EQ(litLast, texLast + 1) << "row " << y;
        }
    }
    EXPECT_GT(rows, 50);
}

// Triangles that share edges, drawn with an exclusive filler adding 1 per write: no pixel is drawn twice.
TEST(Fillers, SharedEdgesAreDrawnOnce)
{
    ensureRenderTables();
    static const std::vector<uint32_t> ones(65536, 0x010101);
    GuardedFrame frame;
    const int cx = 160, cy = 100;
    const int ring[][2] = {{160, 20}, {237, 51}, {250, 118}, {200, 180}, {120, 176}, {75, 131}, {70, 60}, {110, 28}};
    const int n = sizeof ring / sizeof ring[0];
    for (int i = 0; i < n; ++i) {
        const int* a = ring[i];
        // The modulo joins the last ring point to the first, closing the fan so that every spoke
        // from the centre is shared by two triangles.
        const int* b = ring[(i + 1) % n];
        fillBlendTriangle(cx, cy, 0, 0, a[0], a[1], 0, 0, b[0], b[1], 0, 0, frame.pixels(), ones.data(), blendAdd);
    }
    // A square split along a diagonal, away from the fan.
    fillBlendTriangle(10, 10, 0, 0, 60, 10, 0, 0, 60, 60, 0, 0, frame.pixels(), ones.data(), blendAdd);
    fillBlendTriangle(10, 10, 0, 0, 60, 60, 0, 0, 10, 60, 0, 0, frame.pixels(), ones.data(), blendAdd);
    int twice = 0, once = 0;
    for (int i = 0; i < W * H; ++i) {
        // Each write adds 1 to every channel of a black frame, so a pixel drawn twice holds
        // 0x020202 and compares greater than 0x010101.
        twice += frame.pixels()[i] > 0x010101;
        once += frame.pixels()[i] == 0x010101;
    }
    EXPECT_EQ(twice, 0);
    // The fan covers about 22,300 pixels and the square 2,500, so this fails if a large part goes
    // undrawn.
    EXPECT_GT(once, 10000);
}

}   // namespace

namespace {

// The saturating-add rows chosen for blendAdd give what the table itself gives.
TEST(Fillers, AddRowsMatchTheAddTable)
{
    ensureRenderTables();
    // The copy lives at a different address from blendAdd, and that alone separates the two calls
    // below.
    const auto tableCopy = std::make_unique<BlendTable>(*blendAdd);   // same entries, so the table is read
    GuardedFrame background;
    for (int i = 0; i < W * H; ++i)
        background.pixels()[i] = static_cast<uint32_t>(i * 2246822519u) & 0xFFFFFFu;
    // The shifted copies cross the left edge, then the right and bottom edges, so rows with
    // clipped starts and ends are compared as well as whole ones.
    for (const Tri& c : {sample, sample.moved(-90, -50), sample.moved(180, 60)}) {
        GuardedFrame fast = background, plain = background;
        fillBlendTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.x[1], c.y[1], c.s[1], c.t[1], c.x[2], c.y[2], c.s[2],
                          c.t[2], fast.pixels(), otherTexture(), blendAdd);
        fillBlendTriangle(c.x[0], c.y[0], c.s[0], c.t[0], c.x[1], c.y[1], c.s[1], c.t[1], c.x[2], c.y[2], c.s[2],
                          c.t[2], plain.pixels(), otherTexture(), tableCopy.get());
        EXPECT_EQ(0, std::memcmp(fast.pixels(), plain.pixels(), W * H * sizeof(uint32_t)));
        EXPECT_GT(fast.countDifferent(0), 0);
    }
}

// Corners far outside the screen, up to the ends of the int range, never write outside the frame.
TEST(Fillers, ExtremeCornersStayInsideTheFrame)
{
    // Mixes the ends of the int range with values on both sides of the screen's borders, such as
    // -1 and 0, 199 and 200, 319 and 320.
    const int values[] = {INT32_MIN, -2000000000, -100000, -4097, -1,     0,          7,        160,
                          199,       200,         319,     320,   100000, 2000000000, INT32_MAX};
    const int n = sizeof values / sizeof values[0];
    uint32_t seed = 12345;
    auto pick = [&] {
        // A fixed seed and wrapping unsigned arithmetic repeat the same sequence in every run. The
        // index comes from the upper bits because the low bits of such a generator repeat after
        // short cycles. The seed carries on from filler to filler, so each gets different
        // triangles.
        seed = seed * 1103515245u + 12345u;
        return values[(seed >> 16) % n];
    };
    for (const auto& filler : allFillers()) {
        GuardedFrame frame;
        for (int i = 0; i < 300; ++i) {
            Tri c{};
            for (int k = 0; k < 3; ++k) {
                c.x[k] = pick();
                c.y[k] = pick();
                c.s[k] = pick();
                c.t[k] = pick();
                c.es[k] = pick();
                c.et[k] = pick();
            }
            filler.fill(c, frame.pixels());
        }
        // One check after 300 triangles is enough to notice a stray write, since the frame is not
        // reset between them. What was drawn inside the frame is not judged here.
        EXPECT_TRUE(frame.guardsIntact()) << filler.name;
    }
}

}   // namespace
