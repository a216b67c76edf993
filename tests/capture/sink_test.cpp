// The folder sink with a name past ASCII: the folder, its pictures, its sound and the check for an
// older capture's frames all use the name as given (on Windows through the UTF-8 code page).
#include "capture/sink.h"
#include "platform/system.h"

#include "support/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

TEST(FolderSink, NamesPastAsciiAreKeptAsGiven)
{
    const fs::path folder = fs::temp_directory_path() / sys::toPath("Grüße " + std::to_string(testsystem::processId()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(folder / "000007.png") << "a frame of an older, longer capture";

    CaptureSettings settings;
    settings.output = sys::fromPath(folder);
    settings.seconds = 1;
    settings.progress = false;
    std::string error;
    EXPECT_FALSE(openCaptureSink(settings, error)) << "an older capture's frame was not seen";
    EXPECT_NE(error.find("000007.png"), std::string::npos) << error;
    settings.force = true;
    auto sink = openCaptureSink(settings, error);
    ASSERT_TRUE(sink) << error;
    const std::vector<uint32_t> frame(320 * 200, 0x123456);
    ASSERT_TRUE(sink->writeFrame(frame.data())) << sink->error();
    const uint8_t pcm[4] = {};
    ASSERT_TRUE(sink->writeAudio(pcm, sizeof pcm)) << sink->error();
    ASSERT_TRUE(sink->finish(error)) << error;

    EXPECT_TRUE(fs::is_regular_file(folder / "000000.png"));
    EXPECT_TRUE(fs::is_regular_file(folder / "audio.wav"));
    EXPECT_TRUE(fs::is_regular_file(folder / "000007.png")) << "a file the capture did not write was removed";
    fs::remove_all(folder);
}
