// The intro's data against what its scenes need: a font whose glyphs fit the scroller's margin, a
// scroll text of the expected shape, a page text whose lines and pages fit the screen, and an
// environment map smooth enough for the inner tube.
#include "script/script.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The font as the text layer sets it up: 96 dpi, the size in points, hinted glyphs.
class FontFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, VALDOMIRA_FONT, 0, &face), 0) << VALDOMIRA_FONT;
    }
    void TearDown() override
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
    // Right edge of the byte's glyph (rounded up to a whole pixel) and its advance, in pixels from the pen.
    std::pair<int, int> glyphExtent(unsigned char byte, int points)
    {
        EXPECT_EQ(FT_Set_Char_Size(face, 0, points * 64, 96, 96), 0);
        FT_UInt index = FT_Get_Char_Index(face, byte);   // unmapped bytes draw the font's missing-glyph box
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0)
            return {0, 0};
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        int right = int((m.horiBearingX + m.width + 63) & ~63) / 64;
        return {right, int(face->glyph->advance.x / 64)};
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

using testsupport::readFile;

}   // namespace

// The scroller draws a character only while its pen is left of column 205, so a glyph reaching more
// than 50 pixels past the pen would lose its right edge beyond the texture's column 255.
TEST_F(FontFixture, EveryGlyphAt45PointsEndsWithin50PixelsOfThePen)
{
    for (int byte = 1; byte < 256; ++byte) {
        auto [right, advance] = glyphExtent(static_cast<unsigned char>(byte), 45);
        EXPECT_LE(right, 50) << "byte " << byte;
        EXPECT_LE(advance, 50) << "byte " << byte;
    }
}

// A character the face does not map is drawn as its missing-glyph box, on the tube or on the page.
TEST_F(FontFixture, MapsEveryCharacterOfTheScrollAndPageTexts)
{
    std::string drawn = introScrollText;
    for (char c : readFile(VALDOMIRA_PAGE_TEXT))
        if (c != '`' && c != '~' && c != '|')
            drawn += c;   // the page's control bytes are not drawn
    for (unsigned char c : drawn) {
        if (c < 32)
            continue;
        EXPECT_NE(FT_Get_Char_Index(face, c), 0u) << "character '" << c << "'";
    }
}

TEST(ScrollText, IsLowercaseProseOfAboutElevenHundredCharactersWithOneLineBreak)
{
    std::string text = introScrollText;
    EXPECT_GE(text.size(), 1000u);
    EXPECT_LE(text.size(), 1200u);
    size_t pair = text.find("\r\n");
    ASSERT_NE(pair, std::string::npos);
    EXPECT_EQ(text.find_first_of("\r\n", pair + 2), std::string::npos) << "more than one line break";
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == pair || i == pair + 1)
            continue;
        unsigned char c = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE(c >= 32 && c < 127) << "byte " << int(c) << " at " << i;
        EXPECT_FALSE(c >= 'A' && c <= 'Z') << "capital at " << i;
    }
}

// Types the page text the way the tube scene does and checks that every glyph lands on the screen.
TEST_F(FontFixture, PageTextTypesInsideTheScreenPageByPage)
{
    std::string text = readFile(VALDOMIRA_PAGE_TEXT);
    ASSERT_FALSE(text.empty()) << VALDOMIRA_PAGE_TEXT;
    EXPECT_EQ(text.back(), '`') << "the text ends by starting again";
    int pages = 1, penX = 10, penY = 30;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 13) {
            ASSERT_LT(i + 1, text.size());
            EXPECT_EQ(text[i + 1], '\n') << "a carriage return without its line feed at " << i;
            penY += 20;
        } else if (c == 10) {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a line feed without its carriage return at " << i;
            penX = 10;
        } else if (c == '~') {
            ++pages;
            penX = 10;
            penY = 30;
        } else if (c != '`' && c != '|') {
            EXPECT_TRUE(c >= 32 && c < 127) << "byte " << int(c) << " at " << i;
            auto [right, advance] = glyphExtent(c, 15);
            EXPECT_LE(penX + right, 320) << "line too long at byte " << i;
            EXPECT_LE(penY + 5, 200) << "page too long at byte " << i;   // room for descenders
            penX += advance;
        }
    }
    EXPECT_GE(pages, 3);
}

// The pipeline reads the map at 104 texels per unit of the normal around (128, 128) and interpolates
// those coordinates linearly over faces about 40 texels wide, so a hard edge inside that disc shows
// the tube's facets; and texture coordinates wrap, so the edges must meet without a step.
TEST(EnvironmentMap, IsSmoothInsideTheNormalsDiscAndWrapsWithoutASeam)
{
    std::string ppm = readFile(VALDOMIRA_ENVMAP);
    const std::string header = "P6\n256 256\n255\n";
    ASSERT_EQ(ppm.compare(0, header.size(), header), 0) << VALDOMIRA_ENVMAP;
    ASSERT_EQ(ppm.size(), header.size() + 256u * 256u * 3u);
    auto texel = [&](int u, int v, int c) {
        return int(static_cast<unsigned char>(ppm[header.size() + size_t(((v & 255) * 256 + (u & 255)) * 3 + c)]));
    };
    auto step = [&](int u0, int v0, int u1, int v1) {
        int most = 0;
        for (int c = 0; c < 3; ++c)
            most = std::max(most, std::abs(texel(u0, v0, c) - texel(u1, v1, c)));
        return most;
    };
    int inside = 0, acrossEdges = 0;
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            if (std::hypot(u + 0.5 - 128, v + 0.5 - 128) <= 105.0)
                inside = std::max({inside, step(u, v, u + 1, v), step(u, v, u, v + 1)});
            if (u == 255)
                acrossEdges = std::max(acrossEdges, step(255, v, 0, v));
            if (v == 255)
                acrossEdges = std::max(acrossEdges, step(u, 255, u, 0));
        }
    EXPECT_LE(inside, 12) << "largest step between neighbouring texels that normals reach";
    EXPECT_LE(acrossEdges, 4) << "largest step across the wrapped edges";
}
