// The packer's match finders: for a position, the earlier matches an optimal parse weighs, one
// per length, each the nearest that reaches that length.
//
//   TreeMatchFinder finder(data, size, depth);
//   finder.find(i, limit, matches);    // positions in increasing order; skipped ones are indexed too
//
// TreeMatchFinder keeps binary trees of the earlier suffixes, sorted by their bytes, one tree per
// hash of the first three bytes; ChainMatchFinder walks hash chains, nearest first (the slower
// finder the packer had first, kept as the reference for archive sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace detail {

struct Match {
    uint32_t length;
    uint32_t distance;
};

constexpr uint32_t MaxMatchDistance = 1u << 24;   // the far end of what a long match can code

// Number of equal bytes at a and b, at most `limit`.
inline uint32_t matchLength(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t n = 0;
    while (n + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y)
            return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) / 8);
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

class TreeMatchFinder {
public:
    // `depth`: tree nodes visited per position, at most.
    TreeMatchFinder(const uint8_t* data, size_t size, unsigned depth);

    // The matches at i (i + limit <= size), by increasing length and distance, at most `limit`
    // long; replaces `out`. Every position before i is indexed first.
    void find(size_t i, uint32_t limit, std::vector<Match>& out);

    // Bytes of index per input byte, for the packer's memory figure.
    size_t memoryBytes() const;

private:
    void insert(size_t i, std::vector<Match>* out);
    uint32_t hashOf(size_t i) const;
    uint32_t tripleOf(size_t i) const;
    static constexpr unsigned TripleBits = 16;

    const uint8_t* data_;
    size_t size_;
    unsigned depth_;
    unsigned hashBits_;
    size_t mask_;                  // the trees' cyclic window, a power of two
    size_t indexed_ = 0;
    uint32_t runDistance_ = 0;     // the last match followed past the compare limit,
    size_t runEnd_ = 0;            // and where it ended
    std::vector<uint32_t> head_;   // the newest position of each hash: its tree's root
    std::vector<uint32_t> node_;   // two links per position: smaller and larger suffixes
    std::vector<uint32_t> pair_;   // the newest position of each two-byte value
    std::vector<uint32_t> triple_;   // the newest position of each hash of three bytes
};

class ChainMatchFinder {
public:
    ChainMatchFinder(const uint8_t* data, size_t size, unsigned depth);
    void find(size_t i, uint32_t limit, std::vector<Match>& out);
    size_t memoryBytes() const;

private:
    void insertUpTo(size_t end);

    const uint8_t* data_;
    size_t size_;
    unsigned depth_;
    size_t inserted_ = 0;
    std::vector<uint32_t> head_;
    std::vector<uint32_t> prev_;
    std::vector<uint32_t> pair_;
};

}  // namespace detail
