// The archive's decompressor: one forward pass over the packed stream, no allocation, every
// bound checked so that damaged or hostile data stop cleanly.
#include "resources/unpack.h"

#include <cstring>

namespace {

// Copies a match of `length` bytes from `distance` back. Overlapping copies repeat the last
// `distance` bytes, as a byte-by-byte forward copy does. The caller has checked both bounds.
inline void copyMatch(uint8_t* out, uint8_t* outEnd, size_t distance, size_t length)
{
    const uint8_t* from = out - distance;
    if (distance >= 8 && static_cast<size_t>(outEnd - out) >= length + 8) {
        // Eight bytes at a time; each chunk reads only bytes already written, and the last one
        // may run up to seven bytes past the match, inside the output block.
        for (size_t i = 0; i < length; i += 8)
            std::memcpy(out + i, from + i, 8);
        return;
    }
    for (size_t i = 0; i < length; ++i)
        out[i] = from[i];
}

}  // namespace

int64_t unpackData(const uint8_t* packed, size_t packedSize, uint8_t* output, size_t outputSize)
{
    if ((!packed && packedSize) || (!output && outputSize))
        return -1;
    detail::BitInput bits{packed, packed + packedSize};
    uint8_t* out = output;
    uint8_t* const outEnd = output + outputSize;
    size_t lastOffset = 0;   // 0: no long match yet

    for (;;) {
        int b = bits.bit();
        if (b < 0)
            return -1;
        if (b == 0) {   // literal
            if (bits.in == bits.end || out == outEnd)
                return -1;
            *out++ = *bits.in++;
            continue;
        }
        b = bits.bit();
        if (b < 0)
            return -1;
        if (b == 0) {   // long match, or a repeat of the last offset
            uint32_t g = bits.gamma();
            if (g == 0)
                return -1;
            size_t distance;
            size_t length;
            if (g == 2) {
                if (lastOffset == 0)
                    return -1;
                distance = lastOffset;
                length = bits.gamma();
            } else {
                if (bits.in == bits.end)
                    return -1;
                distance = static_cast<size_t>(g - 3) * 256 + *bits.in++;
                length = bits.gamma();
                if (distance == 0 || length == 0)
                    return -1;
                if (distance <= 127)
                    length += 2;
                lastOffset = distance;
            }
            if (length < 2 || distance > static_cast<size_t>(out - output) ||
                length > static_cast<size_t>(outEnd - out))
                return -1;
            copyMatch(out, outEnd, distance, length);
            out += length;
            continue;
        }
        b = bits.bit();
        if (b < 0)
            return -1;
        if (b == 0) {   // short match, or the end marker
            if (bits.in == bits.end)
                return -1;
            uint32_t v = *bits.in++;
            size_t distance = v >> 1;
            if (distance == 0)
                return out - output;
            size_t length = 2 + (v & 1);
            if (distance > static_cast<size_t>(out - output) || length > static_cast<size_t>(outEnd - out))
                return -1;
            copyMatch(out, outEnd, distance, length);
            out += length;
            continue;
        }
        // single byte: four bits give the distance, 0 meaning a zero byte
        size_t d = 0;
        for (int i = 0; i < 4; ++i) {
            b = bits.bit();
            if (b < 0)
                return -1;
            d = 2 * d + static_cast<size_t>(b);
        }
        if (out == outEnd || d > static_cast<size_t>(out - output))
            return -1;
        *out = d ? *(out - d) : 0;
        ++out;
    }
}
