// The compressor: a hash-chain match finder and a forward optimal parse that keeps, for every
// position, the cheapest few ways to reach it with different last offsets (the repeat match
// makes the last offset part of the state), then writes the chosen steps as a packed stream.
#include "archive/packer.h"

#include <algorithm>
#include <cstring>

namespace {

using detail::gammaBits;

constexpr uint32_t NiceLength = 192;        // a match this long is taken whole, without weighing shorter ones
constexpr uint32_t MaxLength = 1u << 16;    // longest single match written
constexpr uint32_t MaxDistance = 1u << 24;
constexpr uint32_t NoPosition = UINT32_MAX;
constexpr unsigned HashBits = 17;

enum Kind : uint8_t { Start, Literal, Single, Short, Long, Repeat };

// One way to arrive at a position: its cost so far and the step that got there.
struct Arrival {
    uint32_t cost;       // bits since the start of the block
    uint32_t rep;        // the last offset after this step; 0 when no long match came yet
    uint32_t length;     // of the step
    uint32_t distance;   // of the step (a single byte: 0..15)
    uint8_t kind;
    uint8_t from;        // the slot this step started from
};

struct Candidate {
    uint32_t length;
    uint32_t distance;
};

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

// Hash chains over three bytes, and the nearest earlier position of every pair of bytes.
class MatchFinder {
public:
    MatchFinder(const uint8_t* data, size_t size, unsigned depth)
        : data_(data), size_(size), depth_(depth), head_(size_t(1) << HashBits, NoPosition), prev_(size, NoPosition),
          pair_(65536, NoPosition)
    {
    }

    // The matches at i, nearest first, each longer than the one before; at most `limit` long.
    void find(size_t i, uint32_t limit, std::vector<Candidate>& out)
    {
        out.clear();
        insertUpTo(i);
        if (limit < 2 || i + 1 >= size_)
            return;
        const uint8_t* here = data_ + i;
        uint32_t best = 1;
        uint32_t p = pair_[pairOf(i)];
        if (p != NoPosition) {
            uint32_t len = matchLength(data_ + p, here, limit);
            if (len >= 2) {
                out.push_back({len, static_cast<uint32_t>(i - p)});
                best = len;
            }
        }
        if (limit < 3 || best >= limit)
            return;
        p = head_[hashOf(i)];
        for (unsigned n = 0; p != NoPosition && n < depth_; ++n, p = prev_[p]) {
            const size_t distance = i - p;
            if (distance > MaxDistance)
                break;
            if (data_[p + best] != here[best])
                continue;
            uint32_t len = matchLength(data_ + p, here, limit);
            if (len > best) {
                best = len;
                out.push_back({len, static_cast<uint32_t>(distance)});
                if (best >= limit || best >= NiceLength * 4)
                    break;
            }
        }
    }

private:
    uint32_t pairOf(size_t i) const { return uint32_t(data_[i]) << 8 | data_[i + 1]; }
    uint32_t hashOf(size_t i) const
    {
        uint32_t v = uint32_t(data_[i]) << 16 | uint32_t(data_[i + 1]) << 8 | data_[i + 2];
        return (v * 2654435761u) >> (32 - HashBits);
    }
    void insertUpTo(size_t end)
    {
        for (; inserted_ < end; ++inserted_) {
            const size_t i = inserted_;
            if (i + 1 < size_)
                pair_[pairOf(i)] = static_cast<uint32_t>(i);
            if (i + 2 < size_) {
                uint32_t h = hashOf(i);
                prev_[i] = head_[h];
                head_[h] = static_cast<uint32_t>(i);
            }
        }
    }

    const uint8_t* data_;
    size_t size_;
    unsigned depth_;
    size_t inserted_ = 0;
    std::vector<uint32_t> head_;
    std::vector<uint32_t> prev_;
    std::vector<uint32_t> pair_;
};

// Bits of a new long match of `length` at `distance` (the near distances code two less).
inline uint32_t longCost(uint32_t distance, uint32_t length)
{
    return 2 + gammaBits((distance >> 8) + 3) + 8 + gammaBits(distance <= 127 ? length - 2 : length);
}

class Parser {
public:
    Parser(const uint8_t* data, size_t size, const PackOptions& options)
        : data_(data), size_(size), slots_(std::clamp(options.arrivals, 1u, 32u)),
          finder_(data, size, std::max(options.chainDepth, 1u))
    {
    }

    // Parses [begin, end) from the last offset `rep`; appends the chosen steps and returns the
    // last offset after them.
    uint32_t parseBlock(size_t begin, size_t end, uint32_t rep, std::vector<Arrival>& steps)
    {
        begin_ = begin;
        const size_t span = end - begin + 1;
        arrivals_.assign(span * slots_, Arrival{});
        counts_.assign(span, 0);
        push(begin, {0, rep, 0, 0, Start, 0});

        std::vector<Candidate> found;
        for (size_t i = begin; i < end;) {
            const size_t at = i - begin;
            const unsigned count = counts_[at];
            const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(MaxLength, end - i));
            finder_.find(i, limit, found);
            const uint32_t longest = found.empty() ? 0 : found.back().length;
            const uint8_t byte = data_[i];
            uint32_t single = 16;   // distance of a single-byte step, 16 when there is none
            if (byte == 0)
                single = 0;
            else
                for (uint32_t d = 1; d <= 15 && d <= i; ++d)
                    if (data_[i - d] == byte) {
                        single = d;
                        break;
                    }

            for (unsigned s = 0; s < count; ++s) {
                const Arrival a = arrivals_[at * slots_ + s];
                const uint8_t from = static_cast<uint8_t>(s);
                if (longest >= NiceLength) {
                    // A long match is taken whole: the parse jumps over it.
                    const Candidate& c = found.back();
                    if (c.distance == a.rep)
                        push(i + longest, {a.cost + 4 + gammaBits(longest), a.rep, longest, c.distance, Repeat, from});
                    else
                        push(i + longest, {a.cost + longCost(c.distance, longest), c.distance, longest, c.distance, Long, from});
                    continue;
                }
                push(i + 1, {a.cost + 9, a.rep, 1, 0, Literal, from});
                if (single < 16)
                    push(i + 1, {a.cost + 7, a.rep, 1, single, Single, from});
                size_t c = 0;
                for (uint32_t len = 2; len <= longest; ++len) {
                    while (found[c].length < len)
                        ++c;
                    const uint32_t d = found[c].distance;
                    if (d <= 127 && len <= 3)
                        push(i + len, {a.cost + 11, a.rep, len, d, Short, from});
                    else
                        push(i + len, {a.cost + longCost(d, len), d, len, d, Long, from});
                }
                if (a.rep && a.rep <= i) {
                    const uint32_t len = matchLength(data_ + i - a.rep, data_ + i, limit);
                    const uint32_t tried = std::min(len, NiceLength);
                    for (uint32_t l = 2; l <= tried; ++l)
                        push(i + l, {a.cost + 4 + gammaBits(l), a.rep, l, a.rep, Repeat, from});
                    if (len > tried)
                        push(i + len, {a.cost + 4 + gammaBits(len), a.rep, len, a.rep, Repeat, from});
                }
            }
            i += longest >= NiceLength ? longest : 1;
            while (i < end && counts_[i - begin] == 0)
                ++i;
        }

        // Walk back from the cheapest arrival at the end.
        std::vector<Arrival> chosen;
        size_t pos = end;
        unsigned slot = 0;
        while (pos > begin) {
            const Arrival& a = arrivals_[(pos - begin) * slots_ + slot];
            chosen.push_back(a);
            slot = a.from;
            pos -= a.length;
        }
        const uint32_t lastRep = arrivals_[(end - begin) * slots_].rep;
        steps.insert(steps.end(), chosen.rbegin(), chosen.rend());
        return lastRep;
    }

private:
    // Keeps the cheapest few arrivals at a position, one per last offset, sorted by cost.
    void push(size_t position, const Arrival& x)
    {
        Arrival* slot = &arrivals_[(position - begin_) * slots_];
        uint8_t& count = counts_[position - begin_];
        unsigned k = 0;
        for (; k < count; ++k)
            if (slot[k].rep == x.rep)
                break;
        if (k < count) {
            if (x.cost >= slot[k].cost)
                return;
        } else if (count < slots_) {
            k = count++;
        } else {
            k = count - 1;
            if (x.cost >= slot[k].cost)
                return;
        }
        slot[k] = x;
        while (k > 0 && slot[k - 1].cost > slot[k].cost) {
            std::swap(slot[k - 1], slot[k]);
            --k;
        }
    }

    const uint8_t* data_;
    size_t size_;
    unsigned slots_;
    MatchFinder finder_;
    size_t begin_ = 0;
    std::vector<Arrival> arrivals_;
    std::vector<uint8_t> counts_;
};

}  // namespace

std::vector<uint8_t> packData(const uint8_t* data, size_t size, const PackOptions& options)
{
    std::vector<Arrival> steps;
    Parser parser(data, size, options);
    const size_t block = std::max<size_t>(options.blockSize, 4096);
    uint32_t rep = 0;
    for (size_t begin = 0; begin < size; begin += block)
        rep = parser.parseBlock(begin, std::min(size, begin + block), rep, steps);

    std::vector<uint8_t> out;
    out.reserve(size / 2 + 16);
    detail::BitOutput bits{out};
    size_t pos = 0;
    for (const Arrival& s : steps) {
        switch (s.kind) {
        case Literal:
            bits.bit(0);
            bits.byte(data[pos]);
            break;
        case Single:
            bits.bit(1);
            bits.bit(1);
            bits.bit(1);
            for (int b = 3; b >= 0; --b)
                bits.bit((s.distance >> b) & 1);
            break;
        case Short:
            bits.bit(1);
            bits.bit(1);
            bits.bit(0);
            bits.byte(static_cast<uint8_t>(s.distance << 1 | (s.length - 2)));
            break;
        case Long:
            bits.bit(1);
            bits.bit(0);
            bits.gamma((s.distance >> 8) + 3);
            bits.byte(static_cast<uint8_t>(s.distance & 0xFF));
            bits.gamma(s.distance <= 127 ? s.length - 2 : s.length);
            break;
        case Repeat:
            bits.bit(1);
            bits.bit(0);
            bits.gamma(2);
            bits.gamma(s.length);
            break;
        default:
            break;
        }
        pos += s.length;
    }
    // The end marker: a short match with the data byte 0.
    bits.bit(1);
    bits.bit(1);
    bits.bit(0);
    bits.byte(0);
    return out;
}
