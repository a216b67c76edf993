// The headless backend: no display and no sound card. A fixed mode list, a screen that an
// observer may watch, a silent audio ring that plays in real time, and a clock it controls (or a
// driver, a capture, controls). It keeps no frames: what is shown goes to the driver and the
// observer only.
//
// Keys from outside: KORVEX_HEADLESS_INPUT names a file (usually a fifo) that pumpEvents reads
// without blocking, one word a line: "escape", "alt+enter" (the key with Alt held), "close"
// (the window's close button) or a lowercase letter (that letter's key). They are queued as the
// window system would queue them.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One frame as it reaches the screen, for an observer: the pixels are valid during the call.
struct HeadlessShown {
    bool fullscreen = false;
    int width = 0;   // windowed: the frame; full screen: the back buffer
    int height = 0;
    int bits = 32;
    int pitch = 0;                     // bytes per row of `pixels`
    const uint8_t* pixels = nullptr;   // rows top to bottom, or bottom to top when bottomUp
    bool bottomUp = false;
    int clientWidth = 0;   // windowed: the client area the frame is stretched over
    int clientHeight = 0;
};

// Sees what the backend shows and may refuse what a device can refuse (the tests' probe);
// called with the backend's lock held, so it must not call the backend.
class HeadlessObserver {
public:
    virtual ~HeadlessObserver() = default;
    virtual void frameShown(const HeadlessShown& frame) = 0;
    virtual void messageBoxShown(const std::string& caption, const std::string& text) = 0;
    virtual bool refuseSurfaceLock() { return false; }
    virtual bool refuseFullscreen() { return false; }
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

// Whoever drives the backend's time and takes what its screen shows and its ring plays (a
// capture). Given to the backend before the program's threads start; the backend owns it then.
class HeadlessDriver {
public:
    virtual ~HeadlessDriver() = default;
    virtual bool driving() const = 0;   // the clock is the driver's (until its end)
    virtual uint64_t nanoseconds() const = 0;
    virtual void sleep(uint64_t ns) = 0;
    virtual void wait(uint64_t ns) = 0;
    virtual void wake() = 0;
    virtual void waitForRefresh() = 0;   // a present waits for the refresh that shows it
    // What the screen shows now: a present's frame or a flipped surface, called with the
    // backend's lock held; blank after a change of mode.
    virtual void show(const uint8_t* pixels, int width, int height, int pitch, int bits, bool bottomUp) = 0;
    virtual void blank() = 0;
    // The ring's refill thread and the program's threads on the clock (the Platform hooks).
    virtual void soundStart() = 0;
    virtual void soundArrive() = 0;
    virtual void soundDone() = 0;
    virtual void soundStop() = 0;
    virtual void addThread() = 0;
    virtual void removeThread() = 0;
    virtual void abandon() = 0;
    // Before the moment a seek starts at (the Platform hooks): nobody sees or hears what is
    // presented or rendered now.
    virtual bool presentUnseen() const { return false; }
    virtual bool audioUnheard() const { return false; }
};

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

    // ---- controls for whoever drives the backend (the tests' own are in their probe) --------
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

    // What the user does to the window: delivered to the sent-message handler as the window
    // system would (moves and resizes only while windowed).
    void userMoveWindow(int x, int y);
    void userResizeWindow(int clientWidth, int clientHeight);
    // The window minimised (or the full screen lost) and seen again: frameVisible follows.
    void setFrameVisible(bool visible);
    // The device went away: the audio calls report BufferLost until audioRestore.
    void loseAudio();

    HeadlessWindow window() const;
    size_t queuedMessages() const;

    // The observer of what is shown (null: none), owned by the backend from then on; it replaces
    // the one before.
    void observe(std::unique_ptr<HeadlessObserver> observer);
    HeadlessObserver* observer() const;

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
    bool frameVisible() override;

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

    void clockThreadAdded() override;
    void clockThreadEnded() override;
    void awaitRefresh() override;
    void releaseClock() override;
    bool presentUnseen() override;
    bool audioUnheard() override;

    // ---- a driver of time (a capture) -------------------------------------------------------
    // Hands time to the driver (before the program's other threads start): sleeps, waits and
    // presents wait on it, and it sees every refresh and plays the ring. False when a driver
    // was given already.
    bool drive(std::unique_ptr<HeadlessDriver> driver);
    // For the driver: the ring's next bytes as a device plays them (silence while it is closed).
    void playRing(uint8_t* out, uint32_t bytes);
    // For the driver, at its end (time `ns`): the clock stands still there as in manual mode,
    // each present moves it on by stepMs, and a WM_CLOSE is queued so that the program shuts down
    // as on Escape.
    void driverEnded(uint64_t ns, uint32_t stepMs);

private:
    struct State;
    bool pacing() const;
    void showWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth, int clientHeight);
    void showFlipped();   // called with the mutex held
    State* state_;
    void send(const Message& message);
};
