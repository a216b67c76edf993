// A capture's pictures as PNG files, every encoder choice fixed.
#include "capture/sink_internal.h"

#include <png.h>
#include <zlib.h>

namespace {

// libpng reports a failure by jumping back to encodePng's setjmp; its warnings are not ours to print.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

void appendBytes(png_structp png, png_bytep data, png_size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flushNothing(png_structp) {}

// An 8-bit RGB PNG with every encoder choice fixed (the chunks, the filters, zlib's level, strategy,
// window and memory), so the bytes depend only on the pixels and on libpng's and zlib's versions,
// never on a default that a build could change. The choices are libpng's own defaults.
}   // namespace

bool detail::encodePng(std::vector<uint8_t>& out, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool written = false;   // set between setjmp and a possible longjmp
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, appendBytes, flushNothing);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, 6);
        png_set_compression_strategy(png, Z_FILTERED);
        png_set_compression_window_bits(png, 15);
        png_set_compression_mem_level(png, 8);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return written;
}
