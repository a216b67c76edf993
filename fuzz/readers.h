// The readers of untrusted input, each wrapped as one call on a block of bytes: the fuzz targets
// run them under libFuzzer, and the regression test runs every input that once broke one.
// A call returns normally for any input; a broken invariant aborts (so the fuzzer reports it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzreaders {

// Archive file bytes after one mode byte: bit 0 set rewrites every entry's two check values to
// match, so that the input reaches the decompressor. Opens the archive, finds and loads each
// entry (and a missing name), and reads the first through a resource stream.
int readArchive(const uint8_t* data, std::size_t size);
// The same with the key "k3y".
int readArchiveWithKey(const uint8_t* data, std::size_t size);
// Three bytes of output size (up to 1 MiB), then a packed stream: unpackData and unpackedLength
// must agree.
int readPackedStream(const uint8_t* data, std::size_t size);
// A PCX file through loadPcx.
int readPcx(const uint8_t* data, std::size_t size);
// A module image: validateModule, then (when it passes) a few thousand ticks of play.
int readModule(const uint8_t* data, std::size_t size);
// An Extended Module: convertXm, whose image must pass validateModule, then play as above.
int readXm(const uint8_t* data, std::size_t size);
// A TrueType font: openFont, then drawText at several sizes into two frames.
int readFont(const uint8_t* data, std::size_t size);
// A PNG (by its signature) or a PPM/PGM picture as `korvex pcx` reads it, then written as PCX and
// loaded back, which must give the same pixels.
int readPicture(const uint8_t* data, std::size_t size);

}   // namespace fuzzreaders
