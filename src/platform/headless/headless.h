// The headless backend: no display and no sound card. A fixed mode list, frames kept in memory,
// a silent audio ring that plays in real time, and a clock it controls; tests drive it directly.
//
// Keys from outside: KORVEX_HEADLESS_INPUT names a file (usually a fifo) that pumpEvents reads
// without blocking, one word a line: "escape", "alt+enter" (the key with Alt held) or "close"
// (the window's close button). They are queued as the window system would queue them.
#pragma once

#include "platform/capture/sink.h"
#include "platform/platform.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One frame as it reached the screen.
struct HeadlessFrame {
    bool fullscreen = false;
    int width = 0;   // windowed: the frame; full screen: the back buffer
    int height = 0;
    int bits = 32;
    int pitch = 0;                // bytes per row of `bytes`
    std::vector<uint8_t> bytes;   // rows top to bottom
    int clientWidth = 0;          // windowed: the client area the frame was stretched over
    int clientHeight = 0;

    // The pixel at (x, y): 0x00RRGGBB at 32 bits, the raw 16-bit value at 16 bits.
    uint32_t pixel(int x, int y) const;
    // The pixel as 0x00RRGGBB whatever the depth (16-bit values as 5-6-5).
    uint32_t rgb(int x, int y) const;
    // Writes the frame as a binary PPM picture; false when the file cannot be written.
    bool writePpm(const std::string& path) const;
};

// The window as the backend sees it.
struct HeadlessWindow {
    bool exists = false;
    bool shown = false;
    bool fullscreen = false;
    bool cursorShown = true;
    std::string caption;
    int x = 0;
    int y = 0;
    int clientWidth = 0;
    int clientHeight = 0;
    int placeCount = 0;   // placeWindow calls
};

class HeadlessPlatform;
namespace detail {
class Pacer;
}

// The running backend when it is the headless one, else null.
HeadlessPlatform* headlessPlatform();

// Starts the headless backend in place of the running one and returns it.
HeadlessPlatform& useHeadlessPlatform();

class HeadlessPlatform final : public Platform {
public:
    static constexpr int DesktopWidth = 1280;
    static constexpr int DesktopHeight = 1024;

    HeadlessPlatform();
    ~HeadlessPlatform() override;

    // ---- controls for tests and for whoever drives the backend -----------------------------
    // Clock: by default real time (monotonic) plus an offset; setMilliseconds moves the counter
    // so that it reads `value` now, never running the clock back: a value below the present one
    // wraps the counter (the clock moves on by 2^32 ms, so some thousands of those fit). In manual mode time stands still except through
    // advanceClock, and sleep and wait advance it by their time and return at once.
    void setMilliseconds(uint32_t value);
    void setManualClock(bool manual);
    void advanceClock(uint32_t milliseconds);

    void setDisplayModes(std::vector<DisplayModeInfo> modes);
    void setGreenMask16(uint32_t mask);   // 0x07E0 (5-6-5, the default) or 0x03E0 (5-5-5)
    void setExePath(std::string path);
    void setKeptFrames(size_t count);      // how many recent frames are kept (default 8)
    void setFailSurfaceLocks(int count);   // the next `count` lockSurface calls fail
    void setFailFullscreens(int count);    // the next `count` enterFullscreen calls fail

    // What the user does to the window: delivered to the sent-message handler as the window
    // system would (moves and resizes only while windowed).
    void userMoveWindow(int x, int y);
    void userResizeWindow(int clientWidth, int clientHeight);
    // The device went away: the audio calls report BufferLost until audioRestore.
    void loseAudio();

    HeadlessWindow window() const;
    size_t frameCount() const;         // every frame presented or flipped so far
    HeadlessFrame lastFrame() const;   // empty when none
    std::vector<HeadlessFrame> keptFrames() const;
    std::vector<std::pair<std::string, std::string>> messageBoxes() const;   // caption, text
    size_t queuedMessages() const;

    // ---- Platform ---------------------------------------------------------------------------
    const char* name() const override { return "headless"; }
    bool createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight) override;
    void* windowHandle() const override;
    void setSentMessageHandler(SentMessageHandler handler) override;
    void placeWindow(int x, int y, int clientWidth, int clientHeight) override;
    void showCursor(bool shown) override;
    void destroyWindow() override;

    void pumpEvents() override;
    void postMessage(const Message& message) override;
    bool peekMessage(Message& message) override;

    void presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                         int clientHeight) override;

    std::vector<DisplayModeInfo> displayModes() override;
    bool enterFullscreen(int width, int height, int bits) override;
    void leaveFullscreen() override;
    void restoreSurface() override;
    bool lockSurface(SurfaceLock& lock) override;
    void unlockSurface() override;
    void flip() override;

    AudioResult audioOpen() override;
    bool audioIsSilent() const override { return true; }
    AudioResult audioPlay() override;
    AudioResult audioPlayCursor(uint32_t& cursor) override;
    AudioResult audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans) override;
    AudioResult audioUnlock(const AudioSpans& spans) override;
    AudioResult audioRestore() override;
    void audioClose() override;
    void audioRefillPause(uint32_t milliseconds) override;
    void audioCloseWait(uint32_t milliseconds) override;
    void audioRefillEnd() override;

    uint32_t milliseconds() override;
    void sleep(uint32_t milliseconds) override;
    void wait(uint32_t milliseconds) override;
    void wake() override;
    bool controlsTime() const override { return true; }

    void messageBox(const std::string& caption, const std::string& text) override;
    std::string exePath() override;

    // The backend's clock in nanoseconds (what the silent ring plays by).
    uint64_t nanoseconds();

    // ---- capture ----------------------------------------------------------------------------
    // Starts a capture at time 0 (before the program's other threads start): the clock becomes
    // virtual, sleeps and waits and presents wait on it, every refresh of the screen and every
    // sample the audio ring plays go to the sink of settings.output. At the end the clock stands
    // still as in manual mode and a WM_CLOSE is queued, so the program shuts down as on Escape.
    bool beginCapture(const CaptureSettings& settings, std::string& error);
    detail::Pacer* pacer();   // null when no capture was begun
    // Completes the capture's files (after the program's threads have stopped); the message says
    // what was written, or what failed.
    bool finishCapture(std::string& message);

private:
    struct State;
    struct CaptureLink;
    bool pacing() const;
    void keepWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth, int clientHeight);
    void keepFlipped();   // called with the mutex held
    void showOnCaptureScreen(const uint8_t* pixels, int width, int height, int pitch, int bits, bool bottomUp);
    State* state_;
    HeadlessFrame* nextFrame();
    void send(const Message& message);
};
