/// @file
/// Whole-frame image effects for 320x200 buffers of 0x00RRGGBB pixels: random dots, noise from a
/// precomputed table, a bilinear zoom about a point, a bilinear sampler and a centred zoom.
///
/// @code
///   buildNoiseTable(&table)   once while loading (draws 100,000 demoRand values)
///   randomDots(dst, groups)   noiseFrame(&table, dst)   zoomPicture(dst, src, cx, cy, z)
///   sampleBilinear(u, v, src) zoomCentred(dst, src, a)
///   freeNoiseTable(&table)
/// @endcode
///
/// Randomness comes from demoRand; the number and order of draws are part of each effect. The
/// effects that draw from it run on the thread that owns demoRand at the time (the main thread while
/// loading, the demo thread afterwards); zoomPicture, sampleBilinear and zoomCentred on any thread.
#pragma once

#include <cstdint>

inline constexpr int ImageWidth = 320;                         ///< the width of every buffer here
inline constexpr int ImageHeight = 200;                        ///< the height of every buffer here
inline constexpr int ImagePixels = ImageWidth * ImageHeight;   ///< pixels of one buffer
inline constexpr int NoiseTablePixels = 100000;                ///< pixels of a NoiseTable
inline constexpr int NoiseOffsetRange = 30000;                 ///< noiseFrame starts at demoRand() % 30,000

/// 100,000 gray pixels g * 0x010101 with g = demoRand() % 255, so every gray is 0..254.
struct NoiseTable {
    uint32_t* pixels = nullptr;   ///< NoiseTablePixels pixels, null until built
};

/// For each group: y = demoRand() % 200, n = demoRand() % 200, g = demoRand() % 255 (in this order),
/// then n dots at x = demoRand() % 320 on row y, each set to g * 0x010101. Nothing else is touched.
void randomDots(uint32_t* dst, int groups);

/// Fills the table with 100,000 demoRand draws; fatalError("Out of memory") when it cannot be allocated.
void buildNoiseTable(NoiseTable* table);
/// Releases the table's pixels (pixels becomes null).
void freeNoiseTable(NoiseTable* table);
/// Copies the 64,000 table pixels starting at demoRand() % 30,000 into dst.
void noiseFrame(const NoiseTable* table, uint32_t* dst);

/// dst(j, i) = src sampled at (cx + (j - cx) * z, cy + (i - cy) * z), clamped to the picture, with
/// three floored packed blends (columns of the top row, of the bottom row, then the two rows):
/// a uniform 255 comes out 253. Fills all 64,000 pixels; reads nothing outside the 320x200 src.
void zoomPicture(uint32_t* dst, const uint32_t* src, float cx, float cy, float z);

/// One pixel at (u, v), 8.8 fixed point, weighted by (255 - f) and f in each direction and shifted
/// by 16. Neighbours of weight 0 are not read, so (319, 199) in whole pixels stays inside the picture.
uint32_t sampleBilinear(int32_t u, int32_t v, const uint32_t* src);

/// dst(x, y) = sampleBilinear(40,960 - 160a + x*a, 25,600 - 100a + y*a, src): a zoom about (160, 100)
/// with a step of a/256 source pixels. a is clamped to 0..256, the steps that stay inside the picture.
void zoomCentred(uint32_t* dst, const uint32_t* src, int32_t a);
