// The packer's match finders: for every position of a stretch of the input, the earlier matches
// an optimal parse weighs, one per length, each the nearest that reaches that length.
//
//   TreeMatchFinder finder(data, size, depth, parts);
//   finder.indexPart(part, begin, end, found[part]);    // each part on its own thread, stretches in order
//   finder.gather(begin, end, maxLength, found, list);  // once every part has indexed the stretch
//   finder.find(begin, end, maxLength, list);           // or both steps at once, with one part
//
// TreeMatchFinder keeps binary trees of the earlier suffixes, sorted by their bytes, one tree per
// hash of the first four bytes, and the newest position of every two- and three-byte value. The
// trees are split by hash into parts that share nothing, so that several threads can index them.
// ChainMatchFinder walks hash chains, nearest first: the slower finder the packer had first, kept
// as the reference for archive sizes; it has one part.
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

// The matches of every position of a stretch, by increasing length and distance.
struct MatchList {
    std::vector<uint32_t> first;   // per position, its first match; one more entry for the end
    std::vector<Match> matches;
};

// The tree matches of one part's positions in a stretch.
struct TreeMatches {
    std::vector<uint32_t> position;   // the part's positions, in order
    std::vector<uint32_t> first;      // per position, its first match; one more entry for the end
    std::vector<Match> matches;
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
    // `depth`: tree nodes visited per position, at most; `parts`: 1 to 16. An input longer than
    // the farthest distance keeps its trees in a cyclic window, where a position's node is taken
    // over by the one MaxMatchDistance later; `margin` shortens the reach there so that parts
    // working up to `margin` positions apart never meet a node another part has taken over.
    TreeMatchFinder(const uint8_t* data, size_t size, unsigned depth, unsigned parts = 1, size_t margin = 0);

    unsigned parts() const { return parts_; }

    // Puts the part's positions of [begin, end) into its trees and lists the matches met on
    // the way. A part's stretches come in order, from the input's start, without gaps.
    void indexPart(unsigned part, size_t begin, size_t end, TreeMatches& out);

    // The matches of every position of [begin, end): at most `maxLength` long and none past
    // `end`. Stretches come in order; `found` holds every part's matches of this stretch.
    void gather(size_t begin, size_t end, uint32_t maxLength, const TreeMatches* found, MatchList& out);

    void find(size_t begin, size_t end, uint32_t maxLength, MatchList& out);

private:
    uint32_t hashOf(size_t i) const;
    unsigned partOf(uint32_t hash) const { return static_cast<unsigned>((uint64_t(hash) * parts_) >> hashBits_); }
    void insert(size_t i, unsigned part, std::vector<Match>& out);

    const uint8_t* data_;
    size_t size_;
    unsigned depth_;
    unsigned parts_;
    unsigned hashBits_;
    size_t mask_;                    // the trees' cyclic window, a power of two
    size_t reach_;                   // the farthest distance a tree match may have
    std::vector<uint32_t> head_;     // the newest position of each hash: its tree's root
    std::vector<uint32_t> node_;     // two links per position: smaller and larger suffixes
    std::vector<uint32_t> pair_;     // the newest position of each two-byte value
    std::vector<uint32_t> triple_;   // the newest position of each hash of three bytes
    uint32_t runDistance_ = 0;       // the last match followed past the trees' compare limit,
    size_t runEnd_ = 0;              // and where it ended
    std::vector<Match> scratch_;
    std::vector<TreeMatches> single_;
};

class ChainMatchFinder {
public:
    ChainMatchFinder(const uint8_t* data, size_t size, unsigned depth, unsigned parts = 1, size_t margin = 0);
    unsigned parts() const { return 1; }
    void indexPart(unsigned, size_t, size_t, TreeMatches&) {}
    void gather(size_t begin, size_t end, uint32_t maxLength, const TreeMatches*, MatchList& out)
    {
        find(begin, end, maxLength, out);
    }
    void find(size_t begin, size_t end, uint32_t maxLength, MatchList& out);

private:
    void findAt(size_t i, uint32_t limit, std::vector<Match>& out);
    void insertUpTo(size_t end);

    const uint8_t* data_;
    size_t size_;
    unsigned depth_;
    size_t inserted_ = 0;
    std::vector<uint32_t> head_;
    std::vector<uint32_t> prev_;
    std::vector<uint32_t> pair_;
    std::vector<Match> scratch_;
};

}   // namespace detail
