// The archive's decompressor: an LZ77 stream with a bit-level control stream (tag bytes
// interleaved with data bytes), gamma-coded numbers and an explicit end marker.
//
//   unpackData(packed, packedSize, output, outputSize) -> bytes produced, or -1 for damaged data
#pragma once

#include <cstddef>
#include <cstdint>

// Unpacks one stream. Every bound is checked: no read past the input, no write past the
// output, no distance before the start of the output, no long match at distance 0, no
// repeat match before the first long match. Any violation returns -1. Bytes of the output
// block past the returned count may have been written.
int64_t unpackData(const uint8_t* packed, size_t packedSize, uint8_t* output, size_t outputSize);
