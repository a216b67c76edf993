// The song's text notation: header lines, instruments and tracker-like pattern grids, read into a Song.
// The format is described in the comment at the top of the first intro's song (intros/*/assets/song/).
#pragma once

#include <string>
#include <string_view>

#include "song.h"

namespace song {

// Reads the whole text into `out` (samples are not made here). On failure returns false and sets
// `error` to "line N: what is wrong".
bool parseSong(std::string_view text, Song& out, std::string& error);

// "C-4", "C#4", "OFF" or "..." for a cell's note value.
std::string noteName(uint8_t note);

}   // namespace song
