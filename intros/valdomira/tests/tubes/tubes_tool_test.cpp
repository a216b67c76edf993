// valdomira-tubes run as a user runs it: the picture it writes is the tube scene as drawn in
// process at that time, its usage errors name the program, and it keeps an existing file.
#include "scenes/standin.h"

#include "render3d/fill.h"

#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TubesTool : public testsupport::ScratchTest {
protected:
    using Run = testsupport::ProgramRun;
    Run tubes(const std::string& args) const { return testsupport::runProgram(dir, VALDOMIRA_TUBES, args); }
    std::string text(const std::string& name) const { return get(name); }
};

// The pixels of a binary PPM of the tool's 320x200 frame, as 0x00RRGGBB.
std::vector<uint32_t> ppmPixels(const std::string& bytes)
{
    // The header is compared byte for byte, and the size must be exactly 15 + 192000 bytes. A
    // mismatch gives an empty vector, which can't equal a full frame, so a malformed file fails
    // the caller's comparison.
    const std::string header = "P6\n320 200\n255\n";
    if (bytes.compare(0, header.size(), header) != 0 || bytes.size() != header.size() + 320 * 200 * 3)
        return {};
    std::vector<uint32_t> pixels(320 * 200);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + header.size() + i * 3);
        // The bytes are read as unsigned because a signed char of 0x80 or more would spread its
        // sign over the other channels. Bytes 12 34 56 become 0x00123456.
        pixels[i] = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
    return pixels;
}

TEST_F(TubesTool, DrawsTheSceneAsItStandsAtTheTime)
{
    StandInTubes s;
    initStandInTubes(s);
    // Both ends of the accepted range and a time between; the last, 2^32 - 1, would show up a time
    // narrowed or made signed on its way to the scene.
    for (uint32_t ms : {0u, 5000u, 4294967295u}) {
        const std::string out = "t" + std::to_string(ms) + ".ppm";
        const Run r = tubes("--time " + std::to_string(ms) + " " + out);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint32_t> expected(ScreenWidth * ScreenHeight);
        drawTubes(s.tubes, expected.data(), s.background.data(), ms);
        // Whole pixels are compared, so drawTubes has to leave the top byte zero, as ppmPixels
        // does. EXPECT_TRUE keeps a failure to the time instead of a dump of pixels.
        EXPECT_TRUE(ppmPixels(text(out)) == expected) << ms;
    }
    releaseStandInTubes(s);
}

TEST_F(TubesTool, UsageErrorsNameTheProgram)
{
    // The times lie just outside each end of the range, and the first also uses the `--time=`
    // form. In "out.pcx.txt" only the last extension counts, so the name is refused.
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"", "no output file given"},
        {"--time=-1 out.png", "--time takes milliseconds"},
        {"--time 4294967296 out.png", "--time takes milliseconds"},
        {"a.png b.png", "give one output file"},
        {"out.pcx.txt", "(.pcx, .png or .ppm)"},
        {"--speed 2 out.png", "unknown option '--speed'"},
    };
    for (const auto& c : cases) {
        const Run r = tubes(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // rfind with position 0 can match only at the start, which makes this a prefix check.
        EXPECT_EQ(r.err.rfind("valdomira-tubes: ", 0), 0u) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find("(see 'valdomira-tubes --help')"), std::string::npos) << c.args << ": " << r.err;
        // Standard output stays empty on an error, since with OUT '-' it carries the picture
        // itself.
        EXPECT_EQ(r.out, "") << c.args;
    }
    const Run help = tubes("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: valdomira-tubes ", 0), 0u) << help.out;
    EXPECT_EQ(tubes("--version").out.rfind("valdomira-tubes ", 0), 0u);
}

TEST_F(TubesTool, KeepsAnExistingFileUnlessForced)
{
    ASSERT_EQ(tubes("--time 1000 kept.png").status, 0);
    const std::string first = text("kept.png");
    // A different time gives a different picture, so the file's bytes tell whether it was
    // replaced. The refusal exits with 1, where a usage error exits with 2.
    const Run refused = tubes("--time 2000 kept.png");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("valdomira-tubes: kept.png: exists (--force replaces it)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(text("kept.png"), first);
    ASSERT_EQ(tubes("--force --time 2000 kept.png").status, 0);
    EXPECT_NE(text("kept.png"), first);
}

}   // namespace
