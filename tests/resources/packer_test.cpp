// The compressor: whatever it is given, unpackData must give the same bytes back, into a
// block of exactly that size.
#include "archive/packer.h"

#include "resources/unpack.h"

#include "fixtures.h"

#include <gtest/gtest.h>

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

}  // namespace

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
        {"alternating", [] { Bytes b; for (int i = 0; i < 3000; ++i) b.push_back(i % 2 ? 0xAA : 0x55); return b; }()},
        {"random bytes", random},
        {"high bytes", high},
        {"text", text(prose)},
        {"a gradient", [] { Bytes b; for (int y = 0; y < 200; ++y) for (int x = 0; x < 320; ++x) b.push_back(static_cast<uint8_t>((x + y) / 3)); return b; }()},
    };
    for (const auto& c : cases)
        expectRoundTrip(c.data, c.what);
    for (const char* file : {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", "/usr/share/common-licenses/GPL-3"}) {
        Bytes data = readFile(file);
        if (!data.empty())
            expectRoundTrip(data, file);
    }
}

TEST(Packer, RoundTripsSyntheticStreams)
{
    // Many small and a few large inputs, near and far copies, blocks small enough that the last
    // offset carries from one block of the parse into the next.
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
