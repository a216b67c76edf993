// The host's start-up, main loop and shutdown on the headless backend, with a test intro: the
// order of the steps (through the log), the ways a run ends, the toggle, and the fatal paths.
#include "host/display.h"
#include "host/host.h"
#include "host/hostmain.h"
#include "host/intro.h"
#include "platform/headless/headless.h"
#include "support/headless_probe.h"
#include "support/output_match.h"
#include "support/thread_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// Set to -1 to make the system start-up fail as if out of memory; the fixture puts it back to 0
// before each test.
extern int stubScreenTableResult;

// ---- the test intro ----------------------------------------------------------------------------

struct Scenario {
    // These three are copied into hostSettings by introConfigure; the remaining members steer
    // introLoad and introRun directly.
    int32_t startFullscreen = 0;
    int32_t allowToggle = 1;
    int32_t ignoreCommandLine = 0;
    bool stopAtOnce = false;                // introRun answers Stopped before its first frame
    bool ignoreStop = false;                // introRun never looks at demoState
    std::function<void()> load;             // inside introLoad (main thread)
    std::function<void(int frame)> frame;   // after each frame of introRun (demo thread)
};

// The intro functions take no arguments, so a test hands them its wishes here. It must be filled
// in before runHost, since the host calls introConfigure from within.
static Scenario scenario;
// Written on the demo thread and restarted at 0 by each introRun. The tests read it after runHost
// has returned.
static int framesDrawn = 0;
static HostSettings settingsBeforeConfigure;

void introConfigure()
{
    // The copy has to come before the assignments, or the test of the framework's defaults would
    // see this intro's values.
    settingsBeforeConfigure = hostSettings;
    hostSettings.caption = "Valdomira";
    hostSettings.startFullscreen = scenario.startFullscreen;
    hostSettings.allowFullscreenToggle = scenario.allowToggle;
    hostSettings.ignoreCommandLine = scenario.ignoreCommandLine;
}

void introLoad()
{
    // Logged before the callback, so the line is there even when the callback ends the run with
    // fatalError.
    logMessage("   - test: load");
    if (scenario.load)
        scenario.load();
}

void introRun()
{
    framesDrawn = 0;
    // stopAtOnce keeps the body from running at all; ignoreStop short-circuits the look at
    // demoState, which makes the loop endless. Otherwise the state is read once per frame, so a
    // stop takes effect after the current present and callback.
    while (!scenario.stopAtOnce && (scenario.ignoreStop || demoState.load() == DemoState::Running)) {
        ++framesDrawn;
        // Every pixel holds the frame's number, so a test can tell from one pixel which frame was
        // shown: the third frame is filled with 0x00000003.
        std::fill(FrameBuffer, FrameBuffer + 320 * 200, static_cast<uint32_t>(framesDrawn));
        presentFrame(FrameBuffer);
        if (scenario.frame)
            scenario.frame(framesDrawn);
    }
    // Also reached with stopAtOnce, where it is the intro and not the host that first reports the
    // end.
    demoState.store(DemoState::Stopped);
}

void introUnload() { logMessage("   - test: unload"); }

// ---- running it --------------------------------------------------------------------------------

static fs::path workDir()
{
    // The directory is named after the running test, so tests do not share a log. The rows of one
    // test do share it, and a death test's child process gets the same path, which lets the parent
    // read the child's log.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::path(KORVEX_BINARY_DIR) / "tests" / "host" / ("run-" + std::string(info->name()));
    fs::create_directories(dir);
    return dir;
}

// Starts the headless backend with the executable at dir/demo.exe and runs the host with -log
// (and -debug when asked).
static int runHost(const fs::path& dir, bool debug = false)
{
    HeadlessPlatform& p = useHeadlessPlatform();
    HeadlessProbe::of(p);   // sees the frames and the message boxes
    // Time then moves through advanceClock, so the test of the once-a-second report can decide how
    // long a frame lasts.
    p.setManualClock(true);
    p.setExePath((dir / "demo.exe").string());
    char a0[] = "demo.exe", a1[] = "-log", a2[] = "-debug";
    // The argument list ends with a null pointer in both forms: with two arguments, the place of
    // -debug holds it.
    char* argv[] = {a0, a1, debug ? a2 : nullptr, nullptr};
    return hostMain(debug ? 3 : 2, argv);
}

static std::vector<std::string> logLines(const fs::path& dir)
{
    // A log that cannot be opened gives an empty list, so tests check for that before they use
    // lines.back().
    std::ifstream in(dir / "demo.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

static std::ptrdiff_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    // Compares whole lines, leading spaces included; a line that merely contains the text does not
    // count.
    return std::count(lines.begin(), lines.end(), line);
}

// lParam is 0, so a key posted this way is a fresh press without Alt.
static void postFromDemo(uint32_t message, uintptr_t wParam = 0) { platform().postMessage({message, wParam, 0}); }

static Scenario onLoad(std::function<void()> load)
{
    Scenario s;
    s.load = std::move(load);
    return s;
}

static Scenario atFrame(int frame, std::function<void()> action)
{
    Scenario s;
    // The action is captured by value because the callback is stored in the scenario and runs long
    // after this function has returned. It fires once per run, as the frame number passes each
    // value once.
    s.frame = [frame, action](int n) {
        if (n == frame)
            action();
    };
    return s;
}

static Scenario stoppingAtOnce()
{
    Scenario s;
    s.stopAtOnce = true;
    return s;
}

static Scenario fullscreenAtStart(Scenario s)
{
    s.startFullscreen = 1;
    return s;
}

// Clears what an earlier test may have left in the file-level variables. The platform is shut down
// only in TearDown, so a test can still look at the window and the kept frames after runHost.
class HostMain : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenario = Scenario{};
        stubScreenTableResult = 0;
        dir = workDir();
    }
    void TearDown() override { platformShutdown(); }
    fs::path dir;
};

TEST_F(HostMain, StartsAndShutsDownInOrder)
{
    scenario.frame = [](int n) {
        if (n == 3)
            postFromDemo(WM_KEYDOWN, VK_ESCAPE);
    };
    EXPECT_EQ(runHost(dir), 0);
    // The order is the point here: the music starts before the demo thread, and at the end the
    // thread is closed before the music, the sound and the intro's data go, since until then it
    // may still be drawing.
    const std::vector<std::string> expected = {
        " - initializing",         " - fullscreen",           "   - test: soundInit", "   - test: load",
        "   - test: musicStart 0", " - spawning demo thread", " - closing up",        "   - closing demo thread",
        "   - test: musicStop",    "   - test: soundClose",   "   - deinitializing",  "   - test: unload",
        "   - close system",
    };
    EXPECT_EQ(logLines(dir), expected);

    // The framework's defaults, as introConfigure finds them.
    const HostSettings& d = settingsBeforeConfigure;
    EXPECT_EQ(d.frameWidth, 320);
    EXPECT_EQ(d.frameHeight, 200);
    EXPECT_EQ(d.caption, "Korvex Demo System win32");
    EXPECT_EQ(d.allowFullscreenToggle, 1);
    EXPECT_EQ(d.startFullscreen, 0);
    EXPECT_EQ(d.ignoreCommandLine, 0);

    HeadlessPlatform* p = headlessPlatform();
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->window().exists);
    EXPECT_EQ(p->window().caption, "Valdomira");
    EXPECT_EQ(FrameBuffer, nullptr);
    // The black start-up frame, then the demo thread's frames through the main thread.
    const auto frames = HeadlessProbe::of(*p).keptFrames();
    // Two is the least that shows both sources of frames. The intro draws at least three, but the
    // number that reaches the screen depends on how the two threads run.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_GE(framesDrawn, 3);
    // Opposite corners with the same value mean that the last frame was not put together from two
    // different ones; a value of at least 1 means it is the intro's and not the black one.
    EXPECT_EQ(frames.back().pixel(0, 0), frames.back().pixel(319, 199));
    EXPECT_GE(frames.back().pixel(0, 0), 1u);
}

// Whatever ends the run, the exit code is 0 and the log shows one start and one close of the demo
// thread. That includes Escape during loading, which does not keep the thread from being started,
// and an intro that has already stopped when the host comes to close it.
TEST_F(HostMain, EveryWayOfEndingShutsDownTheSameWay)
{
    struct Case {
        const char* what;
        Scenario scenario;
        // The window state that introLoad must find: full screen is entered before loading only
        // when the settings ask for it.
        bool windowedAtLoad;
    } cases[] = {
        {"Escape pressed during loading waits for the main loop", onLoad([] { postFromDemo(WM_KEYDOWN, VK_ESCAPE); }),
         true},
        {"the close button", atFrame(2, [] { postFromDemo(WM_CLOSE); }), true},
        {"SIGTERM", atFrame(2, [] { std::raise(SIGTERM); }), true},
        {"SIGINT", atFrame(2, [] { std::raise(SIGINT); }), true},
        {"the intro stops by itself, before the stop request", stoppingAtOnce(), true},
        {"full screen at start-up", fullscreenAtStart(atFrame(2, [] { postFromDemo(WM_KEYDOWN, VK_ESCAPE); })), false},
    };
    for (const Case& c : cases) {
        scenario = c.scenario;
        bool windowedAtLoad = false;
        // Copied out before scenario.load is replaced, so the wrapper calls the row's own callback
        // and not itself.
        auto load = scenario.load;
        scenario.load = [&windowedAtLoad, load] {
            windowedAtLoad = !headlessPlatform()->window().fullscreen;
            if (load)
                load();
        };
        EXPECT_EQ(runHost(dir), 0) << c.what;
        const auto lines = logLines(dir);
        EXPECT_EQ(windowedAtLoad, c.windowedAtLoad) << c.what;
        EXPECT_EQ(countOf(lines, " - fullscreen"), 1) << c.what;
        EXPECT_EQ(countOf(lines, " - spawning demo thread"), 1) << c.what;
        EXPECT_EQ(countOf(lines, "   - closing demo thread"), 1) << c.what;
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.back(), "   - close system") << c.what;
        EXPECT_FALSE(headlessPlatform()->window().exists) << c.what;
    }
}

// The credits run on the main thread and keep keys waiting; a signal ends them at their next frame,
// and the start-up goes straight to the shutdown: no music, no demo thread.
TEST_F(HostMain, SignalDuringTheCreditsEndsThem)
{
    for (int signal : {SIGTERM, SIGINT}) {
        scenario = Scenario{};
        int creditFrames = 0;
        scenario.load = [&creditFrames, signal] {
            std::raise(signal);
            // The state still reads Running right after the signal is raised, so one frame is
            // presented; that present brings the change, and the loop ends with creditFrames at 1.
            // The limit of 1000 keeps a failure from hanging the test.
            for (; creditFrames < 1000 && demoState.load() == DemoState::Running; ++creditFrames)
                presentFrame(FrameBuffer);
        };
        EXPECT_EQ(runHost(dir), 0) << signal;
        EXPECT_EQ(creditFrames, 1) << signal;
        const auto lines = logLines(dir);
        EXPECT_EQ(countOf(lines, " - spawning demo thread"), 0) << signal;
        EXPECT_EQ(countOf(lines, "   - test: musicStart 0"), 0) << signal;
        // The sound was opened before loading, so it is closed even though no music was started.
        EXPECT_EQ(countOf(lines, "   - test: soundClose"), 1) << signal;
        EXPECT_EQ(countOf(lines, "   - test: unload"), 1) << signal;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "   - close system") << signal;
    }
}

TEST_F(HostMain, CommandLineIgnoredWritesNoLog)
{
    // A log left by an earlier run of this test would make the check for its absence fail.
    fs::remove(dir / "demo.log");
    // The close at frame 1 only matters if the run should start after all: it would then end, and
    // the exit code would show the difference.
    scenario = atFrame(1, [] { postFromDemo(WM_CLOSE); });
    scenario.ignoreCommandLine = 1;
    // -log is then a word the program does not take: a usage error, before anything starts.
    EXPECT_EQ(runHost(dir), 2);
    EXPECT_FALSE(fs::exists(dir / "demo.log"));
}

TEST_F(HostMain, AltEnterDuringAPresentTogglesOnceAfterIt)
{
    struct Case {
        const char* what;
        int32_t allowToggle;
        bool presenting;
        int presses;
        // Stands for the key's state as the window system reports it: KeyAltDown makes the press a
        // toggle, KeyWasDown marks it as a repeat of a held key.
        intptr_t lParam;
        int toggles;
    } cases[] = {
        {"two presses while presenting give one toggle", 1, true, 2, KeyAltDown, 1},
        {"a press outside a present toggles at once", 1, false, 1, KeyAltDown, 1},
        {"two presses outside a present toggle twice", 1, false, 2, KeyAltDown, 2},
        {"Enter without Alt", 1, false, 1, 0, 0},
        {"held keys repeat with the was-down bit", 1, false, 3, KeyAltDown | KeyWasDown, 0},
        {"a repeat while presenting", 1, true, 1, KeyAltDown | KeyWasDown, 0},
        {"toggling not allowed", 0, false, 1, KeyAltDown, 0},
    };
    for (const Case& c : cases) {
        scenario = Scenario{};
        scenario.allowToggle = c.allowToggle;
        // introLoad runs on the main thread before the demo thread exists, so the window procedure
        // and a pass of the main loop can be called directly, without another thread touching the
        // host state.
        scenario.load = [&] {
            using detail::hostState;
            // Pretends that a present is under way; the window procedure then only notes the
            // toggle instead of doing it.
            hostState.presenting = c.presenting ? 1 : 0;
            for (int i = 0; i < c.presses; ++i)
                hostWindowProc(nullptr, WM_SYSKEYDOWN, VK_RETURN, c.lParam);
            // The pending toggle is a flag and not a counter, which is why two presses during a
            // present end as one toggle. Outside a present it stays 0, as each press has already
            // acted: two presses there log two toggles.
            EXPECT_EQ(hostState.togglePending.load(), c.presenting && c.toggles > 0 ? 1 : 0) << c.what;
            // The pretended present has to end before the main loop pass, which is to carry out
            // what was put off.
            hostState.presenting = 0;
            detail::mainLoopPass();   // the pending toggle happens here
            EXPECT_EQ(hostState.togglePending.load(), 0) << c.what;
        };
        scenario.frame = [](int n) {
            if (n == 1)
                postFromDemo(WM_KEYDOWN, VK_ESCAPE);
        };
        EXPECT_EQ(runHost(dir), 0) << c.what;
        EXPECT_EQ(countOf(logLines(dir), "   - toggle fullscreen"), c.toggles) << c.what;
    }
}

static bool waitUntil(const std::function<bool()>& condition)
{
    // Measured on the real clock, not the platform's manual one. The condition is tried before the
    // deadline is looked at, so one that already holds returns true without a sleep.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// While nothing can be seen (a minimised window, a lost full screen) the demo thread draws
// nothing and still answers the stop; seen again, the first frame shown is drawn anew, not one
// drawn before the window went.
TEST_F(HostMain, WhileNothingCanBeSeenNothingIsDrawn)
{
    for (bool stopWhileHidden : {false, true}) {
        SCOPED_TRACE(stopWhileHidden ? "stopped while hidden" : "seen again");
        scenario = Scenario{};
        // Written by the demo thread and read by the user thread, hence atomic; the same goes for
        // slow, which is set the other way.
        std::atomic<int> presented{0};   // frames whose present has returned
        std::atomic<bool> slow{false};
        scenario.frame = [&](int n) {
            presented = n;
            // Called from the demo thread after its third present has returned, so the hiding
            // meets a loop that is already running.
            if (n == 3)
                headlessPlatform()->setFrameVisible(false);
            // Once the frame is visible again, each one takes at least 20 ms, which limits how
            // many follow the first before the probe is read.
            if (slow)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        };
        std::thread user;
        // Starts at -1 so that a user thread that gave up early fails the check for 0. In the same
        // way firstShownAgain stays 0 if the frame was not found.
        int drawnWhileHidden = -1;
        int heldAt = 0;
        uint32_t firstShownAgain = 0;
        scenario.load = [&] {
            // The thread plays the user while runHost keeps the main thread busy. It is started
            // from introLoad because the platform is up by then.
            user = std::thread([&] {
                HeadlessPlatform& p = *headlessPlatform();
                HeadlessProbe& probe = HeadlessProbe::of(p);
                if (!waitUntil([&] { return presented >= 3; }))
                    return;
                // The first wait lets frames already under way come to an end, the second
                // measures: drawnWhileHidden is what was added during those 500 ms.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                heldAt = presented;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                drawnWhileHidden = presented - heldAt;
                if (stopWhileHidden) {
                    p.postMessage({WM_CLOSE, 0, 0});
                    return;
                }
                slow = true;
                // Taken before the frame becomes visible, so the first frame shown afterwards has
                // exactly this index in the probe's overall count.
                const size_t before = probe.frameCount();
                p.setFrameVisible(true);
                if (!waitUntil([&] { return probe.frameCount() > before; }))
                    return;
                const auto kept = probe.keptFrames();
                const size_t count = probe.frameCount();
                // The kept frames are the last ones of the count. With 50 counted and 20 kept, the
                // first kept is number 30, so number 45 sits at index 45 - 30 = 15. A frame no
                // longer kept makes the unsigned subtraction wrap to a huge value, which the next
                // check turns away.
                const size_t first = before - (count - kept.size());
                if (first < kept.size())
                    firstShownAgain = kept[first].pixel(0, 0);
                p.postMessage({WM_CLOSE, 0, 0});
            });
        };
        EXPECT_EQ(runHost(dir), 0);
        // The results are plain variables written by the user thread, so they may be read only
        // after the join; destroying a thread that was not joined would also end the program.
        user.join();
        // In the pass that stops while hidden nothing else has made the frame visible again.
        headlessPlatform()->setFrameVisible(true);
        EXPECT_EQ(drawnWhileHidden, 0);
        EXPECT_LE(heldAt, 5);   // at most the frames already on their way
        EXPECT_EQ(countOf(logLines(dir), "   - closing demo thread"), 1);
        // The frame drawn while the window went, and the one held by the present, are not shown.
        if (!stopWhileHidden) {
            // presented counts finished presents, so with heldAt at 4, frame 5 may be drawn
            // already and held inside its present. It is out of date when the window returns, so
            // the first frame shown must be 6 or later.
            EXPECT_GT(firstShownAgain, static_cast<uint32_t>(heldAt + 1));
        }
    }
}

// The "debug" option: once a second of the clock the log gets the frames drawn and shown, the
// longest frame and the present's time; without the option no such line.
TEST_F(HostMain, DebugOptionReportsTheFramesOnceASecond)
{
    // The groups are the frames drawn, the frames shown, the longest frame and the present's time,
    // in that order; the loop below reads the first three by number.
    const std::regex line(
        R"( - debug: (\d+) frames drawn, (\d+) shown, longest frame ([0-9.]+) ms, present ([0-9.]+) ms a frame)");
    for (bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "-debug" : "without -debug");
        scenario = Scenario{};
        scenario.frame = [](int n) {
            // Forty frames make one second of the clock, however long they take in reality.
            headlessPlatform()->advanceClock(25);
            if (n == 100)
                postFromDemo(WM_CLOSE);
        };
        EXPECT_EQ(runHost(dir, debug), 0);
        int reports = 0, drawn = 0, shown = 0;
        for (const std::string& l : logLines(dir)) {
            std::smatch m;
            // The prefix is looked at first, so a debug line in a different form fails the match
            // below instead of being passed over.
            if (l.rfind(" - debug", 0) == 0) {
                ++reports;
                ASSERT_TRUE(std::regex_match(l, m, line)) << l;
                drawn += std::stoi(m[1]);
                shown += std::stoi(m[2]);
                EXPECT_GE(std::stod(m[3]), 0.0) << l;
            }
        }
        if (!debug) {
            EXPECT_EQ(reports, 0);
            continue;
        }
        // 100 frames of 25 ms each and more (a few more come before the stop): 2.5 s at least.
        EXPECT_GE(reports, 2);
        EXPECT_GT(drawn, 0);
        EXPECT_LE(drawn, framesDrawn);   // the frames after the last report are not in one
        // The one extra allows for a shown frame that the intro did not draw, such as the black
        // one at start-up.
        EXPECT_LE(shown, drawn + 1);
    }
}

TEST_F(HostMain, EscapeActsOncePerPressAndItsRepeatsDoNothing)
{
    struct Case {
        const char* what;
        // The 1 is the repeat count that Windows keeps in the low bits of a key message; only
        // KeyWasDown tells a repeat from a press.
        intptr_t lParam;
        bool closes;
    } cases[] = {
        {"a press", 1, true},
        {"a repeat (the key already down)", 1 | KeyWasDown, false},
        {"a repeat with Alt held", 1 | KeyWasDown | KeyAltDown, false},
    };
    for (const Case& c : cases) {
        scenario = Scenario{};
        scenario.load = [&] {
            Message m;
            // Empties the queue, so that a message found after the call can only come from the
            // key.
            while (platform().peekMessage(m)) {}
            hostWindowProc(nullptr, WM_KEYDOWN, VK_ESCAPE, c.lParam);
            // Peeking also takes the message out, so the close does not end this run; the WM_CLOSE
            // posted at frame 1 does.
            const bool posted = platform().peekMessage(m);
            EXPECT_EQ(posted, c.closes) << c.what;
            if (posted) {
                EXPECT_EQ(m.message, WM_CLOSE) << c.what;
            }
        };
        scenario.frame = [](int n) {
            if (n == 1)
                postFromDemo(WM_CLOSE);
        };
        EXPECT_EQ(runHost(dir), 0) << c.what;
    }
}

// While the window system's modal loop holds the main loop, its timer's message shows the frame
// the demo thread handed over; with none waiting it shows nothing.
TEST_F(HostMain, ATimerMessageShowsTheFrameHandedOver)
{
    scenario = Scenario{};
    scenario.load = [] {
        using detail::hostState;
        HeadlessProbe& probe = HeadlessProbe::of(*headlessPlatform());
        // Two colours in turn show that the buffer can be handed over again after it was shown,
        // and that the second message does not show the first colour.
        for (uint32_t colour : {0x00123456u, 0x00ABCDEFu}) {
            {
                // Does what the demo thread does to hand over a frame: the pixels and the flag
                // change together under the mutex. The block ends before the timer message,
                // because that is handled on this same thread.
                std::lock_guard lock(hostState.presentMutex);
                std::fill(hostState.pendingFrame.begin(), hostState.pendingFrame.end(), colour);
                hostState.framePending = true;
            }
            const size_t before = probe.frameCount();
            hostWindowProc(nullptr, WM_TIMER, 1, 0);
            EXPECT_EQ(probe.frameCount(), before + 1);
            EXPECT_EQ(probe.lastFrame().pixel(160, 100), colour);
            hostWindowProc(nullptr, WM_TIMER, 1, 0);   // nothing new handed over
            EXPECT_EQ(probe.frameCount(), before + 1);
            // The flag is read under the same mutex that guards its writing; it must be down, or a
            // frame already shown would count as new.
            std::lock_guard lock(hostState.presentMutex);
            EXPECT_FALSE(hostState.framePending);
        }
    };
    scenario.frame = [](int n) {
        if (n == 1)
            postFromDemo(WM_CLOSE);
    };
    EXPECT_EQ(runHost(dir), 0);
}

// The message box and the window at the moment the process ends, for the fatal-error cases.
static void reportAtExit()
{
    // Runs as an exit handler and writes to stderr, the one stream a death test compares. The word
    // after "window" tells whether the shutdown had removed the window before the process ended.
    if (HeadlessPlatform* p = headlessPlatform()) {
        for (const auto& [caption, text] : HeadlessProbe::of(*p).messageBoxes())
            std::fprintf(stderr, "box [%s] [%s] window %s\n", caption.c_str(), text.c_str(),
                         p->window().exists ? "open" : "gone");
    }
}

class HostFatal : public HostMain {
protected:
    void SetUp() override
    {
        // In this style the child process starts the test program anew and runs the test up to the
        // death statement, rather than going on from a fork, which suits code that starts threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        HostMain::SetUp();
        fs::remove(dir / "demo.log");
    }
    static void run(const fs::path& dir)
    {
        std::atexit(reportAtExit);
        runHost(dir);
        // Reached only if hostMain returns. The status 0 then fails the tests that expect
        // fatalError to end the process with 1.
        std::exit(0);
    }
};

TEST_F(HostFatal, OnTheDemoThreadShutsDownOnceAndShowsTheBox)
{
    // The statement runs in a child process, so its variables are lost to the parent; what remains
    // is the exit status, stderr and the log file, and the checks below read that file.
    EXPECT_EXIT(
        {
            scenario.frame = [](int n) {
                // The formatted text comes out in three forms: with the caption in front on
                // stderr, with "!!!" in front in the log, and bare in the message box.
                if (n == 2)
                    fatalError("render %d", 7);
            };
            run(dir);
        },
        ::testing::ExitedWithCode(1),
        testoutput::hasInOrder({"Valdomira: render 7", "box [Valdomira] [render 7] window gone"}));
    const auto lines = logLines(dir);
    // A count of one for each step shows that an error raised on the demo thread leads to a single
    // shutdown, which also closes that thread.
    EXPECT_EQ(countOf(lines, "!!!render 7"), 1);
    EXPECT_EQ(countOf(lines, " - closing up"), 1);
    EXPECT_EQ(countOf(lines, "   - closing demo thread"), 1);
    EXPECT_EQ(countOf(lines, "   - test: unload"), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "   - close system");
}

TEST_F(HostFatal, DuringLoadingUndoesOnlyTheStepsThatRan)
{
    EXPECT_EXIT(
        {
            scenario.load = [] { fatalError("load font"); };
            run(dir);
        },
        ::testing::ExitedWithCode(1), "box \\[Valdomira\\] \\[load font\\] window gone");
    // Neither the music, the demo thread nor the unload appears after "closing up": the first two
    // were not started, and introLoad did not return. The sound and the system were up, so they
    // are closed.
    const std::vector<std::string> expected = {
        " - initializing", " - fullscreen",         "   - test: soundInit", "   - test: load",   "!!!load font",
        " - closing up",   "   - test: soundClose", "   - deinitializing",  "   - close system",
    };
    EXPECT_EQ(logLines(dir), expected);
}

TEST_F(HostFatal, DemoThreadThatCannotStart)
{
    if (!threadStartsCanFail())
        GTEST_SKIP() << "thread starts cannot be made to fail here";
    EXPECT_EXIT(
        {
            scenario.load = [] { failThreadStarts(1); };
            run(dir);
        },
        ::testing::ExitedWithCode(1),
        testoutput::hasInOrder(
            {"Valdomira: Cannot start the demo thread", "box [Valdomira] [Cannot start the demo thread] window gone"}));
    const auto lines = logLines(dir);
    EXPECT_EQ(countOf(lines, "!!!Cannot start the demo thread"), 1);
    // The thread was not started, so there is none to close, but the music was started just before
    // it and still has to be stopped.
    EXPECT_EQ(countOf(lines, "   - closing demo thread"), 0);
    EXPECT_EQ(countOf(lines, "   - test: musicStop"), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "   - close system");
}

// A demo thread that never answers the stop, still presenting: after the wait the process ends
// at once with status 0 (exit handlers and destructors would run under the thread), the log
// written up to that point.
TEST_F(HostFatal, DemoThreadThatIgnoresTheStopEndsTheProcessAfterTheWait)
{
    // Both messages to stderr below are traps: if an exit handler ran or hostMain returned, its
    // text would come after the expected one, and the check of the last line would fail.
    EXPECT_EXIT(
        {
            scenario.ignoreStop = true;
            scenario.frame = [](int n) {
                if (n == 2)
                    postFromDemo(WM_KEYDOWN, VK_ESCAPE);
            };
            std::atexit([] { std::fprintf(stderr, "exit handlers ran\n"); });
            runHost(dir);
            std::fprintf(stderr, "hostMain returned\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        testoutput::lastLineEndsWith("the demo thread does not stop; ending the process"));
    const std::vector<std::string> tail = {" - closing up", "   - closing demo thread",
                                           "   - the demo thread does not stop"};
    const auto lines = logLines(dir);
    // Guards the iterator arithmetic below, which would reach before the beginning of a shorter
    // log.
    ASSERT_GE(lines.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), tail);
}

TEST_F(HostFatal, SystemStartUpOutOfMemory)
{
    // The stub is changed in the child process only. The failure comes during the system start-up,
    // yet the error still carries the intro's own caption, so introConfigure has run by then.
    EXPECT_EXIT(
        {
            stubScreenTableResult = -1;
            run(dir);
        },
        ::testing::ExitedWithCode(1),
        testoutput::hasInOrder({"Valdomira: Out of memory", "box [Valdomira] [Out of memory] window gone"}));
}
