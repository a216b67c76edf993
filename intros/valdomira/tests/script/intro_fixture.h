// Shared set-up of the intro's tests: the headless backend with a clock that stands still until the
// test moves it, the host's tables, a frame buffer, and the intro's assets from the built valdo21.pak.
#pragma once

#include "script/script.h"

#include <cstdint>
#include <string>
#include <vector>

namespace introtest {

// Starts the headless backend with its manual clock, builds the trigonometry and screen tables,
// points FrameBuffer at a buffer of the test's and exeDirectory at the build folder.
void startHost(const std::string& directory = KORVEX_BINARY_DIR "/");
// restartClock restarts the demo clock at a fixed platform time; clockAt(ms) then makes it read ms.
void restartClock();
void clockAt(uint32_t ms);

std::vector<uint32_t> frame();   // a copy of FrameBuffer

// Writes pixels as a binary PPM, for looking at a frame after a failure.
void savePpm(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path);
uint64_t checksum(const std::vector<uint32_t>& pixels);

}   // namespace introtest
