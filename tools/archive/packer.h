// The compressor for the archive's packed stream: an optimal parse over exact bit costs
// (literals, long, repeat, short and single-byte matches, gamma lengths), so that every
// stored entry is as small as the format allows within the match finder's reach.
//
//   std::vector<uint8_t> packed = packData(bytes, size);     // unpackData gives the bytes back
//   options.progress = [](size_t done) { ... };              // called after each block written
//   options.output = [](const uint8_t* p, size_t n) { ... };  // the stream in pieces instead
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum class MatchFinderKind {
    Tree,    // binary trees: the default
    Chain,   // 512-deep hash chains: the first finder, several times slower, kept as the size reference
};

struct PackOptions {
    MatchFinderKind finder = MatchFinderKind::Tree;
    unsigned depth = 0;                          // match candidates examined per position; 0: the finder's default
    unsigned arrivals = 6;                       // parse states kept per position (different last offsets)
    size_t blockSize = 1 << 16;                  // the parse runs block by block, each from no last offset
    unsigned threads = 0;                        // half index the trees, half parse blocks; 1: all on the caller's;
                                                 // 0: four, or fewer on a smaller machine. The stream is the same
                                                 // whatever the count.
    std::function<void(size_t done)> progress;   // input bytes parsed so far, after each block
    // When set, the packed stream is handed over here in pieces as it is made (packData then
    // returns nothing), so that no more than a block's worth of it is held.
    std::function<void(const uint8_t* bytes, size_t size)> output;
};

// The depth a finder uses when PackOptions::depth is 0.
unsigned defaultDepth(MatchFinderKind finder);

std::vector<uint8_t> packData(const uint8_t* data, size_t size, const PackOptions& options = {});

namespace detail {

// Number of bits of a gamma number (v >= 2).
inline unsigned gammaBits(uint32_t v) { return 2 * static_cast<unsigned>(31 - __builtin_clz(v)); }

// The writer side of the control-bit stream: a tag byte is placed in the output at the moment
// its first bit is written, between the data bytes written before and after, as the reader expects.
struct BitOutput {
    std::vector<uint8_t>& out;
    size_t tagAt = 0;
    unsigned bitsLeft = 0;

    void bit(unsigned b)
    {
        if (bitsLeft == 0) {
            tagAt = out.size();
            out.push_back(0);
            bitsLeft = 8;
        }
        --bitsLeft;
        if (b)
            out[tagAt] = static_cast<uint8_t>(out[tagAt] | (1u << bitsLeft));
    }
    void byte(uint8_t v) { out.push_back(v); }
    // Continuation bit, then data bit, for each bit below the top one.
    void gamma(uint32_t v)
    {
        const int k = 31 - __builtin_clz(v);
        for (int i = k - 1; i >= 0; --i) {
            bit(i > 0);
            bit((v >> i) & 1);
        }
    }
};

}   // namespace detail
