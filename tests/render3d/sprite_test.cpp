// Sprites (size, centring, texel stepping, clipping) and glow lines (weights, ends, clipping).
#include "render3d/sprite.h"

#include "render3d_test.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

// Draws sprites and glow lines into guarded frames and compares single pixels, the number of
// changed pixels and the guard words with worked values. The sprite tests mostly use an image
// whose texels encode their own position, so one pixel reveals both the placement and the texel
// stepping. The line tests run through a table of endpoints and colours, then through lines that
// leave the screen. The shared lookup tables must exist before anything is drawn, so each test
// asks for them first.
constexpr int W = ScreenWidth;

// Texel (u, v) holds green = v and blue = u, so a drawn pixel tells which texel it came from.
const uint32_t* numberedImage()
{
    // Built on the first call and kept, so the returned pointer stays valid for the whole run.
    static const std::vector<uint32_t> image = [] {
        std::vector<uint32_t> p(65536);
        for (int v = 0; v < 256; ++v)
            for (int u = 0; u < 256; ++u)
                p[v * 256 + u] = static_cast<uint32_t>(v) << 8 | static_cast<uint32_t>(u);
        return p;
    }();
    return image.data();
}

constexpr uint32_t Untouched = 0xFF0000;   // red, which no texel of the numbered image has

// The top-left pixel is the centre minus size / 2, rounded down: size 3 at x 50 starts at 49, size
// 255 at x 160 starts at 33. Clipping then limits the extent: size 100 at x -30 starts at -80 and
// leaves 20 columns visible.
TEST(Sprite, SizeCentringAndTexels)
{
    ensureRenderTables();
    struct Case {
        const char* name;
        int cx, cy, size;
        int left, top;        // expected top-left pixel
        int drawnW, drawnH;   // expected visible extent
    } cases[] = {
        {"size 1", 50, 60, 1, 50, 60, 1, 1},
        {"size 2", 50, 60, 2, 49, 59, 2, 2},
        {"size 3", 50, 60, 3, 49, 59, 3, 3},
        {"size 0", 50, 60, 0, 0, 0, 0, 0},
        {"negative size", 50, 60, -4, 0, 0, 0, 0},
        {"size 255, rows clipped", 160, 100, 255, 33, -27, 255, 200},
        {"clipped at the top left", -30, -20, 100, -80, -70, 20, 30},
        {"clipped at the bottom right", 300, 190, 100, 250, 140, 70, 60},
        {"wholly off", -60, 50, 100, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GuardedFrame frame(Untouched);
        drawSprite(c.cx, c.cy, c.size, numberedImage(), frame.pixels(), blendSecond);
        EXPECT_TRUE(frame.guardsIntact()) << c.name;
        EXPECT_EQ(frame.countDifferent(Untouched), c.drawnW * c.drawnH) << c.name;
        // Nothing was drawn, so there is no first pixel to check, and size 0 would divide by zero
        // below.
        if (c.drawnW == 0)
            continue;
        const int x0 = std::max(c.left, 0), y0 = std::max(c.top, 0);
        EXPECT_NE(frame.at(x0, y0), Untouched) << c.name;
        // Clipped pixels still step the texel position: the first visible one shows how far.
        const int step = 1048576 / c.size;
        // The step has 12 fraction bits, 1048576 being 256 texels times 4096. For size 100 it is
        // 10485, so with 80 columns cut off at the left the first visible pixel shows column 80 *
        // 10485 >> 12 = 204.
        const uint32_t u = static_cast<uint32_t>(((x0 - c.left) * step) >> 12);
        const uint32_t v = static_cast<uint32_t>(((y0 - c.top) * step) >> 12);
        EXPECT_EQ(frame.at(x0, y0), v << 8 | u) << c.name;
    }
}

// The step is 1048576 / 255 = 4112, 16 more than one whole texel. After 254 steps the excess is
// 4064, still below 4096, so no column is skipped and the last one read is 254, not 255.
TEST(Sprite, Size255ReadsColumns0To254)
{
    ensureRenderTables();
    GuardedFrame frame(Untouched);
    drawSprite(160, 100, 255, numberedImage(), frame.pixels(), blendSecond);
    std::set<uint32_t> columns;
    for (int x = 0; x < W; ++x)
        if (frame.at(x, 100) != Untouched)
            columns.insert(frame.at(x, 100) & 0xFF);
    EXPECT_EQ(columns.size(), 255u);
    EXPECT_EQ(*columns.begin(), 0u);
    EXPECT_EQ(*columns.rbegin(), 254u);
}

TEST(Sprite, ScreenBlendWithBlackDarkensOneStep)
{
    ensureRenderTables();
    static const std::vector<uint32_t> black(65536, 0);
    GuardedFrame frame(0xC8C8C8);   // 200
    drawSprite(100, 100, 10, black.data(), frame.pixels(), blendScreen);
    EXPECT_EQ(frame.at(100, 100), 0xC7C7C7u);   // (255 * 200) / 256 = 199
}

// One line with a few exact pixels; the count of changed pixels catches anything drawn elsewhere
// in the frame.
struct LineCase {
    const char* name;
    int x0, y0, x1, y1;
    uint32_t colour, background;
    // expected pixels: {x, y, value}
    std::vector<std::array<int, 3>> pixels;
    int changed;   // pixels that differ from the background
};

TEST(GlowLine, WeightsEndsAndBlending)
{
    ensureRenderTables();
    // A line paints three pixels per step, the centre and one on each side, and leaves out its end
    // point: x 10 to 20 gives 10 * 3 = 30 pixels, and zero length gives none. Side pixels of a
    // diagonal are brighter (0x46 against 0x12) because they lie nearer to the line, about 0.7 of
    // a pixel away instead of 1.
    const LineCase cases[] = {
        {"horizontal, white over black",
         10,
         10,
         20,
         10,
         0xFFFFFF,
         0x000000,
         {{10, 10, 0xFEFEFE}, {19, 10, 0xFEFEFE}, {15, 9, 0x121212}, {15, 11, 0x121212}, {20, 10, 0}, {9, 10, 0}},
         30},
        {"horizontal, black over white",
         10,
         10,
         20,
         10,
         0x000000,
         0xFFFFFF,
         {{12, 10, 0}, {12, 9, 0xEBEBEB}, {12, 11, 0xEBEBEB}, {20, 10, 0xFFFFFF}},
         30},
        {"vertical",
         40,
         50,
         40,
         44,
         0xFFFFFF,
         0x000000,
         {{40, 50, 0xFEFEFE}, {40, 45, 0xFEFEFE}, {39, 47, 0x121212}, {41, 47, 0x121212}, {40, 44, 0}},
         18},
        {"45 degrees",
         0,
         0,
         5,
         5,
         0xFFFFFF,
         0x000000,
         {{0, 0, 0xFEFEFE}, {4, 4, 0xFEFEFE}, {2, 3, 0x464646}, {2, 1, 0x464646}, {5, 5, 0}},
         5 + 5 + 4},   // centres, the side below each, the side above all but the first (off the screen)
        {"coloured", 100, 100, 110, 100, 0x804020, 0x000000, {{105, 100, 0x7F3F1F}}, 30},
        {"zero length", 30, 30, 30, 30, 0xFFFFFF, 0x000000, {{30, 30, 0}}, 0},
    };
    for (const LineCase& c : cases) {
        GuardedFrame frame(c.background);
        drawGlowLine(c.x0, c.y0, c.x1, c.y1, frame.pixels(), static_cast<int>(c.colour >> 16),
                     static_cast<int>((c.colour >> 8) & 255), static_cast<int>(c.colour & 255), glowFalloff);
        for (const auto& p : c.pixels)
            EXPECT_EQ(frame.at(p[0], p[1]), static_cast<uint32_t>(p[2])) << c.name << " at " << p[0] << "," << p[1];
        EXPECT_EQ(frame.countDifferent(c.background), c.changed) << c.name;
    }
}

TEST(GlowLine, ClipsEveryPixelToTheScreen)
{
    ensureRenderTables();
    // The guards span 4096 words, a little over 12 rows, on each side of the frame. The second
    // line leaves past the last pixel and the fourth starts three rows above the first, so
    // unclipped writes there would hit a guard.
    const int lines[][4] = {
        {-50, -50, 400, 300}, {319, 199, 330, 250}, {-10, 100, 330, 101}, {5, -3, 5, 210}, {-500, -500, -400, -300}};
    for (const auto& l : lines) {
        GuardedFrame frame;
        drawGlowLine(l[0], l[1], l[2], l[3], frame.pixels(), 255, 255, 255, glowFalloff);
        EXPECT_TRUE(frame.guardsIntact()) << l[0] << "," << l[1] << " to " << l[2] << "," << l[3];
    }
}

}   // namespace
