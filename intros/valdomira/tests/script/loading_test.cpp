// The loading sequence's failures on damaged copies of the real archive: each ends the program with
// status 1 and its own word, logged after "init engine" unless the archive itself failed.
#include "intro_fixture.h"

#include "host/internal.h"

#include "support/output_match.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace introtest;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<char>;

Bytes readFile(const fs::path& path)
{
    const std::string bytes = testsupport::readFile(path);
    return {bytes.begin(), bytes.end()};
}

std::string readText(const fs::path& path) { return testsupport::readFile(path); }

// One entry of the archive: its 216-byte header followed by its stored bytes.
struct Entry {
    std::string name;
    Bytes header, data;
};

// Walks the archive from offset 6, just past the magic, moving on by header plus stored size each
// time: an entry at 6 with 1000 stored bytes puts the next at 1222. The walk ends when fewer than
// 216 bytes are left, so an archive holding only its magic gives an empty list.
std::vector<Entry> entriesOf(const Bytes& archive)
{
    std::vector<Entry> entries;
    size_t at = 6;
    while (at + 216 <= archive.size()) {
        Entry e;
        e.header.assign(archive.begin() + long(at), archive.begin() + long(at + 216));
        // The name is the zero-terminated text at the very start of the header.
        e.name = e.header.data();
        uint32_t packed;
        // Copied out byte by byte because a char buffer promises no alignment for a 32-bit read;
        // the value is taken in the machine's own byte order.
        std::memcpy(&packed, e.header.data() + 204, 4);
        e.data.assign(archive.begin() + long(at + 216), archive.begin() + long(at + 216 + packed));
        entries.push_back(e);
        at += 216 + packed;
    }
    return entries;
}

// Inverse of entriesOf. Only header and data are written, so changing an entry's name field alone
// has no effect on the file. The magic must supply at least six characters.
Bytes archiveOf(const std::vector<Entry>& entries, const char* magic = "VARC20")
{
    Bytes out(magic, magic + 6);
    for (const Entry& e : entries) {
        out.insert(out.end(), e.header.begin(), e.header.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

// The reference points into the vector and is good only until entries are added or removed. A
// missing name throws, so a mistyped case stops instead of testing an undamaged archive.
Entry& find(std::vector<Entry>& entries, const std::string& name)
{
    for (Entry& e : entries)
        if (e.name == name)
            return e;
    throw std::runtime_error("no entry " + name);
}

struct Case {
    const char* label;
    const char* word;   // the fatal message
    bool afterInit;     // whether "init engine" is logged before it
    // A plain function pointer, which the table's lambdas can convert to because they capture
    // nothing. Each one damages the entries, the magic or the file's presence through its
    // references.
    void (*change)(std::vector<Entry>& entries, const char*& magic, bool& noFile);
};

// A name that is not present removes nothing and raises no error.
void drop(std::vector<Entry>& entries, const std::string& name)
{
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
}
// Another entry's header and bytes under this entry's name: a picture of the wrong size.
void replaceWith(std::vector<Entry>& entries, const std::string& name, const std::string& other)
{
    Entry& e = find(entries, name);
    Entry copy = find(entries, other);
    // Only the first 200 header bytes, which begin with the name, come from the replaced entry.
    // The remaining 16 stay with the other entry, since the stored size at offset 204 must match
    // the data that moves with it.
    std::memcpy(copy.header.data(), e.header.data(), 200);
    e = copy;
    e.name = name;
}

const Case cases[] = {
    {"NoArchive", "Error opening data file", false, [](auto&, auto&, bool& noFile) { noFile = true; }},
    {"NotAnArchive", "Error opening data file", false, [](auto&, const char*& magic, bool&) { magic = "VARC21"; }},
    {"NoEnvmap", "envmap.pcx", true, [](auto& e, auto&, bool&) { drop(e, "envmap.pcx"); }},
    {"NoPageText", "tekst", true, [](auto& e, auto&, bool&) { drop(e, "tekst"); }},
    {"NoBackground", "valdomira2.pcx", true, [](auto& e, auto&, bool&) { drop(e, "valdomira2.pcx"); }},
    {"NoTitle", "main.pcx", true, [](auto& e, auto&, bool&) { drop(e, "main.pcx"); }},
    {"NoFont", "load font", true, [](auto& e, auto&, bool&) { drop(e, "adlib.ttf"); }},
    {"NoPicture1", "pic1", true, [](auto& e, auto&, bool&) { drop(e, "melor.pcx"); }},
    {"NoPicture2", "pic2", true, [](auto& e, auto&, bool&) { drop(e, "asu.pcx"); }},
    {"NoPicture3", "pic3", true, [](auto& e, auto&, bool&) { drop(e, "tarvo.pcx"); }},
    {"NoPicture4", "pic4", true, [](auto& e, auto&, bool&) { drop(e, "morrowen.pcx"); }},
    {"DamagedTitle", "main.pcx", true,
     [](auto& e, auto&, bool&) {
         // XOR with a nonzero value is certain to change the byte. The length and header stay the
         // same, so the archive still splits into the same entries and only this picture's content
         // is damaged.
         Bytes& d = find(e, "main.pcx").data;
         d[d.size() / 2] = char(d[d.size() / 2] ^ 0x5a);
     }},
    {"EnvmapOfTitleSize", "envmap.pcx", true, [](auto& e, auto&, bool&) { replaceWith(e, "envmap.pcx", "main.pcx"); }},
    {"TitleOfEnvmapSize", "main.pcx", true, [](auto& e, auto&, bool&) { replaceWith(e, "main.pcx", "envmap.pcx"); }},
    {"CreditOfEnvmapSize", "pic3", true, [](auto& e, auto&, bool&) { replaceWith(e, "tarvo.pcx", "envmap.pcx"); }},
};

class LoadingFailure : public ::testing::TestWithParam<Case> {};

}   // namespace

TEST_P(LoadingFailure, EndsWithItsWordAndStatusOne)
{
    // In this style the child process starts the test program afresh and runs this body again up
    // to the exit check, so the directory and archive below are prepared twice with the same
    // content.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Case& c = GetParam();
    Bytes original = readFile(KORVEX_BINARY_DIR "/valdo21.pak");
    ASSERT_FALSE(original.empty()) << "valdo21.pak is not built";
    std::vector<Entry> entries = entriesOf(original);
    const char* magic = "VARC20";
    bool noFile = false;
    c.change(entries, magic, noFile);

    fs::path dir = fs::path(KORVEX_BINARY_DIR) / "tests" / "script" / (std::string("loading-") + c.label);
    // A log left by an earlier run could otherwise satisfy the checks at the end.
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (!noFile) {
        Bytes archive = archiveOf(entries, magic);
        // The temporary stream is closed at the end of this statement, so the archive is complete
        // on disk before anything loads it.
        std::ofstream(dir / "valdo21.pak", std::ios::binary).write(archive.data(), std::streamsize(archive.size()));
    }
    fs::path log = dir / "valdomira.log";
    std::string word = c.word;
    // The block runs in the child, and the matcher looks for the word in what the child wrote to
    // standard error. Changes to memory there never reach this process, which is why the log is
    // checked through its file.
    EXPECT_EXIT(
        {
            startHost(dir.string() + "/");
            detail::logStart(log.string());
            uint32_t* credits[4] = {};
            detail::loadAssets(credits);
        },
        ::testing::ExitedWithCode(1), testoutput::hasLine(word));
    std::string logged = readText(log);
    EXPECT_NE(logged.find("!!!" + word), std::string::npos) << logged;
    // Checked in both directions: the two cases where the archive itself fails must not have
    // logged the line, and the others must have.
    EXPECT_EQ(logged.find("init engine") != std::string::npos, c.afterInit) << logged;
}

// The label becomes part of the test's name as well as the directory's, so labels have to be
// unique and made of letters, digits or underscores.
static std::string caseName(const ::testing::TestParamInfo<Case>& param) { return param.param.label; }
INSTANTIATE_TEST_SUITE_P(Archive, LoadingFailure, ::testing::ValuesIn(cases), caseName);
