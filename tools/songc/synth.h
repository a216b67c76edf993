// Synthesis of the song's samples: each instrument names a voice (kick, snare, hat, wave, fm, ...)
// with parameters, and the voice computes its sample, loop and tuning.
#pragma once

#include <string>
#include <vector>

#include "song.h"

namespace song {

// Makes every instrument's sample from its voice. Returns false with `error` set when a voice or
// one of its parameters is unknown or out of range.
bool synthesiseSamples(Song& song, std::string& error);

// The names of the voices, for --help.
std::vector<std::string> voiceNames();

}   // namespace song
