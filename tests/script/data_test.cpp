// The intro's data against what its scenes need: a font whose glyphs fit the scroller's margin, a
// scroll text of the expected shape, and a page text whose lines and pages fit the screen.
#include "script/script.h"

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The font as the text layer sets it up: 96 dpi, the size in points, hinted glyphs.
class FontFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, VALDOMIRA_FONT, 0, &face), 0) << VALDOMIRA_FONT;
    }
    void TearDown() override {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
    // Right edge of the byte's glyph (rounded up to a whole pixel) and its advance, in pixels from the pen.
    std::pair<int, int> glyphExtent(unsigned char byte, int points) {
        EXPECT_EQ(FT_Set_Char_Size(face, 0, points * 64, 96, 96), 0);
        FT_UInt index = FT_Get_Char_Index(face, byte);   // unmapped bytes draw the font's missing-glyph box
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return {0, 0};
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        int right = int((m.horiBearingX + m.width + 63) & ~63) / 64;
        return {right, int(face->glyph->advance.x / 64)};
    }
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The scroller draws a character only while its pen is left of column 205, so a glyph reaching more
// than 50 pixels past the pen would lose its right edge beyond the texture's column 255.
TEST_F(FontFixture, EveryGlyphAt45PointsEndsWithin50PixelsOfThePen) {
    for (int byte = 1; byte < 256; ++byte) {
        auto [right, advance] = glyphExtent(static_cast<unsigned char>(byte), 45);
        EXPECT_LE(right, 50) << "byte " << byte;
        EXPECT_LE(advance, 50) << "byte " << byte;
    }
}

TEST(ScrollText, IsLowercaseProseOfAboutElevenHundredCharactersWithOneLineBreak) {
    std::string text = introScrollText;
    EXPECT_GE(text.size(), 1000u);
    EXPECT_LE(text.size(), 1200u);
    size_t pair = text.find("\r\n");
    ASSERT_NE(pair, std::string::npos);
    EXPECT_EQ(text.find_first_of("\r\n", pair + 2), std::string::npos) << "more than one line break";
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == pair || i == pair + 1) continue;
        unsigned char c = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE(c >= 32 && c < 127) << "byte " << int(c) << " at " << i;
        EXPECT_FALSE(c >= 'A' && c <= 'Z') << "capital at " << i;
    }
}

// Types the page text the way the tube scene does and checks that every glyph lands on the screen.
TEST_F(FontFixture, PageTextTypesInsideTheScreenPageByPage) {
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
