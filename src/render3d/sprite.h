/// @file
/// The renderer's two primitives that are not triangles: a square sprite scaled from a 256x256 picture
/// and blended onto the frame, and an anti-aliased glowing line (three pixels across per step).
///
/// @code
///   buildGlowFalloff(width, table)     fills entries 0..191 (initRenderTables calls it with 5)
///   drawSprite(...)
///   drawGlowLine(...)
/// @endcode
///
/// Both draw only inside the 320x200 frame and keep no state: any thread, on a frame it owns.
#pragma once

#include <cstdint>

struct BlendTable;

/// Entry i is the weight 0..255 of a pixel i/128 pixels from the line: trunc(255 exp(-(i / ((width-1) 20))^2)).
void buildGlowFalloff(int width, int32_t* table);

/// A size x size square centred on (cx, cy), nearest-neighbour from image (256 pixels per row, 256 rows);
/// each frame channel q becomes table[q * 256 + texel]. Size 0 or less draws nothing.
void drawSprite(int cx, int cy, int size, const uint32_t* image, uint32_t* frame, const BlendTable* table);

/// From (x0, y0) up to but not including (x1, y1); each plotted channel becomes
/// (colour * a + q * (255 - a)) >> 8 with a the falloff weight of the pixel's distance from the line.
void drawGlowLine(int x0, int y0, int x1, int y1, uint32_t* frame, int red, int green, int blue,
                  const int32_t* falloff);
