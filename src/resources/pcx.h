/// @file
/// The PCX picture loader: 8-bit pictures of one plane with a 256-colour palette at the end of
/// the file, or of three planes (red, green, blue), run-length coded, read through a resource stream.
///
/// @code
///   uint32_t* pixels = loadPcx("main.pcx", &width, &height);   // 0x00RRGGBB, rows top to bottom
///   ... free(pixels);
/// @endcode
#pragma once

#include <cstdint>

/// Loads the PCX picture called name through resourceOpen (the archive, or disk) into 32-bit pixels.
/// Returns a malloc'd block of width x height pixels (the caller frees it with free()), or
/// nullptr with nothing stored through the out-parameters when the picture cannot be loaded. An
/// intro checks the size it expects. On the thread that uses the archive (see archive.h).
uint32_t* loadPcx(const char* name, int* width, int* height);
