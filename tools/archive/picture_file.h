// Picture files for the toolbox: PCX writing (the palette form for pictures of at most 256
// colours, the three-plane form otherwise, run-length coded scan lines), and PNG / PPM in and out.
// Pixels are 0x00RRGGBB, rows from the top.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace picturefile {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// planes: 1 (palette; fails for more than 256 colours), 3, or 0 to choose by the colour count.
bool encodePcx(const Picture& picture, int planes, std::vector<uint8_t>& out, std::string& error);

bool readPng(const std::string& path, Picture& picture, std::string& error);
bool writePng(const std::string& path, const Picture& picture, std::string& error);
// Binary PPM (P6) and PGM (P5), samples up to 16 bits (scaled to 8).
bool readPnm(const std::string& path, Picture& picture, std::string& error);
bool writePpm(const std::string& path, const Picture& picture, std::string& error);

}  // namespace picturefile
