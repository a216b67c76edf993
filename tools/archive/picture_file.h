// Picture files for the toolbox: PCX writing (the palette form for pictures of at most 256
// colours, the three-plane form otherwise, run-length coded scan lines), and PNG / PPM in and out.
// Pixels are 0x00RRGGBB, rows from the top.
//
//   decodePicture(bytes, options, picture, error)   PNG, PPM or PGM bytes (told apart by content)
//   encodePcx / encodePng / encodePpm(picture, ..., out, error)   into bytes, for a safe output
//
// Readers check the size a header claims against MaxPictureSide and MaxPicturePixels, and against
// what the file's bytes can hold, before they allocate anything for the pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picturefile {

inline constexpr int64_t MaxPictureSide = 16384;                // pixels
inline constexpr int64_t MaxPicturePixels = int64_t(1) << 26;   // 64 Mi pixels: 256 MiB as 0x00RRGGBB

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

enum class PictureKind { Unknown, Png, Pnm, Pcx };
// What bytes hold, by their signature.
PictureKind kindOf(const std::vector<uint8_t>& bytes);

struct ReadOptions {
    uint32_t background = 0x000000;   // transparent PNG pixels are composited onto this
};

struct ReadReport {
    bool flattened = false;   // some pixel was not fully opaque
};

// PNG (through libpng; alpha composited onto the background in sRGB values: c*a + bg*(255-a),
// over 255, truncated) or binary PPM (P6) / PGM (P5) with samples up to 16 bits (scaled to 8).
// `what` names the input in messages.
bool decodePicture(const std::vector<uint8_t>& bytes, const std::string& what, const ReadOptions& options,
                   Picture& picture, ReadReport& report, std::string& error);

// planes: 1 (palette; fails for more than 256 colours), 3, or 0 to choose by the colour count.
bool encodePcx(const Picture& picture, int planes, std::vector<uint8_t>& out, std::string& error);
bool encodePng(const Picture& picture, std::vector<uint8_t>& out, std::string& error);
bool encodePpm(const Picture& picture, std::vector<uint8_t>& out, std::string& error);
// By extension: ".pcx" (with planes as above), ".png" or ".ppm" (the formats the commands write).
bool encodePicture(const Picture& picture, const std::string& extension, int planes, std::vector<uint8_t>& out,
                   std::string& error);
inline const std::vector<std::string> WrittenFormats{".pcx", ".png", ".ppm"};

// Whole files, for tests and benchmarks: read a path, or write one (replacing it) in place.
bool readPng(const std::string& path, Picture& picture, std::string& error);
bool readPnm(const std::string& path, Picture& picture, std::string& error);
bool writePng(const std::string& path, const Picture& picture, std::string& error);
bool writePpm(const std::string& path, const Picture& picture, std::string& error);

}   // namespace picturefile
