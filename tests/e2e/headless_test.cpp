// The whole intro in one process on the headless backend, through the host's start-up: the credits
// in order, the title scene, the tube scene, Escape ending it with status 0; and the fatal words of
// a missing or damaged archive with status 1.
#include "host/host.h"
#include "platform/headless/headless.h"
#include "support/headless_probe.h"
#include "platform/platform.h"
#include "resources/archive.h"
#include "resources/pcx.h"
#include "support/system.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Pixels = std::vector<uint32_t>;

namespace {

const fs::path buildDir = KORVEX_BINARY_DIR;

Pixels loadPicture(const char* name)
{
    int w = 0, h = 0;
    uint32_t* p = loadPcx(name, &w, &h);
    if (!p)
        return {};
    Pixels out(p, p + w * h);
    std::free(p);
    return out;
}

// A picture held at full factor: every channel one level darker than stored.
Pixels darker(const Pixels& picture)
{
    Pixels out(picture.size());
    for (size_t i = 0; i < picture.size(); ++i) {
        uint32_t p = picture[i], q = 0;
        for (int shift : {0, 8, 16})
            q |= ((((p >> shift) & 255) * 255) >> 8) << shift;
        out[i] = q;
    }
    return out;
}

Pixels pixelsOf(const HeadlessFrame& f)
{
    Pixels out;
    if (f.width != 320 || f.height != 200 || f.bits != 32)
        return out;
    out.resize(64000);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            out[size_t(y * 320 + x)] = f.pixel(x, y);
    return out;
}

int runHost(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return hostMain(int(args.size()), argv.data());
}

bool isBlack(const Pixels& f)
{
    return !f.empty() && std::all_of(f.begin(), f.end(), [](uint32_t p) { return p == 0; });
}

// The tube scene once its white fade is over: the background's top-left corner shows as it is there.
bool isTubeScene(const Pixels& f, const Pixels& background)
{
    if (f.empty())
        return false;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 6; ++x)
            if (f[size_t(y * 320 + x)] != background[size_t(y * 320 + x)])
                return false;
    return true;
}

// Moves the stopped clock on and returns a frame drawn wholly after the move: the second one
// presented after the count is read (the first may have read the clock before). The count is read
// after the move: read before it, a present between the two would be counted, and the frame then
// taken as the second might have read the clock before the move.
Pixels frameAfter(HeadlessPlatform& headless, uint32_t ms)
{
    headless.advanceClock(ms);
    const size_t count = HeadlessProbe::of(headless).frameCount();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (HeadlessProbe::of(headless).frameCount() < count + 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    return pixelsOf(HeadlessProbe::of(headless).lastFrame());
}

}   // namespace

// The clock stands still unless the test moves it (the host's own sleeps move it too), so the
// credits are seen at exact times; after them the host's main loop runs the music and the scenes on.
TEST(Intro, RunsItsScenesOnTheClockAndEndsOnEscape)
{
    // The pictures the frames are compared with, read from the same archive.
    ASSERT_EQ(archiveOpen((buildDir / "valdo21.pak").string().c_str(), ""), 0) << "valdo21.pak is not built";
    std::vector<Pixels> credit;
    for (const char* name : {"melor.pcx", "asu.pcx", "tarvo.pcx", "morrowen.pcx"})
        credit.push_back(darker(loadPicture(name)));
    Pixels background = loadPicture("valdomira2.pcx");
    archiveClose();
    ASSERT_EQ(background.size(), 64000u);

    HeadlessPlatform& headless = useHeadlessPlatform();
    HeadlessProbe::of(headless);
    headless.setManualClock(true);
    headless.setExePath((buildDir / "valdomira").string());
    auto host = std::async(std::launch::async, [] { return runHost({"valdomira"}); });

    // Start-up presents black twice (the window, then the loading); the credits then present
    // frame after frame at a clock that does not move.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (HeadlessProbe::of(headless).frameCount() < 20 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    ASSERT_GE(HeadlessProbe::of(headless).frameCount(), 20u) << "the credits do not start";
    EXPECT_TRUE(headless.window().fullscreen) << "full screen after the first second";

    struct Step {
        uint32_t advance;         // ms the clock moves on
        const Pixels* expected;   // null: black
        const char* when;
    } steps[] = {
        {0, nullptr, "phase 1 starts black"},
        {1300, &credit[0], "phase 1 at 1.3 s: picture 1 one level darker"},
        {700, &credit[0], "phase 2 starts on picture 1"},
        {1275, &credit[1], "phase 2 ends on picture 2"},
        {725, &credit[1], "phase 3 starts on picture 2"},
        {2000, &credit[2], "phase 4 starts on picture 3"},
        {1275, &credit[3], "phase 4 ends on picture 4"},
        {725, &credit[3], "phase 5 starts on picture 4"},
        {1275, nullptr, "phase 5 ends black"},
    };
    for (const Step& step : steps) {
        Pixels f = frameAfter(headless, step.advance);
        if (step.expected)
            EXPECT_TRUE(f == *step.expected) << step.when;
        else
            EXPECT_TRUE(isBlack(f)) << step.when;
    }
    headless.advanceClock(725);   // the credits end

    // The title scene, then the tube scene, with the clock moved by the host's main loop.
    bool tube = false;
    const auto tubeGiveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!tube && std::chrono::steady_clock::now() < tubeGiveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        tube = isTubeScene(pixelsOf(HeadlessProbe::of(headless).lastFrame()), background);
    }
    EXPECT_TRUE(tube) << "the tube scene does not come";

    headless.postMessage({WM_KEYDOWN, VK_ESCAPE, 0});
    ASSERT_EQ(host.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(host.get(), 0);
    EXPECT_EQ(demoState.load(), DemoState::Stopped);
}

namespace {

struct FatalCase {
    const char* label;
    const char* word;
    bool afterInit;   // whether "init engine" was logged first
    bool damage;      // false: no archive at all
};

class IntroFatal : public ::testing::TestWithParam<FatalCase> {};

std::string readText(const fs::path& path) { return testsupport::readFile(path); }

// A copy of the archive with one byte of the title picture's stored data changed.
void writeDamagedArchive(const fs::path& to)
{
    std::string a = readText(buildDir / "valdo21.pak");
    for (size_t at = 6; at + 216 <= a.size();) {
        uint32_t packed;
        std::memcpy(&packed, a.data() + at + 204, 4);
        if (std::strcmp(a.data() + at, "main.pcx") == 0)
            a[at + 216 + packed / 2] ^= 0x21;
        at += 216 + packed;
    }
    std::ofstream(to, std::ios::binary) << a;
}

}   // namespace

TEST_P(IntroFatal, ShowsItsWordAndExitsWithStatusOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const FatalCase& c = GetParam();
    fs::path dir = buildDir / "tests" / "e2e" / (std::string("fatal-") + c.label);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.damage)
        writeDamagedArchive(dir / "valdo21.pak");
    std::string exe = (dir / "valdomira").string();
    EXPECT_EXIT(
        {
            testsystem::setEnvironment("KORVEX_IGNORE_COMMAND_LINE", "0");   // so that -log is read
            HeadlessPlatform& headless = useHeadlessPlatform();
            headless.setManualClock(true);   // the start-up second passes at once
            headless.setExePath(exe);
            runHost({"valdomira", "-log"});
        },
        ::testing::ExitedWithCode(1), std::string("Valdomira: ") + c.word);
    std::string log = readText(dir / "valdomira.log");
    EXPECT_NE(log.find(std::string("!!!") + c.word), std::string::npos) << log;
    EXPECT_EQ(log.find("init engine") != std::string::npos, c.afterInit) << log;
}

static std::string fatalName(const ::testing::TestParamInfo<FatalCase>& param) { return param.param.label; }
INSTANTIATE_TEST_SUITE_P(Archive, IntroFatal,
                         ::testing::Values(FatalCase{"Missing", "Error opening data file", false, false},
                                           FatalCase{"DamagedTitle", "main.pcx", true, true}),
                         fatalName);
