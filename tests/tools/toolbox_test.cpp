// The korvex commands run as a user runs them: the shared command-line conventions, safe outputs,
// the picture readers' size caps, PNG transparency and UTF-8 text.
#include "archive/picture_file.h"
#include "common/output.h"
#include "effects/text.h"
#include "korvex/version.h"

#include "platform/system.h"
#include "support/sanitizer.h"
#include "support/scratch.h"
#include "support/system.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using picturefile::Picture;

namespace {

using Bytes = std::vector<uint8_t>;

// A scratch folder per test, the current folder of every korvex run.
class Toolbox : public testsupport::ScratchTest {
protected:
    using Run = testsupport::ProgramRun;

    // Runs `korvex ARGS` through the shell in the scratch folder; ARGS may hold redirections.
    Run korvex(const std::string& args, const std::string& before = "") const
    {
        // The text in before is shell code that has to take effect ahead of the command, such as
        // "ulimit -f 8; ", so it carries its own separator.
        return testsupport::runProgram(dir, KORVEX_TOOL, args, before);
    }
    std::string text(const std::string& name) const { return get(name); }
    // The entries of the scratch folder itself, not of its subfolders. They are sorted because
    // directory_iterator promises no order and the tests compare the whole list, which also shows
    // up leftover temporary files.
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& e : fs::directory_iterator(dir))
            all.push_back(sys::fromPath(e.path().filename()));
        std::sort(all.begin(), all.end());
        return all;
    }
    // Reads a result back for comparing pixels. A function that returns a value cannot use ASSERT,
    // so a failed read is recorded and the test goes on with whatever p holds.
    Picture ppm(const std::string& name) const
    {
        Picture p;
        std::string error;
        EXPECT_TRUE(picturefile::readPnm(at(name), p, error)) << error;
        return p;
    }
    // Writes a test picture without needing an image file in the source tree. The ASSERT leaves
    // only this helper, not the test that called it.
    void putPpm(const std::string& name, int w, int h) const
    {
        Picture p{w, h, {}};
        // The product is taken before the mask: pixel 1 is 0x9E3779, pixel 2 is 0x13C6EF2 cut to
        // 0x3C6EF2. The factor is odd, so no colour repeats within 2^24 pixels, and a swapped or
        // shifted pixel shows.
        for (int i = 0; i < w * h; ++i)
            p.pixels.push_back(static_cast<uint32_t>(i) * 0x9E3779u & 0xFFFFFF);
        std::string error;
        ASSERT_TRUE(picturefile::writePpm(at(name), p, error)) << error;
    }
};

const char* const Font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

}   // namespace

// Usage errors exit with 2, while work that fails exits with 1 in the tests below. The scratch
// folder is empty, so none of the relative names in the cases exists and the complaint has to come
// from the command line alone.
TEST_F(Toolbox, BadCommandLinesExitTwoWithOneLine)
{
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"pack", "no archive given"},
        {"pack a.pak", "no files given"},
        {"pack --depth=0 a.pak x", "--depth takes a number"},
        {"pack --force=yes a.pak x", "option '--force' takes no value"},
        {"pack a.pak -", "standard input needs a name: NAME=-"},
        {"list", "give one archive"},
        {"list --bogus=1 a.pak", "unknown option '--bogus'"},
        {"extract", "no archive given"},
        {"extract a.pak -C", "option '-C' needs a value"},
        {"verify a.pak b.pak", "give one archive"},
        {"pcx in.png", "give one input and one output"},
        {"pcx --planes=2 in.png out.pcx", "--planes takes 1 or 3"},
#ifdef _WIN32
        {"pcx --background #12345 in.png out.pcx", "--background takes #rrggbb"},
#else
        {"pcx --background '#12345' in.png out.pcx", "--background takes #rrggbb"},   // # starts a comment in sh
#endif
        {"pcx --background=purple in.png out.pcx", "--background takes #rrggbb"},
        {"pcx in.png out.gif", "(.pcx, .png or .ppm)"},
        {"pcx in.png -", "standard output has no extension"},
        {"pcx --format=gif in.png -", "unknown format 'gif'"},
        {"text font.ttf 12 x", "give FONT, SIZE, TEXT and OUT"},
        {"text font.ttf 0 x out.png", "SIZE must be a number of points from 1 to 1000"},
        {"text - 12 x out.png", "FONT is read from a file, not from standard input"},
        {"text --width=0 font.ttf 12 x out.png", "--width takes a number from 1 to 16384"},
        {"text font.ttf 12 x out.jpg", "(.pcx, .png or .ppm)"},
#ifndef _WIN32   // sh's $(...)
        {"text font.ttf 12 $(printf '\\377') out.png", "TEXT is not valid UTF-8 (byte 1 of 1)"},
#endif
    };
    for (const auto& c : cases) {
        const Run r = korvex(c.args);
        // For a bare "pack" find gives npos, and substr then takes the whole string.
        const std::string command = std::string(c.args).substr(0, std::string(c.args).find(' '));
        EXPECT_EQ(r.status, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        const std::string ending = "(see 'korvex " + command + " --help')\n";
        // The size test comes first because the subtraction would wrap on a shorter message; being
        // strict, it also demands some text before the ending.
        EXPECT_TRUE(r.err.size() > ending.size() &&
                    r.err.compare(r.err.size() - ending.size(), ending.size(), ending) == 0)
            << c.args << ": " << r.err;
        // The ending brings the one newline, so the message before it has to be free of them.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        // Errors stay off standard output, where a redirected archive or picture would go.
        EXPECT_EQ(r.out, "") << c.args;
    }
    // No refused command may leave a file behind, not even an empty output.
    EXPECT_TRUE(names().empty());
    // Asking for help without a topic succeeds; an unknown command or help topic is a usage error.
    for (const char* args : {"nosuch", "help nosuch", "help"}) {
        const Run r = korvex(args);
        EXPECT_EQ(r.status, std::string(args) == "help" ? 0 : 2) << args;
    }
}

TEST_F(Toolbox, HelpAndVersion)
{
    // The revision part may differ from this test's when only one of the two was rebuilt.
    const std::string version = std::string("korvex ") + korvex::versionNumber;
    // rfind with position 0 is a starts-with test, so whatever follows the version number is left
    // open. back() is reached only once a newline has been counted, so empty output is false and
    // not undefined.
    auto isVersion = [&](const std::string& out) {
        return out.rfind(version, 0) == 0 && std::count(out.begin(), out.end(), '\n') == 1 && out.back() == '\n';
    };
    EXPECT_TRUE(isVersion(korvex("--version").out));
    for (const char* command : {"pack", "list", "extract", "verify", "pcx", "text"}) {
        const Run help = korvex(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.out.rfind(std::string("usage: korvex ") + command, 0), 0u) << command << ": " << help.out;
        // The three ways to ask for help have to print the same text, so the two others are
        // compared with the --help output.
        const Run viaHelp = korvex(std::string("help ") + command);
        EXPECT_EQ(viaHelp.status, 0) << command;
        EXPECT_EQ(viaHelp.out, help.out) << command;
        EXPECT_EQ(korvex(std::string(command) + " -h").out, help.out) << command;
        EXPECT_TRUE(isVersion(korvex(std::string(command) + " --version").out)) << command;
    }
}

// Sets up inputs and finished outputs, runs commands that must each be refused, and then compares
// the contents with copies taken beforehand. A refusal that comes after the output was opened
// would show as a changed file even if status and message were right.
TEST_F(Toolbox, OutputsThatAreInputsOrExistAreRefused)
{
    put("notes.txt", "my notes");
    put("other.txt", "other notes");
    putPpm("in.ppm", 3, 2);
    fs::create_directory(at("sub"));
    ASSERT_EQ(korvex("pack kept.pak notes.txt").status, 0);
    ASSERT_EQ(korvex("pcx in.ppm kept.pcx").status, 0);
    ASSERT_EQ(korvex("pcx in.ppm kept.png").status, 0);
    const std::string pak = text("kept.pak"), pcx = text("kept.pcx"), png = text("kept.png"), in = text("in.ppm");
    // A second name for the same file. Comparing paths cannot tell that hard.ppm is in.ppm, so the
    // refusal has to go by the file's identity.
    fs::create_hard_link(at("in.ppm"), at("hard.ppm"));

    // The input check holds even with --force, however the file is reached: by the same name,
    // through sub/.., by a hard link or as redirected standard input. The exists cases leave
    // --force out.
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"pack notes.txt other.txt", "notes.txt: exists (--force replaces it); it is not an archive"},
        {"pack --force notes.txt notes.txt", "notes.txt: is one of the inputs"},
        {"pack --force sub/../other.txt x=other.txt", "sub/../other.txt: is one of the inputs"},
        {"pack kept.pak other.txt", "kept.pak: exists (--force replaces it)"},
        {"pcx --force in.ppm in.ppm", "in.ppm: is one of the inputs"},
        {"pcx --force --format=ppm in.ppm hard.ppm", "hard.ppm: is one of the inputs"},
        {"pcx in.ppm kept.pcx", "kept.pcx: exists (--force replaces it)"},
        {"pcx --force - in.ppm < in.ppm", "in.ppm: is one of the inputs"},
        {"pcx in.ppm kept.png", "kept.png: exists (--force replaces it)"},
        {"pcx in.ppm sub", "(.pcx, .png or .ppm)"},
        {"pcx --format=png in.ppm sub", "sub: is a folder"},
    };
    for (const auto& c : cases) {
        const Run r = korvex(c.args);
        // Only a nonzero status is asked for, since the cases mix refused files with a
        // command-line error: sub without --format fails for its missing extension, which exits
        // with 2 above.
        EXPECT_NE(r.status, 0) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    }
    EXPECT_EQ(text("notes.txt"), "my notes");
    EXPECT_EQ(text("other.txt"), "other notes");
    EXPECT_EQ(text("in.ppm"), in);
    EXPECT_EQ(text("kept.pak"), pak);
    EXPECT_EQ(text("kept.pcx"), pcx);
    EXPECT_EQ(text("kept.png"), png);

    // extract checks every file before it writes the first.
    ASSERT_EQ(korvex("pack two.pak notes.txt other.txt").status, 0);
    fs::create_directory(at("out"));
    put("out/other.txt", "mine");
    const Run refused = korvex("extract two.pak -C out");
    EXPECT_EQ(refused.status, 1);
    // Joined by fs::path so that the expected message has the system's own separator.
    const std::string inOut = (fs::path("out") / "other.txt").string();
    EXPECT_NE(refused.err.find(inOut + ": exists (--force replaces it)"), std::string::npos) << refused.err;
    // notes.txt was packed first and was free to be written, so its absence shows that the clash
    // over other.txt was found before any writing.
    EXPECT_FALSE(fs::exists(at("out/notes.txt")));
    EXPECT_EQ(text("out/other.txt"), "mine");
    ASSERT_EQ(korvex("extract --force two.pak -C out").status, 0);
    EXPECT_EQ(text("out/other.txt"), "other notes");
    // An entry named as its archive does not overwrite the archive, even with --force.
    ASSERT_EQ(korvex("pack self.pak self.pak=notes.txt").status, 0);
    const std::string self = text("self.pak");
    const Run onto = korvex("extract --force self.pak");
    EXPECT_EQ(onto.status, 1);
    EXPECT_NE(onto.err.find("self.pak: is one of the inputs"), std::string::npos) << onto.err;
    EXPECT_EQ(text("self.pak"), self);
}

#ifndef _WIN32   // devices, FIFOs and symbolic links: POSIX's
// Replacing a file by renaming a new one over it would turn a device, FIFO or link into a regular
// file. These cases check that such outputs are written through instead, or refused, and that the
// name keeps its kind.
TEST_F(Toolbox, DevicesFifosAndLinksAreNeverReplaced)
{
    put("a.txt", "entry");
    putPpm("in.ppm", 3, 2);
    ASSERT_EQ(korvex("pcx in.ppm target.pcx").status, 0);
    // A relative link target is resolved from the link's own folder, so both links point into the
    // scratch folder.
    fs::create_symlink("target.pcx", at("link.pcx"));
    fs::create_symlink("nowhere.pcx", at("dangling.pcx"));
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);

    // /dev/null exists, yet no --force is needed: there is no content to lose.
    EXPECT_EQ(korvex("pack /dev/null a.txt").status, 0);
    EXPECT_EQ(korvex("pcx --format=pcx in.ppm /dev/null").status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // Not every POSIX system has this device. Opening it works and writing fails with ENOSPC, so
    // the error has to be caught at the write or the flush.
    if (fs::exists("/dev/full")) {
        const Run full = korvex("pcx --format=pcx in.ppm /dev/full");
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("/dev/full: No space left on device"), std::string::npos) << full.err;
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }

    // A FIFO is written in place: the reader gets the archive, the FIFO stays.
    std::string received;
    // Opening a FIFO waits for the other end, so the reader needs a thread of its own, started
    // before the command. Use no ASSERT between here and the join: returning with a joinable
    // thread ends the whole test program.
    std::thread reader([&] {
        std::ifstream f(at("fifo"), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(f), {});
    });
    const Run piped = korvex("pack fifo a.txt");
    // Should the command not have opened the FIFO, this open and close lets the reader finish.
    if (int fd = open(at("fifo").c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
        close(fd);
    // When the reader has already finished, the O_NONBLOCK open above fails at once instead of
    // waiting for one. Join before looking at received, which the thread fills without a lock.
    reader.join();
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(fs::is_fifo(at("fifo")));
    // The bytes go into a regular file so that verify can show the archive arrived whole.
    put("got.pak", received);
    EXPECT_EQ(korvex("verify got.pak").status, 0);

    // A link to a file: its target is replaced (with --force), the link stays.
    EXPECT_EQ(korvex("pcx in.ppm link.pcx").status, 1);
    putPpm("big.ppm", 64, 48);
    // The same picture converted to an ordinary new file gives the bytes that target.pcx must have
    // after the write through the link.
    ASSERT_EQ(korvex("pcx big.ppm big.pcx").status, 0);
    ASSERT_EQ(korvex("pcx --force big.ppm link.pcx").status, 0);
    EXPECT_TRUE(fs::is_symlink(at("link.pcx")));
    EXPECT_EQ(text("target.pcx"), text("big.pcx"));   // the 64x48 picture, not the 3x2 one
    // Even --force does not write through a link whose target is missing, and the target must not
    // come into being.
    const Run dangling = korvex("pcx --force in.ppm dangling.pcx");
    EXPECT_EQ(dangling.status, 1);
    EXPECT_NE(dangling.err.find("a symbolic link to nothing"), std::string::npos) << dangling.err;
    EXPECT_TRUE(fs::is_symlink(at("dangling.pcx")));
    EXPECT_FALSE(fs::exists(at("nowhere.pcx")));
}
#endif

#ifndef _WIN32   // a pseudo-terminal as POSIX opens one
TEST_F(Toolbox, ABinaryOutputIsNeverATerminal)
{
    put("a.txt", "entry");
    // O_NOCTTY keeps the terminal from becoming the test program's controlling terminal. grantpt
    // and unlockpt have to come before the other side is opened, which the shell does in its
    // redirection.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied into a string at once, because ptsname returns a buffer that a later call may
    // overwrite.
    const std::string terminal = ptsname(master);
    const Run r = korvex("pack - a.txt > " + testsystem::quoted(terminal));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korvex pack: standard output is a terminal; the archive is binary (redirect it, or name a "
                     "file)\n");
    // Nothing reached the terminal.
    const int flags = fcntl(master, F_GETFL);
    // Without O_NONBLOCK the read below would wait for data that should never come. With it, read
    // gives -1 or 0 when nothing was written and 1 if a byte of the archive got through.
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char c;
    EXPECT_LE(read(master, &c, 1), 0);
    close(master);
}
#endif

#ifndef _WIN32   // sh's ulimit
// The old file has to survive a write that fails halfway, so the new contents must not go straight
// into old.pcx.
TEST_F(Toolbox, AFailedWriteLeavesTheOldFile)
{
    putPpm("big.ppm", 200, 100);
    putPpm("small.ppm", 2, 2);
    ASSERT_EQ(korvex("pcx small.ppm old.pcx").status, 0);
    const std::string old = text("old.pcx");
    // In sh the limit counts 512-byte blocks: 8 x 512 = 4096. The picture has 200 x 100 x 3 =
    // 60000 samples, and neighbouring pixels differ in all three colours, so run-length coding
    // cannot bring it under the limit. Status 1 with a message also means that the command
    // outlives SIGXFSZ, whose default action would kill it.
    const Run r = korvex("pcx --force --planes 3 big.ppm old.pcx", "ulimit -f 8; ");   // 4 KiB at most
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("old.pcx: File too large"), std::string::npos) << r.err;
    EXPECT_EQ(text("old.pcx"), old);
    // The full list is compared so that a partly written temporary file would be noticed.
    EXPECT_EQ(names(), (std::vector<std::string>{"big.ppm", "old.pcx", "small.ppm"}));
}
#endif

TEST_F(Toolbox, PictureSizesAreCheckedBeforeAllocating)
{
    // A PNG of one IHDR (with its CRC), one small IDAT and IEND.
    auto png = [](uint32_t w, uint32_t h, uint8_t depth, uint8_t colour) {
        Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        // Appends one chunk: the length as four big-endian bytes, the type, the data and the CRC.
        // The length counts the data only, while the CRC covers type and data, hence the joint
        // body.
        auto chunk = [&](const char* type, const Bytes& data) {
            for (int s : {24, 16, 8, 0})
                out.push_back(static_cast<uint8_t>(data.size() >> s));
            Bytes body(type, type + 4);
            body.insert(body.end(), data.begin(), data.end());
            out.insert(out.end(), body.begin(), body.end());
            const uLong crc = crc32(0, body.data(), static_cast<uInt>(body.size()));
            for (int s : {24, 16, 8, 0})
                out.push_back(static_cast<uint8_t>(crc >> s));
        };
        Bytes ihdr;
        for (uint32_t v : {w, h})
            for (int s : {24, 16, 8, 0})
                ihdr.push_back(static_cast<uint8_t>(v >> s));
        // Depth and colour type, then zeros for the compression, filter and interlace methods.
        // With the two four-byte sizes that makes IHDR's 13 bytes.
        ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
        chunk("IHDR", ihdr);
        // The same 12 bytes whatever size the header claims, so the claim and the data can
        // disagree wildly.
        chunk("IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0, 0, 0});
        chunk("IEND", {});
        return out;
    };
    // The claims have to be judged from the header and the file size. 8000 x 8000 pixels of 3
    // bytes are 192000000 bytes, against 3 present. Even the 1-bit picture of 16384 x 4096 needs
    // over 8 MiB unpacked, while deflate expands about 1032 times at most, some 71 KB for 69
    // bytes.
    const struct {
        const char* what;
        Bytes file;
        const char* says;
    } cases[] = {
        // Once aborted with an uncaught std::bad_alloc (status 134).
        {"a 25-byte PPM claiming 16777216 x 16777216",
         Bytes{'P', '6', '\n', '1', '6', '7', '7', '7',  '2', '1', '6', ' ', '1',
               '6', '7', '7',  '7', '2', '1', '6', '\n', '2', '5', '5', '\n'},
         "claims 16777216 x 16777216 pixels; at most 16384 a side"},
        {"a PGM of 16-bit samples, too wide",
         Bytes{'P', '5', ' ', '7', '0', '0', '0', '0', ' ', '1', ' ', '6', '5', '5', '3', '5', '\n', 0, 0},
         "claims 70000 x 1 pixels"},
        {"a PPM within the caps, its data missing",
         Bytes{'P', '6', ' ', '8', '0', '0', '0', ' ', '8', '0', '0', '0', ' ', '2', '5', '5', '\n', 1, 2, 3},
         "cut short (8000 x 8000 pixels need 192000000 bytes, 3 follow)"},
        {"a PNG claiming 100000 x 100000", png(100000, 100000, 8, 6), "claims 100000 x 100000 pixels; at most"},
        // Once cost 1.18 GB before failing.
        {"a 69-byte PNG claiming 8192 x 8192 RGBA", png(8192, 8192, 8, 6), "more than its 69 bytes can hold"},
        {"a PNG claiming 16384 x 4096 of 1-bit gray", png(16384, 4096, 1, 0), "more than its 69 bytes can hold"},
        {"a PNG claiming 0 x 5", png(0, 5, 8, 2), "claims an empty picture"},
    };
    for (const auto& c : cases) {
        // One name without an extension serves PPM, PGM and PNG alike, so the reader has to tell
        // them apart by content.
        put("crafted", c.file);
        const Run r = korvex("pcx crafted out.pcx");
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    }
    // The messages above quote this size: 8 for the signature, 25 for IHDR, 24 for IDAT and 12 for
    // IEND. Changing the builder's IDAT means changing those texts too.
    EXPECT_EQ(png(8192, 8192, 8, 6).size(), 69u);
    EXPECT_FALSE(fs::exists(at("out.pcx")));
}

#ifndef _WIN32   // sh's ulimit
TEST_F(Toolbox, RunningOutOfMemoryIsOneLine)
{
#ifdef KORVEX_UNDER_SANITIZER
    // The skip leaves the test here, before the limit is applied.
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
    // A picture within the caps, converted with less address space than its pixels need.
    std::string pgm = "P5\n4096 4096\n255\n";
    // 4096 x 4096 gray samples of one byte each. As 32-bit pixels they take 65536 KiB, and the
    // limit below is 80000 KiB for the whole process, its code and libraries included.
    pgm.resize(pgm.size() + 4096 * 4096, '\x40');
    put("big.pgm", pgm);
    const Run r = korvex("pcx big.pgm big.pcx", "ulimit -v 80000; ");
    EXPECT_EQ(r.status, 1);
    // The full text is compared, so a crash message or a second line fails the test; no partly
    // written picture may remain either.
    EXPECT_EQ(r.err, "korvex pcx: out of memory\n");
    EXPECT_FALSE(fs::exists(at("big.pcx")));
}
#endif

TEST_F(Toolbox, TransparentPngPixelsAreFlattenedInSrgb)
{
    // Four RGBA pixels: half-transparent red, opaque blue, fully transparent, a quarter-opaque blue-gray.
    const uint8_t rgba[] = {255, 0, 0, 128, 0, 0, 255, 255, 10, 200, 30, 0, 100, 150, 200, 64};
    // The simplified libpng interface refuses an image whose version is not set; the other fields
    // start at zero.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 4;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    // The stride 0 lets libpng work out the row length from the width and format.
    ASSERT_TRUE(png_image_write_to_file(&image, at("alpha.png").c_str(), 0, rgba, 0, nullptr)) << image.message;

    // Worked by hand: (c * a + bg * (255 - a)) / 255, truncated.
    const struct {
        // Half-transparent red on #204060 gives (255 x 128 + 32 x 127) / 255 = 143 for red, which
        // is 0x8F, and 64 x 127 / 255 = 31 for green, or 0x1F. Rounding would give 0x90 and 0x20.
        // The third pixel has alpha 0, so its stored colour must not show.
        std::string option;
        const char* colour;
        std::vector<uint32_t> pixels;
    } cases[] = {
        {"", "#000000", {0x800000, 0x0000FF, 0x000000, 0x192532}},
        {"--background=white", "#ffffff", {0xFF7F7F, 0x0000FF, 0xFFFFFF, 0xD8E4F1}},
        {"--background " + testsystem::quoted("#204060"), "#204060", {0x8F1F2F, 0x0000FF, 0x204060, 0x31557A}},
    };
    for (const auto& c : cases) {
        // The previous case left its result here, and without --force an existing output is
        // refused.
        fs::remove(at("flat.ppm"));
        const Run r = korvex(std::string("pcx ") + c.option + " alpha.png flat.ppm");
        ASSERT_EQ(r.status, 0) << c.option << ": " << r.err;
        // The note gives the colour in #rrggbb form even when the option was a name or was left
        // out.
        EXPECT_EQ(r.err, std::string("korvex pcx: alpha.png: transparent pixels composited onto ") + c.colour + "\n");
        EXPECT_EQ(ppm("flat.ppm").pixels, c.pixels) << c.option;
        // ImageMagick's -flatten agrees.
#ifndef _WIN32   // the build machine's program
        if (access("/usr/bin/convert", X_OK) == 0) {
            // Without an option the command uses black, which has to be spelled out for the other
            // program.
            const std::string bg = !c.option.empty() ? std::string(c.colour) : "black";
            const std::string command = "/usr/bin/convert '" + at("alpha.png") + "' -background '" + bg +
                                        "' -flatten -depth 8 '" + at("im.ppm") + "'";
            ASSERT_EQ(std::system(command.c_str()), 0);
            EXPECT_EQ(ppm("im.ppm").pixels, c.pixels) << c.option;
        }
#endif
    }
    // An opaque picture is not flattened, and says nothing.
    Picture opaque{2, 1, {0x123456, 0xABCDEF}};
    std::string error;
    ASSERT_TRUE(picturefile::writePng(at("opaque.png"), opaque, error)) << error;
    const Run r = korvex("pcx opaque.png opaque.ppm");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The colours also have to come through the PNG and the PPM unchanged.
    EXPECT_EQ(ppm("opaque.ppm").pixels, opaque.pixels);
}

TEST_F(Toolbox, TextIsUtf8)
{
    if (!fs::exists(Font))
        GTEST_SKIP() << Font << " is not installed";
    // Latin-1 characters have the same number as Unicode characters, so the renderer's own
    // byte-for-character drawing of the Latin-1 bytes is the picture UTF-8 must give.
    ASSERT_EQ(initFontEngine(), 0);
    TrueTypeFont font;
    ASSERT_EQ(openFont(Font, &font), 0);
    // The 320 x 200 canvas, the position 10, 133 and the white on black have to match what korvex
    // text uses when no option sets them; only the size 20 is passed to both.
    std::vector<uint32_t> expected(320 * 200, 0);
    // The literal is split after \xDF because a hex escape takes in as many hex digits as follow,
    // and the e of the next letter is one.
    drawText(expected.data(),
             "Gr\xFC\xDF"
             "e, na\xEFve caf\xE9",
             10, 133, 20, 320, 200, 255, 255, 255, &font);
    // The font goes before the engine it was opened with.
    closeFont(&font);
    closeFontEngine();

    // On Windows the words and the file name pass through the UTF-8 code page of both programs'
    // manifests.
    using testsystem::quoted;
    const Run r = korvex(std::string("text ") + quoted(Font) + " 20 " + quoted("Grüße, naïve café") + " grüße.ppm");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ppm("grüße.ppm").pixels, expected);

    // A character the font lacks: its missing glyph is drawn, and it is named once.
    ASSERT_EQ(korvex(std::string("text ") + quoted(Font) + " 20 ab plain.ppm").status, 0);
    // The character lies beyond U+FFFF and occurs twice. Since the whole error output is compared,
    // a second warning or a number cut to 16 bits would fail.
    const Run lacking = korvex(std::string("text ") + quoted(Font) + " 20 " + quoted("a𝄞b𝄞") + " lacking.ppm");
    EXPECT_EQ(lacking.status, 0);
    EXPECT_EQ(lacking.err,
              std::string("korvex text: ") + Font + " has no glyph for U+1D11E '𝄞' (drawn as its missing glyph)\n");
    // Were the missing character simply dropped, the picture would be that of "ab".
    EXPECT_NE(ppm("lacking.ppm").pixels, ppm("plain.ppm").pixels);

#ifndef _WIN32   // Windows' command lines are UTF-16: bytes that are no UTF-8 cannot reach argv there
    // The sequences a lax decoder lets through: C0 AF spells / (0x2F) in two bytes where one is
    // enough, ED A0 80 is the surrogate U+D800, and F4 90 80 80 is U+110000, one past the last
    // code point.
    const struct {
        const char* what;
        const char* bytes;
    } invalid[] = {
        {"a lone continuation byte", "a\x80"},   {"a cut-short sequence", "\xC3"},
        {"an overlong slash", "\xC0\xAF"},       {"a surrogate", "\xED\xA0\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const auto& c : invalid) {
        // Single quotes hand the bytes to the program untouched by the shell.
        const Run bad = korvex(std::string("text ") + Font + " 20 '" + c.bytes + "' bad.ppm");
        EXPECT_EQ(bad.status, 2) << c.what;
        EXPECT_NE(bad.err.find("TEXT is not valid UTF-8"), std::string::npos) << c.what << ": " << bad.err;
    }
    EXPECT_FALSE(fs::exists(at("bad.ppm")));
#endif
}

TEST_F(Toolbox, FileAndEntryNamesAreUtf8)
{
    // Through pack's base name, the archive, and extract's path in its folder, on both systems.
    put("naïve café.txt", "über");
    using testsystem::quoted;
    // One file packed twice: first under its own base name, then under a name given with
    // NAME=FILE, so both routes into the archive meet non-ASCII letters.
    ASSERT_EQ(korvex("pack grüße.pak " + quoted("naïve café.txt") + " Ω=" + quoted("naïve café.txt")).status, 0);
    const Run list = korvex("list grüße.pak");
    EXPECT_NE(list.out.find("naïve café.txt"), std::string::npos) << list.out;
    // The target folder does not exist yet, so extract has to create it under its UTF-8 name as
    // well.
    ASSERT_EQ(korvex("extract grüße.pak -C ünter").status, 0);
    EXPECT_EQ(text("ünter/naïve café.txt"), "über");
    EXPECT_EQ(text("ünter/Ω"), "über");
}

TEST_F(Toolbox, ListAlignsByDisplayWidth)
{
    // Every line as wide on a terminal as the heading, whatever the bytes of its name.
    using testsystem::quoted;
    // Names whose bytes, characters and columns differ. The three Korean syllables take 9 bytes
    // but 6 columns; the last name has 6 bytes and 3 columns, because its first accent is a
    // combining mark of no width.
    const char* names[] = {"plain.txt", "Ääkköset-ñ-日本.txt", "한국어", "e\xCC\x81t\xC3\xA9"};
    std::string args;
    for (const char* name : names) {
        put(name, name);
        args += " " + quoted(name);
    }
    ASSERT_EQ(korvex("pack names.pak" + args).status, 0);
    for (const char* command : {"list names.pak", "pack --verbose again.pak" /* the packed sizes */}) {
        // Only pack takes the file names again; list accepts a single archive.
        const Run r = korvex(std::string(command) + (command[0] == 'p' ? args : ""));
        ASSERT_EQ(r.status, 0) << command << ": " << r.err;
        std::vector<std::string> lines;
        // Cuts the output at its newlines; text after the last one would be left out. Within the
        // loop, at is an offset and hides the fixture's at().
        for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(r.out.substr(at, end - at));
        // Ensures that lines[0], the heading the others are measured against, exists.
        ASSERT_GE(lines.size(), std::size(names)) << command << ": " << r.out;
        for (const std::string& line : lines)
            EXPECT_EQ(korvex::tool::displayWidth(line), korvex::tool::displayWidth(lines[0]))
                << command << ": " << line;
    }
}

TEST_F(Toolbox, FoldersAndFilesAreNamedAsSuch)
{
    // The same words on every system: Windows' own errors for these are "Permission denied" and
    // "No such file or directory".
    fs::create_directory(at("in"));
    put("in/hello.txt", "hello");
    ASSERT_EQ(korvex("pack a.pak in/hello.txt").status, 0);
    // The whole error output is compared, so the wording has to be the same for each command. In
    // the last case the message names in/hello.txt, the part of the path that is a file, and not
    // the longer path that was asked for.
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"list in", "korvex list: in: is a folder\n"},
        {"verify in", "korvex verify: in: is a folder\n"},
        {"extract in", "korvex extract: in: is a folder\n"},
        {"pcx in out.pcx", "korvex pcx: in: is a folder\n"},
        {"play in --wav out.wav", "korvex play: in: is a folder\n"},
        {"xm2mxm in out.mxm", "korvex xm2mxm: in: is a folder\n"},
        {"pack b.pak in", "korvex pack: in: is a folder\n"},
        {"extract a.pak -C in/hello.txt", "korvex extract: in/hello.txt: not a folder\n"},
        {"extract a.pak -C in/hello.txt/deeper", "korvex extract: in/hello.txt: not a folder\n"},
    };
    for (const auto& c : cases) {
        const Run r = korvex(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.err, c.says) << c.args;
    }
    // None of the outputs named in the cases was created, nor was anything put into the folder.
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pak", "in"}));
    EXPECT_EQ(text("in/hello.txt"), "hello");
}

TEST_F(Toolbox, StandardStreams)
{
    put("a.txt", "from a file");
    // The first - sends the archive to standard output, and in=- stores standard input under the
    // name "in". The shell feeds a.txt there, so both entries hold the same text.
    ASSERT_EQ(korvex("pack - a.txt in=- > piped.pak < a.txt").status, 0);
    const Run list = korvex("list - < piped.pak");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("2 entries"), std::string::npos) << list.out;
    const Run verify = korvex("verify - < piped.pak");
    EXPECT_EQ(verify.out, "standard input: 2 entries ok\n");
    // Naming an entry extracts just that one, here the one that came from standard input.
    ASSERT_EQ(korvex("extract - in -C out < piped.pak").status, 0);
    EXPECT_EQ(text("out/in"), "from a file");

    ASSERT_EQ(korvex("pack one.pak a.txt").status, 0);
    // The count is worded for a single entry here and for two above.
    EXPECT_EQ(korvex("verify one.pak").out, "one.pak: 1 entry ok\n");
    EXPECT_NE(korvex("list one.pak").out.find("1 entry "), std::string::npos);

    putPpm("in.ppm", 5, 3);
    // Standard output has no extension to choose a format by, so --format is needed; the input is
    // recognised without one.
    ASSERT_EQ(korvex("pcx --format=pcx - - < in.ppm > piped.pcx").status, 0);
    ASSERT_EQ(korvex("pcx piped.pcx back.ppm").status, 0);
    // PCX keeps its lines to an even number of bytes, so a width of 5 also shows that the padding
    // is not taken for pixels.
    EXPECT_EQ(ppm("back.ppm").pixels, ppm("in.ppm").pixels);
#ifndef _WIN32   // no full device on Windows
    // A listing this short may sit in a buffer until the end, so the command has to check the
    // final flush as well to report the failure.
    const Run listedOut = korvex("list one.pak > /dev/full");
    EXPECT_EQ(listedOut.status, 1);
#endif
}
