// The Windows backend's class and what its files share (the bound display functions, the window
// styles): internal to the backend.
#pragma once

#include "platform/binding.h"
#include "platform/audio_ring.h"
#include "platform/frame_pacer.h"
#include "platform/message_queue.h"
#include "platform/platform.h"
#include "platform/system.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The wave format's types, which windows.h leaves out when it is asked to be lean.
#include <mmsystem.h>

// DrawDib's and DirectDraw's declarations give the bound functions their types; nothing links them.
#include <ddraw.h>
#include <dsound.h>
#include <vfw.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace detail {

inline constexpr char WindowClassName[] = "QORGFX";
inline constexpr DWORD WindowedStyle = WS_OVERLAPPEDWINDOW;
inline constexpr DWORD FullscreenStyle = WS_POPUPWINDOW;

inline uint64_t nowNs() { return sys::monotonicNanoseconds(); }

// How long a present that finds the full screen's surfaces lost (the intro minimised) waits, about
// one refresh, so that the demo thread does not spin on presents that fail at once.
inline constexpr DWORD LostSurfaceWaitMs = 15;

// The timer that shows frames while the window system's modal move, size or menu loop runs, and its
// period: the shortest Windows gives, so the frames keep about the display's rate.
inline constexpr UINT_PTR ModalLoopTimer = 1;
inline constexpr UINT ModalLoopTimerMs = USER_TIMER_MINIMUM;

// The slots displayLibraries fills: null where a library or a function is missing.
extern BoundFunction drawDibOpenSlot;
extern BoundFunction drawDibDrawSlot;
extern BoundFunction drawDibCloseSlot;
extern BoundFunction createDibSectionSlot;
extern BoundFunction deleteObjectSlot;
extern BoundFunction directDrawCreateSlot;

template <typename Function>
Function bound(BoundFunction slot)
{
    return reinterpret_cast<Function>(slot);
}

template <typename Interface>
void release(Interface*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

class Win32Platform final : public Platform {
public:
    Win32Platform();
    ~Win32Platform() override;
    bool started() const { return windowClass_ != 0 && wakeEvent_ != nullptr; }

    const char* name() const override { return "win32"; }
    bool createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight) override;
    void* windowHandle() const override { return window_; }
    void setSentMessageHandler(SentMessageHandler handler) override { handler_ = handler; }
    void placeWindow(int x, int y, int clientWidth, int clientHeight) override;
    void showCursor(bool shown) override;
    void destroyWindow() override;

    void pumpEvents() override;
    void postMessage(const Message& message) override
    {
        queue_.post(message);
        wake();
    }
    bool peekMessage(Message& message) override { return queue_.take(message); }

    void presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                         int clientHeight) override;
    uint32_t* windowedFrameMemory(int width, int height) override;

    std::vector<DisplayModeInfo> displayModes() override;
    bool enterFullscreen(int width, int height, int bits) override;
    void leaveFullscreen() override;
    void restoreSurface() override;
    bool lockSurface(SurfaceLock& lock) override;
    void unlockSurface() override;
    void flip() override;
    bool frameVisible() override;

    AudioResult audioOpen() override;
    bool audioIsSilent() const override { return silent_.load(); }
    AudioResult audioPlay() override;
    AudioResult audioPlayCursor(uint32_t& cursor) override;
    AudioResult audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans) override;
    AudioResult audioUnlock(const AudioSpans& spans) override;
    AudioResult audioRestore() override;
    void audioClose() override;

    uint32_t milliseconds() override { return static_cast<uint32_t>(nowNs() / 1000000u); }
    void sleep(uint32_t ms) override { Sleep(ms); }
    void wait(uint32_t ms) override;
    void wake() override { SetEvent(wakeEvent_); }

    void messageBox(const std::string& caption, const std::string& text) override;
    std::string exePath() override { return sys::executablePath(); }

    LRESULT windowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The host's window sizes are at 96 DPI; the window's client area is that times the scale of
    // the monitor it is on (toPixels), and what it reports goes back the same way (toSize96).
    int toPixels(int size96) const;
    int toSize96(int pixels) const;

private:
    void send(const Message& message)
    {
        if (handler_)
            handler_(message);
    }
    // Pacing (pacing.cpp): after a present whose wait for the display began at startNs, holds it
    // until the display can take the next frame; the window's messages are pumped meanwhile.
    void pace(uint64_t startNs);
    void compositorWait();
    void waitUntil(uint64_t deadlineNs);
    void openPaceTimer();
    void closePaceTimer();
    void bindDpiFunctions();
    unsigned frameDpi() const;    // the window's own DPI, which its frame is drawn at
    unsigned windowDpi() const;   // the scale of its client area (a test's, or frameDpi)
    RECT outerRect(int x, int y, int clientWidth, int clientHeight) const;
    void modalLoop(bool entered);
    bool ensureDirectDraw();
    void deleteDibSection();
    void releaseSurfaces();
    void setStyle(DWORD style);
    HRESULT openDirectSound();
    void releaseDirectSound();
    HRESULT clearSoundBuffer();

    HINSTANCE instance_ = nullptr;
    ATOM windowClass_ = 0;
    HWND window_ = nullptr;
    HANDLE wakeEvent_ = nullptr;   // auto-reset: a wake before the wait still ends it
    SentMessageHandler handler_ = nullptr;
    MessageQueue queue_;
    bool cursorHidden_ = false;
    unsigned systemDpi_ = 96;
    int modalLoops_ = 0;   // the window system's modal move, size or menu loops now running

    HDRAWDIB drawDib_ = nullptr;
    // The DIB section the windowed frame is written into, kept until the next size or the end.
    HBITMAP dibBitmap_ = nullptr;
    uint32_t* dibBits_ = nullptr;
    BITMAPINFOHEADER bitmapHeader_{};

    // DirectDraw, made on first need and kept until the window goes; the surfaces only in full screen.
    bool directDrawTried_ = false;
    IDirectDraw* directDraw_ = nullptr;
    IDirectDrawSurface* primary_ = nullptr;
    IDirectDrawSurface* backBuffer_ = nullptr;
    bool fullscreen_ = false;   // between enterFullscreen and leaveFullscreen: no moves or sizes sent
    bool surfaceLocked_ = false;

    // The pacing: the interval's phase, the timer it waits on, the display's rate as last read.
    FramePacer pacer_;
    HANDLE paceTimer_ = nullptr;
    bool paceTimerOpened_ = false;
    uint32_t presentsSinceRateRead_ = 0;

    // DirectSound, or the silent ring in its place.
    IDirectSound* directSound_ = nullptr;
    IDirectSoundBuffer* primaryBuffer_ = nullptr;
    IDirectSoundBuffer* soundBuffer_ = nullptr;
    std::atomic<bool> audioOpen_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> audioPlaying_{false};
    AudioRing ring_;
};

}   // namespace detail
