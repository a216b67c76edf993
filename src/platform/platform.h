// The platform layer: the one window and its message queue, display modes, frame presents, the
// full-screen surface, the audio ring, the millisecond counter, sleep, the message box, the exe path.
//
//   Platform& p = platform();             the running backend; the first call picks one from the
//                                         table (SDL2, or the page in a web build, then headless;
//                                         KORVEX_BACKEND=sdl|web|headless)
//   window      p.createWindow / setSentMessageHandler / placeWindow / showCursor / destroyWindow
//   messages    p.pumpEvents (main thread) / postMessage / peekMessage (any thread)
//   windowed    p.windowedFrameMemory / presentWindowed (main thread)
//   full screen p.displayModes / enterFullscreen / restoreSurface / lockSurface / unlockSurface /
//               flip / leaveFullscreen / frameVisible (main thread)
//   audio       p.audioOpen / audioPlay / audioPlayCursor / audioLock / audioUnlock / audioRestore /
//               audioClose (any one thread at a time; the device reads the ring on its own)
//   time        p.milliseconds / sleep / wait / wake (any thread); platformMilliseconds()
//               clockThreadAdded / clockThreadEnded / awaitRefresh / releaseClock
//   seeking     p.presentUnseen / audioUnheard (a capture before the moment it starts at)
//   other       p.messageBox (main thread) / exePath
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

// ---- Messages ---------------------------------------------------------------------------------
// The numbers of the window messages and keys the host and the display layer handle: Windows' own,
// under Windows' names. Where windows.h came first its macros stand (the same values); where it
// comes later its macros replace the names from then on.

#ifndef WM_MOVE
inline constexpr uint32_t WM_MOVE = 0x0003;
#endif
#ifndef WM_SIZE
inline constexpr uint32_t WM_SIZE = 0x0005;
#endif
#ifndef WM_CLOSE
inline constexpr uint32_t WM_CLOSE = 0x0010;
#endif
#ifndef WM_QUIT
inline constexpr uint32_t WM_QUIT = 0x0012;
#endif
#ifndef WM_SETCURSOR
inline constexpr uint32_t WM_SETCURSOR = 0x0020;
#endif
#ifndef WM_KEYDOWN
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
#endif
#ifndef WM_SYSKEYDOWN
inline constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
#endif
#ifndef WM_TIMER
inline constexpr uint32_t WM_TIMER = 0x0113;
#endif

#ifndef VK_RETURN
inline constexpr uintptr_t VK_RETURN = 0x0D;
#endif
#ifndef VK_ESCAPE
inline constexpr uintptr_t VK_ESCAPE = 0x1B;
#endif

inline constexpr intptr_t KeyAltDown = intptr_t{1} << 29;   // lParam bit 29 of a key message: Alt held
inline constexpr intptr_t KeyWasDown = intptr_t{1} << 30;   // bit 30: the key was already down (a repeat)

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// WM_MOVE and WM_SIZE pack two 16-bit values into lParam: x / width low, y / height high.
inline constexpr intptr_t packPoint(int low, int high)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(low) & 0xFFFFu) |
                                 ((static_cast<uint32_t>(high) & 0xFFFFu) << 16));
}
inline constexpr int lowWord(intptr_t l) { return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFFu); }
inline constexpr int highWord(intptr_t l) { return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFFu); }

// Receives the messages the window system delivers at once instead of queueing (WM_MOVE, WM_SIZE,
// and WM_TIMER while its modal move, size or menu loop runs): called on the main thread from
// inside pumpEvents and the window operations.
using SentMessageHandler = void (*)(const Message& message);

// Called on the main thread when the connection to the display is lost for good: the window and
// everything of the display are gone, and the handler must not return.
using DisplayLostHandler = void (*)();

// ---- Full-screen surface ----------------------------------------------------------------------

struct DisplayModeInfo {
    int width = 0;
    int height = 0;
    int bits = 0;   // 32, or 16 (5-6-5)
};

// What lockSurface gives: the back buffer of the full-screen mode.
struct SurfaceLock {
    uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;            // bytes per row
    int bits = 0;             // 32 or 16
    uint32_t greenMask = 0;   // 0xFF00 at 32 bits; 0x07E0 for 5-6-5, 0x03E0 for 5-5-5
};

// ---- Audio ring -------------------------------------------------------------------------------

inline constexpr uint32_t AudioSampleRate = 44100;   // frames per second, 16-bit stereo interleaved
inline constexpr uint32_t AudioFrameBytes = 4;
inline constexpr uint32_t AudioRingBytes = 65536;   // the looping ring, 16,384 frames

enum class AudioResult {
    Ok,
    BufferLost,   // the device went away; audioRestore brings the ring back
    Failed,       // not open, or bad arguments
};

// One locked range of the ring: one span, or two when the range wraps past the end.
struct AudioSpans {
    uint8_t* first = nullptr;
    uint32_t firstBytes = 0;
    uint8_t* second = nullptr;
    uint32_t secondBytes = 0;
};

// ---- The backend interface --------------------------------------------------------------------

class Platform {
public:
    virtual ~Platform() = default;

    virtual const char* name() const = 0;

    // Window. One window; its position is the client area's top-left corner on the screen.
    // createWindow makes it hidden; placeWindow sizes, moves, shows and raises it.
    virtual bool createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight) = 0;
    virtual void* windowHandle() const = 0;   // null while there is no window
    virtual void setSentMessageHandler(SentMessageHandler handler) = 0;
    virtual void placeWindow(int x, int y, int clientWidth, int clientHeight) = 0;
    virtual void showCursor(bool shown) = 0;
    virtual void destroyWindow() = 0;

    // Message queue. pumpEvents (main thread) turns the window system's events into messages:
    // keys and close requests are queued, moves and resizes go to the sent-message handler.
    // postMessage and peekMessage are safe on any thread; peekMessage removes the message it returns.
    virtual void pumpEvents() = 0;
    virtual void postMessage(const Message& message) = 0;
    virtual bool peekMessage(Message& message) = 0;

    // Windowed present: width x height pixels, rows bottom-up (the last row first), stretched over
    // a client area of clientWidth x clientHeight.
    virtual void presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                 int clientHeight) = 0;
    // Memory of the backend's own for the windowed frame, width x height pixels bottom-up, that
    // presentWindowed draws from as it is (a DIB section): made for each new size, the previous
    // one then gone; the backend keeps the last until it ends. Null: the caller keeps its own.
    virtual uint32_t* windowedFrameMemory(int width, int height)
    {
        (void)width;
        (void)height;
        return nullptr;
    }

    // Full screen. displayModes lists the modes a full screen can have, in a fixed order.
    // enterFullscreen shows the window borderless over the desktop with a back buffer of the mode's
    // size and bits, cleared to black; leaveFullscreen returns it to a normal window (the caller
    // places it).
    virtual std::vector<DisplayModeInfo> displayModes() = 0;
    virtual bool enterFullscreen(int width, int height, int bits) = 0;
    virtual void leaveFullscreen() = 0;
    virtual void restoreSurface() = 0;
    virtual bool lockSurface(SurfaceLock& lock) = 0;   // false: skip this frame
    virtual void unlockSurface() = 0;
    virtual void flip() = 0;
    // Whether a frame presented now can be seen: false while the window is minimised or hidden, or
    // the full screen's surface is lost to another program. The host then presents nothing and
    // the intro draws nothing until it can be seen again. On a display, each present (windowed or
    // flip) returns when the display can take the next frame: at most one frame per refresh.
    virtual bool frameVisible() { return true; }

    // Audio ring of AudioRingBytes at 44,100 Hz, 16-bit stereo. audioOpen opens the sound device,
    // or, when there is none, a silent ring whose play cursor runs in real time from the monotonic
    // clock; either way the ring exists afterwards (Ok). The ring starts filled with zeros.
    // audioPlay starts looping playback from the cursor. audioPlayCursor gives the byte offset the
    // device reads next (published atomically by the device). audioLock gives the range
    // [offset, offset + bytes) as one or two spans (bytes up to AudioRingBytes; 0 gives no span);
    // audioUnlock hands them back. After the device is lost, the cursor and lock calls return
    // BufferLost until audioRestore reopens it (or falls back to the silent ring).
    virtual AudioResult audioOpen() = 0;
    virtual bool audioIsSilent() const = 0;   // true when the silent ring stands in for a device
    virtual AudioResult audioPlay() = 0;
    virtual AudioResult audioPlayCursor(uint32_t& cursor) = 0;
    virtual AudioResult audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans) = 0;
    virtual AudioResult audioUnlock(const AudioSpans& spans) = 0;
    virtual AudioResult audioRestore() = 0;
    virtual void audioClose() = 0;
    // The sound thread's pause between two refills: real time, as a device plays in real time. A
    // backend whose device plays the ring in its own time (a capture) paces the thread through
    // audioPlayCursor instead and does not pause it.
    virtual void audioRefillPause(uint32_t milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // A pause, on the sound thread's clock, of a thread that waits for the sound thread to end
    // (the close): real time here, as audioRefillPause; a capture's virtual time, which moves on
    // while the closing thread pauses, so the sound thread gets its turn.
    virtual void audioCloseWait(uint32_t milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    // The sound thread's last call as it ends: a backend that gives it turns (a capture) stops
    // holding its clock for the next one.
    virtual void audioRefillEnd() {}

    // Time. milliseconds() is a counter that wraps at 2^32. wait(ms) sleeps up to ms and returns
    // early when another thread calls wake(); a wake with nobody waiting makes the next wait return.
    virtual uint32_t milliseconds() = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
    virtual void wait(uint32_t milliseconds) = 0;
    virtual void wake() = 0;
    // True when the backend drives time itself (headless, capture): its counter is then the only
    // clock, even where a system counter could be read directly.
    virtual bool controlsTime() const { return false; }
    // For a backend that drives time (a capture's): a thread that waits on this clock is counted
    // before it starts and as it ends, so that time moves only while every counted thread waits;
    // a thread that handed its frame to the presenting thread waits, as the presenter does, for
    // the refresh that shows it; and at shutdown every thread is let run free. Elsewhere nothing.
    virtual void clockThreadAdded() {}
    virtual void clockThreadEnded() {}
    virtual void awaitRefresh() {}
    virtual void releaseClock() {}
    // A seek (--start) where the backend drives time (a capture from a later moment): until that
    // moment, presentUnseen is true while a frame presented now reaches no refresh that is seen
    // (the host then only waits for the refresh, as the present would), and audioUnheard while
    // what the sound thread writes into the ring now is heard before it (the song may move on
    // without mixing). False elsewhere.
    virtual bool presentUnseen() { return false; }
    virtual bool audioUnheard() { return false; }

    // Whether a frame presented now can be seen: false while nothing shows it (a hidden page), and
    // then it waits up to ms for that to change. The demo thread draws nothing while it is false.
    virtual bool waitUntilVisible(uint32_t milliseconds)
    {
        (void)milliseconds;
        return true;
    }

    // An error box with an OK button (main thread), shown where a display exists.
    virtual void messageBox(const std::string& caption, const std::string& text) = 0;

    // The handler for a display lost for good (a backend whose display can go away calls it; after
    // the loss its window calls do nothing). Without a handler the process ends with status 1.
    virtual void setDisplayLostHandler(DisplayLostHandler handler) { (void)handler; }

    // The executable's full path ("" when it cannot be read).
    virtual std::string exePath() = 0;
};

// ---- The backend table ------------------------------------------------------------------------

struct PlatformBackend {
    const char* name;                        // "sdl" (or "web"), "headless"
    bool (*probe)();                         // can this backend start here?
    std::unique_ptr<Platform> (*create)();   // null when it fails to start after all
};

// The table, in the order backends are tried.
std::span<const PlatformBackend> platformBackends();

// The running backend. The first call starts one: the one KORVEX_BACKEND names, else the first in
// the table that probes and starts (headless always does).
Platform& platform();

// Starts the named backend in place of the running one (null or "" picks as platform() does);
// an unknown name or one that fails to start falls back to headless. Returns the new backend.
Platform& platformSelect(const char* name);

// Whether the program will be seen: false only when no backend was named (KORVEX_BACKEND or
// platformSelect) and none with a display can start, so platform() would run headless unseen.
// Starts the backend that platform() would start.
bool platformHasViewer();

// The running backend, or null when none has started yet (this does not start one).
Platform* platformIfRunning();

// The millisecond counter (wraps at 2^32): the running backend's, or CLOCK_MONOTONIC's when no
// backend runs (so a library that only wants the time never opens a window).
uint32_t platformMilliseconds();

// Ends the running backend (closes its window and audio); the next platform() starts one again.
void platformShutdown();
