// `korvex text FONT.ttf SIZE TEXT OUT.png [--width W --height H]`: draws TEXT in white on black with
// the text renderer (baseline two thirds down, pen at column 10) into a PNG, reading the font through
// the resource streams from disk.
#include <png.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "effects/text.h"

namespace {

const char* const Usage =
    "usage: korvex text FONT.ttf SIZE TEXT OUT.png [--width W] [--height H]\n"
    "\n"
    "Draws TEXT in white on black at SIZE points (96 dpi) into a W x H picture (320 x 200 unless\n"
    "given), the pen at column 10 and the baseline two thirds of the way down, and writes it as PNG.\n";

int fail(const char* format, const char* detail) {
    std::fprintf(stderr, "korvex text: ");
    std::fprintf(stderr, format, detail);
    std::fprintf(stderr, "\n");
    return 1;
}

bool parseNumber(const char* text, int low, int high, int* value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    *value = static_cast<int>(v);
    return true;
}

bool writePng(const char* path, const std::vector<uint32_t>& pixels, int width, int height) {
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint32_t p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
                row[static_cast<size_t>(x) * 3] = static_cast<png_byte>(p >> 16);
                row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
                row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return std::fclose(file) == 0 && ok;
}

int runText(int argc, char** argv) {
    std::vector<const char*> positional;
    int width = 320, height = 200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--width" || arg == "--height") {
            if (i + 1 >= argc) return fail("%s needs a value", arg.c_str());
            if (!parseNumber(argv[++i], 1, 16384, arg == "--width" ? &width : &height))
                return fail("%s must be a number from 1 to 16384", arg.c_str());
        } else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            return fail("unknown option '%s' (see 'korvex text --help')", arg.c_str());
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 4) {
        std::fputs(Usage, stderr);
        return 2;
    }
    int size = 0;
    if (!parseNumber(positional[1], 1, 1000, &size)) return fail("SIZE must be a number of points from 1 to 1000, not '%s'", positional[1]);

    if (initFontEngine() != 0) return fail("%s", "cannot start the font engine");
    TrueTypeFont font;
    if (openFont(positional[0], &font) != 0) {
        closeFontEngine();
        return fail("cannot open font '%s'", positional[0]);
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    const int advance = drawText(pixels.data(), positional[2], 10, height * 2 / 3, size, width, height, 255, 255, 255, &font);
    closeFont(&font);
    closeFontEngine();
    if (advance < 0) return fail("cannot draw with '%s' (no Unicode character map, or the size is too large)", positional[0]);
    if (!writePng(positional[3], pixels, width, height)) return fail("cannot write '%s'", positional[3]);
    std::printf("%s: %dx%d, advance %d pixels\n", positional[3], width, height, advance);
    return 0;
}

}  // namespace

KORVEX_COMMAND(text, "draw a line of text with a TrueType font into a PNG", runText);
