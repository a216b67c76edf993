// The start-up sequence's parts, for the host's own files and its tests: the host state, the
// system start-up and close, the window procedure, the toggle, one pass of the main loop.
#pragma once

#include <atomic>
#include <cstdint>

// The system tables: trig tables, FrameBuffer, ScreenTable, exeDirectory, options and the log.
// 0; -1 when memory runs out; -2 when the executable's path cannot be read. What it had made
// so far is released on failure.
int systemInit();
void systemClose();

// The host's window procedure: Escape posts WM_CLOSE; Alt+Enter toggles, or defers the toggle
// to the main loop while a frame is being presented.
intptr_t hostWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

namespace host_detail {

struct HostState {
    std::atomic<int32_t> presenting{0};      // 1 while the demo thread is inside presentFrame
    std::atomic<int32_t> togglePending{0};   // Alt+Enter came during a present
    std::atomic<int32_t> fullscreen{0};      // the host's record of the mode; a toggle flips bit 0
    int32_t displayReady = 0;
    int32_t systemReady = 0;
    int32_t soundReady = 0;
    int32_t introLoaded = 0;
    int32_t musicStarted = 0;
    int32_t demoThreadStarted = 0;
    int32_t logOption = 0;
    int32_t debugOption = 0;
};

extern HostState hostState;

// Back to the state before hostMain (the settings too); for running start-ups one after another.
void resetHost();

// The full-screen toggle: holds the demo thread out of presentFrame while the mode changes.
void toggleFullscreen();

// One pass of the main loop: wait up to 10 ms (less when a frame or message arrives), take at
// most one message, do a pending toggle, show a frame the demo thread handed over.
void mainLoopPass();

// The stop request: Running becomes StopRequested; a Stopped already stored stays.
void requestStop();

}  // namespace host_detail
