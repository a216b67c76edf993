// The readers of outside bytes in the programs themselves, each wrapped as one call on a block of
// bytes like those of readers.h: the headless input's lines, both command lines, the page text's
// layout and the capture folder's clean-up. A broken invariant aborts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzreaders {

// Bytes fed to the headless input's line reader in pieces (the first byte sets their sizes): its
// messages and its count of bad lines must be those of a plain reading, its report one escaped line.
int readHeadlessInput(const uint8_t* data, std::size_t size);
// One mode byte (bit 0: the host's words are read), then words split at NUL bytes: the intro's
// options parser; what it accepts is within bounds, what it refuses is one printable line.
int readIntroOptions(const uint8_t* data, std::size_t size);
// Words split at NUL bytes through the toolbox's command line and its escaping of names: a usage
// error is status 2, the operands are words given, escaped text holds no control character.
int readToolCommandLine(const uint8_t* data, std::size_t size);
// The bytes as the intro's page text, typed byte after byte (each at its due time) through two
// passes of the text with the font of KORVEX_FUZZ_FONT: nothing drawn outside the page layer.
int readPageText(const uint8_t* data, std::size_t size);
// A capture folder's contents before (files, links, folders under the capture's names), --force, a
// number of frames and whether the capture finishes or fails: nothing the capture did not write is
// changed or removed, and a failed one leaves exactly what was there.
int readCaptureFolder(const uint8_t* data, std::size_t size);

}   // namespace fuzzreaders
