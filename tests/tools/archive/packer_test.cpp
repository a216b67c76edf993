// The compressor: whatever it is given, unpackData must give the same bytes back, into a
// block of exactly that size.
#include "archive/match_finder.h"
#include "archive/packer.h"

#include "resources/unpack.h"

#include "support/archive_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace fixtures;

namespace {

void expectRoundTrip(const Bytes& data, const std::string& what, const PackOptions& options = {})
{
    const Bytes packed = packData(data.data(), data.size(), options);
    Bytes back(data.size());
    const int64_t produced = unpackData(packed.data(), packed.size(), back.data(), back.size());
    ASSERT_EQ(produced, static_cast<int64_t>(data.size())) << what;
    EXPECT_TRUE(back == data) << what;
}

// Literals and copies of earlier stretches at chosen distances: the shapes a parse must handle.
Bytes synthetic(std::mt19937& rng, size_t size, uint32_t maxDistance)
{
    Bytes out;
    while (out.size() < size) {
        if (out.empty() || rng() % 3 == 0) {
            out.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng()));
            continue;
        }
        const size_t distance = 1 + rng() % std::min<size_t>(maxDistance, out.size());
        const size_t length = 1 + rng() % (rng() % 8 == 0 ? 300 : 6);
        for (size_t i = 0; i < length && out.size() < size; ++i)
            out.push_back(out[out.size() - distance]);
    }
    return out;
}

}   // namespace

TEST(Packer, RoundTripsACorpus)
{
    std::mt19937 rng(12345);
    Bytes random(100000);
    for (auto& b : random)
        b = static_cast<uint8_t>(rng());
    Bytes high(5000);   // only bytes 0xC0 and up, in short runs
    for (size_t i = 0; i < high.size(); ++i)
        high[i] = static_cast<uint8_t>(0xC0 + (i / 3) % 64);
    std::string prose;
    for (int i = 0; i < 400; ++i)
        prose += "Line " + std::to_string(i * 7919 % 1000) + ": the quick brown fox jumps over the lazy dog.\n";

    const struct {
        const char* what;
        Bytes data;
    } cases[] = {
        {"nothing", {}},
        {"one byte", bytes({0x41})},
        {"one zero byte", bytes({0})},
        {"two bytes", bytes({0xC0, 0xC0})},
        {"a run of zeros", Bytes(100000, 0)},
        {"a run of one value", Bytes(1000, 'a')},
        {"alternating",
         [] {
             Bytes b;
             for (int i = 0; i < 3000; ++i)
                 b.push_back(i % 2 ? 0xAA : 0x55);
             return b;
         }()},
        {"random bytes", random},
        {"high bytes", high},
        {"text", text(prose)},
        {"a gradient",
         [] {
             Bytes b;
             for (int y = 0; y < 200; ++y)
                 for (int x = 0; x < 320; ++x)
                     b.push_back(static_cast<uint8_t>((x + y) / 3));
             return b;
         }()},
    };
    for (const auto& c : cases)
        expectRoundTrip(c.data, c.what);
    for (const char* file :
         {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", "/usr/share/common-licenses/GPL-3"}) {
        Bytes data = readFile(file);
        if (!data.empty())
            expectRoundTrip(data, file);
    }
}

TEST(Packer, RoundTripsSyntheticStreams)
{
    // Many small and a few large inputs, near and far copies, and blocks small enough that many
    // block boundaries fall inside an input.
    std::mt19937 rng(777);
    PackOptions smallBlocks;
    smallBlocks.blockSize = 4096;
    for (int i = 0; i < 300; ++i) {
        const size_t size = i < 250 ? 1 + rng() % 600 : 20000 + rng() % 20000;
        const uint32_t reach = (i % 3 == 0) ? 20 : (i % 3 == 1) ? 300 : 70000;
        const Bytes data = synthetic(rng, size, reach);
        expectRoundTrip(data, "synthetic " + std::to_string(i), i % 2 ? smallBlocks : PackOptions{});
    }
}

TEST(Packer, RepeatedDataShrinks)
{
    // A broken parse still round-trips; this catches one that stops finding matches.
    const Bytes zeros(100000, 0);
    EXPECT_LT(packData(zeros.data(), zeros.size()).size(), 64u);
    std::string line = "abcdefghijklmnopqrstuvwxyz0123456789\n";
    std::string repeated;
    for (int i = 0; i < 1000; ++i)
        repeated += line;
    EXPECT_LT(packData(reinterpret_cast<const uint8_t*>(repeated.data()), repeated.size()).size(), 100u);
}

TEST(Packer, DamagedStreamsFailCleanly)
{
    // Every truncation and every single flipped bit of a real packed stream either unpacks or
    // fails; none reads or writes outside its blocks (run under the sanitizers to see that).
    std::mt19937 rng(99);
    const Bytes data = synthetic(rng, 3000, 400);
    const Bytes packed = packData(data.data(), data.size());
    auto attempt = [&](const Bytes& stream, size_t room) {
        Bytes out(room);
        const int64_t produced = unpackData(stream.data(), stream.size(), out.data(), out.size());
        EXPECT_LE(produced, static_cast<int64_t>(room));
        return produced;
    };
    for (size_t n = 0; n < packed.size(); ++n)
        EXPECT_NE(attempt(Bytes(packed.begin(), packed.begin() + static_cast<long>(n)), data.size()),
                  static_cast<int64_t>(data.size()))
            << "cut to " << n;
    for (size_t bit = 0; bit < 8 * packed.size(); ++bit) {
        Bytes damaged = packed;
        damaged[bit / 8] ^= static_cast<uint8_t>(1 << (bit % 8));
        attempt(damaged, data.size());
    }
    EXPECT_EQ(attempt(packed, data.size() - 1), -1);   // one byte too little room
    EXPECT_EQ(attempt(packed, data.size() + 100), static_cast<int64_t>(data.size()));
}

TEST(Packer, RoundTripsTheFormatsLimits)
{
    // A copy at the farthest distance a long match codes (2^24), behind a run longer than the
    // longest match: the run is cut into several matches, the copy found across the window.
    std::mt19937 rng(4242);
    Bytes stretch(70000);
    for (auto& b : stretch)
        b = static_cast<uint8_t>(rng());
    Bytes far = stretch;
    far.resize(detail::MaxMatchDistance, 0);
    far.insert(far.end(), stretch.begin(), stretch.end());
    const Bytes packed = packData(far.data(), far.size());
    Bytes back(far.size());
    ASSERT_EQ(unpackData(packed.data(), packed.size(), back.data(), back.size()), static_cast<int64_t>(far.size()));
    EXPECT_TRUE(back == far);
    EXPECT_LT(packed.size(), stretch.size() * 9 / 8 + 4096) << "the far copy was not found";
}

TEST(Packer, TheStreamDoesNotDependOnTheThreads)
{
    // Blocks are found, parsed and written on different threads; the bytes must be the same
    // whatever the thread count, and progress must reach the end once, in order.
    std::mt19937 rng(31337);
    const Bytes data = synthetic(rng, 300000, 70000);
    PackOptions one;
    one.threads = 1;
    one.blockSize = 8192;
    const Bytes expected = packData(data.data(), data.size(), one);
    for (unsigned threads : {2u, 3u, 7u}) {
        PackOptions options = one;
        options.threads = threads;
        std::vector<size_t> reports;
        options.progress = [&](size_t done) { reports.push_back(done); };
        EXPECT_TRUE(packData(data.data(), data.size(), options) == expected) << threads << " threads";
        ASSERT_FALSE(reports.empty());
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
        EXPECT_EQ(reports.back(), data.size());
        EXPECT_EQ(reports.size(), (data.size() + one.blockSize - 1) / one.blockSize);
    }
}

TEST(Packer, InputsLongerThanTheWindowOnSeveralThreads)
{
    // Past 16 MiB the trees' nodes are reused cyclically; the tree parts run on different threads
    // a little apart, and once met nodes another part had reused: matches that were not there.
    std::mt19937 rng(2718);
    std::vector<std::string> words(3000);
    for (auto& w : words)
        for (size_t n = 2 + rng() % 8; n > 0; --n)
            w += static_cast<char>('a' + rng() % 26);
    Bytes data;
    const size_t size = (size_t(17) << 20) + 300000;
    while (data.size() < size) {
        const std::string& w = words[rng() % words.size()];
        data.insert(data.end(), w.begin(), w.end());
        data.push_back(rng() % 9 ? ' ' : '\n');
    }
    data.resize(size);
    PackOptions one;
    one.threads = 1;
    one.depth = 8;
    const Bytes expected = packData(data.data(), data.size(), one);
    PackOptions four = one;
    four.threads = 4;
    EXPECT_TRUE(packData(data.data(), data.size(), four) == expected);
    expectRoundTrip(data, "17 MiB of words", four);
}

TEST(Packer, TreesAreAsSmallAsTheHashChains)
{
    // The reference finder walks 512 candidates per position; the trees must give the parse
    // matches as good, within half a percent, on text, pictures and binary with far copies.
    std::mt19937 rng(2024);
    std::string prose;
    for (int i = 0; i < 3000; ++i)
        prose += "Row " + std::to_string(rng() % 5000) + (rng() % 2 ? " fades in" : " scrolls by") + ".\n";
    Bytes picture;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            picture.push_back(static_cast<uint8_t>(((x ^ y) & 0x3C) + (rng() % 8 == 0)));
    PackOptions reference;
    reference.finder = MatchFinderKind::Chain;
    for (const Bytes& data : {text(prose), picture, synthetic(rng, 200000, 100000)}) {
        const size_t ours = packData(data.data(), data.size()).size();
        const size_t chains = packData(data.data(), data.size(), reference).size();
        EXPECT_LE(double(ours), double(chains) * 1.005) << data.size() << " bytes";
        expectRoundTrip(data, "reference finder", reference);
    }
}

TEST(MatchFinder, FindsTheNearestMatchOfEveryLength)
{
    // Against a brute-force search: for each length, the nearest earlier position that matches
    // at least that far. Four symbols make many matches of every length; the trees' parts,
    // whether gathered on one thread or several, must agree.
    std::mt19937 rng(8);
    Bytes data(4000);
    for (auto& b : data)
        b = static_cast<uint8_t>("abcd"[rng() % 4]);
    const size_t block = 1000;
    const uint32_t maxLength = 40;
    for (unsigned parts : {1u, 3u}) {
        detail::TreeMatchFinder finder(data.data(), data.size(), 1u << 20, parts);
        std::vector<detail::TreeMatches> found(parts);
        for (size_t begin = 0; begin < data.size(); begin += block) {
            const size_t end = begin + block;
            detail::MatchList list;
            if (parts == 1) {
                finder.find(begin, end, maxLength, list);
            } else {
                for (unsigned part = parts; part-- > 0;)
                    finder.indexPart(part, begin, end, found[part]);
                finder.gather(begin, end, maxLength, found.data(), list);
            }
            for (size_t i = begin; i < end; ++i) {
                const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(maxLength, end - i));
                std::vector<std::pair<uint32_t, uint32_t>> expected, got;
                uint32_t best = 1;
                for (size_t d = 1; d <= i && best < limit; ++d) {
                    const uint32_t len = detail::matchLength(data.data() + i - d, data.data() + i, limit);
                    if (len > best) {
                        best = len;
                        expected.emplace_back(len, static_cast<uint32_t>(d));
                    }
                }
                for (uint32_t m = list.first[i - begin]; m < list.first[i - begin + 1]; ++m)
                    got.emplace_back(list.matches[m].length, list.matches[m].distance);
                ASSERT_EQ(got, expected) << "position " << i << ", " << parts << " parts";
            }
        }
    }
}
