// The toolbox's archive and picture commands, run as a user runs them.
#include "archive/archive_file.h"
#include "archive/picture_file.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "resources/stream.h"

#include "support/archive_fixtures.h"
#include "support/system.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Runs `korvex ARGS` in the scratch folder; its status, standard error and standard output.
ToolRun korvex(const std::string& args)
{
    return testsupport::runProgram(scratch(), KORVEX_TOOL, args);
}

// The command runs with the scratch folder as its current folder but the test itself does not, so
// a file that a command names as out/tekst is path("out/tekst") here.
std::string path(const std::string& name) { return (scratch() / name).string(); }

}   // namespace

TEST(Tools, PackListExtractVerify)
{
    writeFile("MAIN.PCX", text("picture bytes"));
    writeFile("font.ttf", Bytes(5000, 7));
    writeFile("notes.txt", text("page text"));
    // NAME=FILE stores a file under another name: notes.txt goes in as tekst, which is the name
    // that extract writes and resourceOpen asks for below.
    ASSERT_EQ(korvex("pack --key KEY keyed.pak MAIN.PCX font.ttf tekst=notes.txt").status, 0);
    ASSERT_EQ(korvex("pack plain.pak MAIN.PCX font.ttf").status, 0);

    EXPECT_EQ(korvex("verify --key KEY keyed.pak").status, 0);
    EXPECT_EQ(korvex("verify plain.pak").status, 0);
    // Without its key the archive fails verification at the first entry, yet list still succeeds
    // on it: the names can be read without the key, the contents cannot.
    ToolRun wrongKey = korvex("verify keyed.pak");
    EXPECT_NE(wrongKey.status, 0);
    EXPECT_NE(wrongKey.err.find("'MAIN.PCX': code 5"), std::string::npos) << wrongKey.err;
    EXPECT_EQ(korvex("list keyed.pak").status, 0);

    // Files of an earlier run must not be what satisfies the checks below.
    fs::remove_all(path("out"));
    ASSERT_EQ(korvex("extract keyed.pak --key KEY -C out").status, 0);
    EXPECT_EQ(readFile(path("out/MAIN.PCX")), text("picture bytes"));
    EXPECT_EQ(readFile(path("out/font.ttf")), Bytes(5000, 7));
    EXPECT_EQ(readFile(path("out/tekst")), text("page text"));
    // One entry is asked for in another case. The file takes the archive's spelling, MAIN.PCX, and
    // the entry that was not named stays out.
    ASSERT_EQ(korvex("extract plain.pak main.pcx -C one").status, 0);   // names without case
    EXPECT_TRUE(fs::exists(path("one/MAIN.PCX")));
    EXPECT_FALSE(fs::exists(path("one/font.ttf")));
    EXPECT_NE(korvex("extract plain.pak absent -C one").status, 0);

    // What the tool writes, the intro's reader reads.
    ASSERT_EQ(archiveOpen(path("keyed.pak").c_str(), "KEY"), 0);
    ResourceStream* s = resourceOpen("tekst", "rb");
    ASSERT_NE(s, nullptr);
    // The string is built from the stream's size, so an entry that is too long or too short fails
    // here as well as one with wrong bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(resourceData(s)), static_cast<size_t>(s->size)), "page text");
    resourceClose(s);
    archiveClose();
}

TEST(Tools, PackRefusesAndKeepsTheOldArchive)
{
    writeFile("a.txt", text("a"));
    writeFile("A.TXT", text("b"));
    writeFile("empty.bin", {});
    // The two long names pin the limit from both sides: 199 bytes must pack, as the run after the
    // loop checks, and 200 must be refused.
    writeFile(std::string(199, 'n'), text("long"));
    writeFile(std::string(200, 'n'), text("too long"));
    ASSERT_EQ(korvex("pack kept.pak a.txt").status, 0);
    // The reference for every refusal below. Each refused command names this same archive with
    // --force, so a pack that opened its output before it had checked all its inputs would change
    // these bytes.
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
    // The dot at the end of the searched text matters: it matches a leftover whose name continues
    // after kept.pak, but not kept.pak itself.
    for (const auto& entry : fs::directory_iterator(scratch()))
        EXPECT_EQ(entry.path().filename().string().find("kept.pak."), std::string::npos) << "temporary file left";
}

TEST(Tools, ChecksArchivesOfOtherWriters)
{
    // Archives built here from hand-made streams: damaged ones name the entry and the code.
    const Bytes aaaa = bytes({0x6C, 0x61, 0x03, 0x00});
    // The image ends with data of its last entry, so flipping the lowest bit of the last byte
    // damages 'bad' and leaves 'good' sound; verify has to name the right one.
    Bytes flipped = archiveImage({{"good", 4, aaaa}, {"bad", 4, aaaa}});
    flipped.back() ^= 1;
    Bytes cut = archiveImage({{"good", 4, aaaa}});
    cut.resize(cut.size() - 2);
    // Each entry is a name, the unpacked size it claims and its packed stream. The stream aaaa
    // unpacks to four bytes, so a claim of 4 is sound, while claims of 9 and 0xFFFFFFFF meet the
    // end marker too early and give code 3. The sound case also shows that verify accepts two
    // entries with one name.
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
    // ru_maxrss is the peak of the largest single child, not a sum, and on Linux it is in
    // kilobytes: 512 * 1024 is 512 MiB, an eighth of the claimed 4 GiB. It covers each child this
    // process has waited for so far, those of earlier tests included.
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 512 * 1024) << "kilobytes at most in one korvex run";
#endif

    // The first of two entries with one name is the one extracted.
    writeFile("other.pak",
              archiveImage({{"twice", 4, aaaa}, {"TWICE", 9, bytes({0x13, 0x61, 0x62, 0x63, 0x03, 0x18, 0x00})}}));
    // The names differ only in case and so count as one. The entries claim 4 and 9 bytes, so the
    // content of the extracted file tells which of them was taken.
    ASSERT_EQ(korvex("extract other.pak -C dup").status, 0);
    EXPECT_EQ(readFile(path("dup/twice")), text("aaaa"));
}

TEST(Tools, ExtractStaysInsideItsFolder)
{
    const Bytes aaaa = bytes({0x6C, 0x61, 0x03, 0x00});
    // Different ways out of the target folder: a parent step, an absolute path, and a detour that
    // first goes down. From inside, sub/../../escaped resolves to escaped beside it, which is
    // where the check below looks.
    std::vector<std::string> escapes = {"../escaped", "/tmp/korvex-escaped", "..", "sub/../../escaped", ""};
#ifdef _WIN32
    // On Windows a backslash separates folders too, C:escaped is relative to that drive's current
    // folder, a colon after a file name opens an alternate data stream, and NUL and con.txt are
    // devices.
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
    // The table's rule: take the part before the first dot, drop the spaces at its end and compare
    // without case. "Com3 .x" gives "Com3" and is a device; ".nul" has nothing before its dot, and
    // " con" keeps its leading space, so neither is. COM0 and LPT10 fall outside the numbered
    // devices.
    for (const auto& c : cases)
        EXPECT_EQ(archivefile::isDeviceName(c.name), c.device) << "'" << c.name << "'";
}

TEST(Tools, PictureConversion)
{
    using picturefile::Picture;
    // A picture of 256 colours and one of more, with odd widths.
    Picture few{5, 3, {}}, many{33, 17, {}};
    // i * 17 runs from 0 to 238, so the 15 pixels have 15 different colours, and the largest,
    // 0x010203 * 238 = 0xEFDECA, still fits in 24 bits.
    for (int i = 0; i < 15; ++i)
        few.pixels.push_back(0x010203u * static_cast<uint32_t>(i * 17 % 256));
    // The multiplier is odd, so different values of i stay different in the low 24 bits: the 561
    // pixels have 561 colours, more than the 256 that a palette holds.
    for (int i = 0; i < 33 * 17; ++i)
        many.pixels.push_back(static_cast<uint32_t>(i) * 0x9E3779u & 0xFFFFFF);
    std::string error;
    ASSERT_TRUE(picturefile::writePpm(path("few.ppm"), few, error)) << error;
    ASSERT_TRUE(picturefile::writePng(path("many.png"), many, error)) << error;

    // Without --planes the number of colours decides: few fits a palette and gets one plane, many
    // does not and gets three. The second case forces three planes on a picture that would fit a
    // palette.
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
        // The output file is the last word of args: "pcx few.ppm few.pcx" gives few.pcx.
        const std::string out = path(std::string(c.args).substr(std::string(c.args).rfind(' ') + 1));
        // Byte 65 of a PCX header holds the number of colour planes: 1 for pixels that index a
        // palette, 3 for separate red, green and blue.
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
    // back still holds the pixels of many.pcx here, so the comparison below also needs readPnm to
    // replace old contents rather than add to them.
    ASSERT_TRUE(picturefile::readPnm(path("back.ppm"), back, error)) << error;
    EXPECT_EQ(back.pixels, few.pixels);

    // ImageMagick reads the PCX files written here to the same pixels.
#ifndef _WIN32
    if (access("/usr/bin/convert", X_OK) == 0) {
        for (const char* name : {"few.pcx", "few3.pcx", "many.pcx"}) {
            // -depth 8 asks for one byte per channel, the precision of the pixels in few and many,
            // so the comparison can be exact.
            ASSERT_EQ(std::system(("/usr/bin/convert '" + path(name) + "' -depth 8 '" + path("im.ppm") + "'").c_str()),
                      0);
            ASSERT_TRUE(picturefile::readPnm(path("im.ppm"), back, error)) << error;
            // rfind with position 0 can match only at the start, which makes it a prefix test:
            // few.pcx and few3.pcx are compared with few, many.pcx with many.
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
        // Counting line ends demands one complete line: a usage text of several lines fails, and
        // so does a message without its line end.
        EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << command << ": " << bad.err;
    }
    EXPECT_NE(korvex("list missing.pak").status, 0);
}

namespace {

// A packed stream written bit by bit, as the decoder reads it.
struct StreamWriter {
    Bytes out;
    // The place in out of the tag byte being filled. Bits go into that byte while whole bytes are
    // appended after it, so a decoder reading forward meets each tag byte before the bytes its
    // bits speak of.
    size_t tagAt = 0;
    // Bits used in the current tag byte. Starting at 8, a full byte, makes the first call of bit()
    // open a new one.
    unsigned used = 8;
    void bit(int b)
    {
        if (used == 8) {
            tagAt = out.size();
            out.push_back(0);
            used = 0;
        }
        // The first bit goes into the highest place: 0x80 >> 0 is 0x80, and the eighth bit lands
        // in 0x01.
        if (b)
            out[tagAt] = static_cast<uint8_t>(out[tagAt] | (0x80 >> used));
        ++used;
    }
    // Writes v without its leading 1 bit, from the top down, each bit after a flag that is 1 while
    // more follow. For v = 5, binary 101, k is 2 and the bits are 1 0, then 0 1. v must be 2 or
    // more: 1 would write nothing, and 0 has no set bit to end the search for k.
    void gamma(uint32_t v)
    {
        int k = 31;
        while (!(v >> k))
            --k;
        for (int i = k - 1; i >= 0; --i) {
            bit(i > 0);
            bit((v >> i) & 1);
        }
    }
    void literal(uint8_t v)
    {
        // The leading bits tell the items apart: 0 starts a literal, 1 0 a long match and 1 1 0
        // the end marker. None is the beginning of another, so the decoder can decide bit by bit.
        bit(0);
        out.push_back(v);
    }
    void longMatch(uint32_t distance, uint32_t length)   // distance of 128 or more
    {
        bit(1);
        bit(0);
        // The distance is split: its part above the low byte goes out as a gamma number raised by
        // 3, the low byte as it is. For the 20 MiB match used below that is 81920 + 3 = 81923,
        // then a byte of 0. The raise also keeps the number above gamma's minimum of 2.
        gamma(distance / 256 + 3);
        out.push_back(static_cast<uint8_t>(distance & 0xFF));
        gamma(length);
    }
    void end()
    {
        bit(1);
        bit(1);
        bit(0);
        out.push_back(0);
    }
};

std::string fileText(const std::string& name)
{
    const Bytes b = readFile(path(name));
    return {b.begin(), b.end()};
}

}   // namespace

#ifndef _WIN32   // /dev/zero, sparse files and a peak memory of the children: POSIX's
TEST(Tools, InputsAreCheckedBeforeTheyAreRead)
{
    // An endless input and a huge file end at once, each with one line, in little memory.
    writeFile("bad.xm", text("Extended Mudule: a song whose magic is damaged, and more bytes after it"));
    // MXM and a zero byte are enough for xm2mxm to tell a module image from a damaged file and
    // give it a message of its own.
    Bytes image = text("MXM");
    image.push_back(0);
    writeFile("image.mxm", image);
    writeFile("a.txt", text("a"));
    const std::string sparse = path("sparse.bin");
    // truncate sets the size without writing data, so the file takes hardly any disk space. Its 3
    // GiB exceed both limits tested below: 2 GiB for a resource and 536870912 bytes, 512 MiB, for
    // play.
    ASSERT_EQ(std::system(("truncate -s 3G " + testsystem::quoted(sparse)).c_str()), 0);
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"list /dev/zero", "korvex list: /dev/zero: not an archive (no VARC20 magic)\n"},
        {"extract /dev/zero -C z", "korvex extract: /dev/zero: not an archive (no VARC20 magic)\n"},
        {"verify - < /dev/zero", "korvex verify: standard input: not an archive (no VARC20 magic)\n"},
        {"play /dev/zero --wav z.wav", "korvex play: /dev/zero: neither an Extended Module (.xm) nor a module image\n"},
        {"play bad.xm --wav z.wav", "korvex play: bad.xm: neither an Extended Module (.xm) nor a module image\n"},
        {"xm2mxm /dev/zero z.mxm",
         "korvex xm2mxm: /dev/zero: not an Extended Module (no \"Extended Module: \" magic)\n"},
        {"xm2mxm image.mxm z.mxm", "korvex xm2mxm: image.mxm: a module image already, not an Extended Module (.xm)\n"},
        {"pcx /dev/zero z.pcx", "korvex pcx: /dev/zero: not a PNG, PPM, PGM or PCX picture\n"},
        {"pack z.pak a.txt big=sparse.bin", "korvex pack: sparse.bin: too large for a resource (2 GiB at most)\n"},
        {"play sparse.bin --wav z.wav", "korvex play: sparse.bin: larger than 536870912 bytes\n"},
    };
    for (const auto& c : cases) {
        // /dev/zero never ends, so a command that read its whole input before looking at the magic
        // would not return from here.
        const ToolRun run = korvex(c.args);
        // The exact status matters: a command killed for its memory use would also fail, but not
        // with 1.
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.err, c.says) << c.args;
    }
    EXPECT_FALSE(fs::exists(path("z"))) << "no folder made for an input that is no archive";
    EXPECT_FALSE(fs::exists(path("z.pak")));
    struct rusage children {};
    // The peak takes in the children of tests that ran earlier in this process, so a command
    // needing more than 100 MiB in one of those fails the check here even when the commands above
    // behave.
    getrusage(RUSAGE_CHILDREN, &children);
    EXPECT_LT(children.ru_maxrss, 100 * 1024) << "kilobytes at most in one korvex run";
}
#endif

TEST(Tools, ControlCharactersInNamesNeverReachTheTerminal)
{
    writeFile("a.txt", text("a"));
    // pack refuses them, naming the character.
    const struct {
        // The last name holds U+009B as its two UTF-8 bytes, C2 9B. Its literal is split in two
        // because a hex escape takes in all the hex digits that follow it, and would swallow the
        // 31.
        std::string name;
        const char* says;
    } refused[] = {
        {"\x1b]0;title\x07", "the name '\\x1b]0;title\\x07' holds a control character (0x1B)"},
        {"row\nforged", "holds a control character (0x0A)"},
        {"bell\x07", "holds a control character (0x07)"},
        {"del\x7f", "holds a control character (0x7F)"},
        {"csi\xc2\x9b"
         "31m",
         "holds a control character (U+009B)"},
    };
    for (const auto& r : refused) {
        // The names hold escape bytes, a line feed and a semicolon, so they must be quoted to pass
        // through the shell as one word.
        const ToolRun run = korvex("pack c.pak " + testsystem::quoted(r.name + "=a.txt"));
        EXPECT_EQ(run.status, 1) << r.says;
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        // With its line feed printed raw, "row\nforged" would put a second line on standard error
        // that looks like a message of the tool's own; escaped, it leaves the count at 1.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(path("c.pak")));

    // An archive from elsewhere: list shows its names escaped, extract refuses them.
    const Bytes aaaa = bytes({0x6C, 0x61, 0x03, 0x00});
    writeFile("other.pak", archiveImage({{"\x1b[31mred\x07", 4, aaaa}, {"ok\xc3\xa9", 4, aaaa}}));
    const ToolRun list = korvex("list other.pak");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\\x1b[31mred\\x07 "), std::string::npos) << list.out;
    // A byte of 0x80 or more is no control character by itself: C3 A9 is a letter and is listed
    // unchanged, while C2 9B above is refused.
    EXPECT_NE(list.out.find("ok\xc3\xa9 "), std::string::npos) << "UTF-8 stays as it is";
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(list.out.find('\x07'), std::string::npos);
    // One refused name stops the whole command: the second entry has an acceptable name, yet it is
    // not extracted and the folder x is not even made.
    const ToolRun extract = korvex("extract other.pak -C x");
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(extract.err, "korvex extract: entry '\\x1b[31mred\\x07': refused, the name holds a control character "
                           "(0x1B); nothing extracted\n");
    EXPECT_FALSE(fs::exists(path("x")));
}

TEST(Tools, AFailedExtractWritesNothing)
{
    const Bytes aaaa = bytes({0x6C, 0x61, 0x03, 0x00});
    Bytes damaged = archiveImage({{"first.txt", 4, aaaa}, {"second.txt", 4, aaaa}});
    // The flipped bit lies in second.txt, so first.txt is sound and could have been written; the
    // test asks that it is not left behind when the later entry fails.
    damaged.back() ^= 1;
    writeFile("damaged.pak", damaged);
    writeFile("good.pak", archiveImage({{"first.txt", 4, aaaa}, {"second.txt", 4, aaaa}}));
    writeFile("plain.txt", text("a file, not a folder"));
    const struct {
        const char* args;
        const char* says;
        const char* folder;   // made by the command, gone after it
    } cases[] = {
        {"extract damaged.pak -C new/sub",
         "korvex extract: entry 'second.txt': code 6, data check value differs (damaged data); nothing extracted\n",
         "new"},
        {"extract good.pak first.txt absent -C new2", "korvex extract: no entry named 'absent'; nothing extracted\n",
         "new2"},
        {"extract good.pak -C plain.txt/sub", "korvex extract: plain.txt: not a folder\n", "plain.txt/sub"},
    };
    for (const auto& c : cases) {
        const ToolRun run = korvex(c.args);
        EXPECT_EQ(run.status, 1) << c.args;
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << c.args << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // For new/sub the folder checked is new: the parent made on the way has to go as well. For
        // plain.txt/sub nothing can exist, since plain.txt is a file, and exists answers false
        // without throwing.
        EXPECT_FALSE(fs::exists(path(c.folder))) << c.args;
    }
    // Into a folder that exists, the first entry is not left behind either, nor a temporary file.
    fs::create_directories(path("kept"));
    writeFile("kept/mine.txt", text("mine"));
    EXPECT_EQ(korvex("extract damaged.pak -C kept").status, 1);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(path("kept")))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mine.txt"});
}

#ifndef _WIN32   // symbolic links as POSIX makes them
TEST(Tools, ExtractNeverFollowsALinkInItsFolder)
{
    writeFile("a.txt", text("from the archive"));
    ASSERT_EQ(korvex("pack x.pak a.txt").status, 0);
    fs::create_directories(path("d"));
    fs::create_directories(path("elsewhere"));
    writeFile("outside.txt", text("outside"));

    // The entry's own name a link: refused, then with --force the link itself is replaced.
    fs::create_symlink("../outside.txt", path("d/a.txt"));
    ToolRun run = korvex("extract x.pak -C d");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("a symbolic link (--force replaces the link)"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_symlink(path("d/a.txt")));
    ASSERT_EQ(korvex("extract --force x.pak -C d").status, 0);
    EXPECT_FALSE(fs::is_symlink(path("d/a.txt")));
    EXPECT_EQ(fileText("d/a.txt"), "from the archive");
    // Had extract written through the link, d/a.txt would still read correctly, so the file the
    // link pointed to has to be checked too.
    EXPECT_EQ(fileText("outside.txt"), "outside");

    // A dangling link and a link to a folder: replaced, nothing made where they point.
    for (const char* target : {"../nowhere.txt", "../elsewhere"}) {
        // create_symlink fails on a name that is taken, so the file left by the extract before is
        // removed first.
        fs::remove(path("d/a.txt"));
        // A link's target is resolved from the folder that holds the link: ../nowhere.txt in d
        // means nowhere.txt beside d, where the check below looks for it.
        fs::create_symlink(target, path("d/a.txt"));
        ASSERT_EQ(korvex("extract --force x.pak -C d").status, 0) << target;
        EXPECT_EQ(fileText("d/a.txt"), "from the archive") << target;
        EXPECT_FALSE(fs::exists(path("nowhere.txt")));
        EXPECT_TRUE(fs::is_empty(path("elsewhere")));
    }

    // DIR itself, or a folder on its way, may be a link: the folder the user names is where the
    // files go, as the user named it.
    fs::create_symlink("elsewhere", path("linked"));
    ASSERT_EQ(korvex("extract x.pak -C linked").status, 0);
    EXPECT_EQ(fileText("elsewhere/a.txt"), "from the archive");
    // sub does not exist yet, so it has to be made through the link, inside elsewhere.
    ASSERT_EQ(korvex("extract x.pak -C linked/sub").status, 0);
    EXPECT_EQ(fileText("elsewhere/sub/a.txt"), "from the archive");
    EXPECT_TRUE(fs::is_symlink(path("linked")));
}
#endif

TEST(Tools, LargeEntriesStreamThroughFilesAndPipes)
{
    // An entry above the size packed straight into the archive file, with a key: the same archive
    // through a pipe, and back out whole.
    Bytes big(size_t(9) << 20);
    uint32_t x = 1;
    for (size_t i = 0; i < big.size(); ++i) {
        x = x * 1103515245u + 12345u;
        // Each 4096 bytes begin with 2048 pseudo-random values from 0 to 15, and the second half
        // repeats the first, so big[2048] equals big[0]. The data thus has both irregular
        // stretches and long repeats, and i - 2048 cannot go below zero because the second half
        // starts at 2048.
        big[i] = static_cast<uint8_t>(i % 4096 < 2048 ? (x >> 24) & 0x0F : big[i - 2048]);
    }
    writeFile("big.bin", big);
    writeFile("small.txt", text("small"));
    ASSERT_EQ(korvex("pack --key K3 big.pak big.bin small.txt").status, 0);
    // The output name - stands for standard output. The redirection in args overrides the one
    // runProgram makes, so the archive lands in piped.pak.
    ASSERT_EQ(korvex("pack --key K3 - big.bin small.txt > piped.pak").status, 0);
    EXPECT_TRUE(readFile(path("big.pak")) == readFile(path("piped.pak")));
    EXPECT_EQ(korvex("verify --key K3 - < big.pak").status, 0);
    ASSERT_EQ(korvex("extract --key K3 - -C out < big.pak").status, 0);
    EXPECT_TRUE(readFile(path("out/big.bin")) == big);

    // A hand-made entry whose match reaches 20 MiB back, past what the decompressor keeps in
    // memory: those bytes are read back from the file being written.
    StreamWriter s;
    Bytes expected;
    for (size_t i = 0; i < (size_t(20) << 20); ++i) {
        const auto v = static_cast<uint8_t>((i * 2654435761u) >> 13);
        s.literal(v);
        expected.push_back(v);
    }
    // The distance equals the number of bytes written so far, so the match starts at the very
    // first byte; that is why the loop below copies expected from index 0.
    s.longMatch(20u << 20, 100000);
    for (size_t k = 0; k < 100000; ++k)
        expected.push_back(expected[k]);
    s.end();
    writeFile("far.pak", archiveImage({{"far.bin", static_cast<uint32_t>(expected.size()), s.out}}));
    ASSERT_EQ(korvex("extract far.pak -C far").status, 0);
    EXPECT_TRUE(readFile(path("far/far.bin")) == expected);
    EXPECT_EQ(korvex("verify far.pak").status, 0);
}

TEST(Tools, SmallEntriesAfterManyLargeOnes)
{
    // Large entries are packed one by one into the file while the small ones after them are
    // packed ahead on other threads: more large ones than the threads look ahead once hung.
    std::string args = "pack many.pak first.txt";
    writeFile("first.txt", text("first"));
    writeFile("last.txt", text("last"));
    for (int i = 0; i < 10; ++i) {
        // The sizes run from StreamedEntryBytes to 9 bytes above it. As they all differ, the check
        // of zero9 at the end would also notice another large entry in its place.
        writeFile("zero" + std::to_string(i), Bytes(archivefile::StreamedEntryBytes + size_t(i), 0));
        args += " zero" + std::to_string(i);
    }
    ASSERT_EQ(korvex(args + " last.txt").status, 0);
    const ToolRun verify = korvex("verify many.pak");
    // 12 is first.txt, the ten large entries and last.txt.
    EXPECT_EQ(verify.out, "many.pak: 12 entries ok\n") << verify.err;
    // The entries are named in the reverse of their archive order, and both must still come out
    // whole.
    ASSERT_EQ(korvex("extract many.pak last.txt zero9 -C out").status, 0);
    EXPECT_EQ(fileText("out/last.txt"), "last");
    EXPECT_TRUE(readFile(path("out/zero9")) == Bytes(archivefile::StreamedEntryBytes + 9, 0));
}
