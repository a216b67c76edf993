// The pixels of a PNG file for tests that read captured or golden frames.
//
//   readPngPixels(path)   0xRRGGBB per pixel, rows top down; empty when the file cannot be read
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

std::vector<uint32_t> readPngPixels(const std::filesystem::path& path);

}   // namespace testsupport
