// The text renderer with Debian's DejaVu and FreeFont faces opened from disk through the resource
// streams: quantised levels, clipping, the advance, the rasters per size, and the failure paths.
#include "effects/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "effects/text_internal.h"
#include "support/scratch.h"

namespace {

// Drives the text renderer by drawing into plain vectors of 32-bit pixels and checking the
// returned advance and the pixels left behind. The fixture starts the font engine, opens one face
// for each test, and closes both in the opposite order. Glyph rasters, their size limit and their
// allocation count belong to no font object, so a test that changes them affects later draws with
// any font. Two tests patch the bytes of a real font and open the result from a temporary file,
// and the golden test compares whole frames by checksum.
const char* const DejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const FreeSans = "/usr/share/fonts/truetype/freefont/FreeSans.ttf";

bool exists(const char* path) { return std::ifstream(path).good(); }

// GoogleTest runs TearDown even after SetUp has skipped or failed, so closeFont and
// closeFontEngine can be reached with nothing opened and have to cope with that.
class Text : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!exists(DejaVu))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        ASSERT_EQ(initFontEngine(), 0);
        ASSERT_EQ(openFont(DejaVu, &font), 0);
        // No size is selected by opening the face; -1 matches no point size, so the first draw has
        // to set one.
        EXPECT_EQ(font.currentSize, -1);
        EXPECT_GT(font.faceProperties.numGlyphs, 1000);
    }
    void TearDown() override
    {
        closeFont(&font);
        closeFontEngine();
    }
    // A frame of w x h pixels of one colour, and how many differ from it after drawing.
    static std::vector<uint32_t> frame(int w, int h, uint32_t colour = 0)
    {
        return std::vector<uint32_t>(static_cast<size_t>(w) * static_cast<size_t>(h), colour);
    }
    // Counts by subtraction, so a pixel drawn in exactly the ground colour passes as unchanged.
    // Text colours in the tests therefore differ from the ground.
    static std::ptrdiff_t changed(const std::vector<uint32_t>& f, uint32_t colour = 0)
    {
        return static_cast<std::ptrdiff_t>(f.size()) - std::count(f.begin(), f.end(), colour);
    }
    TrueTypeFont font;
};

TEST_F(Text, AdvanceAndWhatIsDrawn)
{
    auto f = frame(320, 200);
    // An empty string is a success with advance 0, distinct from the -1 of a failure.
    EXPECT_EQ(drawText(f.data(), "", 10, 100, 45, 320, 200, 255, 255, 255, &font), 0);
    EXPECT_EQ(changed(f), 0);
    const int space = drawText(f.data(), " ", 10, 100, 45, 320, 200, 255, 255, 255, &font);
    EXPECT_GT(space, 5);
    EXPECT_EQ(changed(f), 0) << "a space draws nothing";
    // The advance of a single i at 15 points is the unit for the long line below.
    const int one = drawText(f.data(), "i", 10, 100, 15, 320, 200, 255, 255, 255, &font);
    EXPECT_GT(changed(f), 0);
    // 1,100 characters: only the first 1,024 are taken, so the advance is 1,024 of them.
    const std::string many(1100, 'i');
    // The 40 spare columns matter: a 1,025th glyph would start at column 1024 * one, still inside
    // the frame, and so be seen instead of clipped away.
    const int width = 1024 * one + 40;
    auto wide = frame(width, 30);
    EXPECT_EQ(drawText(wide.data(), many.c_str(), 0, 25, 15, width, 30, 255, 255, 255, &font), 1024 * one);
    EXPECT_EQ(font.textLength, 1024);
    int lastColumnLit = -1;
    for (size_t i = 0; i < wide.size(); ++i)
        if (wide[i])
            lastColumnLit = std::max(lastColumnLit, static_cast<int>(i % static_cast<size_t>(width)));
    EXPECT_LT(lastColumnLit, 1024 * one) << "a glyph past the 1,024th was drawn";
}

TEST_F(Text, ClipsGlyphByGlyphAndCountsEveryAdvance)
{
    // The advance of the unclipped line is the yardstick: each clipped draw must return the same
    // number, even where glyphs fall wholly outside.
    const char* text = "WAVE of glyphs";
    auto wide = frame(600, 80);
    const int advance = drawText(wide.data(), text, 10, 60, 45, 600, 80, 255, 255, 255, &font);
    ASSERT_GT(advance, 200);
    struct Clip {
        int x, y, w, h;
    };
    // Off the right edge, the left edge (pen before column 0), the top, and the bottom.
    const Clip clips[] = {{10, 60, 100, 80}, {-150, 60, 600, 80}, {10, 30, 600, 80}, {10, 60, 600, 40}};
    for (const Clip& c : clips) {
        // The 900 x 160 frame gives a margin of 300 columns and 40 rows before the clip's origin.
        // For the clip at x = -150 the pen starts at column 150 here, and clipped pixel (0, 0) is
        // compared with pixel (300, 40).
        auto shifted = frame(600 + 300, 80 + 80);   // the same text drawn unclipped, then cropped
        ASSERT_EQ(drawText(shifted.data(), text, c.x + 300, c.y + 40, 45, 900, 160, 255, 255, 255, &font), advance);
        auto clipped = frame(c.w, c.h);
        EXPECT_EQ(drawText(clipped.data(), text, c.x, c.y, 45, c.w, c.h, 255, 255, 255, &font), advance);
        for (int row = 0; row < c.h; ++row)
            for (int col = 0; col < c.w; ++col)
                ASSERT_EQ(clipped[static_cast<size_t>(row * c.w + col)],
                          shifted[static_cast<size_t>((row + 40) * 900 + col + 300)])
                    << "clip " << c.x << "," << c.y << " " << c.w << "x" << c.h << " at " << col << "," << row;
    }
}

TEST_F(Text, EveryPixelTakesOneOfFiveLevelsBelowTheBaseline)
{
    auto f = frame(320, 200);
    drawText(f.data(), "Hamburgefonstiv", 10, 133, 45, 320, 200, 255, 255, 255, &font);
    std::set<uint32_t> grays;
    int lowest = -1;
    for (int i = 0; i < 320 * 200; ++i) {
        const uint32_t p = f[static_cast<size_t>(i)];
        if (!p)
            continue;
        grays.insert(p);
        // Only columns left of 30 count, because the g further right descends below the baseline
        // and would give a lower row.
        if (i % 320 < 30)
            lowest = std::max(lowest, i / 320);   // the H's stems
    }
    // White on black gives (255 * a) >> 8: the levels 64, 128, 192 and 255 become 63, 127, 191 and
    // 254, so full coverage never reaches 0xFF. The fifth level is the untouched ground, skipped
    // above.
    EXPECT_EQ(grays, (std::set<uint32_t>{0x3F3F3F, 0x7F7F7F, 0xBFBFBF, 0xFEFEFE}));
    EXPECT_EQ(lowest, 132) << "the row just above y is the lowest the H touches";
    // Over a coloured ground, each channel is (d * (255 - a) + c * a) >> 8 for one level a.
    auto g = frame(320, 200, 0x204060);
    drawText(g.data(), "H", 10, 133, 45, 320, 200, 200, 100, 50, &font);
    for (uint32_t p : g) {
        // Uncovered pixels must be left alone, not blended with level 0: (0x20 * 255) >> 8 is
        // 0x1F, so that blend would darken the ground and fail here.
        bool fits = p == 0x204060;
        // All three channels must fit the same level. For a = 64, red is (32 * 191 + 200 * 64) >>
        // 8 = 73, green 72 and blue 84, giving 0x494854.
        for (uint32_t a : {64u, 128u, 192u, 255u})
            fits = fits || p == ((((0x20 * (255 - a) + 200 * a) >> 8) << 16) |
                                 (((0x40 * (255 - a) + 100 * a) >> 8) << 8) | ((0x60 * (255 - a) + 50 * a) >> 8));
        ASSERT_TRUE(fits) << std::hex << p;
    }
}

TEST_F(Text, OneRasterPerSizeSoFramesDoNotAllocate)
{
    auto f = frame(320, 200);
    // Only the growth from here is checked. The later + 2 also relies on no raster for 45 or 15
    // points being held over from before.
    const int before = detail::glyphRasterAllocations();
    struct Step {
        int size, width, pitch;
    };
    // 45 points at 96 dpi is 60 pixels per em (a 92 x 92 raster), 15 points 20 (52 x 52).
    const Step steps[] = {{45, 92, 92}, {15, 52, 52}, {45, 92, 92}};
    // Going back to 45 points after 15 shows that the first raster was kept: three steps, but two
    // allocations.
    for (const Step& s : steps) {
        drawText(f.data(), "Ag", 10, 100, s.size, 320, 200, 255, 255, 255, &font);
        EXPECT_EQ(detail::glyphRasterWidth(), s.width) << s.size;
        EXPECT_EQ(detail::glyphRasterRows(), s.width) << s.size;
        EXPECT_EQ(detail::glyphRasterPitch(), s.pitch) << s.size;
    }
    EXPECT_EQ(detail::glyphRasterAllocations(), before + 2);
    for (int frameNo = 0; frameNo < 10; ++frameNo) {
        drawText(f.data(), "scroll", 10, 100, 45, 320, 200, 255, 255, 255, &font);
        drawText(f.data(), "page", 10, 150, 15, 320, 200, 255, 255, 255, &font);
    }
    EXPECT_EQ(detail::glyphRasterAllocations(), before + 2) << "a frame at 45 and 15 points allocated";
    // Rows are rounded up to 4 bytes: a 9 x 5 box gives 41 columns in 44 bytes, 37 rows.
    ASSERT_EQ(setGlyphRasterSize(9, 5), 0);
    // Each side is the box plus 32, as with 60 giving 92 above. The earlier widths were multiples
    // of 4, so only this odd one tells the pitch from the width.
    EXPECT_EQ(detail::glyphRasterWidth(), 41);
    EXPECT_EQ(detail::glyphRasterPitch(), 44);
    EXPECT_EQ(detail::glyphRasterRows(), 37);
}

TEST_F(Text, FailsWithoutARasterAndDrawsNothing)
{
    auto f = frame(320, 200);
    // 33 points is 44 pixels per em and needs a 76 x 76 raster, 5,776 in all, well over this
    // limit. No other test here uses that size.
    detail::setGlyphRasterLimit(1000);
    EXPECT_EQ(drawText(f.data(), "no room", 10, 100, 33, 320, 200, 255, 255, 255, &font), -1);
    EXPECT_EQ(changed(f), 0);
    EXPECT_EQ(setGlyphRasterSize(100, 100), -1);
    // Has to be raised again before going on, since the limit is not tied to this font and would
    // make later draws fail too.
    detail::setGlyphRasterLimit(64 << 20);
    // The failed attempt must not leave 33 points recorded as ready, or this second draw would go
    // on without a raster.
    EXPECT_GT(drawText(f.data(), "room", 10, 100, 33, 320, 200, 255, 255, 255, &font), 0) << "retries the size";
    EXPECT_EQ(drawText(f.data(), "x", 10, 100, 0, 320, 200, 255, 255, 255, &font), -1) << "size 0";
}

TEST_F(Text, AGlyphLargerThanTheRasterIsCutToIt)
{
    // The stages are called one by one so that the raster can be swapped between loading the glyph
    // and drawing it.
    ASSERT_EQ(setTextSize(45, &font), 0);
    ASSERT_EQ(mapText("W", nullptr, &font), 0);
    ASSERT_EQ(loadGlyph(font.indices[0], 1, &font), 0);
    ASSERT_EQ(setGlyphRasterSize(0, 0), 0);   // 32 x 32, smaller than a 45-point W
    auto f = frame(200, 200);
    ASSERT_EQ(drawGlyph(f.data(), font.glyph, 50, 50, 200, 200, 255, 255, 255), 0);
    // The starting values lie outside the frame. If nothing is drawn maxCol stays -1, and the
    // assertion below stops the test before the extents are compared.
    int minCol = 200, maxCol = -1, minRow = 200, maxRow = -1;
    for (int i = 0; i < 200 * 200; ++i)
        if (f[static_cast<size_t>(i)]) {
            minCol = std::min(minCol, i % 200), maxCol = std::max(maxCol, i % 200);
            minRow = std::min(minRow, i / 200), maxRow = std::max(maxRow, i / 200);
        }
    ASSERT_GE(maxCol, 0);
    EXPECT_LE(maxCol - minCol + 1, 32);
    EXPECT_LE(maxRow - minRow + 1, 32);
    // Here y counts upwards from the bottom edge: with y = 50 in 200 rows, the glyph's lowest row
    // is 149.
    EXPECT_EQ(maxRow, 200 - 1 - 50) << "glyph row 0 of a W lands on row clipHeight - 1 - y";
}

// The same face with every character map relabelled (1, 0) and its glyph names dropped (post table
// version 3), so that FreeType has no Unicode map and cannot build one from the names either.
TEST_F(Text, AFaceWithoutAUnicodeMapIsRefused)
{
    const std::string file = testsupport::readFile(DejaVu);
    // Unsigned bytes keep values from 0x80 up from turning negative when they are shifted
    // together.
    std::vector<unsigned char> bytes(file.begin(), file.end());
    // Font files store numbers with the high byte first, whatever the host's order.
    auto be16 = [&](size_t at) { return static_cast<unsigned>(bytes[at] << 8 | bytes[at + 1]); };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    size_t cmap = 0, post = 0;
    // The table count is at byte 4 and the 16-byte records start at 12, each with its tag first
    // and its file offset 8 bytes in. Record 2 starts at 44, with its offset at 52.
    for (unsigned t = 0; t < be16(4); ++t) {
        const std::string tag(bytes.begin() + 12 + 16 * t, bytes.begin() + 16 + 16 * t);
        if (tag == "cmap")
            cmap = be32(12 + 16 * t + 8);
        if (tag == "post")
            post = be32(12 + 16 * t + 8);
    }
    // Zero can stand for not found, because the file's header occupies offset 0.
    ASSERT_NE(cmap, 0u);
    ASSERT_NE(post, 0u);
    bytes[post] = 0, bytes[post + 1] = 3, bytes[post + 2] = 0, bytes[post + 3] = 0;
    // The map count is 2 bytes into the table, followed by 8-byte records of platform, encoding
    // and offset. Only the first two fields change, so each record still points at valid data.
    for (unsigned r = 0; r < be16(cmap + 2); ++r) {
        const size_t record = cmap + 4 + 8 * r;
        bytes[record] = 0, bytes[record + 1] = 1, bytes[record + 2] = 0, bytes[record + 3] = 0;
    }
    const std::string path = testing::TempDir() + "no-unicode-map.ttf";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before openFont reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    TrueTypeFont bare;
    // Opening still succeeds; the face is refused only when text is drawn with it.
    ASSERT_EQ(openFont(path.c_str(), &bare), 0);
    auto f = frame(320, 200);
    EXPECT_EQ(drawText(f.data(), "Hello", 10, 100, 15, 320, 200, 255, 255, 255, &bare), -1);
    EXPECT_EQ(changed(f), 0);
    closeFont(&bare);
    std::remove(path.c_str());
    TrueTypeFont missing;
    EXPECT_EQ(openFont("/nonexistent/adlib.ttf", &missing), -1);
}

// FNV-1a of the pixels of a frame that was looked at: both sizes, legible, on the baseline rows.
uint64_t checksum(const std::vector<uint32_t>& f)
{
    uint64_t h = 1469598103934665603ull;
    // Shifts take the bytes from the lowest up, so the sum does not depend on the host's byte
    // order. The unused top byte counts too, so stray bits there change the sum.
    for (uint32_t p : f)
        for (int k = 0; k < 4; ++k)
            h = (h ^ ((p >> (8 * k)) & 255)) * 1099511628211ull;
    return h;
}

// Binary PPM wants red, green, blue per pixel, so the top byte is dropped.
void savePpm(const std::vector<uint32_t>& f, int w, int h, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (uint32_t p : f)
        out.put(static_cast<char>(p >> 16)).put(static_cast<char>(p >> 8)).put(static_cast<char>(p));
}

TEST_F(Text, GoldenFrame)
{
    struct Face {
        const char* path;
        uint64_t sum;
    };
    // The sums depend on the installed font files and on FreeType's rendering, so a different
    // release of either may change them too.
    const Face faces[] = {{DejaVu, 0xe69d40197809038dull}, {FreeSans, 0xb767658b67e5e414ull}};
    for (const Face& face : faces) {
        if (!exists(face.path))
            continue;
        TrueTypeFont other;
        ASSERT_EQ(openFont(face.path, &other), 0);
        auto f = frame(320, 200);
        drawText(f.data(), "Valdomira", 10, 70, 45, 320, 200, 255, 255, 255, &other);
        drawText(f.data(), "typed page text, 15 points", 10, 133, 15, 320, 200, 255, 255, 255, &other);
        closeFont(&other);
        const uint64_t sum = checksum(f);
        if (sum != face.sum) {
            // The index in the name, 0 for DejaVu and 1 for FreeSans, keeps one face's picture
            // from overwriting the other's. The failure is not fatal, so the loop goes on to the
            // next face.
            const std::string path = testing::TempDir() + "text-" + std::to_string(&face - faces) + ".ppm";
            savePpm(f, 320, 200, path);
            ADD_FAILURE() << face.path << ": checksum " << std::hex << sum << ", frame saved to " << path;
        }
    }
}

}   // namespace

// The same face with 16 units per em and every advance 65,535 units: at 6,000 points a space
// advances about 31 million pixels, so a 32-bit pen would overflow within 70 glyphs.
TEST_F(Text, ExtremeAdvancesEndTheLineInsteadOfOverflowing)
{
    const std::string file = testsupport::readFile(DejaVu);
    std::vector<unsigned char> bytes(file.begin(), file.end());
    auto be16 = [&](size_t at) { return static_cast<unsigned>(bytes[at] << 8 | bytes[at + 1]); };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    size_t head = 0, hhea = 0, hmtx = 0;
    for (unsigned t = 0; t < be16(4); ++t) {
        const std::string tag(bytes.begin() + 12 + 16 * t, bytes.begin() + 16 + 16 * t);
        if (tag == "head")
            head = be32(12 + 16 * t + 8);
        if (tag == "hhea")
            hhea = be32(12 + 16 * t + 8);
        if (tag == "hmtx")
            hmtx = be32(12 + 16 * t + 8);
    }
    ASSERT_TRUE(head && hhea && hmtx);
    bytes[head + 18] = 0, bytes[head + 19] = 16;   // unitsPerEm
    // Each record is a 2-byte advance and a 2-byte side bearing; only the advance is set. Glyphs
    // beyond the count at hhea + 34 share the last record's advance, so they are covered as well.
    for (unsigned g = 0; g < be16(hhea + 34); ++g)
        bytes[hmtx + 4 * g] = bytes[hmtx + 4 * g + 1] = 0xFF;
    const std::string path = testing::TempDir() + "extreme-advances.ttf";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    TrueTypeFont wide;
    ASSERT_EQ(openFont(path.c_str(), &wide), 0);
    auto f = frame(320, 200);
    const std::string spaces(1024, ' ');
    // 6,000 points is 8,000 pixels per em, so by the rule of 32 extra the raster is 8,032 square:
    // 64,513,024, just under 64 << 20. The full 1,024 advances would pass 30 billion, far beyond
    // an int.
    const int advance = drawText(f.data(), spaces.c_str(), 0, 100, 6000, 320, 200, 255, 255, 255, &wide);
    EXPECT_GE(advance, 1 << 30) << "the line runs to the pen's reach and stops there";
    EXPECT_EQ(changed(f), 0);
    closeFont(&wide);
    std::remove(path.c_str());
    // The face of the fixture still draws as before.
    EXPECT_GT(drawText(f.data(), "Hello", 10, 100, 15, 320, 200, 255, 255, 255, &font), 0);
    // The frame was still blank after the spaces, so any changed pixel comes from Hello.
    EXPECT_GT(changed(f), 0);
}
