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

namespace detail {

// The control-bit reader of the packed stream: a tag byte is loaded when its first bit is
// needed, and its bits are taken from bit 7 down. Shared with the tests and the packer.
struct BitInput {
    const uint8_t* in;
    const uint8_t* end;
    uint32_t tag = 0;       // the current tag byte, its next bit in bit 7
    uint32_t bitsLeft = 0;  // bits of the tag byte not yet taken

    // Returns 0 or 1, or -1 when the input has run out.
    int bit()
    {
        if (bitsLeft == 0) {
            if (in == end)
                return -1;
            tag = *in++;
            bitsLeft = 8;
        }
        --bitsLeft;
        int b = static_cast<int>((tag >> 7) & 1);
        tag <<= 1;
        return b;
    }

    // A gamma number (2 upward): each continuation bit comes before its data bit, and one data
    // bit always follows the stop bit. Returns 0 when the input runs out or the value overflows.
    uint32_t gamma()
    {
        uint32_t v = 1;
        for (;;) {
            int more = bit();
            int b = bit();
            if (more < 0 || b < 0 || v > 0x7FFFFFFFu)
                return 0;
            v = 2 * v + static_cast<uint32_t>(b);
            if (!more)
                return v;
        }
    }
};

}  // namespace detail
