/// @file
/// Triangle fillers and the blend tables of the 3D renderer: one-colour and textured triangles drawn
/// straight into a 320x200 frame in 32-bit fixed point with 12 fractional bits.
///
/// @code
///   initRenderTables()                 once, before any material is made (builds the tables below)
///   fillFlatTriangle(...)              one colour
///   fillTexturedTriangle(...)          texture, right end of each row left out
///   fillLitTriangle(...)               texture lit through a table, both ends drawn
///   fillDualTriangle(...)              texture and image combined through a table, both ends drawn
///   fillBlendTriangle(...)             texture combined with the frame through a table, right end left out
///   releaseRenderTables()
/// @endcode
///
/// The fillers write only inside the 320x200 frame and keep no state: any thread, on a frame it owns.
/// The tables are made once while loading and only read afterwards.
#pragma once

#include <cstdint>

inline constexpr int ScreenWidth = 320;    ///< the width of the frame every filler draws into
inline constexpr int ScreenHeight = 200;   ///< its height

/// Entry i * 256 + j combines a first 8-bit value i with a second one j; every table here yields 0..255.
struct BlendTable {
    int32_t entry[65536];   ///< entry[i * 256 + j]
};
static_assert(sizeof(BlendTable) == 65536 * 4);

/// The five shared tables, in the order they are made, and the glow falloff (256 entries, 0..191 filled).
extern BlendTable* blendMultiply;   ///< (i * j) / 256
extern BlendTable* blendAdd;        ///< min(i + j, 255)
extern BlendTable* blendScreen;     ///< (255 * j + (255 - j) * i) / 256
extern BlendTable* blendFirst;      ///< i
extern BlendTable* blendSecond;     ///< j
extern int32_t* glowFalloff;        ///< buildGlowFalloff's weights at width 5, for drawGlowLine

/// Allocates and fills the five blend tables and the glow falloff; "out of memory" is fatal.
void initRenderTables();
/// Releases the tables (the pointers become null).
void releaseRenderTables();

/// Integer corners, a 0x00RRGGBB colour.
void fillFlatTriangle(int x0, int y0, int x1, int y1, int x2, int y2, uint32_t colour, uint32_t* frame);

/// Integer corners with integer texel coordinates (s, t) each; textures are 256x256 and wrap.
void fillTexturedTriangle(int x0, int y0, int s0, int t0, int x1, int y1, int s1, int t1, int x2, int y2, int s2,
                          int t2, uint32_t* frame, const uint32_t* texture);
/// Each texel channel c becomes table[c * 256 + intensity]; intensity is held to 0..255.
void fillLitTriangle(int x0, int y0, int s0, int t0, int x1, int y1, int s1, int t1, int x2, int y2, int s2, int t2,
                     uint32_t* frame, const uint32_t* texture, const BlendTable* table, int intensity);
/// (s, t) address the texture and (es, et) the image; each channel is table[texel * 256 + image texel].
void fillDualTriangle(int x0, int y0, int s0, int t0, int es0, int et0, int x1, int y1, int s1, int t1, int es1,
                      int et1, int x2, int y2, int s2, int t2, int es2, int et2, uint32_t* frame,
                      const uint32_t* texture, const BlendTable* table, const uint32_t* image);
/// Each channel becomes table[frame pixel * 256 + texel].
void fillBlendTriangle(int x0, int y0, int s0, int t0, int x1, int y1, int s1, int t1, int x2, int y2, int s2, int t2,
                       uint32_t* frame, const uint32_t* texture, const BlendTable* table);

namespace detail {
// The one-colour row: b loses one, the ends are put in order and clipped, a..b inclusive is filled.
void flatSpan(int a, int b, int y, uint32_t colour, uint32_t* frame);
}   // namespace detail
