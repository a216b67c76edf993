/// @file
/// Anti-aliased TrueType text drawn into 32-bit pixel buffers through FreeType, the font read
/// through the resource streams (from the archive, or from disk when no archive is open).
///
/// @code
///   initFontEngine()                 once
///   openFont("adlib.ttf", &font)     once per face
///   drawText(dst, text, x, y, size, clipWidth, clipHeight, red, green, blue, &font)   any number of times
///   closeFont(&font), closeFontEngine()
/// @endcode
///
/// The steps of drawText are offered one by one as well: setTextSize, mapText, loadGlyph,
/// clearGlyphRaster, setGlyphRasterSize, drawGlyph. Not reentrant: one thread draws text at a time
/// (an intro opens its font in introLoad and draws in introRun), and the font is opened while the
/// archive it comes from is open.
#pragma once

#include <cstdint>

#include <ft2build.h>
#include FT_FREETYPE_H

struct ResourceStream;

inline constexpr int MaxTextGlyphs = 1024;   ///< glyph indices taken from one string
inline constexpr int TextDpi = 96;           ///< the resolution sizes in points are set at

/// Metrics of the glyph loaded last, 26.6 fixed point (1/64 pixel), y upward.
struct GlyphMetrics {
    /// @{ The glyph's bounding box: left, bottom, right and top edges.
    int32_t xMin, yMin, xMax, yMax;
    /// @}
    /// @{ From the pen to the glyph's left edge, from the baseline to its top.
    int32_t bearingX, bearingY;
    /// @}
    int32_t advance;   ///< how far the pen moves
};

/// What the open face holds.
struct FaceProperties {
    int32_t numGlyphs;     ///< glyphs in the face
    int32_t numCharMaps;   ///< character maps in the face
};

/// The current size's scale.
struct InstanceMetrics {
    /// @{ Pixels per em across and down at the current size.
    int32_t xPpem, yPpem;
    /// @}
};

/// FreeType keeps a pointer to streamRec while the face is open, so an open font stays where openFont
/// filled it in (do not copy or move it).
struct TrueTypeFont {
    FT_Face face = nullptr;              ///< the face, null while closed
    FT_Size instance = nullptr;          ///< the face's one size, 96x96 dpi
    FT_GlyphSlot glyph = nullptr;        ///< the face's glyph slot: the glyph loaded last
    FT_CharMap charMap = nullptr;        ///< selected by the last mapText / drawText
    GlyphMetrics glyphMetrics{};         ///< of the glyph loaded last
    FaceProperties faceProperties{};     ///< read when the face opens
    InstanceMetrics instanceMetrics{};   ///< of the current size
    int32_t textLength = 0;              ///< glyph indices produced for the last string
    int32_t currentSize = -1;            ///< points; -1 until a size is set
    uint16_t indices[MaxTextGlyphs]{};   ///< glyph indices of the last string (textLength of them)
    ResourceStream* stream = nullptr;    ///< the font's bytes, kept open while the face lives
    FT_StreamRec streamRec{};            ///< FreeType's view of stream, pointed to while the face is open
};

/// Creates the engine; 0, or -1 when it cannot be created.
int initFontEngine();
/// Releases the engine and the glyph rasters (the font must be closed first).
void closeFontEngine();

/// Opens the face of the resource called name; 0, or -1 on any failure. currentSize becomes -1.
int openFont(const char* name, TrueTypeFont* font);
/// Releases the face and its stream.
void closeFont(TrueTypeFont* font);

/// Draws text (NUL-terminated bytes, at most 1,024 of them) with the pen starting at column x; y is the
/// row just below the baseline. dst has clipHeight rows of clipWidth pixels. Each covered pixel becomes
/// (dst.ch * (255 - a) + colour.ch * a) >> 8 with a one of 64, 128, 192, 255. Returns the total advance
/// in pixels, or -1 (drawing nothing) when the size cannot be set, its raster cannot be allocated, or
/// the face has no (3,1) or (0,0) character map. The pen is summed in 64 bits; a line ends where the
/// pen passes 2^30 pixels from column 0, beyond any raster, and the advance then stops there.
int drawText(uint32_t* dst, const char* text, int x, int y, int size, int clipWidth, int clipHeight, int red, int green,
             int blue, TrueTypeFont* font);

/// The size step: sets size * 64 at 96 dpi when it differs from currentSize and selects the raster
/// for the new pixels per em. 0, or -1 when the engine refuses the size or the raster cannot be had.
int setTextSize(int size, TrueTypeFont* font);
/// Selects the first (3,1) or (0,0) character map and maps each byte of text (at most 1,024) to a glyph
/// index in indices; textLength is their number. 0, or -1 when the face has no such map.
int mapText(const char* text, uint16_t* indices, TrueTypeFont* font);
/// Loads one glyph scaled, and hinted too when hinted is nonzero; returns the engine's error code.
int loadGlyph(int index, int hinted, TrueTypeFont* font);

/// The scratch raster: (width + 32) x (height + 32) bytes of coverage, rows rounded up to 4 bytes,
/// stored from the bottom row upward. One is kept per size in use, so changing between sizes that
/// were seen before allocates nothing.
void clearGlyphRaster();
/// Selects (allocating on first use) a cleared raster for a glyph box of width x height pixels; 0 or -1.
int setGlyphRasterSize(int width, int height);
/// Renders the glyph loaded last into the raster and blends it at pen column x; y counts rows upward
/// from the bottom row of dst. 0, -1 when no raster is set, or the engine's error code from rendering.
int drawGlyph(uint32_t* dst, FT_GlyphSlot glyph, int x, int y, int clipWidth, int clipHeight, int red, int green,
              int blue);
