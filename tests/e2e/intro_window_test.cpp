// The built intro in a real window under X with the SDL2 backend and no sound card: it goes full
// screen after a second, reaches the tube scene (a screenshot shows it), Alt+Enter brings the window
// back, and Escape ends it with status 0. Skipped without a display or without xdotool.
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path buildDir = KORVEX_BINARY_DIR;

std::string run(const std::string& command) { return testsupport::runCommand(command).out; }

bool have(const char* tool) { return run(std::string("command -v ") + tool + " 2>/dev/null").size() > 0; }

struct Size {
    int width = 0, height = 0;
};

// "WIDTH HEIGHT" of the screen, or of the window from xdotool's shell output.
Size displaySize()
{
    std::istringstream in(run("xdotool getdisplaygeometry"));
    Size s;
    in >> s.width >> s.height;
    return s;
}
Size windowSize(const std::string& window)
{
    std::string out = run("xdotool getwindowgeometry --shell " + window);
    Size s;
    for (std::istringstream in(out); in;) {
        std::string line;
        std::getline(in, line);
        if (line.rfind("WIDTH=", 0) == 0)
            s.width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0)
            s.height = std::atoi(line.c_str() + 7);
    }
    return s;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit)
{
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

// Reads a binary PPM written by ImageMagick.
std::vector<unsigned char> readPpm(const fs::path& path, int& width, int& height)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> width >> height >> maxValue;
    in.get();
    std::vector<unsigned char> rgb(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    return magic == "P6" && maxValue == 255 && in ? rgb : std::vector<unsigned char>{};
}

}   // namespace

TEST(IntroWindow, FullScreenTubeSceneToggleAndEscape)
{
    if (!std::getenv("DISPLAY") || !have("xdotool") || !have("import"))
        GTEST_SKIP() << "needs DISPLAY, xdotool and ImageMagick";
    ASSERT_TRUE(fs::exists(buildDir / "valdo21.pak"));

    // No sound card: an audio driver that cannot open, so the silent ring plays the song.
    std::vector<std::string> env = {"KORVEX_BACKEND=sdl", "SDL_AUDIODRIVER=none"};
    // Under the address sanitizer the intro inherits the tests' leak suppressions (ctest sets them);
    // run by hand, the test names the same file.
    if (!std::getenv("LSAN_OPTIONS"))
        env.push_back("LSAN_OPTIONS=suppressions=" KORVEX_SOURCE_DIR "/tests/lsan.supp");
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SDL_AUDIODRIVER=", 16) != 0 && std::strncmp(*e, "KORVEX_BACKEND=", 15) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = (buildDir / "valdomira").string();
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    auto exited = [&](int& status) { return waitpid(pid, &status, WNOHANG) == pid; };
    int status = 0;

    std::string window;
    waitFor(
        [&] {
            std::istringstream in(
                run("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Valdomira$' 2>/dev/null"));
            in >> window;
            return !window.empty();
        },
        std::chrono::seconds(20));
    if (window.empty())
        kill(pid, SIGKILL);
    ASSERT_FALSE(window.empty()) << "no window called Valdomira";

    Size screen = displaySize();
    EXPECT_TRUE(waitFor(
        [&] {
            Size s = windowSize(window);
            return s.width == screen.width && s.height == screen.height;
        },
        std::chrono::seconds(10)))
        << "not full screen";

    // The tube scene, after the credits (10 s) and the song's first two patterns: the picture's left
    // edge, where neither the tubes nor the page text reach, shows the scene's background as it is.
    int bgW = 0, bgH = 0;
    std::vector<unsigned char> background =
        readPpm(buildDir / "intros" / "valdomira" / "assets" / "art" / "valdomira2.ppm", bgW, bgH);
    ASSERT_EQ(bgW * bgH, 64000) << "the background picture's draft is not built";
    fs::path shot = buildDir / "tests" / "e2e" / "window-tube-scene.ppm";
    auto showsTubeScene = [&] {
        run("import -window root -depth 8 " + shot.string() + " 2>/dev/null");
        int w = 0, h = 0;
        std::vector<unsigned char> rgb = readPpm(shot, w, h);
        if (rgb.empty())
            return false;
        // The 320x200 picture fills the largest centred 4:3 area of the screen.
        int areaW = std::min(w, h * 4 / 3), areaH = areaW * 3 / 4;
        int x0 = (w - areaW) / 2, y0 = (h - areaH) / 2;
        int differ = 0, samples = 0;
        for (int y = 1; y < 200; y += 3)
            for (int x = 1; x < 8; x += 2) {
                int sx = x0 + (2 * x + 1) * areaW / 640, sy = y0 + (2 * y + 1) * areaH / 400;
                const unsigned char* p = &rgb[(size_t(sy) * size_t(w) + size_t(sx)) * 3];
                const unsigned char* q = &background[(size_t(y) * 320 + size_t(x)) * 3];
                for (int c = 0; c < 3; ++c)
                    differ += std::abs(int(p[c]) - int(q[c])) > 24 ? 1 : 0;
                samples += 3;
            }
        return differ * 20 < samples;   // scaling may blur a few stars
    };
    bool tube = waitFor([&] { return exited(status) || showsTubeScene(); }, std::chrono::seconds(60));
    ASSERT_FALSE(exited(status)) << "the intro ended early with status " << WEXITSTATUS(status);
    EXPECT_TRUE(tube) << "no tube scene on the screen (last screenshot: " << shot << ")";
    // A few seconds into the scene: the tubes and the first lines of the page in the screenshot.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    run("import -window root -depth 8 " + shot.string() + " 2>/dev/null");

    run("xdotool windowactivate --sync " + window + " key alt+Return");
    EXPECT_TRUE(waitFor([&] { return windowSize(window).width < screen.width; }, std::chrono::seconds(5)))
        << "Alt+Enter did not return to the window";

    run("xdotool windowactivate --sync " + window + " key Escape");
    bool ended = waitFor([&] { return exited(status); }, std::chrono::seconds(5));
    if (!ended)
        kill(pid, SIGKILL), waitpid(pid, &status, 0);
    ASSERT_TRUE(ended) << "Escape did not end the intro";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
