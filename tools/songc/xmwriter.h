// Writer of Extended Module (.xm) files, version 1.04, as trackers of the FastTracker 2 family read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song.h"

namespace song {

// The whole file. Samples must already be made (see synth.h). On a song the format cannot hold
// (more than 32 channels, a pattern over 256 rows, a loop outside its sample) returns an empty
// vector and sets `error`.
std::vector<uint8_t> writeXm(const Song& song, std::string& error);

}   // namespace song
