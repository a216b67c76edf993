// The PCX picture loader: header checks, the palette at the end of one-plane files, and the
// run-length decoding of each scan line straight into its row of 0x00RRGGBB pixels.
#include "resources/pcx.h"

#include "resources/stream.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t HeaderSize = 128;
constexpr int32_t PaletteSize = 768;

uint32_t readLe16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Decodes one scan line of `length` bytes; false when the data end or a run passes the line's end.
bool decodeLine(ResourceStream* stream, uint8_t* line, size_t length)
{
    size_t j = 0;
    int count = 1;
    bool runPending = false;
    while (j < length) {
        int v = resourceGetc(stream);
        if (v < 0)
            return false;
        if (v >= 0xC0 && !runPending) {
            count = v & 0x3F;
            runPending = true;
            continue;
        }
        // The byte after a run marker is data whatever its value; a marker 0xC0 writes it zero times.
        if (static_cast<size_t>(count) > length - j)
            return false;
        for (int k = 0; k < count; ++k)
            line[j++] = static_cast<uint8_t>(v);
        count = 1;
        runPending = false;
    }
    return true;
}

}   // namespace

uint32_t* loadPcx(const char* name, int* width, int* height)
{
    if (!name)
        return nullptr;
    ResourceStream* stream = resourceOpen(name, "rb");
    if (!stream)
        return nullptr;

    uint8_t* header = nullptr;
    uint32_t* pixels = nullptr;
    uint8_t* line = nullptr;
    uint8_t* palette = nullptr;
    auto fail = [&]() -> uint32_t* {
        std::free(palette);
        std::free(line);
        std::free(pixels);
        std::free(header);
        resourceClose(stream);
        return nullptr;
    };

    header = static_cast<uint8_t*>(std::malloc(HeaderSize));
    if (!header || resourceRead(header, 1, HeaderSize, stream) != HeaderSize)
        return fail();
    if (header[0] != 10 || header[1] != 5 || header[3] != 8)
        return fail();
    const int planes = header[65];
    if ((planes != 1 && planes != 3) || header[2] != 1)
        return fail();

    const int32_t w = static_cast<int32_t>(readLe16(header + 8)) - static_cast<int32_t>(readLe16(header + 4)) + 1;
    const int32_t h = static_cast<int32_t>(readLe16(header + 10)) - static_cast<int32_t>(readLe16(header + 6)) + 1;
    const int32_t bytesPerLine = static_cast<int32_t>(readLe16(header + 66));
    if (w < 0 || h < 0 || bytesPerLine < w)
        return fail();
    const size_t lineLength = static_cast<size_t>(planes) * static_cast<size_t>(bytesPerLine);

    // A run (two bytes) yields at most 63 decoded bytes and a lone byte one, so a scan line of L
    // bytes takes at least 2 * (L / 63) + min(L % 63, 2) bytes. A file too short for its rows
    // cannot decode: refuse it before allocating pixels for a size that a tiny header may claim.
    const uint64_t lineCost = 2 * (lineLength / 63) + std::min<size_t>(lineLength % 63, 2);
    if (static_cast<uint64_t>(h) * lineCost > static_cast<uint64_t>(stream->size - HeaderSize))
        return fail();

    // A zero dimension fails here: no block of 0 bytes is handed out.
    const size_t pixelCount = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (pixelCount == 0)
        return fail();
    pixels = static_cast<uint32_t*>(std::malloc(pixelCount * sizeof(uint32_t)));
    line = lineLength ? static_cast<uint8_t*>(std::malloc(lineLength)) : nullptr;
    if (!pixels || !line)
        return fail();

    if (planes == 1) {
        if (resourceSeek(stream, -(PaletteSize + 1), 2) != 0 || resourceGetc(stream) != 12)
            return fail();
        palette = static_cast<uint8_t*>(std::malloc(PaletteSize));
        if (!palette || resourceRead(palette, 1, PaletteSize, stream) != PaletteSize)
            return fail();
        if (resourceSeek(stream, HeaderSize, 0) != 0)
            return fail();
    }

    const size_t bpl = static_cast<size_t>(bytesPerLine);
    for (int32_t row = 0; row < h; ++row) {
        if (!decodeLine(stream, line, lineLength))
            return fail();
        uint32_t* out = pixels + static_cast<size_t>(row) * static_cast<size_t>(w);
        if (planes == 1) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* rgb = palette + 3 * line[x];
                out[x] = uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
            }
        } else {
            for (int32_t x = 0; x < w; ++x)
                out[x] = uint32_t(line[x]) << 16 | uint32_t(line[bpl + x]) << 8 | line[2 * bpl + x];
        }
    }

    std::free(palette);
    std::free(header);
    std::free(line);
    resourceClose(stream);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return pixels;
}
