// A live run from a later moment (--start) of the whole intro in one process on the headless
// backend, in real time: nothing is shown on the way, the first frame shown is already the tube
// scene at 30 s with the song past the title, the intro then plays on; P pauses the clock, the song
// and the picture, N steps one frame, P plays on; and Escape ends it.
#include "host/host.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "services/services.h"
#include "sound/replayer.h"
#include "support/headless_probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path buildDir = KORVEX_BINARY_DIR;

int runHost(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return hostMain(int(args.size()), argv.data());
}

// The tube scene once its white fade is over: the background's top-left corner shows as it is.
bool isTubeScene(const HeadlessFrame& f, const std::vector<uint32_t>& background)
{
    if (f.width != 320 || f.height != 200 || f.bits != 32)
        return false;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 6; ++x)
            if (f.pixel(x, y) != background[size_t(y * 320 + x)])
                return false;
    return true;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// The clock stands still: two readings 50 ms apart agree.
bool pausedClockReads()
{
    const uint32_t a = demoClockElapsed();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return demoClockElapsed() == a;
}

}   // namespace

TEST(LiveSeek, ShowsTheMomentFirstThenPausesStepsPlaysOnAndEndsOnEscape)
{
    ASSERT_EQ(archiveOpen((buildDir / "valdo21.pak").string().c_str(), ""), 0) << "valdo21.pak is not built";
    int w = 0, h = 0;
    uint32_t* p = loadPcx("valdomira2.pcx", &w, &h);
    ASSERT_NE(p, nullptr);
    const std::vector<uint32_t> background(p, p + w * h);
    std::free(p);
    archiveClose();

    HeadlessPlatform& headless = useHeadlessPlatform();
    HeadlessProbe& probe = HeadlessProbe::of(headless);
    probe.setKeptFrames(1);
    headless.setExePath((buildDir / "valdomira").string());
    auto host = std::async(std::launch::async, [] { return runHost({"valdomira", "--start", "30"}); });

    ASSERT_TRUE(waitFor([&] { return probe.frameCount() > 0; }, std::chrono::seconds(120))) << "nothing is shown";
    // The first frame shown: the start-up's black, the credits and the title scene went by unseen.
    EXPECT_TRUE(isTubeScene(probe.keptFrames().front(), background)) << "the first frame is not the tube scene";
    EXPECT_GE(musicPosition(), 512) << "the song is still in the title's patterns";
    // From there the intro plays on in real time.
    const size_t shown = probe.frameCount();
    EXPECT_TRUE(waitFor([&] { return probe.frameCount() > shown + 5; }, std::chrono::seconds(20)));
    EXPECT_TRUE(isTubeScene(probe.lastFrame(), background));

    // P pauses: the clock and the song stand still, and so does the picture.
    headless.postMessage({WM_KEYDOWN, 'P', 0});
    ASSERT_TRUE(waitFor([] { return pausedClockReads(); }, std::chrono::seconds(10))) << "P does not pause";
    const uint32_t pausedAt = demoClockElapsed();
    const uint16_t pausedPosition = musicPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(demoClockElapsed(), pausedAt);
    EXPECT_EQ(musicPosition(), pausedPosition);
    const std::vector<HeadlessFrame> still = {probe.lastFrame()};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(probe.lastFrame().bytes == still.front().bytes) << "the picture moves while paused";
    // N moves it on by one 60 Hz frame, 16 or 17 ms, three times 50 ms; P plays on from there.
    for (int i = 0; i < 3; ++i)
        headless.postMessage({WM_KEYDOWN, 'N', 0});
    EXPECT_TRUE(waitFor([&] { return demoClockElapsed() == pausedAt + 50; }, std::chrono::seconds(10)))
        << "the clock after three steps reads " << demoClockElapsed() - pausedAt << " ms on";
    headless.postMessage({WM_KEYDOWN, 'P', 0});
    EXPECT_TRUE(waitFor([&] { return demoClockElapsed() > pausedAt + 200; }, std::chrono::seconds(10)))
        << "P again does not play on";
    EXPECT_LT(demoClockElapsed(), pausedAt + 5000) << "the clock jumped instead of going on from the pause";

    headless.postMessage({WM_KEYDOWN, VK_ESCAPE, 0});
    ASSERT_EQ(host.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(host.get(), 0);
    EXPECT_EQ(demoState.load(), DemoState::Stopped);
}
