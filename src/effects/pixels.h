/// @file
/// Whole-buffer pixel operations on 0x00RRGGBB pixels: copies, fades, blends and the screen table.
/// Every operation writes its result in place into the first operand; n is a count of pixels.
///
/// @code
///   buildScreenTable()  once at start-up, before any screen operation;  freeScreenTable() at shutdown
///   hasMmx()            1 when the packed (...Mmx) forms may run
///   copyPixels / clearPixels
///   plain forms:  screenAddMap, screenAddImage, crossfade, blendWithMap, fadeToWhite,
///                 scalePixels, multiplyPixels, addSaturate, screenPixels
///   packed forms: crossfadeMmx, scalePixelsMmx, fadeToWhiteMmx, blendWithMapMmx,
///                 addSaturateMmx, multiplyPixelsMmx
/// @endcode
///
/// The plain forms work on red, green and blue separately and always write 0 into bits 24-31.
/// The packed forms treat a pixel as four bytes and give bits 24-31 the same arithmetic.
/// Factors f are 0..255 and taken from the low byte of the argument; every product is divided
/// by 256 with a shift (so f = 255 leaves a channel one level short), each term floored on its own.
///
/// The operations keep no state: any thread may run them on buffers it owns. The host builds the
/// screen table in its system start-up, before introLoad, and frees it at shutdown.
#pragma once

#include <cstdint>

/// The screen table: 65,536 bytes, T[a][b] = ScreenTable[a * 256 + b] = b + a * (256 - b) / 256.
/// Null until buildScreenTable has run.
extern uint8_t* ScreenTable;

/// Allocates and fills the screen table; 0, or -1 when it cannot be allocated (the table stays null).
int buildScreenTable();
/// Releases the screen table (ScreenTable becomes null again).
void freeScreenTable();

/// 1 when the packed forms may run: always on x86 (SSE2 or AVX2 code) and wherever they run in
/// portable code; 0 only on an x86 processor that reports no MMX.
int hasMmx();

/// dst = src word by word in ascending address order (so a dst below an overlapping src is safe).
void copyPixels(uint32_t* dst, const uint32_t* src, int n);
/// dst = 0 for n pixels.
void clearPixels(uint32_t* dst, int n);

/// k = (map[i] * a) >> 8, dst.ch = T[dst.ch][k]. a is 0..256 (256 adds the map unscaled).
void screenAddMap(uint32_t* dst, const uint8_t* map, int n, int a);
/// k = (src.ch * a) >> 8, dst.ch = T[dst.ch][k]. a is 0..256.
void screenAddImage(uint32_t* dst, const uint32_t* src, int n, int a);
/// dst.ch = ((dst.ch * (255 - f)) >> 8) + ((src.ch * f) >> 8)
void crossfade(uint32_t* dst, const uint32_t* src, int n, uint32_t f);
/// crossfade with f = map[i]
void blendWithMap(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n);
/// dst.ch = ((dst.ch * (255 - f)) >> 8) + f
void fadeToWhite(uint32_t* dst, int n, uint32_t f);
/// dst.ch = (dst.ch * f) >> 8
void scalePixels(uint32_t* dst, int n, uint32_t f);
/// dst.ch = (dst.ch * src.ch) >> 8
void multiplyPixels(uint32_t* dst, const uint32_t* src, int n);
/// dst.ch = min(255, dst.ch + src.ch)
void addSaturate(uint32_t* dst, const uint32_t* src, int n);
/// dst.ch = T[dst.ch][src.ch]
void screenPixels(uint32_t* dst, const uint32_t* src, int n);

/// Packed forms, all four bytes of each pixel.
/// dst.b = ((src.b * f) >> 8) + ((dst.b * (255 - f)) >> 8)
void crossfadeMmx(uint32_t* dst, const uint32_t* src, int n, uint32_t f);
/// dst.b = (dst.b * f) >> 8
void scalePixelsMmx(uint32_t* dst, int n, uint32_t f);
/// dst.b = ((dst.b * (255 - f)) >> 8) + ((255 * f) >> 8): f = 255 gives 254, not white. The white it
/// fades towards is the pixel 0x00FFFFFF, so a fourth byte of 0 stays 0.
void fadeToWhiteMmx(uint32_t* dst, int n, uint32_t f);
/// crossfadeMmx with f = map[i]
void blendWithMapMmx(uint32_t* dst, const uint32_t* src, const uint8_t* map, int n);
/// Saturating add of every byte, two pixels per step: n / 2 pairs, so an odd last pixel is left as it was.
void addSaturateMmx(uint32_t* dst, const uint32_t* src, int n);
/// dst.b = (dst.b * src.b) >> 8
void multiplyPixelsMmx(uint32_t* dst, const uint32_t* src, int n);
