// Counters and limits of the text renderer's scratch rasters, for tests and tools.
#pragma once

#include <cstdint>

namespace detail {

// Rasters allocated so far (a size seen before reuses its raster).
int glyphRasterAllocations();
// A raster of more bytes than this fails as if out of memory (64 MiB unless changed).
void setGlyphRasterLimit(int64_t bytes);
// The selected raster's width, rows and bytes per row, 0 when none.
int glyphRasterWidth();
int glyphRasterRows();
int glyphRasterPitch();

}   // namespace detail
