// The resource archive: magic, lookups, the load's result codes, the key and the check value.
#include "resources/archive.h"

#include "support/archive_fixtures.h"

#include "support/sanitizer.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <cstring>

using namespace fixtures;

namespace {

// "aaaa" and "abcabcabc" as packed streams.
const Bytes packedA4 = bytes({0x6C, 0x61, 0x03, 0x00});
// The last two offsets in DamagedArchivesFailCleanly add 7 for this stream's length, so a stream
// of another length here would move the second entry away from them.
const Bytes packedAbc9 = bytes({0x13, 0x61, 0x62, 0x63, 0x03, 0x18, 0x00});

// code keeps its starting -1 when the lookup fails, so a result code from the loader can't be
// confused with a load that was not tried.
struct Loaded {
    int find;
    int code;
    Bytes data;
};

// Runs one whole cycle of open, find, load and close. The block belongs to the caller and is
// released with std::free, so its bytes are copied into data first. A failed open is recorded as a
// test failure but does not stop the function.
Loaded load(const std::string& path, const char* key, const char* name)
{
    Loaded r{-1, -1, {}};
    EXPECT_EQ(archiveOpen(path.c_str(), key), 0);
    ArchiveEntry entry;
    r.find = archiveFindEntry(name, &entry);
    if (r.find == 0) {
        uint8_t* block = archiveLoadEntry(&entry, &r.code);
        if (block) {
            r.data.assign(block, block + entry.unpackedSize);
            std::free(block);
        }
    }
    archiveClose();
    return r;
}

}   // namespace

// The usual CRC-32 of "abc" is 0x352441C2, and flipping all its bits gives 0xCADBBE3D. Empty input
// is a case of its own: the result is 0, not the complement of the usual CRC's 0, and the pointer
// may be null.
TEST(Archive, ChecksumIsTheComplementedCrc)
{
    EXPECT_EQ(archiveChecksum(reinterpret_cast<const uint8_t*>("abc"), 3), 0xCADBBE3Du);
    EXPECT_EQ(archiveChecksum(reinterpret_cast<const uint8_t*>("abc"), 0), 0u);
    EXPECT_EQ(archiveChecksum(nullptr, 0), 0u);
}

TEST(Archive, KeyRepeatsOverTheData)
{
    // XOR with zero bytes leaves the key itself in the buffer, so the expected text shows which
    // key character met each byte: byte 4 takes character 4 % 3 = 1, the 'y'.
    Bytes data(7, 0);
    applyKey(data.data(), data.size(), "xyz");
    EXPECT_EQ(data, text("xyzxyzx"));   // byte 4 takes the key's second character
    // An empty key must leave the data unchanged.
    applyKey(data.data(), data.size(), "");
    EXPECT_EQ(data, text("xyzxyzx"));
}

TEST(Archive, OpenChecksTheMagicExactly)
{
    EXPECT_EQ(archiveOpen(writeFile("good.pak", text("VARC20")).c_str(), ""), 0);
    EXPECT_TRUE(archiveIsOpen());
    // Each of the six characters is wrong in at least one entry, and the lower-case ones show
    // that, unlike entry names, the magic is compared with case.
    const char* wrong[] = {"XARC20", "VXRC20", "VAXC20", "VARX20", "VARC21", "VARC2X", "varc20", "VARc20", "VARC10"};
    for (const char* magic : wrong) {
        EXPECT_EQ(archiveOpen(writeFile("bad.pak", text(magic)).c_str(), ""), 2) << magic;
        // On the first pass good.pak is still open from above, so this also shows that a failed
        // open leaves no earlier archive open.
        EXPECT_FALSE(archiveIsOpen()) << magic;
    }
    // A file too short to hold the magic gives 1, the same code as a missing file, and not the 2
    // of a wrong magic.
    EXPECT_EQ(archiveOpen(writeFile("short.pak", text("VARC2")).c_str(), ""), 1);
    EXPECT_EQ(archiveOpen((scratch() / "missing.pak").string().c_str(), ""), 1);
    EXPECT_FALSE(archiveIsOpen());
}

TEST(Archive, Lookups)
{
    const std::string path = writeFile("lookups.pak", archiveImage({
                                                          {"MAIN.PCX", 4, packedA4},
                                                          {"twice", 4, packedA4},
                                                          {"twice", 9, packedAbc9},
                                                          {"last", 9, packedAbc9},
                                                      }));
    const struct {
        const char* name;
        int find;
        Bytes data;
    } cases[] = {
        {"main.pcx", 0, text("aaaa")},                                // names compare without case
        {"Main.Pcx", 0, text("aaaa")},  {"twice", 0, text("aaaa")},   // the first of two wins
        {"last", 0, text("abcabcabc")}, {"main", 1, {}},
        {"main.pcx.", 1, {}},           {"", 1, {}},
    };
    for (const auto& c : cases) {
        Loaded r = load(path, "", c.name);
        EXPECT_EQ(r.find, c.find) << c.name;
        if (c.find == 0) {
            EXPECT_EQ(r.code, 0) << c.name;
            EXPECT_EQ(r.data, c.data) << c.name;
        }
    }
    // An archive of nothing but the magic is valid: it opens, and every lookup in it ends with 1.
    EXPECT_EQ(load(writeFile("empty.pak", text("VARC20")), "", "main.pcx").find, 1);
}

TEST(Archive, LoadResultCodes)
{
    Bytes flipped = archiveImage({{"x", 4, packedA4}});
    // Skips the 6 magic bytes and the entry header to reach the second stored byte, turning 0x61
    // into 0x71. The expected 6 rather than 3 means the stream still unpacks and only the check
    // value gives the change away.
    flipped[6 + ArchiveEntrySize + 1] ^= 0x10;   // one stored bit
    Bytes truncated = archiveImage({{"x", 4, packedA4}});
    truncated.pop_back();   // stored data shorter than packedSize
    // The first name fills its whole field, so a search for "x" has to stop comparing at the
    // field's end and go on to the next entry.
    Bytes noTerminator = archiveImage({{std::string(ArchiveNameSize, 'n'), 4, packedA4}, {"x", 4, packedA4}});

    const struct {
        const char* what;
        Bytes image;
        const char* key;
        int find;
        int code;
    } cases[] = {
        {"packedSize 0", archiveImage({{"x", 4, {}}}), "", 0, 4},
        {"unpackedSize 0", archiveImage({{"x", 0, packedA4}}), "", 0, 4},
        {"wrong key", archiveImage({{"x", 4, packedA4}}, "secret"), "public", 0, 5},
        {"key given, none used", archiveImage({{"x", 4, packedA4}}), "secret", 0, 5},
        {"right key", archiveImage({{"x", 4, packedA4}}, "abc"), "abc", 0, 0},
        {"one flipped stored bit", flipped, "", 0, 6},
        {"stored data cut short", truncated, "", 0, 1},
        {"end marker before unpackedSize", archiveImage({{"x", 5, packedA4}}), "", 0, 3},
        {"stream longer than unpackedSize", archiveImage({{"x", 3, packedA4}}), "", 0, 3},
        {"name field without a terminator", noTerminator, "", 0, 0},
    };
    for (const auto& c : cases) {
        Loaded r = load(writeFile("codes.pak", c.image), c.key, "x");
        EXPECT_EQ(r.find, c.find) << c.what;
        EXPECT_EQ(r.code, c.code) << c.what;
        // Data must come back exactly when the code is 0. This works because the cases that
        // succeed have a non-zero unpackedSize.
        EXPECT_EQ(r.data.empty(), c.code != 0) << c.what;
    }
}

TEST(Archive, ClaimedSizesAreCheckedBeforeAllocating)
{
#ifdef KORVEX_UNDER_SANITIZER
    // Sanitizers such as AddressSanitizer reserve far more address space than the limit set below
    // would allow.
    GTEST_SKIP() << "needs an address-space limit";
#else
    // Run in a child with 2 GiB of address space: allocating the claimed 4 GiB would fail there
    // with "no memory" (4); a claim the stream cannot fill is damaged data (3) before that.
    const struct {
        const char* what;
        Bytes image;
    } cases[] = {
        {"one stored byte, 223 bytes in all", archiveImage({{"x", 0xFFFFFFFFu, bytes({0x6C})}})},
        {"a whole stream of four bytes", archiveImage({{"x", 0xFFFFFFFFu, packedA4}})},
    };
    for (const auto& c : cases) {
        const std::string path = writeFile("claim.pak", c.image);
        auto loadWithLimit = [&path] {
#ifndef _WIN32   // Windows has no such limit: there the result alone is checked
            rlimit limit;
            // The shift is done in rlim_t because 2 << 30 does not fit a 32-bit int. The limit
            // holds only in the child that EXPECT_EXIT starts, so later tests keep their memory.
            limit.rlim_cur = limit.rlim_max = rlim_t{2} << 30;
            setrlimit(RLIMIT_AS, &limit);
#endif
            // The exit status is the only thing the parent sees of the child, so it carries the
            // load's result code.
            std::exit(load(path, "", "x").code);
        };
        EXPECT_EXIT(loadWithLimit(), testing::ExitedWithCode(ArchiveDamagedStream), "") << c.what;
    }
    // Ties the size named in the first case to the layout: 6 bytes of magic, 216 of entry header
    // and 1 stored byte.
    EXPECT_EQ(archiveImage({{"x", 1, bytes({0x6C})}}).size(), 223u);
#endif
}

TEST(Archive, KeyScramblesTheStoredBytes)
{
    // With a three-character key, stored byte 4 is the packed byte XOR the key's second character.
    const Bytes image = archiveImage({{"x", 9, packedAbc9}}, "KEY");
    const size_t stored = 6 + ArchiveEntrySize;
    // 4 % 3 = 1 picks 'E' (0x45), so the packed 0x03 is stored as 0x46.
    EXPECT_EQ(image[stored + 4], packedAbc9[4] ^ 'E');
    EXPECT_EQ(load(writeFile("key.pak", image), "KEY", "x").data, text("abcabcabc"));
    // With the empty key, keyCheck is 0 and the stored bytes are the stream itself.
    const Bytes plain = archiveImage({{"x", 9, packedAbc9}});
    EXPECT_TRUE(std::equal(packedAbc9.begin(), packedAbc9.end(), plain.begin() + stored));
    // The OR is 0 only if all four bytes of keyCheck, at 212 to 215 in the entry header, are 0.
    EXPECT_EQ(plain[6 + 212] | plain[6 + 213] | plain[6 + 214] | plain[6 + 215], 0);
}

TEST(Archive, DamagedArchivesFailCleanly)
{
    // Truncations and flipped bits of the headers and data: every lookup and load returns a code
    // and never reads outside its blocks (run under the sanitizers to see that).
    const Bytes image = archiveImage({{"first", 9, packedAbc9}, {"second", 4, packedA4}}, "k3y");
    auto tryAll = [](const Bytes& file) {
        const std::string path = writeFile("damaged.pak", file);
        if (archiveOpen(path.c_str(), "k3y") != 0)
            return;
        for (const char* name : {"first", "second", "third"}) {
            ArchiveEntry entry;
            if (archiveFindEntry(name, &entry) == 0) {
                int code = -1;
                uint8_t* block = archiveLoadEntry(&entry, &code);
                // A block without code 0, or code 0 without a block, fails here. The -1 set before
                // the call also catches a load that returns a block but never sets the code.
                EXPECT_EQ(block != nullptr, code == 0);
                std::free(block);
            }
        }
        archiveClose();
    };
    // n runs up to and including the full size, so the undamaged archive goes through the same
    // checks last.
    for (size_t n = 0; n <= image.size(); ++n)
        tryAll(Bytes(image.begin(), image.begin() + static_cast<long>(n)));
    // Each offset covers 32 bits, the four bytes from there on. The first three lie in the first
    // entry's header, the fourth in its stored data, and the last two in the second entry's
    // header, which starts right after those 7 stored bytes.
    for (size_t at : {size_t(6 + 198), size_t(6 + 200), size_t(6 + 204), size_t(6 + 216 + 2), size_t(6 + 216 + 7 + 200),
                      size_t(6 + 216 + 7 + 204)})
        for (int bit = 0; bit < 32; ++bit) {
            // A fresh copy each time keeps the damage to a single bit: bit 13, for example, flips
            // 0x20 in the byte at + 1.
            Bytes damaged = image;
            damaged[at + size_t(bit / 8)] ^= static_cast<uint8_t>(1 << (bit % 8));
            tryAll(damaged);
        }
}
