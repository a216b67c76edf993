// The decompressor: the documented streams, the gamma code, the length bonus of near
// distances, and every bound as a clean failure.
#include "resources/unpack.h"
#include "resources/unpack_stream.h"

#include "support/archive_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <string>

using fixtures::Bytes;
using fixtures::bytes;
using fixtures::text;

namespace {

struct StreamCase {
    const char* what;
    Bytes packed;
    size_t outputSize;
    int64_t produced;   // -1: damaged
    Bytes expected;
};

Bytes unpackTo(const Bytes& packed, size_t outputSize, int64_t* produced)
{
    Bytes out(outputSize + 1, 0xEE);   // one guard byte past the block
    *produced = unpackData(packed.data(), packed.size(), out.data(), outputSize);
    EXPECT_EQ(out[outputSize], 0xEE) << "wrote past the output";
    out.resize(outputSize);
    return out;
}

// The streaming decoder fed `piece` bytes at a time, into a sink that keeps everything.
struct PieceSource : UnpackSource {
    const Bytes& packed;
    size_t piece, at = 0;
    PieceSource(const Bytes& p, size_t n) : packed(p), piece(n) {}
    size_t read(uint8_t* to, size_t size) override
    {
        const size_t n = std::min({size, piece, packed.size() - at});
        std::copy(packed.begin() + static_cast<std::ptrdiff_t>(at),
                  packed.begin() + static_cast<std::ptrdiff_t>(at + n), to);
        at += n;
        return n;
    }
};
struct KeepingSink : UnpackSink {
    Bytes out;
    size_t readsBack = 0;
    bool write(const uint8_t* data, size_t size) override
    {
        out.insert(out.end(), data, data + size);
        return true;
    }
    bool readBack(uint64_t offset, uint8_t* to, size_t size) override
    {
        if (offset + size > out.size())
            return false;
        ++readsBack;
        std::copy(out.begin() + static_cast<std::ptrdiff_t>(offset),
                  out.begin() + static_cast<std::ptrdiff_t>(offset + size), to);
        return true;
    }
};

// Checks that the streaming decoder, in pieces of 1 and 64 KiB bytes and without a sink, agrees
// with unpackData: the same count, the same bytes.
void expectStreamAgrees(const Bytes& packed, size_t outputSize, const std::string& what)
{
    int64_t produced = 0;
    Bytes whole = unpackTo(packed, outputSize, &produced);
    for (size_t piece : {size_t(1), size_t(65536)}) {
        PieceSource source(packed, piece);
        KeepingSink sink;
        EXPECT_EQ(unpackStream(source, &sink, outputSize), produced) << what << ", pieces of " << piece;
        if (produced >= 0) {
            whole.resize(static_cast<size_t>(produced));
            EXPECT_EQ(sink.out, whole) << what;
        }
    }
    PieceSource counting(packed, 7);
    EXPECT_EQ(unpackStream(counting, nullptr, outputSize), produced) << what << ", counting";
}

}   // namespace

TEST(Unpack, DocumentedStreams)
{
    const StreamCase cases[] = {
        {"literal and short match", bytes({0x6C, 0x61, 0x03, 0x00}), 4, 4, text("aaaa")},
        {"long match, tag read inside a gamma", bytes({0x13, 0x61, 0x62, 0x63, 0x03, 0x18, 0x00}), 9, 9,
         text("abcabcabc")},
        {"repeat match", bytes({0x13, 0x61, 0x62, 0x63, 0x03, 0x10, 0xE0, 0x00}), 12, 12, text("abcabcabcabc")},
        {"single bytes, d = 0 gives zero", bytes({0x39, 0x61, 0x62, 0x70, 0xC0, 0x00}), 4, 4,
         bytes({0x61, 0x62, 0x61, 0x00})},
        {"end marker 0x01", bytes({0x6C, 0x61, 0x03, 0x01}), 4, 4, text("aaaa")},
        {"end first", bytes({0xC0, 0x00}), 4, 0, Bytes{}},
    };
    for (const auto& c : cases) {
        int64_t produced = 0;
        Bytes out = unpackTo(c.packed, c.outputSize, &produced);
        EXPECT_EQ(produced, c.produced) << c.what;
        EXPECT_EQ(unpackedLength(c.packed.data(), c.packed.size(), c.outputSize), c.produced) << c.what;
        if (c.produced >= 0) {
            out.resize(static_cast<size_t>(c.produced));
            EXPECT_EQ(out, c.expected) << c.what;
        }
        expectStreamAgrees(c.packed, c.outputSize, c.what);
    }
}

namespace {

// Writes a packed stream as the decoder reads it: a tag byte goes in when its first bit is written.
struct StreamWriter {
    Bytes out;
    size_t tagAt = 0;
    unsigned bitsUsed = 8;
    void bits(const std::string& pattern)
    {
        for (char b : pattern) {
            if (bitsUsed == 8) {
                tagAt = out.size();
                out.push_back(0);
                bitsUsed = 0;
            }
            if (b == '1')
                out[tagAt] = static_cast<uint8_t>(out[tagAt] | (0x80 >> bitsUsed));
            ++bitsUsed;
        }
    }
    void byte(int v) { out.push_back(static_cast<uint8_t>(v)); }
    void literal(int v)
    {
        bits("0");
        byte(v);
    }
};

}   // namespace

TEST(Unpack, GammaCode)
{
    // Each code is the length of a long match at distance 1 (which copies two more), placed at
    // every position within a tag byte by 1 to 8 literals before it.
    const struct {
        const char* bits;
        uint32_t value;
    } cases[] = {
        {"00", 2},
        {"01", 3},
        {"1000", 4},
        {"1001", 5},
        {"1100", 6},
        {"1101", 7},
        {"101000", 8},
        {"111111111111111101", 1023},
        {"1010111011111000", 300},
    };
    for (const auto& c : cases)
        for (int literals = 1; literals <= 8; ++literals) {
            StreamWriter s;
            for (int i = 0; i < literals; ++i)
                s.literal('a' + i);
            s.bits("10"
                   "01");   // long match, gamma 3: distance (3 - 3) * 256 + the next byte
            s.byte(1);
            s.bits(c.bits);
            s.bits("110");   // the end marker
            s.byte(0);
            Bytes out(2000);
            const int64_t produced = unpackData(s.out.data(), s.out.size(), out.data(), out.size());
            EXPECT_EQ(produced, literals + int64_t(c.value) + 2) << c.bits << " after " << literals;
            expectStreamAgrees(s.out, out.size(), c.bits);
        }
    // A code cut off by the end of the input, and one too long for 32 bits, are damaged data.
    for (const std::string& tail : {std::string("1"), std::string("11"), std::string(64, '1')}) {
        StreamWriter s;
        s.literal('a');
        s.bits("10"
               "01");
        s.byte(1);
        s.bits(tail);
        Bytes out(16);
        EXPECT_EQ(unpackData(s.out.data(), s.out.size(), out.data(), out.size()), -1) << tail;
        expectStreamAgrees(s.out, out.size(), tail);
    }
}

TEST(Unpack, NearDistancesCopyTwoMore)
{
    // 128 literals, then a long match whose gamma length is 2 at distance 127 or 128, then the end.
    for (int distance : {127, 128}) {
        StreamWriter s;
        for (int i = 0; i < 128; ++i)
            s.literal(i);
        s.bits("10"
               "01");
        s.byte(distance);
        s.bits("00"
               "110");
        s.byte(0);
        Bytes out(200);
        const int64_t produced = unpackData(s.out.data(), s.out.size(), out.data(), out.size());
        EXPECT_EQ(produced, distance == 127 ? 132 : 130) << distance;
        EXPECT_EQ(out[128], 128 - distance) << distance;
        expectStreamAgrees(s.out, out.size(), "distance " + std::to_string(distance));
    }
}

TEST(Unpack, BoundsAreCleanFailures)
{
    const StreamCase cases[] = {
        // what, stream, output size
        {"input ends before the end marker", bytes({0x6C, 0x61, 0x03}), 8, -1, {}},
        {"input ends inside a literal", bytes({0x00}), 8, -1, {}},
        {"no tag byte at all", Bytes{}, 8, -1, {}},
        {"output full before a literal", bytes({0x00, 0x61, 0x62}), 1, -1, {}},
        {"match longer than the room left", bytes({0x6C, 0x61, 0x03, 0x00}), 3, -1, {}},
        {"short match before the output's start", bytes({0x6C, 0x61, 0x05, 0x00}), 8, -1, {}},
        {"single byte before the output's start", bytes({0x3F, 0x61, 0x00}), 8, -1, {}},
        {"long match at distance 0", bytes({0x10, 0x61, 0x00, 0x00}), 8, -1, {}},
        {"repeat match before any long match", bytes({0x10, 0x61, 0x00}), 8, -1, {}},
        {"long match before the output's start", bytes({0x13, 0x61, 0x62, 0x63, 0x04, 0x18, 0x00}), 16, -1, {}},
        {"endless gamma", bytes({0x5F, 0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 8, -1, {}},
        // A near long match of gamma 0xFFFFFFFF: plus 2 it would wrap to 1 and pass as "AA".
        {"near long match whose length wraps",
         bytes({0x4F, 0x41, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xB8, 0x00}),
         2,
         -1,
         {}},
    };
    for (const auto& c : cases) {
        int64_t produced = 0;
        unpackTo(c.packed, c.outputSize, &produced);
        EXPECT_EQ(produced, -1) << c.what;
        EXPECT_EQ(unpackedLength(c.packed.data(), c.packed.size(), c.outputSize), -1) << c.what;
        expectStreamAgrees(c.packed, c.outputSize, c.what);
    }
}

TEST(Unpack, LargeClaimsAreConfirmedBeforeTheyAreAllocated)
{
    // A literal and one near long match of 100,000 bytes: 100,001 bytes from a dozen, far beyond
    // what is allocated unconfirmed, so the claim stands only when the stream fills it exactly.
    StreamWriter s;
    s.literal('a');
    s.bits("10"
           "01");
    s.byte(1);
    std::string gamma;   // 99,998 + 2: each bit after the leading 1, the last one after a stop bit
    const std::string binary = std::bitset<17>(99998).to_string();
    for (size_t i = 1; i < binary.size(); ++i)
        gamma += (i + 1 < binary.size() ? "1" : "0") + binary.substr(i, 1);
    s.bits(gamma);
    s.bits("110");
    s.byte(0);
    ASSERT_GT(100001u, DirectClaimRatio * s.out.size() + DirectClaimSlack);
    EXPECT_TRUE(unpackClaimPlausible(s.out.data(), s.out.size(), 100001));
    EXPECT_FALSE(unpackClaimPlausible(s.out.data(), s.out.size(), 100002));
    EXPECT_FALSE(unpackClaimPlausible(s.out.data(), s.out.size(), 0xFFFFFFFFu));
    EXPECT_FALSE(unpackClaimPlausible(s.out.data(), s.out.size() - 1, 100001));   // cut before its end
}

TEST(Unpack, StreamReachesPastItsWindow)
{
    // 20 MiB of counted literals, then matches at 16 MiB (the window's edge, served from memory),
    // 16 MiB + 1 and 20 MiB (read back from what the sink has), each 70,000 bytes long, and a
    // repeat of the farthest one.
    const size_t body = size_t(20) << 20;
    StreamWriter s;
    Bytes expected;
    for (size_t i = 0; i < body; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 2654435761u >> 24);
        s.literal(v);
        expected.push_back(v);
    }
    auto gammaBits = [](uint32_t v) {
        std::string bits;
        const std::string binary = std::bitset<32>(v).to_string().substr(std::bitset<32>(v).to_string().find('1'));
        for (size_t i = 1; i < binary.size(); ++i)
            bits += (i + 1 < binary.size() ? "1" : "0") + binary.substr(i, 1);
        return bits;
    };
    const uint32_t length = 70000;
    for (uint64_t distance : {uint64_t(UnpackWindow), uint64_t(UnpackWindow) + 1, uint64_t(body)}) {
        s.bits("10" + gammaBits(static_cast<uint32_t>(distance / 256 + 3)));
        s.byte(static_cast<int>(distance & 0xFF));
        s.bits(gammaBits(length));
        for (uint32_t k = 0; k < length; ++k)
            expected.push_back(expected[expected.size() - distance]);
    }
    s.bits("10" + gammaBits(2) + gammaBits(length));
    for (uint32_t k = 0; k < length; ++k)
        expected.push_back(expected[expected.size() - body]);
    s.bits("110");
    s.byte(0);

    PieceSource source(s.out, 1 << 16);
    KeepingSink sink;
    EXPECT_EQ(unpackStream(source, &sink, expected.size()), static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(sink.out == expected);
    EXPECT_GT(sink.readsBack, 0u);
    Bytes whole(expected.size());
    EXPECT_EQ(unpackData(s.out.data(), s.out.size(), whole.data(), whole.size()), static_cast<int64_t>(whole.size()));
    EXPECT_TRUE(whole == expected);

    // A sink that cannot read back is its own failure, not damaged data.
    struct Forgetful : KeepingSink {
        bool readBack(uint64_t, uint8_t*, size_t) override { return false; }
    } forgetful;
    PieceSource again(s.out, 1 << 16);
    EXPECT_EQ(unpackStream(again, &forgetful, expected.size()), UnpackSinkFailed);
}
