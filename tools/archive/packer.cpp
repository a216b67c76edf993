// The compressor: a match finder and a forward optimal parse that keeps, for every position,
// the cheapest few ways to reach it with different last offsets (the repeat match makes the last
// offset part of the state), then writes the chosen steps of each block as a packed stream.
#include "archive/packer.h"

#include "archive/match_finder.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using detail::gammaBits;
using detail::Match;
using detail::matchLength;

constexpr uint32_t NiceLength = 192;       // a match this long is taken whole, without weighing shorter ones
constexpr uint32_t MaxLength = 1u << 16;   // longest single match written

enum Kind : uint8_t { Start, Literal, Single, Short, Long, Repeat };

// One way to arrive at a position: its cost so far and the step that got there.
struct Arrival {
    uint32_t cost;       // bits since the start of the block
    uint32_t rep;        // the last offset after this step; 0 when no long match came yet
    uint32_t length;     // of the step
    uint32_t distance;   // of the step (a single byte: 0..15)
    uint8_t kind;
    uint8_t from;   // the slot this step started from
};

// Bits of a new long match of `length` at `distance` (the near distances code two less).
inline uint32_t longCost(uint32_t distance, uint32_t length)
{
    return 2 + gammaBits((distance >> 8) + 3) + 8 + gammaBits(distance <= 127 ? length - 2 : length);
}

class Parser {
public:
    Parser(const uint8_t* data, unsigned arrivals) : data_(data), slots_(std::clamp(arrivals, 1u, 32u)) {}

    // Parses [begin, end), starting with no last offset (so each block's steps stand on their
    // own); replaces `steps` with the chosen steps.
    void parseBlock(size_t begin, size_t end, const detail::MatchList& blockMatches, std::vector<Arrival>& steps)
    {
        begin_ = begin;
        const size_t span = end - begin + 1;
        if (arrivals_.size() < span * slots_)
            arrivals_.resize(span * slots_);
        counts_.assign(span, 0);   // an arrival is read only below its position's count
        push(begin, {0, 0, 0, 0, Start, 0});

        for (size_t i = begin; i < end;) {
            const size_t at = i - begin;
            const unsigned count = counts_[at];
            const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(MaxLength, end - i));
            const Match* found = blockMatches.matches.data() + blockMatches.first[at];
            const size_t foundCount = blockMatches.first[at + 1] - blockMatches.first[at];
            const uint32_t longest = foundCount ? found[foundCount - 1].length : 0;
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

            // A new long match sets the last offset to its own distance whichever arrival it
            // starts from, so only the cheapest arrival (slot 0) needs to try them.
            const Arrival first = arrivals_[at * slots_];
            if (longest >= NiceLength) {
                // A long match is taken whole: the parse jumps over it.
                const Match& c = found[foundCount - 1];
                for (unsigned s = 0; s < count; ++s) {
                    const Arrival& a = arrivals_[at * slots_ + s];
                    if (c.distance == a.rep)
                        push(i + longest, {a.cost + 4 + gammaBits(longest), a.rep, longest, c.distance, Repeat,
                                           static_cast<uint8_t>(s)});
                }
                push(i + longest,
                     {first.cost + longCost(c.distance, longest), c.distance, longest, c.distance, Long, 0});
                i += longest;
                while (i < end && counts_[i - begin] == 0)
                    ++i;
                continue;
            }
            size_t c = 0;
            for (uint32_t len = 2; len <= longest; ++len) {
                while (found[c].length < len)
                    ++c;
                const uint32_t d = found[c].distance;
                if (!(d <= 127 && len <= 3))
                    push(i + len, {first.cost + longCost(d, len), d, len, d, Long, 0});
            }
            for (unsigned s = 0; s < count; ++s) {
                const Arrival a = arrivals_[at * slots_ + s];
                const uint8_t from = static_cast<uint8_t>(s);
                push(i + 1, {a.cost + 9, a.rep, 1, 0, Literal, from});
                if (single < 16)
                    push(i + 1, {a.cost + 7, a.rep, 1, single, Single, from});
                // Short matches keep the last offset: each arrival tries its own.
                for (uint32_t len = 2; len <= std::min(longest, 3u); ++len) {
                    const uint32_t d = found[len == 2 ? 0 : (found[0].length >= 3 ? 0 : 1)].distance;
                    if (d <= 127)
                        push(i + len, {a.cost + 11, a.rep, len, d, Short, from});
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
            ++i;
        }

        // Walk back from the cheapest arrival at the end.
        steps.clear();
        size_t pos = end;
        unsigned slot = 0;
        while (pos > begin) {
            const Arrival& a = arrivals_[(pos - begin) * slots_ + slot];
            steps.push_back(a);
            slot = a.from;
            pos -= a.length;
        }
        std::reverse(steps.begin(), steps.end());
    }

private:
    // Keeps the cheapest few arrivals at a position, one per last offset, sorted by cost.
    __attribute__((always_inline)) void push(size_t position, const Arrival& x)
    {
        Arrival* slot = &arrivals_[(position - begin_) * slots_];
        uint8_t& count = counts_[position - begin_];
        if (count == slots_ && x.cost >= slot[count - 1].cost)
            return;   // dearer than every arrival kept here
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
    unsigned slots_;
    size_t begin_ = 0;
    std::vector<Arrival> arrivals_;
    std::vector<uint8_t> counts_;
};

void writeSteps(detail::BitOutput& bits, const uint8_t* data, size_t pos, const std::vector<Arrival>& steps)
{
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
        default: break;
        }
        pos += s.length;
    }
}

// The stages of one packData call on several threads, block by block: the finder's parts index
// their trees (each part walks every block in order), one gatherer joins their matches with the
// near ones (in order again), parsers take the blocks whose matches are ready, and the calling
// thread writes the parsed blocks in order. At most `window` blocks are in flight.
struct Pipeline {
    Pipeline(size_t count, unsigned parts, size_t inFlight)
        : trees(count * parts), partsDone(count), matches(count), steps(count), window(inFlight)
    {}

    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<detail::TreeMatches>> trees;   // block by block, part by part
    std::vector<unsigned> partsDone;
    std::vector<std::unique_ptr<detail::MatchList>> matches;
    std::vector<std::unique_ptr<std::vector<Arrival>>> steps;
    size_t window;
    size_t found = 0;     // blocks whose matches are ready
    size_t claimed = 0;   // blocks a parser has taken
    size_t written = 0;   // blocks written to the stream
    bool failed = false;
    std::exception_ptr error;

    // Waits until `ready` holds or a stage failed; false when one failed.
    template <class Ready>
    bool waitFor(std::unique_lock<std::mutex>& hold, Ready ready)
    {
        changed.wait(hold, [&] { return failed || ready(); });
        return !failed;
    }

    void fail(std::exception_ptr e)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!failed)
            error = e;
        failed = true;
        changed.notify_all();
    }
};

// Runs `body`, handing an exception to the pipeline so that every stage stops.
template <class Body>
void stage(Pipeline& line, Body body)
{
    try {
        body();
    } catch (...) {
        line.fail(std::current_exception());
    }
}

// Hands the finished part of the stream to options.output: everything before the tag byte that
// still takes bits.
void drain(detail::BitOutput& bits, const PackOptions& options, bool all)
{
    std::vector<uint8_t>& out = bits.out;
    if (!options.output || (!all && out.size() < (size_t(1) << 18)))
        return;
    const size_t done = all || bits.bitsLeft == 0 ? out.size() : bits.tagAt;
    options.output(out.data(), done);
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done));
    bits.tagAt -= std::min(bits.tagAt, done);
}

template <class Finder>
std::vector<uint8_t> pack(const uint8_t* data, size_t size, const PackOptions& options)
{
    std::vector<uint8_t> out;
    out.reserve(options.output ? (size_t(1) << 19) : size / 2 + 16);
    detail::BitOutput bits{out};
    const unsigned depth = options.depth ? options.depth : defaultDepth(options.finder);
    const size_t block = std::max<size_t>(options.blockSize, 4096);
    const size_t count = (size + block - 1) / block;
    const unsigned threads = std::clamp(options.threads ? options.threads : std::thread::hardware_concurrency(), 1u,
                                        options.threads ? 64u : 4u);
    auto blockEnd = [&](size_t b) { return std::min(size, (b + 1) * block); };
    // The tree parts may run this many positions apart (fewer blocks in flight than it holds), and
    // the trees' reach over a long input leaves it out whatever the thread count, so that the
    // stream stays the same.
    const size_t margin = std::max<size_t>(size_t(2) << 20, 2 * block);
    const size_t inFlight = std::max<size_t>(1, margin / block - 1);

    if (threads == 1 || count < 2) {
        Finder finder(data, size, depth, 1, margin);
        Parser parser(data, options.arrivals);
        detail::MatchList matches;
        std::vector<Arrival> steps;
        for (size_t b = 0; b < count; ++b) {
            finder.find(b * block, blockEnd(b), MaxLength, matches);
            parser.parseBlock(b * block, blockEnd(b), matches, steps);
            writeSteps(bits, data, b * block, steps);
            drain(bits, options, false);
            if (options.progress)
                options.progress(blockEnd(b));
        }
    } else {
        // Half the threads parse; the others index the trees, the gatherer beside them.
        const unsigned parsers = std::max(1u, threads / 2);
        Finder finder(data, size, depth, std::max(1u, threads - parsers), margin);
        const unsigned parts = finder.parts();
        Pipeline line(count, parts, std::min<size_t>(parsers + parts + 1, inFlight));
        std::vector<std::thread> pool;
        for (unsigned part = 0; part < parts && parts > 1; ++part)
            pool.emplace_back([&, part] {
                stage(line, [&] {
                    for (size_t b = 0; b < count; ++b) {
                        {
                            std::unique_lock<std::mutex> hold(line.lock);
                            if (!line.waitFor(hold, [&] { return b < line.written + line.window; }))
                                return;
                        }
                        auto trees = std::make_unique<detail::TreeMatches>();
                        finder.indexPart(part, b * block, blockEnd(b), *trees);
                        std::lock_guard<std::mutex> hold(line.lock);
                        line.trees[b * parts + part] = std::move(trees);
                        if (++line.partsDone[b] == parts)
                            line.changed.notify_all();
                    }
                });
            });
        pool.emplace_back([&] {
            stage(line, [&] {
                std::vector<detail::TreeMatches> trees(parts);
                for (size_t b = 0; b < count; ++b) {
                    {
                        std::unique_lock<std::mutex> hold(line.lock);
                        if (!line.waitFor(hold, [&] {
                                return b < line.written + line.window && (parts == 1 || line.partsDone[b] == parts);
                            }))
                            return;
                        if (parts > 1)
                            for (unsigned part = 0; part < parts; ++part)
                                trees[part] = std::move(*line.trees[b * parts + part]);
                    }
                    auto matches = std::make_unique<detail::MatchList>();
                    if (parts > 1)
                        finder.gather(b * block, blockEnd(b), MaxLength, trees.data(), *matches);
                    else
                        finder.find(b * block, blockEnd(b), MaxLength, *matches);
                    std::lock_guard<std::mutex> hold(line.lock);
                    for (unsigned part = 0; part < parts && parts > 1; ++part)
                        line.trees[b * parts + part].reset();
                    line.matches[b] = std::move(matches);
                    line.found = b + 1;
                    line.changed.notify_all();
                }
            });
        });
        for (unsigned t = 0; t < parsers; ++t)
            pool.emplace_back([&] {
                stage(line, [&] {
                    Parser parser(data, options.arrivals);
                    for (;;) {
                        size_t b;
                        std::unique_ptr<detail::MatchList> matches;
                        {
                            std::unique_lock<std::mutex> hold(line.lock);
                            if (!line.waitFor(hold,
                                              [&] { return line.claimed == count || line.claimed < line.found; }) ||
                                line.claimed == count)
                                return;
                            b = line.claimed++;
                            matches = std::move(line.matches[b]);
                        }
                        auto steps = std::make_unique<std::vector<Arrival>>();
                        parser.parseBlock(b * block, blockEnd(b), *matches, *steps);
                        matches.reset();
                        std::lock_guard<std::mutex> hold(line.lock);
                        line.steps[b] = std::move(steps);
                        line.changed.notify_all();
                    }
                });
            });
        stage(line, [&] {
            for (size_t b = 0; b < count; ++b) {
                std::unique_ptr<std::vector<Arrival>> steps;
                {
                    std::unique_lock<std::mutex> hold(line.lock);
                    if (!line.waitFor(hold, [&] { return line.steps[b] != nullptr; }))
                        return;
                    steps = std::move(line.steps[b]);
                }
                writeSteps(bits, data, b * block, *steps);
                drain(bits, options, false);
                {
                    std::lock_guard<std::mutex> hold(line.lock);
                    line.written = b + 1;
                    line.changed.notify_all();
                }
                if (options.progress)
                    options.progress(blockEnd(b));
            }
        });
        for (auto& t : pool)
            t.join();
        if (line.error)
            std::rethrow_exception(line.error);
    }
    // The end marker: a short match with the data byte 0.
    bits.bit(1);
    bits.bit(1);
    bits.bit(0);
    bits.byte(0);
    drain(bits, options, true);
    return out;
}

}   // namespace

unsigned defaultDepth(MatchFinderKind finder) { return finder == MatchFinderKind::Chain ? 512 : 24; }

std::vector<uint8_t> packData(const uint8_t* data, size_t size, const PackOptions& options)
{
    if (options.finder == MatchFinderKind::Chain)
        return pack<detail::ChainMatchFinder>(data, size, options);
    return pack<detail::TreeMatchFinder>(data, size, options);
}
