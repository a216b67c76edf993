// `korvex text FONT.ttf SIZE TEXT OUT`: draws TEXT (UTF-8) in white on black with the text renderer's
// steps (baseline two thirds down, pen at column 10) into a PNG, PPM or PCX picture, reading the font
// through the resource streams from disk.
#include "archive/picture_file.h"
#include "command.h"
#include "common/command_line.h"
#include "common/output.h"
#include "effects/text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace korvex::tool;

namespace {

// The default size, the limits and the option names are repeated as values in runText, so the two
// have to be kept in step.
const char* const Usage =
    "usage: korvex text [--width W] [--height H] [--format F] [--force] FONT.ttf SIZE TEXT OUT\n"
    "\n"
    "Draws TEXT, UTF-8, in white on black at SIZE points (96 dpi) into a W x H picture (320 x 200\n"
    "unless given), the pen at column 10 and the baseline two thirds of the way down, and writes it\n"
    "as .png, .ppm or .pcx by OUT's extension (or --format; OUT '-' is standard output and needs it).\n"
    "A character the font lacks is drawn as the font's missing glyph and named once on standard\n"
    "error; at most 1024 characters are drawn. An existing OUT is replaced only with --force.\n"
    "\n"
    "  --width W, --height H   the picture's size, 1 to 16384 each\n"
    "  --format F              pcx, png or ppm, whatever OUT's extension\n"
    "  --force                 replace an existing OUT\n";

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Returns the offset of
// the first byte that does not start a valid character, or npos when all is well.
size_t decodeUtf8(const std::string& text, std::vector<char32_t>& out)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned c = s[i];
        size_t length;
        // least is the smallest code point that needs the chosen length. It exposes overlong
        // forms: C0 80 has length 2 but decodes to 0, which is below 0x80.
        char32_t cp, least;
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The mask keeps the lead byte's payload bits, and each following byte adds six more.
            // For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives U+00E9.
            length = 2, cp = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07, least = 0x10000;
        } else {
            // A continuation byte with no lead (80 to BF) and the bytes F8 to FF end up here.
            return i;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        // Since i < n, the unsigned subtraction cannot wrap.
        if (n - i < length)
            return i;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // This can only be judged on the finished value: ED A0 80 gives the surrogate U+D800, and
        // F4 90 80 80 gives 0x110000, just past the last code point.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        out.push_back(cp);
        i += length;
    }
    return std::string::npos;
}

// Builds the label used in the missing-glyph note, such as U+00E9 followed by the character in
// quotes. It encodes without a range check, relying on decodeUtf8 having let only valid code
// points through.
std::string describe(char32_t cp)
{
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    std::string utf8;
    if (cp < 0x80) {
        utf8 += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // The shift binds tighter than the OR, so for U+00E9 this is 0xC0 | 3, or C3, and the next
        // line gives 0x80 | 0x29, or A9.
        utf8 += static_cast<char>(0xC0 | cp >> 6);
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        utf8 += static_cast<char>(0xE0 | cp >> 12);
        utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | cp >> 18);
        utf8 += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        utf8 += static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Control characters below U+0020 and U+007F are shown by code alone, so a newline or escape
    // does not reach the terminal through the note.
    return std::string(code) + (cp >= 0x20 && cp != 0x7F ? " '" + utf8 + "'" : "");
}

// drawText's steps, with glyph indices looked up for Unicode characters rather than for bytes.
// Returns the advance, or -1 when the size cannot be set or the face has no Unicode map.
int drawCharacters(uint32_t* dst, const std::vector<char32_t>& text, int x, int y, int size, int width, int height,
                   TrueTypeFont* font, std::vector<char32_t>& missing)
{
    // Both steps must succeed before the first glyph is drawn, so a return of -1 leaves dst
    // untouched.
    if (setTextSize(size, font) != 0 || mapText("", nullptr, font) != 0)
        return -1;
    int pen = x;
    for (char32_t cp : text) {
        // FreeType returns index 0 for a character the face lacks. That index is still loaded and
        // drawn, while the character goes into missing just once, however often it occurs.
        const FT_UInt index = FT_Get_Char_Index(font->face, cp);
        if (index == 0 && std::find(missing.begin(), missing.end(), cp) == missing.end())
            missing.push_back(cp);
        if (loadGlyph(static_cast<int>(index), 1, font) != 0)
            continue;   // left out, the pen stays
        // y counts down from the top, but the call gets the distance from the bottom: with height
        // 200 and y 133 it passes 67.
        drawGlyph(dst, font->glyph, pen, height - y, width, height, 255, 255, 255);
        // The advance is in 64ths of a pixel, and the fraction is dropped for each glyph: 650 / 64
        // moves the pen 10 pixels.
        pen += font->glyphMetrics.advance / 64;
    }
    return pen - x;
}

// Whatever can be refused without the font is checked first, so usage errors return before the
// font engine is started and need no cleanup.
int runText(int argc, char** argv)
{
    const CommandSpec spec{"text", Usage, {"--width", "--height", "--format"}, {"--force"}};
    CommandLine args(argc, argv, spec);
    if (args.handled())
        return args.status();
    int64_t width = 320, height = 200, size = 0;
    if (args.has("--width") && !parseInteger(args.value("--width"), 1, 16384, width))
        return args.usageError("--width takes a number from 1 to 16384");
    if (args.has("--height") && !parseInteger(args.value("--height"), 1, 16384, height))
        return args.usageError("--height takes a number from 1 to 16384");
    const auto& ops = args.operands();
    if (ops.size() != 4)
        return args.usageError("give FONT, SIZE, TEXT and OUT");
    // These are references into args, which has to outlive them.
    const std::string &fontPath = ops[0], &text = ops[2], &out = ops[3];
    if (fontPath == "-")
        return args.usageError("FONT is read from a file, not from standard input");
    if (!parseInteger(ops[1], 1, 1000, size))
        return args.usageError("SIZE must be a number of points from 1 to 1000, not '" + ops[1] + "'");
    std::vector<char32_t> characters;
    // The offset counts from 0 but the message counts from 1, so a bad first byte is reported as
    // byte 1.
    if (const size_t bad = decodeUtf8(text, characters); bad != std::string::npos)
        return args.usageError("TEXT is not valid UTF-8 (byte " + std::to_string(bad + 1) + " of " +
                               std::to_string(text.size()) + ")");
    std::string error;
    const std::string format = outputFormat(out, picturefile::WrittenFormats, args.value("--format"), error);
    if (format.empty())
        return args.usageError(error);
    Outputs outputs(args.has("--force"));
    // The font is registered before the check so that OUT is judged with the input file already
    // known.
    outputs.addInput(fontPath);
    if (std::string why = outputs.check(out); !why.empty())
        return fail("text", why);
    // The limit applies to decoded characters, not bytes, so the cut cannot split a UTF-8
    // sequence. The note comes before the resize because it quotes the full count.
    if (characters.size() > static_cast<size_t>(MaxTextGlyphs)) {
        note("text", "only the first " + std::to_string(MaxTextGlyphs) + " of " +
                         counted(characters.size(), "character", "characters") + " are drawn");
        characters.resize(MaxTextGlyphs);
    }

    if (initFontEngine() != 0)
        return fail("text", "cannot start the font engine");
    TrueTypeFont font;
    if (openFont(fontPath.c_str(), &font) != 0) {
        // No font was opened at this point, so only the engine is closed.
        closeFontEngine();
        return fail("text", "cannot open font '" + fontPath + "'");
    }
    picturefile::Picture picture{static_cast<int>(width), static_cast<int>(height), {}};
    // The product is taken in 64 bits and is at most 16384 * 16384 = 268435456 pixels. The zero
    // fill is the black ground.
    picture.pixels.assign(static_cast<size_t>(width * height), 0);
    std::vector<char32_t> missing;
    // Multiplying before dividing keeps the baseline accurate: a height of 200 gives 400 / 3 =
    // 133.
    const int advance = drawCharacters(picture.pixels.data(), characters, 10, picture.height * 2 / 3,
                                       static_cast<int>(size), picture.width, picture.height, &font, missing);
    // The font is closed before the engine it came from, and both before advance is tested, so the
    // failure return below leaves neither open.
    closeFont(&font);
    closeFontEngine();
    if (advance < 0)
        return fail("text", "cannot draw with '" + fontPath + "' (no Unicode character map, or the size is too large)");
    // Missing glyphs are only noted; the picture is still written and the command still returns 0.
    if (!missing.empty()) {
        std::string list;
        for (char32_t cp : missing)
            list += (list.empty() ? "" : ", ") + describe(cp);
        note("text", fontPath + " has no glyph for " + list + " (drawn as its missing glyph)");
    }
    std::vector<uint8_t> bytes;
    if (!picturefile::encodePicture(picture, format, 0, bytes, error) ||
        !outputs.write(out, bytes.data(), bytes.size(), error))
        return fail("text", error);
    // When OUT is '-' the picture itself goes to standard output, so this summary moves to
    // standard error to keep its text out of the image data.
    std::fprintf(out == "-" ? stderr : stdout, "%s: %dx%d, advance %d pixels\n",
                 out == "-" ? "standard output" : out.c_str(), picture.width, picture.height, advance);
    return 0;
}

}   // namespace

KORVEX_COMMAND(text, "draw a line of text with a TrueType font into a picture", runText);
