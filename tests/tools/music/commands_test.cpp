// `korvex play` and `korvex xm2mxm` run as a user runs them, on fixtures written here: where a
// rendering ends, standard output, the refusals, the gain, and what --info prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/module_builder.h"
#include "support/scratch.h"
#include "support/system.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using namespace testmodule;

namespace {

// A word of a shell command.
std::string q(const std::string& word) { return testsystem::quoted(word); }

constexpr uint32_t RowFrames = 882;   // speed 1, tempo 125

using testsupport::readFile;
using testsupport::writeFile;

uint32_t le32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// Three orders of two rows at a row per tick; a looped tone starts on the first row and sounds on.
std::vector<uint8_t> threeOrderSong()
{
    Module m;
    m.speed = 1;
    m.tempo = 125;
    m.orders = {0, 1, 2};
    m.patterns = {Pattern{2, {{Event{0, 49, 1}}}}, Pattern{2, {}}, Pattern{2, {}}};
    Instrument in;
    Sample s = sampleOf(std::vector<int16_t>(64, 8000));
    s.flags = SampleLooped;
    in.samples = {s};
    m.instruments = {in};
    return m.build();
}

// An Extended Module of one empty pattern of four rows (speed 6, tempo 125) whose instruments carry
// the given names, one sample each where a sample name is given.
std::vector<uint8_t> namedXm(const std::vector<std::pair<std::string, const char*>>& instruments)
{
    std::vector<uint8_t> b;
    auto u8 = [&](unsigned v) { b.push_back(uint8_t(v)); };
    auto u16 = [&](unsigned v) {
        u8(v & 0xFF);
        u8(v >> 8);
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto text = [&](const std::string& s, size_t n) {
        for (size_t i = 0; i < n; ++i)
            u8(i < s.size() ? uint8_t(s[i]) : 0);
    };
    text("Extended Module: ", 17);
    text("names", 20);
    u8(0x1A);
    text("test writer", 20);
    u16(0x0104);
    u32(276);
    u16(1), u16(0), u16(2), u16(1), u16(unsigned(instruments.size())), u16(1), u16(6), u16(125);
    text("", 256);
    u32(9), u8(0), u16(4), u16(8);
    for (int i = 0; i < 8; ++i)
        u8(0x80);   // packed empty cells
    for (const auto& [name, sample] : instruments) {
        if (!sample) {
            u32(29), text(name, 22), u8(0), u16(0);
            continue;
        }
        u32(263), text(name, 22), u8(0), u16(1), u32(40);
        text("", 96 + 48 + 48 + 14);   // key map, envelopes, their counts, indices and types, vibrato
        u16(0);
        text("", 22);
        u32(4), u32(0), u32(0), u8(64), u8(0), u8(0), u8(128), u8(0), u8(0), text(sample, 22);
        u8(1), u8(1), u8(1), u8(1);   // 8-bit deltas
    }
    return b;
}

class MusicCommands : public testsupport::ScratchTest {
protected:
    using Run = testsupport::ProgramRun;

    void SetUp() override
    {
        ScratchTest::SetUp();
        writeFile(path("song.mxm"), threeOrderSong());
    }

    std::string path(const std::string& name) const { return at(name); }

    Run korvex(const std::string& args) const
    {
        return testsupport::runProgram(dir, KORVEX_TOOL, args + " <" + testsystem::NullDevice);
    }
};

// Standard output gets a whole WAV file with its true sizes, ending where the song ends.
TEST_F(MusicCommands, PlayRendersToTheSongsEnd)
{
    struct Case {
        const char* options;
        uint32_t frames;
    };
    const Case cases[] = {
        {"", 6 * RowFrames},
        {"--order 1", 4 * RowFrames},                    // orders 1 and 2, not round to 0 again
        {"--order=2 --repeat 1", (2 + 6) * RowFrames},   // then once more from the restart position
        {"--repeat 2", 3 * 6 * RowFrames},
        {"--seconds 0.5", 22050},                      // past the end, as the song goes on
        {"--seconds 0.5 --repeat 0", 6 * RowFrames},   // whichever ends first
    };
    for (const Case& c : cases) {
        Run r = korvex("play " + q(path("song.mxm")) + " --wav - -q " + c.options);
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.options;
        ASSERT_GE(r.out.size(), 44u) << c.options;
        EXPECT_EQ(r.out.substr(0, 4), "RIFF");
        EXPECT_EQ(r.out.substr(36, 4), "data");
        EXPECT_EQ(le32(r.out, 40), c.frames * 4) << c.options;
        EXPECT_EQ(le32(r.out, 4), 36 + c.frames * 4) << c.options;
        EXPECT_EQ(r.out.size(), 44 + c.frames * 4) << c.options;
    }
}

TEST_F(MusicCommands, PlayRefusesWhatItCannotDo)
{
    struct Case {
        std::string options;
        int status;
        const char* message;
    };
    const std::string song = q(path("song.mxm"));
    const std::string out = path("out.wav");
    const Case cases[] = {
        {song + " --order 3 --wav " + q(out), 2, "--order 3 is beyond the song's 3 positions (0 to 2)"},
        {song + " --wav " + q(out) + " --seconds 25000", 1, "more than a WAV file holds"},
        {song + " --wav " + q(out) + " --repeat -1", 2, "give --seconds"},
        {song + " --wav " + q(path("out.raw")), 2, "(.wav)"},
        {song + " --gain 3", 2, "--wav only"},
        {song + " --wav " + q(out) + " --gain 30", 2, "-60 to 24 dB"},
    };
    for (const Case& c : cases) {
        Run r = korvex("play " + c.options);
        EXPECT_EQ(r.status, c.status) << c.options;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.options;
    }
    // A refused output leaves the file that was there.
    writeFile(out, {1, 2, 3});
    Run r = korvex("play " + song + " --wav " + q(out));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(out), "\x01\x02\x03");
    EXPECT_EQ(korvex("play " + song + " --wav " + q(out) + " --force -q").status, 0);
    EXPECT_EQ(fs::file_size(out), 44 + 6 * RowFrames * 4);
}

TEST_F(MusicCommands, GainScalesTheOutput)
{
    const std::string song = "play " + q(path("song.mxm")) + " --wav - -q";
    Run full = korvex(song), half = korvex(song + " --gain=-6.0206");
    ASSERT_EQ(full.status, 0);
    ASSERT_EQ(half.status, 0);
    ASSERT_EQ(full.out.size(), half.out.size());
    int loudest = 0;
    for (size_t i = 44; i + 1 < full.out.size(); i += 2) {
        const int a = int16_t(uint8_t(full.out[i]) | uint8_t(full.out[i + 1]) << 8);
        const int b = int16_t(uint8_t(half.out[i]) | uint8_t(half.out[i + 1]) << 8);
        loudest = std::max(loudest, std::abs(a));
        ASSERT_NEAR(b, a / 2.0, 1.0) << "sample " << (i - 44) / 2;
    }
    EXPECT_GT(loudest, 1000) << "the fixture sounds";
}

TEST_F(MusicCommands, InfoPrintsDurationNamesAndMessage)
{
    writeFile(path("names.xm"), namedXm({{" hello\x1b[31m", "kick"}, {"\xC9\xCD\xBB", "snare"}, {"", nullptr}}));
    Run r = korvex("xm2mxm --info " + q(path("names.xm")));
    ASSERT_EQ(r.status, 0) << r.err;
    const char* const lines[] = {
        "duration     0:00.480\n",                                       // four rows of six ticks of 882 frames
        "instrument   1 \" hello.[31m\"\n  sample     1.1 \"kick\"\n",   // no escape reaches the terminal
        "instrument   2 \"╔═╗\"\n  sample     2.1 \"snare\"\n",          // the DOS code page
        "instrument   3 \"\"\n",
        "message\n hello.[31m\n╔═╗\n",
    };
    for (const char* line : lines)
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
    const std::string last = "\n╔═╗\n";
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << "the empty last name ends the message";
}

// The image's playback: as the trackers play the song unless --compat native, which --info names;
// a mode that is neither is a usage error.
TEST_F(MusicCommands, CompatChoosesThePlayback)
{
    writeFile(path("names.xm"), namedXm({{"one", "s"}}));
    const std::string in = q(path("names.xm"));
    struct Case {
        const char* options;
        int status;
        const char* line;   // in --info's output
    };
    for (const Case& c : {Case{"", 0, "playback     as the trackers play it\n"},
                          Case{"--compat tracker", 0, "playback     as the trackers play it\n"},
                          Case{"--compat native", 0, "playback     by the replayer's own rules (native)\n"},
                          Case{"--compat fast", 2, ""}}) {
        Run r = korvex(std::string("xm2mxm --info ") + c.options + " " + in);
        EXPECT_EQ(r.status, c.status) << c.options << ": " << r.err;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.options << ":\n" << r.out;
        Run play = korvex(std::string("play -q --wav - --seconds 0.1 ") + c.options + " " + in);
        EXPECT_EQ(play.status, c.status) << "play " << c.options << ": " << play.err;
    }
}

TEST_F(MusicCommands, ConversionWritesSafely)
{
    writeFile(path("names.xm"), namedXm({{"one", "s"}}));
    const std::string in = q(path("names.xm"));
    ASSERT_EQ(korvex("xm2mxm " + in + " " + q(path("a.mxm"))).status, 0);
    Run again = korvex("xm2mxm " + in + " " + q(path("a.mxm")));
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    Run piped = korvex("xm2mxm " + in + " -");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, readFile(path("a.mxm")));
    EXPECT_EQ(korvex("xm2mxm " + in + " " + q(path("a.bin"))).status, 2);
}

}   // namespace

#ifndef _WIN32   // a pseudo-terminal of a given width, as POSIX makes one
// The status line on a narrow terminal is cut to its width, so that it never wraps and each
// refresh rewrites the one line.
TEST_F(MusicCommands, TheStatusLineFitsANarrowTerminal)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 20;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    const std::string terminal = ptsname(master);
    const int status = testsystem::runShell(q(KORVEX_TOOL) + " play " + q(path("song.mxm")) + " --seconds 30 --wav " +
                                            q(path("out.wav")) + " 2>" + q(terminal));
    EXPECT_EQ(status, 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    close(master);
    size_t lines = 0;
    for (size_t at = 0; at < shown.size();) {
        size_t end = shown.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = shown.size();
        std::string line = shown.substr(at, end - at);
        if (const size_t clear = line.find("\033[K"); clear != std::string::npos)
            line.erase(clear);
        if (line.rfind("  ", 0) == 0) {   // a status line; the closing note is a line of its own
            ++lines;
            EXPECT_LT(line.size(), 20u) << "'" << line << "'";
        }
        at = end + 1;
    }
    EXPECT_GT(lines, 0u) << shown;
}
#endif
