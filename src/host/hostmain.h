// The start-up sequence's parts, for the host's own files and its tests: the host state, the
// system start-up and close, the window procedure, the toggle, one pass of the main loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The system tables: trig tables, FrameBuffer, ScreenTable, exeDirectory, options and the log.
// 0; -1 when memory runs out; -2 when the executable's path cannot be read. What it had made
// so far is released on failure.
int systemInit();
void systemClose();

// The host's window procedure: Escape posts WM_CLOSE; Alt+Enter toggles, or defers the toggle
// to the main loop while a frame is being presented; a key's repeats do nothing. WM_TIMER, sent
// while the window system's modal loop holds the main loop, shows the frame the demo thread handed
// over.
intptr_t hostWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

namespace detail {

// One run of hostMain: what the main thread, the demo thread and the signal handler share. A
// fresh record starts each run (resetHost); nothing of a run lives outside it.
struct HostState {
    std::atomic<int32_t> presenting{0};      // 1 while the demo thread is inside presentFrame
    std::atomic<int32_t> togglePending{0};   // Alt+Enter came during a present
    std::atomic<int32_t> fullscreen{0};      // the host's record of the mode; a toggle flips bit 0
    std::atomic<bool> toggling{false};       // set on the main thread while the toggle holds the present lock

    // What has been started, so that the shutdown closes exactly that.
    int32_t displayReady = 0;
    int32_t systemReady = 0;
    int32_t soundReady = 0;
    int32_t introLoaded = 0;
    int32_t musicStarted = 0;
    int32_t demoThreadStarted = 0;
    int32_t logOption = 0;
    int32_t debugOption = 0;

    // The two threads. The main thread's id stays after hostMain returns.
    std::atomic<std::thread::id> mainThreadId{};
    std::thread demoThread;
    std::atomic<std::thread::id> demoThreadId{};

    // The shutdown: started once; a demo thread that does not stop is left running, and the
    // process then ends with givingUpStatus.
    std::atomic<bool> shutdownStarted{false};
    std::atomic<bool> demoThreadLeftRunning{false};
    std::atomic<int> givingUpStatus{0};

    // The present lock: held by a demo-thread present while it hands a frame over, and by the
    // toggle for the whole mode change; it guards the two frames and framePending.
    std::mutex presentMutex;
    std::condition_variable frameTaken;
    std::vector<uint32_t> pendingFrame;   // filled by the demo thread
    std::vector<uint32_t> shownFrame;     // shown by the main thread
    bool framePending = false;
    // Set by the main thread while nothing presented could be seen (the window minimised, the
    // full screen lost): the demo thread then waits in its present instead of drawing on.
    std::atomic<bool> displayHidden{false};

    // The "debug" option's report, once a second on the main thread.
    bool debugStarted = false;
    uint32_t lastDebugMs = 0;

    // A fatal error raised off the main thread, carried to it.
    std::mutex fatalMutex;
    std::string carriedFatal;
    std::atomic<bool> fatalCarried{false};
    std::atomic<bool> fatalShowing{false};
    std::atomic<bool> fatalThreadParked{false};

    // Set by SIGINT / SIGTERM, turned into the stop request by the main thread wherever it waits
    // or presents.
    std::atomic<int> closeSignal{0};
    std::atomic<bool> signalHandled{false};
};
// The signal handler may only touch lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);

extern HostState hostState;

// Back to the state before hostMain: default settings and a fresh run record; for running
// start-ups one after another.
void resetHost();

// The full-screen toggle: holds the demo thread out of presentFrame while the mode changes.
void toggleFullscreen();

// One pass of the main loop: wait up to 10 ms (less when a frame or message arrives), take at
// most one message, do a pending toggle, show a frame the demo thread handed over.
void mainLoopPass();

// The stop request: Running becomes StopRequested; a Stopped already stored stays.
void requestStop();

}   // namespace detail
