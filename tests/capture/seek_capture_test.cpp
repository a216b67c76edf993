// --start on the intro's executable: a capture from a later moment is the tail of the capture from
// the start, frame for frame and sample for sample (in the credits, the title scene, the switch to
// the tube scene and the tube scene); a live run from a moment ends cleanly on Escape without
// playing the credits in real time; far moments run, and bad values are one-line usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include <sys/wait.h>

#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

const fs::path work = fs::path(KORVEX_BINARY_DIR) / "tests" / "capture" / "seek";

constexpr int Fps = 5;

struct Result {
    int status = -1;
    std::string output;
};

Result run(const std::string& arguments, const std::string& environment = "")
{
    const testsupport::ProgramRun r =
        testsupport::runCommand(environment + " " + KORVEX_INTRO_BINARY + " " + arguments + " 2>&1");
    return {r.status, r.out};
}

using testsupport::readFile;

std::string frameName(long k)
{
    char name[24];
    std::snprintf(name, sizeof name, "%06ld.png", k);
    return name;
}

// The capture from the start up to `seconds`, in a folder of the case's own (ctest runs the cases
// side by side).
fs::path wholeCapture(const std::string& name, long seconds)
{
    const fs::path dir = work / ("whole_" + name);
    fs::remove_all(dir);
    fs::create_directories(work);
    Result r =
        run("--capture " + dir.string() + " --seconds " + std::to_string(seconds) + " --fps " + std::to_string(Fps));
    EXPECT_EQ(r.status, 0) << r.output;
    return dir;
}

struct MomentCase {
    const char* name;
    const char* start;   // as given on the command line
    long firstFrame;     // frame of the whole capture at that moment (start * fps, rounded down)
};

void PrintTo(const MomentCase& c, std::ostream* os) { *os << c.name; }

class CaptureFromMoment : public ::testing::TestWithParam<MomentCase> {};

TEST_P(CaptureFromMoment, IsTheTailOfTheWholeCapture)
{
    const MomentCase c = GetParam();
    constexpr int Seconds = 2;
    const fs::path whole = wholeCapture(c.name, c.firstFrame / Fps + Seconds + 1);
    const fs::path dir = work / c.name;
    fs::remove_all(dir);
    Result r = run(std::string("--capture ") + dir.string() + " --start " + c.start + " --seconds " +
                   std::to_string(Seconds) + " --fps " + std::to_string(Fps));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("10 frames at 5 fps and 88200 sound frames"), std::string::npos) << r.output;

    for (long k = 0; k < Seconds * Fps; ++k) {
        const std::string frame = readFile(dir / frameName(k));
        ASSERT_FALSE(frame.empty()) << "frame " << k;
        EXPECT_TRUE(frame == readFile(whole / frameName(c.firstFrame + k)))
            << "frame " << k << " is not frame " << c.firstFrame + k << " of the whole capture";
    }
    EXPECT_FALSE(fs::exists(dir / frameName(Seconds * Fps)));

    // The sound from the moment: the WAV's samples after its 44-byte header.
    const std::string wav = readFile(dir / "audio.wav"), wholeWav = readFile(whole / "audio.wav");
    const size_t from = static_cast<size_t>(c.firstFrame) * 44100 / Fps;   // sound frames at that refresh
    ASSERT_EQ(wav.size(), 44u + size_t{Seconds} * 44100 * 4);
    ASSERT_GE(wholeWav.size(), 44 + (from + size_t{Seconds} * 44100) * 4);
    EXPECT_TRUE(wav.compare(44, std::string::npos, wholeWav, 44 + from * 4, size_t{Seconds} * 44100 * 4) == 0)
        << "the sound from the moment differs";
}

// The credits (1 to 11 s), the title scene timed by the music, its white-out into the tube scene
// (about 23.2 s), the tube scene; and a moment inside a frame, rounded down to it.
INSTANTIATE_TEST_SUITE_P(Seek, CaptureFromMoment,
                         ::testing::Values(MomentCase{"start", "0", 0}, MomentCase{"credits", "5", 25},
                                           MomentCase{"title", "16.4", 82}, MomentCase{"into_tubes", "22.6", 113},
                                           MomentCase{"tubes", "30", 150}, MomentCase{"inside_a_frame", "7.35", 36}),
                         [](const auto& p) { return std::string(p.param.name); });

// Past the song's end (it goes on at its restart position) the capture still runs to its moment:
// pictures drawn, music playing.
TEST(Seek, FarMomentRunsWithPictureAndSound)
{
    const fs::path dir = work / "far";
    fs::remove_all(dir);
    fs::create_directories(work);
    Result r = run("--capture " + dir.string() + " --start 400 --seconds 1 --fps 2");
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string frame = readFile(dir / frameName(1));
    EXPECT_GT(frame.size(), 5000u) << "a drawn frame compresses less than a blank one";
    const std::string wav = readFile(dir / "audio.wav");
    ASSERT_EQ(wav.size(), 44u + 44100u * 4);
    bool sounding = false;
    for (size_t i = 44; i < wav.size() && !sounding; ++i)
        sounding = wav[i] != 0;
    EXPECT_TRUE(sounding);
}

// Live, on the headless backend: an Escape waiting in the input from the start ends the run with
// status 0 and nothing said, wherever the seek has got to (the run from a moment as it is seen is
// the end-to-end live seek test's).
TEST(Seek, LiveRunFromMomentEndsCleanlyOnEscape)
{
    fs::create_directories(work);
    const fs::path keys = work / "keys";
    std::ofstream(keys) << "escape\n";
    Result r = run("--start 30", "KORVEX_BACKEND=headless KORVEX_HEADLESS_INPUT=" + keys.string());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

struct BadStart {
    const char* value;
};

void PrintTo(const BadStart& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class BadStartValue : public ::testing::TestWithParam<BadStart> {};

TEST_P(BadStartValue, IsAUsageError)
{
    for (const std::string& arguments :
         {std::string("--start ") + GetParam().value, std::string("--capture x --start=") + GetParam().value}) {
        Result r = run(arguments);
        EXPECT_EQ(r.status, 2) << arguments;
        EXPECT_NE(r.output.find("--start takes seconds from 0 to 86400"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(std::string("not \"") + GetParam().value + "\""), std::string::npos) << r.output;
        EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Seek, BadStartValue,
                         ::testing::Values(BadStart{"-1"}, BadStart{"abc"}, BadStart{"1e3"}, BadStart{"12."},
                                           BadStart{".5"}, BadStart{"1.2345"}, BadStart{"86400.5"},
                                           BadStart{"99999999999999999999"}, BadStart{"5s"}),
                         [](const auto& p) {
                             std::string n;
                             for (const char* c = p.param.value; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return "case" + std::to_string(p.index) + "_" + n;
                         });

}   // namespace
