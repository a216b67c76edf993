// A live run from a later moment (--start) of the whole intro in one process on the headless
// backend, in real time: nothing is shown on the way, the first frame shown is already the tube
// scene at 30 s with the song past the title, the intro then plays on, and Escape ends it.
#include "host/host.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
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

}   // namespace

TEST(LiveSeek, ShowsTheMomentFirstThenPlaysOnAndEndsOnEscape)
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

    headless.postMessage({WM_KEYDOWN, VK_ESCAPE, 0});
    ASSERT_EQ(host.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(host.get(), 0);
    EXPECT_EQ(demoState.load(), DemoState::Stopped);
}
