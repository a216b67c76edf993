// The SDL backend's audio ring on SDL's dummy driver (a device that plays), and the silent ring
// when no device opens; and the choice of headless when there is no display. Needs a display
// for the SDL backend; skips without one.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool haveDisplay()
{
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

}   // namespace

TEST(SdlAudio, RingPlaysOnADeviceOrSilentlyWithout)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no DISPLAY for the SDL backend";
    struct Case {
        const char* driver;
        bool silent;
    } cases[] = {
        {"dummy", false},
        {"no-such-driver", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        Platform& p = platformSelect("sdl");
        ASSERT_STREQ(p.name(), "sdl");
        ASSERT_EQ(p.audioOpen(), AudioResult::Ok);
        EXPECT_EQ(p.audioIsSilent(), c.silent);

        AudioSpans spans;
        ASSERT_EQ(p.audioLock(0, AudioRingBytes, spans), AudioResult::Ok);
        EXPECT_EQ(spans.firstBytes, AudioRingBytes);
        EXPECT_EQ(spans.first[0], 0);   // the ring starts silent
        EXPECT_EQ(p.audioUnlock(spans), AudioResult::Ok);

        ASSERT_EQ(p.audioPlay(), AudioResult::Ok);
        uint32_t cursor = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (cursor == 0 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(p.audioPlayCursor(cursor), AudioResult::Ok);
        }
        EXPECT_NE(cursor, 0u) << "the play cursor never moved";
        EXPECT_EQ(cursor % AudioFrameBytes, 0u);
        p.audioClose();
        platformShutdown();
    }
    unsetenv("SDL_AUDIODRIVER");
}

TEST(Backends, NoDisplayGivesHeadless)
{
    const std::string display = haveDisplay() ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("KORVEX_BACKEND");
    platformShutdown();
    EXPECT_STREQ(platform().name(), "headless");
    platformShutdown();
    if (!display.empty())
        setenv("DISPLAY", display.c_str(), 1);
}
