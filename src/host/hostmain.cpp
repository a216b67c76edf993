// The host's start-up sequence, main loop and shutdown, the frame hand-off between the demo
// thread and the main thread, the full-screen toggle, and the fatal-error path.
#include "platform/binding.h"
#include "host/display.h"
#include "host/host.h"
#include "host/hostmain.h"
#include "host/internal.h"
#include "host/intro.h"
#include "capture/capture.h"
#include "host/options.h"
#include "host/seek.h"
#include "platform/frame_pacer.h"
#include "platform/platform.h"
#include "platform/system.h"

#include "effects/pixels.h"
#include "sound/builtin.h"
#include "sound/output.h"
#include "sound/replayer.h"

// The sound thread's period, which a capture gives it in virtual time.
constexpr uint32_t SoundRefillMs = detail::SoundSleepMs;

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

detail::HostState detail::hostState;

using detail::hostState;

namespace {

// How long the shutdown waits for the demo thread's answer before it gives up and ends the
// process where it stands.
constexpr uint32_t StopWaitMs = 5000;
// Live play's pause (P) and single step while paused (N), as virtual-key numbers.
constexpr uintptr_t PauseKey = 'P';
constexpr uintptr_t StepKey = 'N';
// How long a demo-thread present waits for the main thread to take the previous frame while
// frames can be seen (after it, the frame replaces the one waiting: the main thread is held).
constexpr auto HandOffWait = std::chrono::milliseconds(100);
// A main-thread present while nothing can be seen pauses about a refresh instead.
constexpr uint32_t HiddenPauseMs = 16;
// How long the demo thread waits at a time for a display that shows nothing to show again.
constexpr uint32_t VisibleWaitMs = 50;

bool onMainThread()
{
    const std::thread::id main = hostState.mainThreadId.load();
    return main == std::thread::id{} || std::this_thread::get_id() == main;
}

// The first SIGINT / SIGTERM asks for the orderly shutdown; a second one ends the process at
// once (a second Ctrl+C always works).
void onSignal(int signal)
{
    if (hostState.closeSignal.exchange(1) != 0)
        sys::resetAndRaise(signal);
}

// A signal that came in becomes the stop request (main thread): it ends the intro in every phase,
// the loading and the credits included, without going through the window's queue.
void handleSignal()
{
    if (hostState.closeSignal.load() != 0 && !hostState.signalHandled.exchange(true))
        detail::requestStop();
}

bool stopping() { return demoState.load() != DemoState::Running; }

// Ends the process where it stands: no exit handler and no destructor runs, so a demo thread
// that is still alive keeps everything it uses. Each log line is already on disk.
[[noreturn]] void endProcessNow(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// Shows a fatal error and ends the process (main thread, after the shutdown).
[[noreturn]] void showFatalAndExit(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", hostSettings.caption.c_str(), message.c_str());
    std::fflush(stderr);
    platform().messageBox(hostSettings.caption, message);
    if (hostState.demoThreadLeftRunning.load())
        endProcessNow(1);
    if (hostState.demoThread.joinable())
        hostState.demoThread.detach();
    std::exit(1);
}

// The display went away under the intro (its server ended, its connection broke): the intro ends
// through the shutdown, whose display steps now do nothing, and the process ends with status 1.
void onDisplayLost()
{
    std::fprintf(stderr, "%s: the display is gone\n", hostSettings.caption.c_str());
    hostState.givingUpStatus.store(1);
    if (hostState.shutdownStarted.load() || hostState.fatalShowing.load())
        endProcessNow(1);   // lost during the shutdown or the error box: what is left cannot show
    hostShutdown();
    endProcessNow(1);
}

[[noreturn]] void fatalOnMainThread(const std::string& message)
{
    if (hostState.fatalShowing.exchange(true)) {
        // A fatal error while the first one is being shown: nothing more can be done in order.
        std::fprintf(stderr, "%s: %s\n", hostSettings.caption.c_str(), message.c_str());
        std::_Exit(1);
    }
    hostShutdown();
    showFatalAndExit(message);
}

void checkCarriedFatal()
{
    if (!hostState.fatalCarried.load())
        return;
    // The raising thread is done with everything shared in a moment; wait for that, bounded.
    for (int i = 0; i < 1000 && !hostState.fatalThreadParked.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string message;
    {
        std::lock_guard lock(hostState.fatalMutex);
        message = hostState.carriedFatal;
    }
    fatalOnMainThread(message);
}

// The host's fatal handler (fatalError has already logged the message).
void hostFatal(const char* message)
{
    if (onMainThread())
        fatalOnMainThread(message);
    // Off the main thread: hand the message to the main thread, which shuts down and shows it.
    // The demo thread answers the stop handshake itself, since it will not return to introRun.
    // The thread touches nothing shared after it says it is parked, so the process may end.
    {
        std::lock_guard lock(hostState.fatalMutex);
        if (!hostState.fatalCarried.load())
            hostState.carriedFatal = message;
        hostState.fatalCarried.store(true);
    }
    {
        std::lock_guard lock(hostState.presentMutex);
    }
    hostState.frameTaken.notify_all();
    platform().wake();
    if (std::this_thread::get_id() == hostState.demoThreadId.load())
        demoState.store(DemoState::Stopped);
    hostState.fatalThreadParked.store(true);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));   // the main thread ends the process
}

void demoThreadMain()
{
    hostState.demoThreadId.store(std::this_thread::get_id());
    introRun();
    // introRun stores Stopped as its last act; if it did not, the handshake still has to end.
    demoState.store(DemoState::Stopped);
    platform().wake();
    platform().clockThreadEnded();
}

// With the "debug" option, once a second: the frames drawn and shown, the longest time between
// two frames shown and the time a present took, waits included (main thread).
void debugReport()
{
    if (hostState.debugOption != 1)
        return;
    const uint32_t now = platform().milliseconds();
    if (!hostState.debugStarted) {
        hostState.debugStarted = true;
        hostState.lastDebugMs = now;
        frameStats().restart();
        return;
    }
    const uint32_t since = now - hostState.lastDebugMs;
    if (since < 1000)
        return;
    // On the second's beat unless a whole second was missed (a held main thread).
    hostState.lastDebugMs = since < 2000 ? hostState.lastDebugMs + 1000 : now;
    const FrameStats::Snapshot s = frameStats().take();
    const double longestMs = static_cast<double>(s.longestNs) / 1e6;
    const double waitMs = s.shown ? static_cast<double>(s.waitNs) / 1e6 / s.shown : 0.0;
    logMessage(" - debug: %u frames drawn, %u shown, longest frame %.1f ms, present %.2f ms a frame", s.drawn, s.shown,
               longestMs, waitMs);
    std::fprintf(stderr, "%s: %u frames drawn, %u shown, longest frame %.1f ms, present %.2f ms a frame\n",
                 hostSettings.caption.c_str(), s.drawn, s.shown, longestMs, waitMs);
}

// Whether frames can be seen now (main thread). When they can again after a time they could
// not, the frame that waits was drawn back then: it is dropped, so the first frame shown is of
// the present moment.
bool checkVisible()
{
    const bool visible = platform().frameVisible();
    if (!visible) {
        hostState.displayHidden.store(true);
    } else if (hostState.displayHidden.exchange(false)) {
        {
            std::lock_guard lock(hostState.presentMutex);
            hostState.framePending = false;
        }
        hostState.frameTaken.notify_all();
    }
    return visible;
}

// Shows the frame the demo thread handed over, if one waits (main thread).
void showPendingFrame()
{
    {
        std::lock_guard lock(hostState.presentMutex);
        if (!hostState.framePending)
            return;
        hostState.pendingFrame.swap(hostState.shownFrame);
        hostState.framePending = false;
    }
    hostState.frameTaken.notify_all();
    displayPresent(hostState.shownFrame.data());
}

size_t framePixels()
{
    return static_cast<size_t>(hostSettings.frameWidth) * static_cast<size_t>(hostSettings.frameHeight);
}

}   // namespace

// ---- presents -----------------------------------------------------------------------------------

void presentFrame(const uint32_t* pixels)
{
    if (!pixels)
        return;
    // On the way to the moment a seek starts at, a frame is drawn but reaches no one: live, the
    // present only moves the seek's time on; in a capture it waits for its refresh, as a present
    // would, so the intro draws exactly the frames a whole capture draws.
    Platform& p = platform();
    const bool seeking = detail::seeking();
    if (seeking || p.presentUnseen()) {
        if (seeking)
            detail::seekPresent();
        else
            p.awaitRefresh();
        if (onMainThread()) {
            p.pumpEvents();
            handleSignal();
        }
        return;
    }
    frameStats().drawn.fetch_add(1, std::memory_order_relaxed);
    // The main thread presents at once; its messages wait in the queue meanwhile, so no toggle
    // can come in between. The display's present returns when it can take the next frame; while
    // nothing can be seen, nothing is presented and the caller is held about a refresh.
    if (onMainThread()) {
        if (checkVisible())
            displayPresent(pixels);
        else
            p.wait(HiddenPauseMs);
        // Keep the window responsive while the main thread is busy; keys wait in the queue.
        p.pumpEvents();
        handleSignal();
        debugReport();
        return;
    }
    // The demo thread hands the frame to the main thread, which shows it. While nothing can be
    // seen it waits, answering the stop, and a frame it drew before is not handed over.
    hostState.presenting.store(1);
    {
        std::unique_lock lock(hostState.presentMutex);
        bool stale = false;
        while (!hostState.frameTaken.wait_for(
            lock, HandOffWait, [] { return !hostState.framePending || demoState.load() != DemoState::Running; })) {
            if (!hostState.displayHidden.load())
                break;
            stale = true;
        }
        const size_t n = framePixels();
        if (!stale && hostState.pendingFrame.size() == n) {
            std::memcpy(hostState.pendingFrame.data(), pixels, n * sizeof(uint32_t));
            hostState.framePending = true;
        }
    }
    hostState.presenting.store(0);
    platform().wake();
    // While nothing can be seen the demo thread draws nothing; it goes on as soon as something
    // can, the clock having run on, and still answers the stop within a wait.
    while (demoState.load() == DemoState::Running && !platform().waitUntilVisible(VisibleWaitMs)) {}
    // In a capture the demo thread, like a display's own presenter, waits for the refresh that
    // shows its frame, so it draws exactly one frame per refresh.
    platform().awaitRefresh();
}

// ---- the toggle, the window procedure, the main loop --------------------------------------------

void detail::toggleFullscreen()
{
    std::lock_guard lock(hostState.presentMutex);
    hostState.toggling.store(true);
    const int32_t on = hostState.fullscreen.load() ^ 1;
    hostState.fullscreen.store(on);
    logMessage("   - toggle fullscreen");
    displaySetFullscreen(on);
    // A full screen that cannot be entered leaves the window; the record follows the display.
    hostState.fullscreen.store(displayIsFullscreen() ? 1 : 0);
    hostState.toggling.store(false);
}

intptr_t hostWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // A held key repeats with the was-down bit set: each press acts once, whatever the backend.
    const bool repeat = (lParam & KeyWasDown) != 0;
    if (message == WM_KEYDOWN && wParam == VK_ESCAPE && !repeat) {
        platform().postMessage({WM_CLOSE, 0, 0});
    } else if (message == WM_KEYDOWN && wParam == PauseKey && !repeat) {
        detail::pauseToggle();
    } else if (message == WM_KEYDOWN && wParam == StepKey) {
        detail::pauseStep();
    } else if (message == WM_SYSKEYDOWN && wParam == VK_RETURN && (lParam & KeyAltDown) != 0 && !repeat &&
               hostSettings.allowFullscreenToggle == 1) {
        if (hostState.presenting.load() == 1)
            hostState.togglePending.store(1);
        else
            detail::toggleFullscreen();
    } else if (message == WM_TIMER) {
        // The window system's modal loop (a move, a resize, the window menu) holds the main loop;
        // its timer shows the demo thread's frames meanwhile, on the main thread as always.
        showPendingFrame();
    }
    return defaultWindowProc(window, message, wParam, lParam);
}

void detail::requestStop()
{
    DemoState expected = DemoState::Running;
    demoState.compare_exchange_strong(expected, DemoState::StopRequested);
    // Taking the lock orders the request before a hand-off's wait; the toggle (which can lose
    // the display midway) already holds it, and the hand-off's wait is bounded anyway.
    if (!hostState.toggling.load() || !onMainThread()) {
        std::lock_guard lock(hostState.presentMutex);
    }
    hostState.frameTaken.notify_all();
}

void detail::mainLoopPass()
{
    Platform& p = platform();
    p.wait(10);
    handleSignal();
    p.pumpEvents();
    Message m;
    if (p.peekMessage(m)) {
        if (m.message == WM_QUIT)
            requestStop();
        displayWindowProc(displayDriver.window, m.message, m.wParam, m.lParam);
    }
    // The toggle takes the present lock, so it waits for a hand-off in progress.
    if (hostState.togglePending.exchange(0) == 1)
        toggleFullscreen();
    if (checkVisible())
        showPendingFrame();
    debugReport();
    checkCarriedFatal();
}

// ---- system start-up and close ------------------------------------------------------------------

int systemInit()
{
    buildTrigTables();
    const size_t n = framePixels();
    if (hostSettings.frameWidth <= 0 || hostSettings.frameHeight <= 0 || n > (size_t{1} << 28))
        return -1;
    FrameBuffer = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
    if (!FrameBuffer)
        return -1;
    try {
        std::lock_guard lock(hostState.presentMutex);
        hostState.pendingFrame.assign(n, 0);
        hostState.shownFrame.assign(n, 0);
        hostState.framePending = false;
    } catch (const std::bad_alloc&) {
        std::free(FrameBuffer);
        FrameBuffer = nullptr;
        return -1;
    }
    if (buildScreenTable() != 0) {
        std::free(FrameBuffer);
        FrameBuffer = nullptr;
        return -1;
    }
    const std::string exePath = platform().exePath();
    exeDirectory = detail::directoryOf(exePath);
    if (exeDirectory.empty()) {
        std::free(FrameBuffer);
        FrameBuffer = nullptr;
        freeScreenTable();
        return -2;
    }
    if (hostSettings.ignoreCommandLine != 1) {
        hostState.logOption = hasOption("log");
        hostState.debugOption = hasOption("debug");
    }
    // A log file that cannot be created leaves the log off.
    if (hostState.logOption == 1 && detail::logStart(detail::logPathFor(exePath)) != 0)
        hostState.logOption = 0;
    return 0;
}

void systemClose()
{
    std::free(FrameBuffer);
    FrameBuffer = nullptr;
    exeDirectory.clear();
    freeScreenTable();
    if (hostState.logOption == 1)
        detail::logStop();
}

// ---- shutdown -----------------------------------------------------------------------------------

void hostShutdown()
{
    if (hostState.shutdownStarted.exchange(true))
        return;
    // Time driven by the backend (a capture cut short by a fatal error or a signal) lets every
    // thread run free for the shutdown.
    if (Platform* running = platformIfRunning())
        running->releaseClock();
    logMessage(" - closing up");
    if (hostState.demoThreadStarted) {
        logMessage("   - closing demo thread");
        detail::requestStop();
        // Real time, not the platform's clock: a backend that drives time must not shorten this.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(StopWaitMs);
        while (demoState.load() != DemoState::Stopped) {
            if (std::chrono::steady_clock::now() >= giveUp) {
                std::fprintf(stderr, "%s: the demo thread does not stop; ending the process\n",
                             hostSettings.caption.c_str());
                logMessage("   - the demo thread does not stop");
                hostState.demoThreadLeftRunning.store(true);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The thread still draws and presents with the process's buffers, tables and locks:
        // nothing may be released or destroyed under it. A fatal error still shows its box
        // first; otherwise the process ends here, with the status the run ends with (0, or 1
        // when the display was lost).
        if (hostState.demoThreadLeftRunning.load()) {
            if (!hostState.fatalShowing.load() && !hostState.fatalCarried.load())
                endProcessNow(hostState.givingUpStatus.load());
            return;
        }
        // A thread that raised a fatal error never returns: let it go.
        if (hostState.demoThread.joinable()) {
            if (hostState.fatalCarried.load())
                hostState.demoThread.detach();
            else
                hostState.demoThread.join();
        }
    }
    if (hostState.musicStarted)
        musicStop();
    if (hostState.soundReady)
        soundClose();
    logMessage("   - deinitializing");
    if (hostState.introLoaded)
        introUnload();
    logMessage("   - close system");
    if (hostState.systemReady)
        systemClose();
    logMessage("   - close graphics driver");
    if (hostState.displayReady)
        displayClose();
}

// ---- the entry routine --------------------------------------------------------------------------

void detail::resetHost()
{
    hostSettings = HostSettings{};
    demoState.store(DemoState::Running);
    // A demo thread of an earlier run that was let go is never waited for.
    if (hostState.demoThread.joinable())
        hostState.demoThread.detach();
    hostState.~HostState();
    new (&hostState) HostState{};
}

namespace {

// The program from its window to its shutdown, under a capture or not.
int runIntro()
{
    displayCreate(hostSettings.caption);
    platform().setDisplayLostHandler(onDisplayLost);
    displaySetWindowProc(hostWindowProc);
    displaySetFrameSize(hostSettings.frameWidth, hostSettings.frameHeight);
    hostState.displayReady = 1;

    const int system = systemInit();
    if (system == -2)
        fatalError("Cannot read the executable's path");
    if (system != 0)
        fatalError("Out of memory");
    hostState.systemReady = 1;
    logMessage(" - initializing");

    presentFrame(FrameBuffer);
    Platform& p = platform();
    // One second, the window kept responsive; a signal ends the start-up here and at each later
    // step, straight into the shutdown of what has run.
    for (int i = 0; i < 100 && !stopping(); ++i) {
        if (detail::seeking())
            detail::seekPause(10);
        else
            p.sleep(10);
        p.pumpEvents();
        handleSignal();
    }
    if (!stopping()) {
        if (hostSettings.startFullscreen == 1) {
            displaySetFullscreen(1);
            hostState.fullscreen = displayIsFullscreen() ? 1 : 0;
        }
        logMessage(" - fullscreen");

        soundInit(p.windowHandle(), builtinModule);
        hostState.soundReady = 1;
        introLoad();
        hostState.introLoaded = 1;
        handleSignal();
    }
    if (!stopping()) {
        demoClockStart();
        if (hostState.soundReady == 1)
            musicStart(0);
        detail::seekMusicStarted();
        hostState.musicStarted = 1;
        logMessage(" - spawning demo thread");

        // Counted before it starts, so a clock the backend drives cannot move before its first frame.
        p.clockThreadAdded();
        try {
            hostState.demoThread = std::thread(demoThreadMain);
        } catch (const std::system_error&) {
            p.clockThreadEnded();
            fatalError("Cannot start the demo thread");
        }
        hostState.demoThreadStarted = 1;

        while (demoState.load() == DemoState::Running)
            detail::mainLoopPass();
    }

    hostShutdown();
    checkCarriedFatal();
    return 0;
}

}   // namespace

int hostMain(int argc, char** argv)
{
    detail::resetHost();
    hostState.mainThreadId.store(std::this_thread::get_id());
    detail::setCommandLine(argc, argv);
    bindLibraries(timerLibraries);
    detail::installClock();
    introConfigure();
    // A test setting: read the command line even where the intro says not to.
    if (const char* v = std::getenv("KORVEX_IGNORE_COMMAND_LINE"); v && (*v == '0' || *v == '1'))
        hostSettings.ignoreCommandLine = *v - '0';

    // The platform layer's options are read whatever the intro says; the host's own words are
    // accepted only when the host reads them.
    const std::string program = programName(argc, argv);
    const bool hostWords = hostSettings.ignoreCommandLine != 1;
    PlatformOptions options;
    std::string optionError;
    if (!readPlatformOptions(argc, argv, hostWords, options, optionError)) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), optionError.c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s", platformUsage(program, hostWords).c_str());
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", platformVersion(program).c_str());
        return 0;
    }
    const bool capturing = !options.capture.empty();
    if (!capturing && !platformHasViewer()) {
        std::fprintf(stderr,
                     "%s: no display to show the intro on; watch it on a display (DISPLAY or WAYLAND_DISPLAY),\n"
                     "or capture it to video: %s --capture %s.mkv (KORVEX_BACKEND=headless runs it unseen)\n",
                     program.c_str(), program.c_str(), program.c_str());
        return 1;
    }

    setFatalHandler(hostFatal);
    sys::catchStopSignals(onSignal);

    // A live seek goes to its moment on the host's clock; a capture's seek is the capture's own.
    detail::seekBegin(capturing ? 0 : options.startMs);
    detail::allowPause(!capturing);
    int status = 0;
    if (capturing) {
        CaptureSettings capture = captureSettingsFor(options, hostSettings.frameWidth, hostSettings.frameHeight);
        capture.refillMs = SoundRefillMs;
        status = captureProgram(capture, program, runIntro);
    } else {
        status = runIntro();
    }
    setFatalHandler(nullptr);
    return status;
}
