// `korvex tubes OUT.png [--time MS]`: draws the intro's two tubes as they stand at that time of the
// tube scene (generated light map, texture and background) into a 320x200 PNG.
#include "command.h"
#include "render3d/fill.h"
#include "render3d/tubescene.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Command-line front end that renders one frame into a file. The arguments are checked in full
// before a scene is built; the scene then draws into a pixel vector and is released, and the
// vector goes through libpng row by row. The exit status is 0 for success or help, 2 for bad
// arguments and 1 when the PNG cannot be written.
void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: korvex tubes OUT.png [--time MS]\n"
                 "  Renders the tube scene's two tubes, deformed and turned as at MS milliseconds\n"
                 "  into the scene (default 0), into a 320x200 PNG.\n");
}

bool writePng(const char* path, const uint32_t* pixels, int width, int height)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    // With no handlers passed, libpng prints an error itself and jumps back to the setjmp below. A
    // failed create gives a null pointer, which ok catches.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Constructed before setjmp, so a jump out of the writing code does not skip its destructor.
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Pixels are 0x00RRGGBB and the PNG row wants R, G, B bytes: 0x00FF8040 becomes FF
                // 80 40, the casts dropping the higher bits.
                const uint32_t p = pixels[y * width + x];
                row[x * 3 + 0] = static_cast<png_byte>(p >> 16);
                row[x * 3 + 1] = static_cast<png_byte>(p >> 8);
                row[x * 3 + 2] = static_cast<png_byte>(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first in the condition so the file is closed even after an error, and a failed
    // last flush counts as failure too.
    return std::fclose(file) == 0 && ok;
}

int runTubes(int argc, char** argv)
{
    const char* out = nullptr;
    long time = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--time") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korvex tubes: --time needs a number of milliseconds\n");
                return 2;
            }
            char* end = nullptr;
            errno = 0;
            time = std::strtol(argv[++i], &end, 10);
            // i already stands on the value here. An empty value leaves end at its start, "10ms"
            // leaves end on the 'm', and the upper bound keeps the later cast to uint32_t from
            // wrapping.
            if (errno != 0 || *end != '\0' || end == argv[i] || time < 0 || time > 4294967295L) {
                std::fprintf(stderr, "korvex tubes: bad time '%s' (milliseconds, 0 or more)\n", argv[i]);
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "korvex tubes: unknown option '%s' (see korvex tubes --help)\n", argv[i]);
            return 2;
        } else if (!out) {
            out = argv[i];
        } else {
            std::fprintf(stderr, "korvex tubes: more than one output file given\n");
            return 2;
        }
    }
    if (!out) {
        std::fprintf(stderr, "korvex tubes: no output file (see korvex tubes --help)\n");
        return 2;
    }

    TubeScene tubes;
    initTubeScene(tubes);
    std::vector<uint32_t> frame(ScreenWidth * ScreenHeight);
    drawTubeFrame(tubes, frame.data(), static_cast<uint32_t>(time));
    releaseTubeScene(tubes);
    if (!writePng(out, frame.data(), ScreenWidth, ScreenHeight)) {
        std::fprintf(stderr, "korvex tubes: cannot write '%s': %s\n", out, std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

KORVEX_COMMAND(tubes, "render the tube scene at a time into a PNG", runTubes);
