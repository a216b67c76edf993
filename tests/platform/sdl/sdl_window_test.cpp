// The program as a user meets it: a real window under X (a private Xvfb with openbox when they are
// installed, else the DISPLAY given), keys sent with xdotool, the window measured with xwininfo;
// a window destroyed under the program and an X server that dies; what SDL's audio callback really
// plays against the capture's audio; and a forced-headless run stopped by SIGTERM. Every wait here
// is bounded.
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

namespace {

// The binaries to run: the intro itself when it is built, and the small test intro.
std::vector<std::string> binaries()
{
    std::vector<std::string> list;
#ifdef KORVEX_INTRO_BINARY
    list.push_back(KORVEX_INTRO_BINARY);
#endif
    list.push_back(KORVEX_TEST_INTRO_BINARY);
    return list;
}

bool onPath(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

pid_t spawn(const std::vector<std::string>& args, const Env& env, const std::string& output = "/dev/null")
{
    std::fflush(nullptr);   // or the child would write out the parent's buffered output again
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const auto& [name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    if (FILE* out = std::freopen(output.c_str(), "a", stdout))
        (void)out;
    dup2(fileno(stdout), fileno(stderr));
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Waits up to timeoutMs for the child to end; true with its status, false when it still runs.
bool waitExit(pid_t pid, int timeoutMs, int& status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    int status = 0;
    kill(pid, SIGTERM);
    if (!waitExit(pid, 3000, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    pid = -1;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

std::string capture(const std::string& command) { return testsupport::runCommand(command + " 2>/dev/null").out; }

std::vector<std::string> readLines(const fs::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(const fs::path& path, const std::string& wanted)
{
    for (const std::string& line : readLines(path))
        if (line == wanted)
            return true;
    return false;
}

fs::path logOf(const std::string& binary)
{
    fs::path p(binary);
    return p.replace_extension(".log");
}

// A copy of the binary with the archives beside it, in a folder of this test's own, so that
// tests running at the same time do not share the log file beside the executable.
std::string privateCopy(const std::string& binary)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(KORVEX_BINARY_DIR) / "tests" / "platform" / ("run-" + std::string(info->name()));
    fs::create_directories(dir);
    const fs::path from(binary);
    for (const auto& entry : fs::directory_iterator(from.parent_path()))
        if (entry.path().extension() == ".pak")
            fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
    const fs::path to = dir / from.filename();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to.string();
}

struct Geometry {
    bool found = false;
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Geometry&) const = default;
};

int fieldOf(const std::string& text, const std::string& label)
{
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

Geometry geometryOf(const std::string& window)
{
    const std::string info = capture("xwininfo -id " + window);
    Geometry g;
    if (info.find("Width:") == std::string::npos)
        return g;
    g.found = true;
    g.viewable = info.find("IsViewable") != std::string::npos;
    g.x = fieldOf(info, "Absolute upper-left X:");
    g.y = fieldOf(info, "Absolute upper-left Y:");
    g.width = fieldOf(info, "Width:");
    g.height = fieldOf(info, "Height:");
    return g;
}

std::string windowOf(pid_t pid)
{
    std::istringstream ids(capture("xdotool search --all --pid " + std::to_string(pid) + " --name '^Valdomira$'"));
    std::string id, last;
    while (ids >> id)
        last = id;
    return last;
}

// A private X display with a window manager, so the test neither shares focus with other tests
// nor disturbs a desktop it runs on.
class XDisplay {
public:
    // Without a window manager when the test needs only a display.
    bool start(std::string& why, bool windowManager = true)
    {
        if (!onPath("Xvfb") || !onPath("openbox")) {
            if (const char* d = std::getenv("DISPLAY"); d && *d)
                return true;   // use the display we were given
            why = "no DISPLAY and no Xvfb / openbox";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) {
            why = "pipe";
            return false;
        }
        server_ = spawn(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {});
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        while (poll(&pfd, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start";
            return false;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
        if (!windowManager)
            return true;
        wm_ = spawn({"openbox"}, {});
        // Generous: on a loaded machine a window manager can take many seconds to start.
        if (!waitFor(
                [] { return capture("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; },
                30000)) {
            why = "openbox did not start";
            return false;
        }
        return true;
    }
    ~XDisplay()
    {
        stop(wm_);
        stop(server_);
    }
    // Ends the X server under its clients: their connections break as in a crash of the server
    // (SIGTERM, so that it still removes its lock file for the next display of the test).
    // False when the display is not ours to end.
    bool killServer()
    {
        if (server_ <= 0)
            return false;
        kill(server_, SIGTERM);
        int status = 0;
        waitpid(server_, &status, 0);
        server_ = -1;
        return true;
    }

private:
    pid_t server_ = -1;
    pid_t wm_ = -1;
};

}   // namespace

TEST(RealWindow, FullScreenToggleAndEscape)
{
    if (!onPath("xdotool") || !onPath("xwininfo"))
        GTEST_SKIP() << "xdotool or xwininfo missing";
    XDisplay display;
    std::string why;
    if (!display.start(why))
        GTEST_SKIP() << why;

    const std::string root = capture("xwininfo -root");
    const int screenWidth = fieldOf(root, "Width:");
    const int screenHeight = fieldOf(root, "Height:");
    ASSERT_GT(screenWidth, 320);

    for (const std::string& built : binaries()) {
        SCOPED_TRACE(built);
        const std::string binary = privateCopy(built);
        const fs::path log = logOf(binary);
        fs::remove(log);
        pid_t pid = spawn({binary, "-log"},
                          {{"KORVEX_BACKEND", "sdl"},
                           {"KORVEX_IGNORE_COMMAND_LINE", "0"},
                           {"SDL_AUDIODRIVER", "dummy"},
                           // System libraries SDL starts (D-Bus) keep blocks for the
                           // process's life; the leak check is the headless tests' job.
                           {"ASAN_OPTIONS", "detect_leaks=0"}},
                          fs::path(binary).replace_extension(".out").string());
        std::string window;
        const Geometry windowed{true, true, 20, 20, 320, 200};
        auto isWindowed = [&] {
            if (window.empty())
                window = windowOf(pid);
            return !window.empty() && geometryOf(window) == windowed;
        };
        auto isFullscreen = [&] {
            const Geometry g = geometryOf(window);
            return g.viewable && g.width == screenWidth && g.height == screenHeight;
        };

        EXPECT_TRUE(waitFor(isWindowed, 10000)) << "no 320x200 window at (20, 20)";
        EXPECT_TRUE(waitFor(isFullscreen, 10000)) << "not full screen after start-up";
        // Keys wait in the queue until the main loop runs, after the loading sequence.
        ASSERT_TRUE(waitFor([&] { return hasLine(log, " - spawning demo thread"); }, 120000));

        capture("xdotool windowactivate --sync " + window);
        capture("xdotool key alt+Return");
        EXPECT_TRUE(waitFor(isWindowed, 10000)) << "Alt+Enter did not bring back the window at its place";
        capture("xdotool windowactivate --sync " + window);
        capture("xdotool key alt+Return");
        EXPECT_TRUE(waitFor(isFullscreen, 10000)) << "the second Alt+Enter did not go full screen";

        // The user's place and size survive a round trip through full screen.
        capture("xdotool windowactivate --sync " + window);
        capture("xdotool key alt+Return");
        EXPECT_TRUE(waitFor(isWindowed, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(700));   // past the layer's own settling
        capture("xdotool windowmove " + window + " 200 150");
        capture("xdotool windowsize " + window + " 640 400");
        Geometry moved;
        EXPECT_TRUE(waitFor(
            [&] {
                moved = geometryOf(window);
                return moved.width == 640 && moved.height == 400 && moved.x > 100;
            },
            10000))
            << "the window manager did not move and size the window";
        std::this_thread::sleep_for(std::chrono::milliseconds(700));   // past the layer's own settling
        moved = geometryOf(window);
        capture("xdotool windowactivate --sync " + window);
        capture("xdotool key alt+Return");
        EXPECT_TRUE(waitFor(isFullscreen, 10000));
        capture("xdotool windowactivate --sync " + window);
        capture("xdotool key alt+Return");
        EXPECT_TRUE(waitFor([&] { return geometryOf(window) == moved; }, 10000))
            << "not back at the place and size the user gave it";
        capture("xdotool windowactivate --sync " + window);
        capture("xdotool key alt+Return");
        EXPECT_TRUE(waitFor(isFullscreen, 10000));
        // Alt+Enter held for 2 s: the key repeats about 25 times a second, and only the press
        // toggles, back to the window at the user's place.
        capture("xdotool windowactivate --sync " + window);
        capture("xdotool keydown alt keydown Return");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        capture("xdotool keyup Return keyup alt");
        EXPECT_TRUE(waitFor([&] { return geometryOf(window) == moved; }, 10000)) << "held Alt+Enter";

        capture("xdotool windowactivate --sync " + window);
        const auto pressed = std::chrono::steady_clock::now();
        capture("xdotool key Escape");
        int status = -1;
        const bool ended = waitExit(pid, 10000, status);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
        EXPECT_TRUE(ended) << "Escape did not end the program";
        if (!ended) {
            stop(pid);
            continue;
        }
        RecordProperty("escape_to_exit_ms", static_cast<int>(ms.count()));
        std::printf("%s: Escape to exit in %lld ms\n", fs::path(built).filename().c_str(),
                    static_cast<long long>(ms.count()));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

        const auto lines = readLines(log);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], " - initializing");
        EXPECT_EQ(lines[1], " - fullscreen");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "   - toggle fullscreen"), 7);
        EXPECT_EQ(lines.back(), "   - close system");
    }
}

// Frames paced to the refresh (60 a second where Xvfb reports none) in full screen and in the
// window, nothing drawn while the window is minimised and drawing again once it is back, as the
// "debug" option's report says once a second.
TEST(RealWindow, PacedToTheRefreshAndIdleWhileMinimised)
{
    if (!onPath("xdotool") || !onPath("xwininfo"))
        GTEST_SKIP() << "xdotool or xwininfo missing";
    XDisplay display;
    std::string why;
    if (!display.start(why))
        GTEST_SKIP() << why;
    const std::string binary = privateCopy(KORVEX_TEST_INTRO_BINARY);
    const fs::path log = logOf(binary);
    fs::remove(log);
    pid_t pid = spawn({binary, "-log", "-debug"},
                      {{"KORVEX_BACKEND", "sdl"},
                       {"KORVEX_IGNORE_COMMAND_LINE", "0"},
                       {"SDL_AUDIODRIVER", "dummy"},
                       {"ASAN_OPTIONS", "detect_leaks=0"}},
                      fs::path(binary).replace_extension(".out").string());
    auto reports = [&] {
        std::vector<std::pair<int, int>> drawnShown;
        for (const std::string& line : readLines(log)) {
            int drawn = 0, shown = 0;
            if (std::sscanf(line.c_str(), " - debug: %d frames drawn, %d shown", &drawn, &shown) == 2)
                drawnShown.emplace_back(drawn, shown);
        }
        return drawnShown;
    };
    std::string window;
    ASSERT_TRUE(waitFor([&] { return !(window = windowOf(pid)).empty(); }, 20000));
    ASSERT_TRUE(waitFor([&] { return hasLine(log, " - spawning demo thread"); }, 30000));
    ASSERT_TRUE(waitFor([&] { return reports().size() >= 4; }, 20000));   // full screen
    capture("xdotool windowactivate --sync " + window);
    capture("xdotool key alt+Return");
    const size_t windowedFrom = reports().size() + 1;
    ASSERT_TRUE(waitFor([&] { return reports().size() >= windowedFrom + 3; }, 20000));
    const size_t minimisedFrom = reports().size() + 1;
    capture("xdotool windowminimize --sync " + window);
    ASSERT_TRUE(waitFor([&] { return reports().size() >= minimisedFrom + 3; }, 20000));
    const size_t restoredFrom = reports().size() + 1;
    capture("xdotool windowactivate --sync " + window);
    ASSERT_TRUE(waitFor([&] { return reports().size() >= restoredFrom + 3; }, 20000));
    capture("xdotool key Escape");
    int status = -1;
    EXPECT_TRUE(waitExit(pid, 10000, status)) << "Escape did not end the program";
    stop(pid);

    const auto r = reports();
    ASSERT_GE(r.size(), restoredFrom + 3);
    for (size_t i = 1; i < r.size(); ++i) {   // the first second holds the start-up
        SCOPED_TRACE(i);
        EXPECT_LE(r[i].second, 62) << "more frames shown than the display's refresh";
        // A second may hold a change of what is seen (a frame in flight is then dropped) and the
        // report's cut falls between a frame drawn and shown.
        EXPECT_LE(r[i].first, r[i].second + 3) << "frames drawn that nobody saw";
    }
    for (size_t i : {size_t{2}, windowedFrom + 1}) {
        EXPECT_GE(r[i].second, 20) << "report " << i << ": the intro hardly ran";
    }
    // A second wholly while minimised: nothing drawn; once back, frames again.
    EXPECT_EQ(r[minimisedFrom + 1].first, 0);
    EXPECT_GE(r[restoredFrom + 2].second, 20);
}

// The window destroyed by another client (a window manager's close, `xdotool windowclose`) ends the
// program through its shutdown with status 0; a display server that dies ends it with one line
// and status 1. Neither may abort or crash, while the credits play on the main thread or while
// the demo thread presents.
TEST(RealWindow, DestroyedWindowOrLostDisplayEndsInOrder)
{
    if (!onPath("xdotool") || !onPath("Xvfb") || !onPath("openbox"))
        GTEST_SKIP() << "xdotool, Xvfb or openbox missing";
    const char* oldDisplay = std::getenv("DISPLAY");
    const std::string keptDisplay = oldDisplay ? oldDisplay : "";
    enum class Phase { Credits, DemoThread };
    struct Case {
        bool killServer;   // else the window is destroyed
        Phase phase;
    };
    for (const std::string& built : binaries()) {
        const bool hasCredits = built != KORVEX_TEST_INTRO_BINARY;
        const std::string binary = privateCopy(built);
        const fs::path log = logOf(binary);
        const fs::path out = fs::path(binary).replace_extension(".out");
        for (const Case c : {Case{false, Phase::Credits}, Case{true, Phase::Credits}, Case{false, Phase::DemoThread},
                             Case{true, Phase::DemoThread}}) {
            if (c.phase == Phase::Credits && !hasCredits)
                continue;
            SCOPED_TRACE(fs::path(built).filename().string() +
                         (c.killServer ? ": server killed" : ": window destroyed") +
                         (c.phase == Phase::Credits ? " during the credits" : " while the demo thread runs"));
            // No window manager: the window is destroyed by another client (xdotool), and a
            // manager's slow start on a loaded machine would only make the case flaky.
            XDisplay display;
            std::string why;
            ASSERT_TRUE(display.start(why, false)) << why;
            fs::remove(log);
            fs::remove(out);
            pid_t pid = spawn({binary, "-log"},
                              {{"KORVEX_BACKEND", "sdl"},
                               {"KORVEX_IGNORE_COMMAND_LINE", "0"},
                               {"SDL_AUDIODRIVER", "dummy"},
                               {"ASAN_OPTIONS", "detect_leaks=0"}},
                              out.string());
            const char* reached = c.phase == Phase::Credits ? "init engine" : " - spawning demo thread";
            ASSERT_TRUE(waitFor([&] { return hasLine(log, reached); }, 120000)) << "never reached: " << reached;
            if (c.phase == Phase::Credits)
                std::this_thread::sleep_for(std::chrono::seconds(2));   // the credits' first fade
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (c.killServer) {
                ASSERT_TRUE(display.killServer());
            } else {
                const std::string window = windowOf(pid);
                ASSERT_FALSE(window.empty());
                capture("xdotool windowclose " + window);
            }
            int status = -1;
            // A window close waits for the credits (10 s) like a key; the rest ends at once.
            const bool ended = waitExit(pid, 60000, status);
            if (!ended)
                stop(pid);
            ASSERT_TRUE(ended) << "the program did not end";
            const auto lines = readLines(log);
            std::string output;
            for (const std::string& line : readLines(out))
                output += line + "\n";
            EXPECT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << output;
            EXPECT_EQ(WEXITSTATUS(status), c.killServer ? 1 : 0) << output;
            EXPECT_EQ(output.find("terminate"), std::string::npos) << output;
            if (c.killServer) {
                EXPECT_NE(output.find("Valdomira: the display is gone"), std::string::npos) << output;
            }
            EXPECT_TRUE(hasLine(log, " - closing up"));
            EXPECT_EQ(hasLine(log, "   - closing demo thread"), !c.killServer || c.phase == Phase::DemoThread);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), "   - close system");
        }
    }
    if (keptDisplay.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", keptDisplay.c_str(), 1);
}

namespace {

// The 16-bit samples of a file: a WAV file's "data" chunk, or a whole raw file.
std::vector<int16_t> readSamples(const fs::path& path, bool wav)
{
    const std::string bytes = testsupport::readFile(path);
    size_t at = 0, size = bytes.size();
    if (wav) {
        size = 0;
        for (size_t chunk = 12; chunk + 8 <= bytes.size();) {
            uint32_t length = 0;
            std::memcpy(&length, bytes.data() + chunk + 4, 4);
            if (bytes.compare(chunk, 4, "data") == 0) {
                at = chunk + 8;
                size = std::min<size_t>(length, bytes.size() - at);
                break;
            }
            chunk += 8 + length + (length & 1);
        }
    }
    std::vector<int16_t> samples(size / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data() + at, samples.size() * 2);
    return samples;
}

size_t firstSound(const std::vector<int16_t>& samples)
{
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0)
        ++i;
    return i & ~size_t{1};   // the start of its stereo frame
}

}   // namespace

// The song as SDL's audio callback really hands it to the device (SDL's "disk" driver writes each
// buffer it takes to a file, in real time): from its first sound on, 15 s of it equal the capture's
// audio sample for sample. This guards the ring, the refill thread and the callback together.
TEST(RealWindow, LiveAudioEqualsTheCapture)
{
#ifndef KORVEX_INTRO_BINARY
    GTEST_SKIP() << "the intro is not built";
#else
    XDisplay display;
    std::string why;
    if (!display.start(why, false))
        GTEST_SKIP() << why;
    const std::string binary = privateCopy(KORVEX_INTRO_BINARY);
    const fs::path dir = fs::path(binary).parent_path();
    constexpr size_t Compared = 15 * 44100 * 2;   // 15 s of stereo samples

    const fs::path captured = dir / "capture";
    fs::remove_all(captured);
    pid_t pid = spawn({binary, "--capture", captured.string(), "--seconds", "32", "--fps", "10"}, {},
                      (dir / "capture.out").string());
    int status = -1;
    ASSERT_TRUE(waitExit(pid, 300000, status)) << "the capture did not end";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "capture status " << status;
    const std::vector<int16_t> expected = readSamples(captured / "audio.wav", true);
    const size_t expectedStart = firstSound(expected);
    ASSERT_GE(expected.size(), expectedStart + Compared) << "the capture's song is shorter than 15 s";

    const fs::path played = dir / "played.raw";
    fs::remove(played);
    pid = spawn({binary},
                {{"KORVEX_BACKEND", "sdl"},
                 {"SDL_AUDIODRIVER", "disk"},
                 {"SDL_DISKAUDIOFILE", played.string()},
                 {"ASAN_OPTIONS", "detect_leaks=0"}},
                (dir / "played.out").string());
    std::vector<int16_t> live;
    size_t liveStart = 0;
    const bool enough = waitFor(
        [&] {
            live = readSamples(played, false);
            liveStart = firstSound(live);
            return live.size() >= liveStart + Compared;
        },
        120000);
    kill(pid, SIGTERM);
    const bool ended = waitExit(pid, 10000, status);
    if (!ended)
        stop(pid);
    ASSERT_TRUE(enough) << "the device played " << static_cast<double>(live.size()) / 88200.0 << " s";
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    size_t differ = 0, first = 0;
    for (size_t i = 0; i < Compared; ++i)
        if (live[liveStart + i] != expected[expectedStart + i] && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0u) << "first difference " << static_cast<double>(first / 2) / 44100.0
                          << " s after the first sound, " << differ << " samples in all";
#endif
}

TEST(ForcedHeadless, EndsCleanlyWhenAStopIsRequested)
{
    for (const std::string& built : binaries()) {
        SCOPED_TRACE(built);
        const std::string binary = privateCopy(built);
        const fs::path log = logOf(binary);
        fs::remove(log);
        pid_t pid = spawn({binary, "-log"}, {{"KORVEX_BACKEND", "headless"}, {"KORVEX_IGNORE_COMMAND_LINE", "0"}});
        ASSERT_TRUE(waitFor([&] { return hasLine(log, " - spawning demo thread"); }, 120000));
        kill(pid, SIGTERM);
        int status = -1;
        const bool ended = waitExit(pid, 10000, status);
        EXPECT_TRUE(ended) << "SIGTERM did not end the program";
        if (!ended) {
            stop(pid);
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const auto lines = readLines(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(hasLine(log, "   - closing demo thread"));
        EXPECT_EQ(lines.back(), "   - close system");
    }
}
