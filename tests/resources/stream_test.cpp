// Resource streams: modes, whole-item reads, seeks, end tests, and where a name is looked up.
#include "resources/stream.h"

#include "resources/archive.h"

#include "support/archive_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

namespace {

// Exercises the resource stream calls on small files in a scratch folder and on an archive image.
// Each stream a test keeps goes into a StreamHandle, whose destructor closes it even when an
// ASSERT returns early, and a null stream is accepted there too. The open archive is state shared
// behind resourceOpen: names are looked up only in it until archiveClose, so the last test has to
// close it before a disk file opens again.
struct StreamHandle {
    ResourceStream* s;
    explicit StreamHandle(ResourceStream* stream) : s(stream) {}
    ~StreamHandle() { resourceClose(s); }
};

}   // namespace

TEST(Stream, Modes)
{
    const std::string path = writeFile("ten", text("0123456789"));
    const struct {
        const char* mode;
        // Either letter case passes, but the mode must be exactly r then b.
        bool opens;
    } cases[] = {{"rb", true},   {"RB", true},  {"rB", true}, {"r", false},
                 {"rb+", false}, {"wb", false}, {"", false},  {"br", false}};
    for (const auto& c : cases) {
        StreamHandle h(resourceOpen(path.c_str(), c.mode));
        EXPECT_EQ(h.s != nullptr, c.opens) << c.mode;
    }
    // An empty file yields no stream, just like a missing one.
    EXPECT_EQ(resourceOpen(writeFile("zero", {}).c_str(), "rb"), nullptr);
    EXPECT_EQ(resourceOpen((scratch() / "nothing").string().c_str(), "rb"), nullptr);
    EXPECT_EQ(resourceOpen(scratch().string().c_str(), "rb"), nullptr);   // a folder
    EXPECT_EQ(resourceOpen(nullptr, "rb"), nullptr);
}

TEST(Stream, ReadsWholeItemsOnly)
{
    StreamHandle h(resourceOpen(writeFile("ten", text("0123456789")).c_str(), "rb"));
    ASSERT_NE(h.s, nullptr);
    EXPECT_EQ(h.s->size, 10);
    char buffer[16] = {};
    const struct {
        // Ten bytes hold two items of 4, so asking for three copies 8 bytes; the 2 bytes left
        // cannot fill another, and the position stays at 8.
        int32_t itemSize, itemCount, copied, position;
    } steps[] = {{4, 3, 2, 8}, {4, 1, 0, 8}, {1, 2, 2, 10}, {1, 1, 0, 10}, {-1, 1, 0, 10}};
    for (const auto& s : steps) {
        EXPECT_EQ(resourceRead(buffer, s.itemSize, s.itemCount, h.s), s.copied) << s.itemSize << "x" << s.itemCount;
        EXPECT_EQ(resourceTell(h.s), s.position);
    }
    // The 1-byte items overwrote the buffer's start, and the failed reads after them left it
    // alone.
    EXPECT_EQ(std::string(buffer, 2), "89");
}

TEST(Stream, SeeksAndEndTests)
{
    StreamHandle h(resourceOpen(writeFile("ten", text("0123456789")).c_str(), "rb"));
    ASSERT_NE(h.s, nullptr);
    const struct {
        int32_t from, offset;
        // Origins 0, 1 and 2 count from the start, the position and the end. Targets 0 to 10 are
        // accepted: from 3, offset 7 reaches 10, while 8 fails and leaves 3.
        int origin;
        int result;
        int32_t position;
        int eof;
    } cases[] = {
        {3, 10, 0, 0, 10, 1}, {3, 11, 0, -1, 3, 0},        {3, -1, 0, -1, 3, 0},        {3, 9, 0, 0, 9, 0},
        {3, 7, 1, 0, 10, 1},  {3, 8, 1, -1, 3, 0},         {3, -3, 1, 0, 0, 0},         {3, -4, 1, -1, 3, 0},
        {3, 0, 2, 0, 10, 1},  {3, -10, 2, 0, 0, 0},        {3, 1, 2, -1, 3, 0},         {3, -11, 2, -1, 3, 0},
        {3, 0, 3, -1, 3, 0},  {3, INT32_MAX, 1, -1, 3, 0}, {3, INT32_MIN, 2, -1, 3, 0},
    };
    for (const auto& c : cases) {
        h.s->position = c.from;
        EXPECT_EQ(resourceSeek(h.s, c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
        EXPECT_EQ(resourceTell(h.s), c.position) << c.offset << " from " << c.origin;
        // Standing at 10 already counts as the end, without a failed read first.
        EXPECT_EQ(resourceEof(h.s), c.eof) << c.offset << " from " << c.origin;
    }
    h.s->position = 9;
    EXPECT_EQ(resourceGetc(h.s), '9');
    EXPECT_EQ(resourceGetc(h.s), -1);
    // The position is 10 by now, yet the data pointer still gives the first byte.
    EXPECT_EQ(resourceData(h.s)[0], '0');
}

TEST(Stream, NoStreamAnswersQuietly)
{
    char buffer[4];
    EXPECT_EQ(resourceRead(buffer, 1, 4, nullptr), 0);
    EXPECT_EQ(resourceEof(nullptr), 1);
    EXPECT_EQ(resourceTell(nullptr), -1);
    EXPECT_EQ(resourceSeek(nullptr, 0, 0), -1);
    EXPECT_EQ(resourceGetc(nullptr), -1);
    EXPECT_EQ(resourceData(nullptr), nullptr);
    EXPECT_EQ(resourceClose(nullptr), 0);
}

TEST(Stream, OpenArchiveIsTheOnlySource)
{
    const std::string onDisk = writeFile("loose.txt", text("from disk"));
    const std::string image = writeFile("streams.pak", archiveImage({
                                                           {"inside", 4, bytes({0x6C, 0x61, 0x03, 0x00})},
                                                           {"empty", 0, bytes({0x6C, 0x61, 0x03, 0x00})},
                                                           {"broken", 4, bytes({0x6C, 0x61, 0x03})},
                                                       }));
    ASSERT_EQ(archiveOpen(image.c_str(), ""), 0);
    {
        // Stored in lowercase, so the lookup ignores case.
        StreamHandle inside(resourceOpen("INSIDE", "rb"));
        ASSERT_NE(inside.s, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(resourceData(inside.s)), 4), "aaaa");
        EXPECT_EQ(resourceOpen(onDisk.c_str(), "rb"), nullptr);   // on disk, but not in the archive
        EXPECT_EQ(resourceOpen("empty", "rb"), nullptr);
        EXPECT_EQ(resourceOpen("broken", "rb"), nullptr);
    }
    // The inner block has already closed its stream, so none outlives the archive.
    archiveClose();
    StreamHandle loose(resourceOpen(onDisk.c_str(), "rb"));
    EXPECT_NE(loose.s, nullptr);
}
