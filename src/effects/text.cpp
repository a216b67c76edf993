// The TrueType text renderer: FreeType 2 opens the face through a stream that reads the resource,
// renders each glyph as 256-level coverage into a bottom-up scratch raster, and this file quantises
// the coverage to five levels and blends it into the destination, clipped.
#include "effects/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include FT_OUTLINE_H

#include "effects/text_internal.h"
#include "resources/stream.h"

namespace {

FT_Library engine = nullptr;

// The scratch rasters, one per glyph box size in use, so that switching between the sizes a frame
// draws at allocates nothing after the first frame. The least recently used one makes room.
struct GlyphRaster {
    int32_t width = 0, rows = 0, pitch = 0;   // pitch: bytes per row, a multiple of 4
    uint8_t* pixels = nullptr;                // rows * pitch bytes, the bottom row first
    uint32_t lastUse = 0;
};
constexpr int RasterSlots = 4;
GlyphRaster rasters[RasterSlots];
GlyphRaster* current = nullptr;
uint32_t useClock = 0;
int64_t rasterLimit = 64 << 20;   // bytes; a larger raster counts as failing to allocate
int rasterAllocations = 0;

// 256 coverage levels to the five of the palette: (c * 4 + 127) / 255 picks 0, 64, 128, 192 or 255.
struct Palette {
    uint8_t level[256];
    constexpr Palette() : level()
    {
        constexpr uint8_t five[5] = {0, 64, 128, 192, 255};
        for (int c = 0; c < 256; ++c)
            level[c] = five[(c * 4 + 127) / 255];
    }
};
constexpr Palette palette;

// FreeType's reads go through the resource stream: a count of 0 is a seek, which answers 0 on success.
unsigned long readResource(FT_Stream s, unsigned long offset, unsigned char* buffer, unsigned long count)
{
    auto* stream = static_cast<ResourceStream*>(s->descriptor.pointer);
    if (offset > static_cast<unsigned long>(stream->size))
        return count == 0 ? 1 : 0;
    if (resourceSeek(stream, static_cast<int32_t>(offset), 0) != 0)
        return count == 0 ? 1 : 0;
    if (count == 0)
        return 0;
    return static_cast<unsigned long>(resourceRead(buffer, 1, static_cast<int32_t>(count), stream));
}

// In 64 bits: FT_Pos is a long, 32 bits on Windows, where v + 63 could overflow.
int64_t floor64(FT_Pos v) { return int64_t{v} & ~int64_t{63}; }
int64_t ceil64(FT_Pos v) { return (int64_t{v} + 63) & ~int64_t{63}; }

// The farthest a pen may stand from column 0 and still place a glyph: destination and raster
// coordinates are ints, and a glyph box's offset (under 2^26 pixels) must not carry them past.
constexpr int64_t PenReach = int64_t{1} << 30;

}   // namespace

namespace detail {
int glyphRasterAllocations() { return rasterAllocations; }
void setGlyphRasterLimit(int64_t bytes) { rasterLimit = bytes; }
int glyphRasterWidth() { return current ? current->width : 0; }
int glyphRasterRows() { return current ? current->rows : 0; }
int glyphRasterPitch() { return current ? current->pitch : 0; }
}   // namespace detail

int initFontEngine()
{
    if (engine)
        return 0;
    return FT_Init_FreeType(&engine) == 0 ? 0 : -1;
}

void closeFontEngine()
{
    for (GlyphRaster& r : rasters) {
        std::free(r.pixels);
        r = GlyphRaster{};
    }
    current = nullptr;
    if (engine)
        FT_Done_FreeType(engine);
    engine = nullptr;
}

int openFont(const char* name, TrueTypeFont* font)
{
    if (!engine || !name || !font)
        return -1;
    ResourceStream* stream = resourceOpen(name, "rb");
    if (!stream)
        return -1;
    *font = TrueTypeFont{};
    font->stream = stream;
    font->streamRec.size = static_cast<unsigned long>(stream->size);
    font->streamRec.descriptor.pointer = stream;
    font->streamRec.read = readResource;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &font->streamRec;
    if (FT_Open_Face(engine, &args, 0, &font->face) != 0) {
        resourceClose(stream);
        *font = TrueTypeFont{};
        return -1;
    }
    font->faceProperties.numGlyphs = static_cast<int32_t>(font->face->num_glyphs);
    font->faceProperties.numCharMaps = font->face->num_charmaps;
    font->instance = font->face->size;
    font->glyph = font->face->glyph;
    font->currentSize = -1;
    return 0;
}

void closeFont(TrueTypeFont* font)
{
    if (!font)
        return;
    if (font->face)
        FT_Done_Face(font->face);
    if (font->stream)
        resourceClose(font->stream);
    *font = TrueTypeFont{};
}

void clearGlyphRaster()
{
    if (current)
        std::memset(current->pixels, 0, static_cast<size_t>(current->rows) * static_cast<size_t>(current->pitch));
}

int setGlyphRasterSize(int width, int height)
{
    if (width < 0 || height < 0)
        return -1;
    const int64_t w = int64_t{width} + 32, rows = int64_t{height} + 32, pitch = (w + 3) & ~int64_t{3};
    if (pitch * rows > rasterLimit)
        return -1;
    GlyphRaster* slot = nullptr;
    for (GlyphRaster& r : rasters)
        if (r.pixels && r.width == w && r.rows == rows)
            slot = &r;
    if (!slot) {
        uint8_t* pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(pitch * rows), 1));
        if (!pixels)
            return -1;
        ++rasterAllocations;
        slot = &rasters[0];
        for (GlyphRaster& r : rasters)
            if (!r.pixels || (slot->pixels && r.lastUse < slot->lastUse))
                slot = &r;
        std::free(slot->pixels);
        slot->width = static_cast<int32_t>(w);
        slot->rows = static_cast<int32_t>(rows);
        slot->pitch = static_cast<int32_t>(pitch);
        slot->pixels = pixels;
    }
    slot->lastUse = ++useClock;
    current = slot;
    clearGlyphRaster();
    return 0;
}

int setTextSize(int size, TrueTypeFont* font)
{
    if (!font || !font->face || size <= 0 || size > 0xFFFF)
        return -1;
    if (size != font->currentSize) {
        if (FT_Set_Char_Size(font->face, 0, static_cast<FT_F26Dot6>(size) * 64, TextDpi, TextDpi) != 0)
            return -1;
        font->instance = font->face->size;
        font->instanceMetrics.xPpem = font->face->size->metrics.x_ppem;
        font->instanceMetrics.yPpem = font->face->size->metrics.y_ppem;
        font->currentSize = -1;   // until the raster for it is had too
    }
    // Selecting a raster seen before allocates nothing.
    if (setGlyphRasterSize(font->instanceMetrics.xPpem, font->instanceMetrics.yPpem) != 0)
        return -1;
    font->currentSize = size;
    return 0;
}

int mapText(const char* text, uint16_t* indices, TrueTypeFont* font)
{
    if (!font || !font->face)
        return -1;
    // The first Windows Unicode (3, 1) or Apple Unicode (0, 0) map, searched again on every call.
    font->charMap = nullptr;
    for (int i = 0; i < font->face->num_charmaps; ++i) {
        FT_CharMap map = font->face->charmaps[i];
        if ((map->platform_id == 3 && map->encoding_id == 1) || (map->platform_id == 0 && map->encoding_id == 0)) {
            font->charMap = map;
            break;
        }
    }
    font->textLength = 0;
    if (!font->charMap || FT_Set_Charmap(font->face, font->charMap) != 0)
        return -1;
    if (!indices)
        indices = font->indices;
    int count = 0;
    for (; text && text[count] && count < MaxTextGlyphs; ++count)
        indices[count] = static_cast<uint16_t>(FT_Get_Char_Index(font->face, static_cast<unsigned char>(text[count])));
    font->textLength = count;
    return 0;
}

int loadGlyph(int index, int hinted, TrueTypeFont* font)
{
    if (!font || !font->face)
        return FT_Err_Invalid_Face_Handle;
    // Outlines only: a face's embedded bitmaps would bypass the raster and its five levels.
    const FT_Int32 flags = (hinted ? FT_LOAD_DEFAULT : FT_LOAD_NO_HINTING) | FT_LOAD_NO_BITMAP;
    const FT_Error error = FT_Load_Glyph(font->face, static_cast<FT_UInt>(index), flags);
    if (error)
        return error;
    FT_GlyphSlot slot = font->face->glyph;
    FT_BBox box{};
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_Get_CBox(&slot->outline, &box);
    font->glyph = slot;
    font->glyphMetrics = {static_cast<int32_t>(box.xMin),
                          static_cast<int32_t>(box.yMin),
                          static_cast<int32_t>(box.xMax),
                          static_cast<int32_t>(box.yMax),
                          static_cast<int32_t>(slot->metrics.horiBearingX),
                          static_cast<int32_t>(slot->metrics.horiBearingY),
                          static_cast<int32_t>(slot->advance.x)};
    return 0;
}

int drawGlyph(uint32_t* dst, FT_GlyphSlot glyph, int x, int y, int clipWidth, int clipHeight, int red, int green,
              int blue)
{
    if (!current || !glyph)
        return -1;
    if (glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return FT_Err_Invalid_Glyph_Format;
    FT_BBox box;
    FT_Outline_Get_CBox(&glyph->outline, &box);
    // 64-bit box and placement: a hostile font's boxes and a far pen must not overflow.
    const int64_t xMin = floor64(box.xMin), yMin = floor64(box.yMin), xMax = ceil64(box.xMax), yMax = ceil64(box.yMax);

    // Render with the box's lower-left corner on the raster's first pixel. The engine clips to the
    // raster, so a glyph larger than it is cut off, never drawn from outside it.
    clearGlyphRaster();
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(current->rows);
    target.width = static_cast<unsigned>(current->width);
    target.pitch = -current->pitch;   // negative: the bottom row comes first in memory
    target.buffer = current->pixels;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    // The outline moves by -xMin, -yMin and spans up to xMax - xMin: both must be FT_Pos values,
    // which a hostile outline's box can exceed where a long has 32 bits (Windows).
    if constexpr (sizeof(FT_Pos) < sizeof(int64_t)) {
        constexpr int64_t posMax = std::numeric_limits<FT_Pos>::max();
        if (-xMin > posMax || -yMin > posMax || xMax - xMin > posMax || yMax - yMin > posMax)
            return FT_Err_Invalid_Outline;
    }
    FT_Outline_Translate(&glyph->outline, static_cast<FT_Pos>(-xMin), static_cast<FT_Pos>(-yMin));
    const FT_Error error = FT_Outline_Get_Bitmap(glyph->library, &glyph->outline, &target);
    FT_Outline_Translate(&glyph->outline, static_cast<FT_Pos>(xMin), static_cast<FT_Pos>(yMin));
    if (error)
        return error;

    // Box columns 0..(xMax - xMin) / 64 and rows 0..(yMax - yMin) / 64, both inclusive, within the raster.
    const int columns = static_cast<int>(std::min<int64_t>((xMax - xMin) / 64 + 1, current->width));
    const int rows = static_cast<int>(std::min<int64_t>((yMax - yMin) / 64 + 1, current->rows));
    const int64_t left64 = int64_t{x} + xMin / 64;
    const int64_t bottom64 = int64_t{clipHeight} - 1 - (int64_t{y} + yMin / 64);   // destination row of raster row 0
    if (!dst || left64 >= clipWidth || left64 + columns - 1 < 0 || bottom64 < 0)
        return 0;
    // From here the glyph overlaps the destination, so both lie within a raster's size of it.
    if (bottom64 - (rows - 1) >= clipHeight)
        return 0;
    const int left = static_cast<int>(left64), bottom = static_cast<int>(bottom64);

    const uint32_t r = static_cast<uint32_t>(red) & 255, g = static_cast<uint32_t>(green) & 255,
                   b = static_cast<uint32_t>(blue) & 255;
    const int firstColumn = left < 0 ? -left : 0;
    const int endColumn = left + columns > clipWidth ? clipWidth - left : columns;
    for (int row = 0; row < rows; ++row) {
        const int destRow = bottom - row;
        if (destRow < 0)
            break;
        if (destRow >= clipHeight)
            continue;
        const uint8_t* coverage = current->pixels + static_cast<size_t>(row) * static_cast<size_t>(current->pitch);
        uint32_t* out = dst + static_cast<size_t>(destRow) * static_cast<size_t>(clipWidth);
        for (int i = firstColumn; i < endColumn; ++i) {
            const uint32_t a = palette.level[coverage[i]];
            if (!a)
                continue;
            const uint32_t d = out[left + i], na = 255 - a;
            out[left + i] = (((((d >> 16) & 255) * na + r * a) >> 8) << 16) |
                            (((((d >> 8) & 255) * na + g * a) >> 8) << 8) | (((d & 255) * na + b * a) >> 8);
        }
    }
    return 0;
}

int drawText(uint32_t* dst, const char* text, int x, int y, int size, int clipWidth, int clipHeight, int red, int green,
             int blue, TrueTypeFont* font)
{
    if (setTextSize(size, font) != 0)
        return -1;
    if (mapText(text, font->indices, font) != 0)
        return -1;
    // The pen is summed in 64 bits: a font's advances at a large size overflow 32. A pen past
    // PenReach can place no glyph on any raster, so the line ends there.
    int64_t pen = x;
    for (int k = 0; k < font->textLength; ++k) {
        if (pen > PenReach || pen < -PenReach)
            break;
        if (loadGlyph(font->indices[k], 1, font) != 0)
            continue;   // left out, the pen stays
        // y counts rows upward in drawGlyph; a glyph that fails to render still advances.
        const int up = static_cast<int>(std::clamp<int64_t>(int64_t{clipHeight} - y, INT32_MIN, INT32_MAX));
        drawGlyph(dst, font->glyph, static_cast<int>(pen), up, clipWidth, clipHeight, red, green, blue);
        pen += font->glyph->advance.x / 64;   // truncated toward zero
    }
    return static_cast<int>(std::clamp<int64_t>(pen - x, -PenReach, PenReach));
}
