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
    if (static_cast<size_t>(outEnd - out) >= length + 8) {
        // Whole groups of eight, which may run up to seven bytes past the match, inside the
        // output block; the bytes past the match are written again later.
        if (distance >= 8) {
            for (size_t i = 0; i < length; i += 8)
                std::memcpy(out + i, from + i, 8);   // reads only bytes already written
        } else {
            for (size_t i = 0; i < length; i += 8)
                for (size_t k = 0; k < 8; ++k)
                    out[i + k] = from[i + k];   // byte by byte: repeats the last `distance` bytes
        }
        return;
    }
    for (size_t i = 0; i < length; ++i)
        out[i] = from[i];
}

// Gamma numbers of at most 8 bits decoded in one look-up of their first 8 bits: the value and
// the number of bits the code takes (0 for a longer code).
struct GammaEntry {
    uint8_t value;
    uint8_t bits;
};

struct GammaTable {
    GammaEntry entry[256];
    constexpr GammaTable() : entry{}
    {
        for (unsigned top = 0; top < 256; ++top) {
            unsigned v = 1, used = 0;
            for (;;) {
                if (used == 8) {
                    used = 0;
                    break;
                }
                unsigned more = (top >> (7 - used)) & 1;
                unsigned bit = (top >> (6 - used)) & 1;
                used += 2;
                v = 2 * v + bit;
                if (!more)
                    break;
            }
            entry[top] = {static_cast<uint8_t>(used ? v : 0), static_cast<uint8_t>(used)};
        }
    }
};

constexpr GammaTable gammaTable;

}   // namespace

namespace {

// The one decoder. With Write set it fills `output`; without, it only follows the stream and
// counts what it would produce into an output of `outputSize` bytes, checking every bound the
// same way, so that a claimed size can be confirmed before its block is allocated.
template <bool Write>
int64_t decode(const uint8_t* packed, size_t packedSize, uint8_t* output, size_t outputSize)
{
    const uint8_t* in = packed;
    const uint8_t* const inEnd = packed + packedSize;
    size_t at = 0;           // bytes produced so far
    uint32_t tag = 0;        // the current tag byte's bits not yet taken, the next one in bit 31
    unsigned left = 0;       // how many bits of the tag byte are left
    size_t lastOffset = 0;   // 0: no long match yet

    // Takes the next control bit into `b`; a tag byte is read when its first bit is needed.
#define KORVEX_BIT(b)                    \
    do {                                 \
        if (left == 0) {                 \
            if (in == inEnd)             \
                return -1;               \
            tag = uint32_t(*in++) << 24; \
            left = 8;                    \
        }                                \
        b = tag >> 31;                   \
        tag <<= 1;                       \
        --left;                          \
    } while (0)

    // Two control bits at once when the tag byte still holds them.
#define KORVEX_PAIR(first, second)    \
    do {                              \
        if (left >= 2) {              \
            first = tag >> 31;        \
            second = (tag >> 30) & 1; \
            tag <<= 2;                \
            left -= 2;                \
        } else {                      \
            KORVEX_BIT(first);        \
            KORVEX_BIT(second);       \
        }                             \
    } while (0)

    // A gamma number (2 upward): each continuation bit comes before its data bit, and one data
    // bit always follows the stop bit.
// No data byte is read inside a gamma number, so the tag byte that follows the current one is
// the next input byte, and the look-up may see into it.
#define KORVEX_GAMMA(v)                                   \
    do {                                                  \
        uint32_t w_ = tag;                                \
        unsigned avail_ = left;                           \
        if (avail_ < 8 && in != inEnd) {                  \
            w_ |= uint32_t(*in) << (24 - avail_);         \
            avail_ += 8;                                  \
        }                                                 \
        const GammaEntry e_ = gammaTable.entry[w_ >> 24]; \
        if (e_.bits && e_.bits <= avail_) {               \
            v = e_.value;                                 \
            if (e_.bits > left) {                         \
                ++in; /* the peeked tag byte */           \
                tag = w_ << e_.bits;                      \
                left += 8;                                \
            } else {                                      \
                tag <<= e_.bits;                          \
            }                                             \
            left -= e_.bits;                              \
            break;                                        \
        }                                                 \
        uint32_t more_, bit_;                             \
        v = 1;                                            \
        do {                                              \
            KORVEX_PAIR(more_, bit_);                     \
            if (v > 0x7FFFFFFFu)                          \
                return -1;                                \
            v = 2 * v + bit_;                             \
        } while (more_);                                  \
    } while (0)

    for (;;) {
        if (left == 0) {
            if (in == inEnd)
                return -1;
            tag = uint32_t(*in++) << 24;
            left = 8;
        }
        if (!(tag >> 31)) {
            // Literals: every 0 among the tag byte's remaining bits copies the next input byte.
            unsigned count = tag ? static_cast<unsigned>(__builtin_clz(tag)) : 32;
            if (count > left)
                count = left;
            if (Write && inEnd - in >= 8 && outputSize - at >= 8) {
                std::memcpy(output + at, in, 8);   // the bytes past `count` are written again later
            } else {
                if (count > static_cast<size_t>(inEnd - in) || count > outputSize - at)
                    return -1;
                if (Write)
                    std::memcpy(output + at, in, count);
            }
            in += count;
            at += count;
            tag <<= count;
            left -= count;
            continue;
        }
        // A match prefix (1 0 long, 1 1 0 short, 1 1 1 single byte, with its four bits) is read
        // through a window onto the next tag byte too, as no data byte comes inside it.
        uint32_t w = tag;
        unsigned avail = left;
        if (avail < 8 && in != inEnd) {
            w |= uint32_t(*in) << (24 - avail);
            avail += 8;
        }
        unsigned used;
        const unsigned kind = w >> 29;   // 4, 5: long; 6: short; 7: single byte
        used = kind < 6 ? 2 : kind == 6 ? 3 : 7;
        if (used > avail)
            return -1;
        if (used > left) {
            ++in;   // the peeked tag byte
            tag = w << used;
            left += 8;
        } else {
            tag <<= used;
        }
        left -= used;
        if (kind < 6) {   // long match, or a repeat of the last offset
            uint32_t g;
            KORVEX_GAMMA(g);
            size_t distance;
            uint32_t length;
            if (g == 2) {
                if (lastOffset == 0)
                    return -1;
                distance = lastOffset;
                KORVEX_GAMMA(length);
            } else {
                if (in == inEnd)
                    return -1;
                distance = static_cast<size_t>(g - 3) * 256 + *in++;
                KORVEX_GAMMA(length);
                if (distance == 0)
                    return -1;
                if (distance <= 127) {
                    if (length > UINT32_MAX - 2)   // the two added bytes would wrap the length
                        return -1;
                    length += 2;
                }
                lastOffset = distance;
            }
            if (distance > at || length > outputSize - at)
                return -1;
            if (Write)
                copyMatch(output + at, output + outputSize, distance, length);
            at += length;
            continue;
        }
        if (kind == 6) {   // short match, or the end marker
            if (in == inEnd)
                return -1;
            const uint32_t v = *in++;
            const size_t distance = v >> 1;
            if (distance == 0)
                return static_cast<int64_t>(at);
            const size_t length = 2 + (v & 1);
            if (distance > at || length > outputSize - at)
                return -1;
            if (Write)
                copyMatch(output + at, output + outputSize, distance, length);
            at += length;
            continue;
        }
        // single byte: four bits give the distance, 0 meaning a zero byte
        const uint32_t d = (w >> 25) & 15;
        if (at == outputSize || d > at)
            return -1;
        if (Write)
            output[at] = d ? output[at - d] : 0;
        ++at;
    }
#undef KORVEX_GAMMA
#undef KORVEX_PAIR
#undef KORVEX_BIT
}

}   // namespace

int64_t unpackData(const uint8_t* packed, size_t packedSize, uint8_t* output, size_t outputSize)
{
    if ((!packed && packedSize) || (!output && outputSize))
        return -1;
    return decode<true>(packed, packedSize, output, outputSize);
}

int64_t unpackedLength(const uint8_t* packed, size_t packedSize, size_t limit)
{
    if (!packed && packedSize)
        return -1;
    return decode<false>(packed, packedSize, nullptr, limit);
}

bool unpackClaimPlausible(const uint8_t* packed, size_t packedSize, size_t claimed)
{
    if (claimed <= DirectClaimRatio * packedSize + DirectClaimSlack)
        return true;
    return unpackedLength(packed, packedSize, claimed) == static_cast<int64_t>(claimed);
}
