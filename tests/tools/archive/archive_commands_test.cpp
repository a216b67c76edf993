// The toolbox's archive and picture commands, run as a user runs them.
#include "archive/archive_file.h"
#include "archive/picture_file.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "resources/stream.h"

#include "support/archive_fixtures.h"
#include "support/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace fixtures;
namespace fs = std::filesystem;

namespace {

using ToolRun = testsupport::ProgramRun;

// Runs `korvex ARGS` in the scratch folder; its status and standard error.
ToolRun korvex(const std::string& args)
{
    return testsupport::runProgram(scratch(), KORVEX_TOOL, args + " >" + testsystem::NullDevice);
}

std::string path(const std::string& name) { return (scratch() / name).string(); }

}   // namespace

TEST(Tools, PackListExtractVerify)
{
    writeFile("MAIN.PCX", text("picture bytes"));
    writeFile("font.ttf", Bytes(5000, 7));
    writeFile("notes.txt", text("page text"));
    ASSERT_EQ(korvex("pack --key KEY keyed.pak MAIN.PCX font.ttf tekst=notes.txt").status, 0);
    ASSERT_EQ(korvex("pack plain.pak MAIN.PCX font.ttf").status, 0);

    EXPECT_EQ(korvex("verify --key KEY keyed.pak").status, 0);
    EXPECT_EQ(korvex("verify plain.pak").status, 0);
    ToolRun wrongKey = korvex("verify keyed.pak");
    EXPECT_NE(wrongKey.status, 0);
    EXPECT_NE(wrongKey.err.find("'MAIN.PCX': code 5"), std::string::npos) << wrongKey.err;
    EXPECT_EQ(korvex("list keyed.pak").status, 0);

    fs::remove_all(path("out"));
    ASSERT_EQ(korvex("extract keyed.pak --key KEY -C out").status, 0);
    EXPECT_EQ(readFile(path("out/MAIN.PCX")), text("picture bytes"));
    EXPECT_EQ(readFile(path("out/font.ttf")), Bytes(5000, 7));
    EXPECT_EQ(readFile(path("out/tekst")), text("page text"));
    ASSERT_EQ(korvex("extract plain.pak main.pcx -C one").status, 0);   // names without case
    EXPECT_TRUE(fs::exists(path("one/MAIN.PCX")));
    EXPECT_FALSE(fs::exists(path("one/font.ttf")));
    EXPECT_NE(korvex("extract plain.pak absent -C one").status, 0);

    // What the tool writes, the intro's reader reads.
    ASSERT_EQ(archiveOpen(path("keyed.pak").c_str(), "KEY"), 0);
    ResourceStream* s = resourceOpen("tekst", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(resourceData(s)), static_cast<size_t>(s->size)), "page text");
    resourceClose(s);
    archiveClose();
}

TEST(Tools, PackRefusesAndKeepsTheOldArchive)
{
    writeFile("a.txt", text("a"));
    writeFile("A.TXT", text("b"));
    writeFile("empty.bin", {});
    writeFile(std::string(199, 'n'), text("long"));
    writeFile(std::string(200, 'n'), text("too long"));
    ASSERT_EQ(korvex("pack kept.pak a.txt").status, 0);
    const Bytes before = readFile(path("kept.pak"));
    const struct {
        const char* what;
        std::string args;
    } refused[] = {
        {"same name twice", "a.txt a.txt"},
        {"names that differ in case", "a.txt A.TXT"},
        {"an empty file", "a.txt empty.bin"},
        {"a missing file", "a.txt missing.bin"},
        {"a name of 200 bytes", "a.txt " + std::string(200, 'n')},
        {"a name with a slash", "a.txt sub/x=a.txt"},
        {"a folder", "a.txt ."},
        {"no files", ""},
        {"an unknown option", "--fast a.txt"},
    };
    for (const auto& r : refused) {
        ToolRun run = korvex("pack --force kept.pak " + r.args);
        EXPECT_NE(run.status, 0) << r.what;
        EXPECT_FALSE(run.err.empty()) << r.what;
        EXPECT_EQ(readFile(path("kept.pak")), before) << r.what;
    }
    EXPECT_EQ(korvex("pack long.pak " + std::string(199, 'n')).status, 0);
    for (const auto& entry : fs::directory_iterator(scratch()))
        EXPECT_EQ(entry.path().filename().string().find("kept.pak."), std::string::npos) << "temporary file left";
}

TEST(Tools, ChecksArchivesOfOtherWriters)
{
    // Archives built here from hand-made streams: damaged ones name the entry and the code.
    const Bytes aaaa = bytes({0x6C, 0x61, 0x03, 0x00});
    Bytes flipped = archiveImage({{"good", 4, aaaa}, {"bad", 4, aaaa}});
    flipped.back() ^= 1;
    Bytes cut = archiveImage({{"good", 4, aaaa}});
    cut.resize(cut.size() - 2);
    const struct {
        const char* what;
        Bytes image;
        int status;
        const char* message;
    } cases[] = {
        {"sound", archiveImage({{"good", 4, aaaa}, {"good", 4, bytes({0x6C, 0x61, 0x03, 0x01})}}), 0, ""},
        {"flipped bit", flipped, 1, "'bad': code 6"},
        {"end marker too early", archiveImage({{"short", 9, aaaa}}), 1, "'short': code 3"},
        {"empty entry", archiveImage({{"none", 0, aaaa}}), 1, "'none': code 4"},
        // Once cost 4 GiB of zeroed memory before the stream's end marker was found.
        {"4 GiB claimed, 4 bytes packed", archiveImage({{"huge", 0xFFFFFFFFu, aaaa}}), 1, "'huge': code 3"},
        {"cut short", cut, 1, "'good': code 1"},
        {"not an archive", text("VARC21"), 1, "not an archive"},
    };
    for (const auto& c : cases) {
        writeFile("other.pak", c.image);
        ToolRun run = korvex("verify other.pak");
        EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    }
#ifndef _WIN32   // Windows keeps no peak memory of a process's children
    // No check above cost more than a small fraction of the 4 GiB that one entry claims.
    struct rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 512 * 1024) << "kilobytes at most in one korvex run";
#endif

    // The first of two entries with one name is the one extracted.
    writeFile("other.pak",
              archiveImage({{"twice", 4, aaaa}, {"TWICE", 9, bytes({0x13, 0x61, 0x62, 0x63, 0x03, 0x18, 0x00})}}));
    ASSERT_EQ(korvex("extract other.pak -C dup").status, 0);
    EXPECT_EQ(readFile(path("dup/twice")), text("aaaa"));
}

TEST(Tools, ExtractStaysInsideItsFolder)
{
    const Bytes aaaa = bytes({0x6C, 0x61, 0x03, 0x00});
    std::vector<std::string> escapes = {"../escaped", "/tmp/korvex-escaped", "..", "sub/../../escaped", ""};
#ifdef _WIN32
    escapes.insert(escapes.end(),
                   {"..\\escaped", "C:escaped", "\\tmp\\korvex-escaped", "a.txt:stream", "NUL", "con.txt"});
#endif
    for (const auto& name : escapes) {
        writeFile("evil.pak", archiveImage({{name, 4, aaaa}}));
        fs::remove_all(path("inside"));
        ToolRun run = korvex("extract evil.pak -C inside");
        EXPECT_NE(run.status, 0) << name;
        EXPECT_FALSE(fs::exists(path("escaped"))) << name;
        EXPECT_FALSE(fs::exists("/tmp/korvex-escaped")) << name;
    }
}

TEST(Tools, DeviceNamesAreKnownInEveryForm)
{
    // Windows opens a device for these wherever they stand in a path; extract refuses them there.
    const struct {
        const char* name;
        bool device;
    } cases[] = {
        {"CON", true},      {"nul", true},   {"Aux.pcx", true}, {"prn.tar.gz", true}, {"COM1", true},
        {"lpt9.txt", true}, {"NUL.", true},  {"con ", true},    {"Com3 .x", true},    {"aux..", true},
        {"CONSOLE", false}, {"nul_", false}, {"xcon", false},   {"COM0", false},      {"LPT10", false},
        {"COM", false},     {".nul", false}, {" con", false},   {"nulls.txt", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(archivefile::isDeviceName(c.name), c.device) << "'" << c.name << "'";
}

TEST(Tools, PictureConversion)
{
    using picturefile::Picture;
    // A picture of 256 colours and one of more, with odd widths.
    Picture few{5, 3, {}}, many{33, 17, {}};
    for (int i = 0; i < 15; ++i)
        few.pixels.push_back(0x010203u * static_cast<uint32_t>(i * 17 % 256));
    for (int i = 0; i < 33 * 17; ++i)
        many.pixels.push_back(static_cast<uint32_t>(i) * 0x9E3779u & 0xFFFFFF);
    std::string error;
    ASSERT_TRUE(picturefile::writePpm(path("few.ppm"), few, error)) << error;
    ASSERT_TRUE(picturefile::writePng(path("many.png"), many, error)) << error;

    const struct {
        const char* args;
        const Picture* source;
        int planes;
    } cases[] = {
        {"pcx few.ppm few.pcx", &few, 1},
        {"pcx --planes 3 few.ppm few3.pcx", &few, 3},
        {"pcx many.png many.pcx", &many, 3},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(korvex(c.args).status, 0) << c.args;
        const std::string out = path(std::string(c.args).substr(std::string(c.args).rfind(' ') + 1));
        EXPECT_EQ(readFile(out).at(65), c.planes) << c.args;
        int w = 0, h = 0;
        uint32_t* pixels = loadPcx(out.c_str(), &w, &h);
        ASSERT_NE(pixels, nullptr) << c.args;
        EXPECT_EQ(std::vector<uint32_t>(pixels, pixels + w * h), c.source->pixels) << c.args;
        std::free(pixels);
    }
    EXPECT_NE(korvex("pcx --planes 1 many.png bad.pcx").status, 0);   // more than 256 colours
    EXPECT_NE(korvex("pcx --planes 2 many.png bad.pcx").status, 0);
    EXPECT_NE(korvex("pcx many.gif bad.pcx").status, 0);
    EXPECT_NE(korvex("pcx many.png").status, 0);

    // And back: PCX to PNG and PPM.
    ASSERT_EQ(korvex("pcx many.pcx back.png").status, 0);
    ASSERT_EQ(korvex("pcx few.pcx back.ppm").status, 0);
    Picture back;
    ASSERT_TRUE(picturefile::readPng(path("back.png"), back, error)) << error;
    EXPECT_EQ(back.pixels, many.pixels);
    ASSERT_TRUE(picturefile::readPnm(path("back.ppm"), back, error)) << error;
    EXPECT_EQ(back.pixels, few.pixels);

    // ImageMagick reads the PCX files written here to the same pixels.
#ifndef _WIN32
    if (access("/usr/bin/convert", X_OK) == 0) {
        for (const char* name : {"few.pcx", "few3.pcx", "many.pcx"}) {
            ASSERT_EQ(std::system(("/usr/bin/convert '" + path(name) + "' -depth 8 '" + path("im.ppm") + "'").c_str()),
                      0);
            ASSERT_TRUE(picturefile::readPnm(path("im.ppm"), back, error)) << error;
            EXPECT_EQ(back.pixels, std::string(name).rfind("few", 0) == 0 ? few.pixels : many.pixels) << name;
        }
    }
#endif
}

TEST(Tools, HelpAndBadUsage)
{
    for (const char* command : {"pack", "list", "extract", "verify", "pcx"}) {
        EXPECT_EQ(korvex(std::string(command) + " --help").status, 0) << command;
        ToolRun bad = korvex(std::string(command) + " --no-such-option x y");
        EXPECT_NE(bad.status, 0) << command;
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << command << ": " << bad.err;
    }
    EXPECT_NE(korvex("list missing.pak").status, 0);
}
