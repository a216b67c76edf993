// Binary-tree and hash-chain match finders. The trees are treaps in effect: sorted by the
// suffixes' bytes, newest position at the root, so the walk from the root meets, for every
// length, the nearest earlier suffix that shares that many bytes (until the depth runs out).
#include "archive/match_finder.h"

#include <algorithm>

namespace detail {

namespace {

constexpr uint32_t NoPosition = UINT32_MAX;
constexpr uint32_t TreeCompareLimit = 256;   // suffixes sharing this many bytes count as equal
constexpr size_t PrefetchAhead = 8;
constexpr unsigned TripleBits = 16;
constexpr uint32_t ChainStopLength = 768;   // a chain walk ends at a match this long

inline uint32_t pairOf(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

}   // namespace

TreeMatchFinder::TreeMatchFinder(const uint8_t* data, size_t size, unsigned depth, unsigned parts, size_t margin)
    : data_(data),
      size_(size),
      depth_(std::max(depth, 1u)),
      parts_(std::clamp(parts, 1u, 16u)),
      pair_(65536, NoPosition),
      triple_(size_t(1) << TripleBits, NoPosition)
{
    hashBits_ = 10;
    while (hashBits_ < 20 && (size_t(1) << hashBits_) < size)
        ++hashBits_;
    head_.assign(size_t(1) << hashBits_, NoPosition);
    // Inputs up to the farthest distance get a node per position; longer ones a cyclic window.
    mask_ = size <= MaxMatchDistance ? SIZE_MAX : MaxMatchDistance - 1;
    reach_ = mask_ == SIZE_MAX ? MaxMatchDistance : mask_ - std::min<size_t>(margin, mask_ / 2);
    node_.resize(2 * std::min<size_t>(size, MaxMatchDistance));
}

uint32_t TreeMatchFinder::hashOf(size_t i) const
{
    uint32_t v;
    std::memcpy(&v, data_ + i, 4);
    return (v * 2654435761u) >> (32 - hashBits_);
}

// Puts suffix i at the root of its tree, splitting the old tree into the suffixes below and above
// it on the way down, and lists each longer match met (the walk goes from newer to older).
void TreeMatchFinder::insert(size_t i, unsigned part, std::vector<Match>& out)
{
    const size_t avail = size_ - i;
    const size_t maxDistance = reach_;
    const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(TreeCompareLimit, avail));
    const uint8_t* here = data_ + i;
    // The walks are bound by memory latency: fetch the roots of the coming positions, and their
    // first nodes, ahead of time (only the part's own: the other parts' roots change meanwhile).
    if (avail > 4 + 2 * PrefetchAhead) {
        __builtin_prefetch(&head_[hashOf(i + 2 * PrefetchAhead)]);
        const uint32_t ahead = hashOf(i + PrefetchAhead);
        if (partOf(ahead) == part) {
            const uint32_t next = head_[ahead];
            if (next != NoPosition) {
                __builtin_prefetch(data_ + next);
                __builtin_prefetch(&node_[2 * (next & mask_)]);
            }
        }
    }
    uint32_t& root = head_[hashOf(i)];
    uint32_t cur = root;
    root = static_cast<uint32_t>(i);
    uint32_t* below = &node_[2 * (i & mask_)];
    uint32_t* above = below + 1;
    uint32_t lenBelow = 0, lenAbove = 0;
    uint32_t best = 3;   // shorter matches come from the two- and three-byte tables
    for (unsigned n = depth_;; --n) {
        if (cur == NoPosition || n == 0 || i - cur > maxDistance) {
            *below = *above = NoPosition;
            return;
        }
        uint32_t* links = &node_[2 * (cur & mask_)];
        uint32_t len = std::min(lenBelow, lenAbove);
        len += matchLength(data_ + cur + len, here + len, limit - len);
        if (len > best) {
            best = len;
            out.push_back({len, static_cast<uint32_t>(i - cur)});
        }
        if (len >= limit) {
            // Equal as far as the trees look: the new suffix takes over the old one's place.
            *below = links[0];
            *above = links[1];
            return;
        }
        if (data_[cur + len] < here[len]) {
            *below = cur;
            below = &links[1];
            cur = *below;
            lenBelow = len;
        } else {
            *above = cur;
            above = &links[0];
            cur = *above;
            lenAbove = len;
        }
    }
}

void TreeMatchFinder::indexPart(unsigned part, size_t begin, size_t end, TreeMatches& out)
{
    out.position.clear();
    out.first.clear();
    out.matches.clear();
    end = std::min(end, size_ >= 4 ? size_ - 3 : 0);   // a tree position needs four bytes
    for (size_t i = begin; i < end; ++i) {
        if (parts_ > 1 && partOf(hashOf(i)) != part)
            continue;
        out.position.push_back(static_cast<uint32_t>(i));
        out.first.push_back(static_cast<uint32_t>(out.matches.size()));
        insert(i, part, out.matches);
    }
    out.first.push_back(static_cast<uint32_t>(out.matches.size()));
}

void TreeMatchFinder::gather(size_t begin, size_t end, uint32_t maxLength, const TreeMatches* found, MatchList& list)
{
    list.first.resize(end - begin + 1);
    list.matches.clear();
    size_t next[16] = {};   // each part's next position
    std::vector<Match>& out = scratch_;
    for (size_t i = begin; i < end; ++i) {
        list.first[i - begin] = static_cast<uint32_t>(list.matches.size());
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(maxLength, end - i));
        out.clear();
        // Every length is measured up to the trees' compare limit; only the longest match is
        // followed further, below.
        const uint32_t near = std::min(limit, TreeCompareLimit);
        if (i + 1 < size_) {
            uint32_t& slot = pair_[pairOf(data_ + i)];
            const uint32_t p = slot;
            slot = static_cast<uint32_t>(i);
            if (p != NoPosition && i - p <= MaxMatchDistance && near >= 2) {
                const uint32_t len = matchLength(data_ + p, data_ + i, near);
                if (len >= 2)
                    out.push_back({len, static_cast<uint32_t>(i - p)});
            }
        }
        if (i + 2 < size_) {
            const uint32_t v = uint32_t(data_[i]) << 16 | uint32_t(data_[i + 1]) << 8 | data_[i + 2];
            uint32_t& slot = triple_[(v * 2246822519u) >> (32 - TripleBits)];
            const uint32_t p = slot;
            slot = static_cast<uint32_t>(i);
            if (p != NoPosition && i - p <= MaxMatchDistance && near >= 3 && (out.empty() || out.back().length < 3)) {
                const uint32_t len = matchLength(data_ + p, data_ + i, near);
                if (len >= 3)
                    out.push_back({len, static_cast<uint32_t>(i - p)});
            }
        }
        for (unsigned part = 0; part < parts_; ++part) {
            const TreeMatches& t = found[part];
            size_t& k = next[part];
            if (k < t.position.size() && t.position[k] == i) {
                for (uint32_t m = t.first[k]; m < t.first[k + 1]; ++m)
                    if (out.empty() || t.matches[m].length > out.back().length)
                        out.push_back(t.matches[m]);
                ++k;
                break;
            }
        }
        // The trees' lengths stop at the input's end, the parse's at its block.
        if (limit < 2)
            out.clear();
        for (size_t k = 0; k < out.size(); ++k)
            if (out[k].length >= limit) {
                out[k].length = limit;
                out.resize(k + 1);
                break;
            }
        if (!out.empty() && out.back().length == TreeCompareLimit && limit > TreeCompareLimit) {
            // Inside a long repetition the same distance comes back at every position: the bytes
            // up to where the last such match ended are known to be equal.
            Match& m = out.back();
            uint32_t known = m.length;
            if (m.distance == runDistance_ && runEnd_ > i + known)
                known = static_cast<uint32_t>(std::min<size_t>(runEnd_ - i, limit));
            m.length = known + matchLength(data_ + i - m.distance + known, data_ + i + known, limit - known);
            runDistance_ = m.distance;
            runEnd_ = i + m.length;
        }
        list.matches.insert(list.matches.end(), out.begin(), out.end());
    }
    list.first[end - begin] = static_cast<uint32_t>(list.matches.size());
}

void TreeMatchFinder::find(size_t begin, size_t end, uint32_t maxLength, MatchList& out)
{
    single_.resize(parts_);
    for (unsigned part = 0; part < parts_; ++part)
        indexPart(part, begin, end, single_[part]);
    gather(begin, end, maxLength, single_.data(), out);
}

ChainMatchFinder::ChainMatchFinder(const uint8_t* data, size_t size, unsigned depth, unsigned, size_t)
    : data_(data),
      size_(size),
      depth_(std::max(depth, 1u)),
      head_(size_t(1) << 17, NoPosition),
      prev_(size, NoPosition),
      pair_(65536, NoPosition)
{}

namespace {

inline uint32_t chainHash(const uint8_t* p)
{
    const uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - 17);
}

}   // namespace

void ChainMatchFinder::insertUpTo(size_t end)
{
    for (; inserted_ < end; ++inserted_) {
        const size_t i = inserted_;
        if (i + 1 < size_)
            pair_[pairOf(data_ + i)] = static_cast<uint32_t>(i);
        if (i + 2 < size_) {
            const uint32_t h = chainHash(data_ + i);
            prev_[i] = head_[h];
            head_[h] = static_cast<uint32_t>(i);
        }
    }
}

void ChainMatchFinder::find(size_t begin, size_t end, uint32_t maxLength, MatchList& list)
{
    list.first.resize(end - begin + 1);
    list.matches.clear();
    for (size_t i = begin; i < end; ++i) {
        list.first[i - begin] = static_cast<uint32_t>(list.matches.size());
        findAt(i, static_cast<uint32_t>(std::min<size_t>(maxLength, end - i)), scratch_);
        list.matches.insert(list.matches.end(), scratch_.begin(), scratch_.end());
    }
    list.first[end - begin] = static_cast<uint32_t>(list.matches.size());
}

void ChainMatchFinder::findAt(size_t i, uint32_t limit, std::vector<Match>& out)
{
    out.clear();
    insertUpTo(i);
    if (limit < 2 || i + 1 >= size_)
        return;
    const uint8_t* here = data_ + i;
    uint32_t best = 1;
    uint32_t p = pair_[pairOf(here)];
    if (p != NoPosition) {
        const uint32_t len = matchLength(data_ + p, here, limit);
        if (len >= 2) {
            out.push_back({len, static_cast<uint32_t>(i - p)});
            best = len;
        }
    }
    if (limit < 3 || best >= limit)
        return;
    p = head_[chainHash(here)];
    for (unsigned n = 0; p != NoPosition && n < depth_; ++n, p = prev_[p]) {
        const size_t distance = i - p;
        if (distance > MaxMatchDistance)
            break;
        if (data_[p + best] != here[best])
            continue;
        const uint32_t len = matchLength(data_ + p, here, limit);
        if (len > best) {
            best = len;
            out.push_back({len, static_cast<uint32_t>(distance)});
            if (best >= limit || best >= ChainStopLength)
                break;
        }
    }
}

}   // namespace detail
