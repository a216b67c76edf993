// The example intros as a reader runs them: each captured headless for four seconds at 10 fps draws
// exactly its golden frames (frame 15 in tests/examples/golden/, frame 35 the screenshot.png of the
// example's folder, which the examples' list shows), under every instruction set the same pictures
// and sound, and its song is heard. A frame that differs is saved beside its golden one in
// build/tests/examples/out/failed/. KORVEX_UPDATE_GOLDEN=1 writes the golden frames anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/png_pixels.h"
#include "support/scratch.h"
#include "support/system.h"

namespace fs = std::filesystem;
using testsystem::quoted;
using testsystem::runShell;

namespace {

struct Example {
    const char* name;
    const char* program;
};

const Example Examples[] = {
    {"effects_plasma_text", KORVEX_EXAMPLE_EFFECTS_PLASMA_TEXT},
    {"render3d_meshes_glow", KORVEX_EXAMPLE_RENDER3D_MESHES_GLOW},
    {"sound_music_view", KORVEX_EXAMPLE_SOUND_MUSIC_VIEW},
};

constexpr int Seconds = 4, Fps = 10;
// After the host's black second: one frame early in the song, one later (the screenshot).
constexpr int GoldenFrames[] = {15, 35};
constexpr int ScreenshotFrame = 35;

const fs::path work = fs::path(KORVEX_BINARY_DIR) / "tests" / "examples" / "out";
const fs::path source = KORVEX_SOURCE_DIR;

fs::path goldenFrame(const Example& example, int frame)
{
    if (frame == ScreenshotFrame)
        return source / "examples" / example.name / "screenshot.png";
    char name[64];
    std::snprintf(name, sizeof name, "%s_%06d.png", example.name, frame);
    return source / "tests" / "examples" / "golden" / name;
}

std::string frameName(int frame)
{
    char name[16];
    std::snprintf(name, sizeof name, "%06d.png", frame);
    return name;
}

using testsupport::readFile;
using testsupport::readPngPixels;

// A folder capture of the example under the instruction set `cpu` ("" for the widest); the folder,
// one of the running test's own (ctest runs the tests side by side).
fs::path capture(const Example& example, const std::string& cpu)
{
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const fs::path out =
        work / test.substr(0, test.find('/')) / (std::string(example.name) + (cpu.empty() ? "" : "-" + cpu));
    fs::remove_all(out);
    fs::create_directories(out.parent_path());
    const std::string command = "KORVEX_BACKEND=headless " + (cpu.empty() ? "" : "KORVEX_CPU=" + cpu + " ") +
                                quoted(example.program) + " --capture " + quoted(out.string()) + " --seconds " +
                                std::to_string(Seconds) + " --fps " + std::to_string(Fps) + " >/dev/null 2>&1";
    EXPECT_EQ(runShell(command), 0) << command;
    return out;
}

void PrintTo(const Example& example, std::ostream* os) { *os << example.name; }

class ExampleCapture : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleCapture, DrawsItsGoldenFramesAndPlaysItsSong)
{
    const Example& example = GetParam();
    const fs::path frames = capture(example, "");
    for (int frame : GoldenFrames) {
        const fs::path expected = goldenFrame(example, frame);
        const std::vector<uint32_t> pixels = readPngPixels(frames / frameName(frame));
        ASSERT_EQ(pixels.size(), 320u * 200u) << frameName(frame) << " of " << example.name;
        if (std::getenv("KORVEX_UPDATE_GOLDEN") != nullptr)
            fs::copy_file(frames / frameName(frame), expected, fs::copy_options::overwrite_existing);
        const std::vector<uint32_t> want = readPngPixels(expected);
        ASSERT_EQ(want.size(), pixels.size()) << expected << " is missing (KORVEX_UPDATE_GOLDEN=1 writes it)";
        size_t differing = 0;
        for (size_t i = 0; i < pixels.size(); ++i)
            differing += pixels[i] != want[i];
        if (differing != 0) {
            const fs::path failed = work / "failed";
            fs::create_directories(failed);
            const std::string base = std::string(example.name) + "_" + std::to_string(frame);
            fs::copy_file(frames / frameName(frame), failed / (base + "_captured.png"),
                          fs::copy_options::overwrite_existing);
            fs::copy_file(expected, failed / (base + "_golden.png"), fs::copy_options::overwrite_existing);
            ADD_FAILURE() << example.name << " frame " << frame << ": " << differing << " pixels differ; both in "
                          << failed;
        }
    }

    // The song is heard after the black second: a peak well above any noise floor.
    const std::string wav = readFile(frames / "audio.wav");
    ASSERT_EQ(wav.size(), 44u + 44100u * 4u * Seconds);
    int peak = 0;
    for (size_t at = 44 + 44100 * 4 * 3 / 2; at + 1 < wav.size(); at += 2)
        peak = std::max(peak, std::abs(int(int16_t(uint16_t(uint8_t(wav[at])) | uint16_t(uint8_t(wav[at + 1])) << 8))));
    EXPECT_GT(peak, 4000) << example.name << "'s song is silent";
}

// The pixel operations, fillers and mixer have portable, SSE2 and AVX2 code: the same capture
// comes out of each, every frame and every sample.
TEST_P(ExampleCapture, IsTheSameUnderEveryInstructionSet)
{
    const Example& example = GetParam();
    const fs::path widest = capture(example, "");
    for (const std::string cpu : {"portable", "sse2"}) {
        const fs::path narrow = capture(example, cpu);
        for (int frame = 0; frame < Seconds * Fps; ++frame)
            ASSERT_EQ(readFile(narrow / frameName(frame)), readFile(widest / frameName(frame)))
                << example.name << " frame " << frame << " under KORVEX_CPU=" << cpu;
        EXPECT_EQ(readFile(narrow / "audio.wav"), readFile(widest / "audio.wav"))
            << example.name << "'s sound under KORVEX_CPU=" << cpu;
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleCapture, ::testing::ValuesIn(Examples),
                         [](const ::testing::TestParamInfo<Example>& param) { return std::string(param.param.name); });

}   // namespace
