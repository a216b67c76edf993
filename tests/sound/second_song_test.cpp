// An intro whose introLoad calls soundInit a second time with a song of its own: captured (on the
// capture's virtual clock) it ends cleanly, every run records the same sound, and from the moment
// the second song is heard that sound is `korvex play`'s render of the song sample for sample;
// run live on the headless backend's real-time ring it ends cleanly too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/module_builder.h"
#include "support/system.h"

namespace fs = std::filesystem;

namespace {

constexpr int CaptureSeconds = 12;

// A song that is nowhere silent and nowhere the same for long: notes on both channels at several
// pitches, volumes and pans, so that a sound shifted by even one frame fails the comparison.
std::vector<uint8_t> secondSong()
{
    testmodule::OneSampleSong song;
    song.speed = 3;
    song.tempo = 140;
    std::vector<testmodule::RowEvent> events;
    for (uint8_t row = 0; row < 64; row += 2) {
        events.push_back({row, 0, static_cast<uint8_t>(37 + (row * 5) % 24), 1, 0x10 + (row % 48), 0x08,
                          static_cast<uint8_t>(row * 4)});
        if (row % 6 == 0)
            events.push_back({row, 1, static_cast<uint8_t>(25 + row % 12), 1, 0x30, -1, 0});
    }
    song.patterns = {events};
    song.orders = {0, 0, 0, 0};
    return testmodule::buildImage(song);
}

std::vector<int16_t> wavSamples(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // RIFF, then chunks: the samples are the "data" chunk's.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            size = static_cast<uint32_t>(std::min<size_t>(size, bytes.size() - at - 8));
            std::vector<int16_t> samples(size / 2);
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

size_t firstSound(const std::vector<int16_t>& samples)
{
    auto it = std::find_if(samples.begin(), samples.end(), [](int16_t v) { return v != 0; });
    return static_cast<size_t>(it - samples.begin()) & ~size_t{1};   // a frame's left sample
}

struct SecondSong : testing::Test {
    fs::path work = fs::path(KORVEX_BINARY_DIR) / "tests" / "sound" /
                    ("second_song_" + std::to_string(testsystem::processId()));
    fs::path song = work / "song.mxm";

    void SetUp() override
    {
        fs::remove_all(work);
        fs::create_directories(work);
        std::vector<uint8_t> image = secondSong();
        std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    }
    void TearDown() override
    {
        if (!HasFailure())
            fs::remove_all(work);
    }

    int runIntro(const std::string& arguments, const std::string& environment = "")
    {
        return testsystem::runShell(environment +
                                    " KORVEX_BACKEND=headless KORVEX_SECOND_SONG=" + testsystem::quoted(song.string()) +
                                    " " + testsystem::quoted(KORVEX_SECOND_SONG_INTRO) + " " + arguments + " > " +
                                    testsystem::quoted((work / "intro.log").string()) + " 2>&1");
    }
};

// How many captures: KORVEX_SECOND_SONG_RUNS asks for more (a soak run); the suite runs a few.
int captureRuns()
{
    const char* runs = std::getenv("KORVEX_SECOND_SONG_RUNS");
    return runs && std::atoi(runs) > 0 ? std::atoi(runs) : 3;
}

TEST_F(SecondSong, CaptureEndsCleanlyAndSoundsAsThePlayerRendersIt)
{
    const fs::path reference = work / "reference.wav";
    ASSERT_EQ(testsystem::runShell(testsystem::quoted(KORVEX_TOOL) + " play " + testsystem::quoted(song.string()) +
                                   " --wav " + testsystem::quoted(reference.string()) + " --seconds " +
                                   std::to_string(CaptureSeconds) + " -q"),
              0);
    const std::vector<int16_t> played = wavSamples(reference);
    ASSERT_EQ(played.size(), size_t{CaptureSeconds} * 44100 * 2);
    const size_t playedStart = firstSound(played);

    std::vector<int16_t> first;
    const int runs = captureRuns();
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1) + " of " + std::to_string(runs));
        const fs::path out = work / "capture";
        fs::remove_all(out);
        const int status = runIntro("--capture " + testsystem::quoted(out.string()) + " --seconds " +
                                    std::to_string(CaptureSeconds) + " --fps 10");
        ASSERT_EQ(status, 0) << "see " << (work / "intro.log");
        const std::vector<int16_t> captured = wavSamples(out / "audio.wav");
        ASSERT_EQ(captured.size(), size_t{CaptureSeconds} * 44100 * 2);
        if (run == 0) {
            first = captured;
            // The capture holds the start-up's silence, then the second song from its first frame
            // on: the same samples as the player's render, to the capture's end.
            const size_t start = firstSound(captured);
            ASSERT_LT(start, captured.size() / 2) << "the second song is not heard in the first half";
            const size_t length = captured.size() - start;
            ASSERT_LE(playedStart + length, played.size());
            size_t differing = 0, firstDifference = length;
            for (size_t i = 0; i < length; ++i)
                if (captured[start + i] != played[playedStart + i]) {
                    firstDifference = std::min(firstDifference, i);
                    ++differing;
                }
            RecordProperty("comparedFrames", std::to_string(length / 2));
            EXPECT_EQ(differing, 0u) << "first at frame " << firstDifference / 2 << " of " << length / 2
                                     << " after the song's start at capture frame " << start / 2;
        } else {
            EXPECT_TRUE(captured == first) << "the capture's sound differs from the first run's";
        }
    }
}

// Live on the headless backend's real-time ring: the second song streams and Escape, two seconds
// after it was loaded, ends the intro cleanly.
TEST_F(SecondSong, LiveRunEndsCleanly)
{
    const std::string keys = (work / "keys").string();
    ASSERT_EQ(testsystem::runShell("mkfifo " + testsystem::quoted(keys)), 0);
    const std::string sender = "(sleep 3; echo escape > " + testsystem::quoted(keys) + ") &";
    EXPECT_EQ(runIntro("", sender + " KORVEX_HEADLESS_INPUT=" + testsystem::quoted(keys)), 0)
        << "see " << (work / "intro.log");
}

}   // namespace
