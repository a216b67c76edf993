// The decompressor: the documented streams, the gamma code, the length bonus of near
// distances, and every bound as a clean failure.
#include "resources/unpack.h"

#include "fixtures.h"

#include <gtest/gtest.h>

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

}  // namespace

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
        if (c.produced >= 0) {
            out.resize(static_cast<size_t>(c.produced));
            EXPECT_EQ(out, c.expected) << c.what;
        }
    }
}

TEST(Unpack, GammaCode)
{
    // Bit strings, most significant first (the rest of the last byte zeros), and their numbers.
    const struct {
        const char* bits;
        uint32_t value;
    } cases[] = {
        {"00", 2}, {"01", 3}, {"1000", 4}, {"1001", 5}, {"1100", 6}, {"1101", 7}, {"101000", 8},
        {"111111111111111101", 1023},
    };
    for (const auto& c : cases) {
        Bytes packed(3, 0);
        size_t n = 0;
        for (const char* p = c.bits; *p; ++p, ++n)
            if (*p == '1')
                packed[n / 8] = static_cast<uint8_t>(packed[n / 8] | (0x80 >> (n % 8)));
        packed.resize((n + 7) / 8);
        detail::BitInput in{packed.data(), packed.data() + packed.size()};
        EXPECT_EQ(in.gamma(), c.value) << c.bits;
    }
    // A code cut off by the end of the input, and one too long for 32 bits, give 0.
    for (const Bytes& cut : {Bytes{}, bytes({0xFF}), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0})}) {
        detail::BitInput in{cut.data(), cut.data() + cut.size()};
        EXPECT_EQ(in.gamma(), 0u) << cut.size();
    }
}

TEST(Unpack, NearDistancesCopyTwoMore)
{
    // 128 literal 'x'.. then a long match with the gamma length 2 at distance 127 or 128.
    for (uint32_t distance : {127u, 128u}) {
        Bytes out;
        // tag bits: 128 literals (0), then 1 0, gamma 3 (0 1), offset byte, gamma 2 (0 0), end 1 1 0.
        std::string bits(128, '0');
        bits += "10" "01" "00" "110";
        Bytes packed;
        size_t bit = 0;
        size_t tagAt = 0;
        auto putBit = [&](char b) {
            if (bit % 8 == 0) {
                tagAt = packed.size();
                packed.push_back(0);
            }
            if (b == '1')
                packed[tagAt] = static_cast<uint8_t>(packed[tagAt] | (0x80 >> (bit % 8)));
            ++bit;
        };
        for (size_t i = 0; i < 128; ++i) {
            putBit('0');
            packed.push_back(static_cast<uint8_t>(i));
        }
        for (char b : std::string("1001"))
            putBit(b);
        packed.push_back(static_cast<uint8_t>(distance));
        for (char b : std::string("00110"))
            putBit(b);
        packed.push_back(0);
        out.resize(200);
        int64_t produced = unpackData(packed.data(), packed.size(), out.data(), out.size());
        EXPECT_EQ(produced, distance == 127 ? 132 : 130) << distance;
        EXPECT_EQ(out[128], 128 - distance) << distance;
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
    };
    for (const auto& c : cases) {
        int64_t produced = 0;
        unpackTo(c.packed, c.outputSize, &produced);
        EXPECT_EQ(produced, -1) << c.what;
    }
}
