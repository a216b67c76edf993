// The SDL2 backend's class, shared by its files (window, events, display, audio, Xlib's errors):
// internal to the backend.
#pragma once

#include "platform/audio_ring.h"
#include "platform/frame_pacer.h"
#include "platform/message_queue.h"
#include "platform/platform.h"
#include "platform/shared.h"
#include "platform/system.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace detail {

// After the backend itself moves, resizes or changes the mode of the window, the window system
// reports the steps on the way; those reports are not the user's doing and are held back.
constexpr uint64_t SettleNs = 600'000'000;

class SdlPlatform final : public Platform {
public:
    SdlPlatform();
    ~SdlPlatform() override;
    bool started() const { return started_; }

    const char* name() const override { return "sdl"; }
    bool createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight) override;
    void* windowHandle() const override { return window_; }
    void setSentMessageHandler(SentMessageHandler handler) override { handler_ = handler; }
    void placeWindow(int x, int y, int clientWidth, int clientHeight) override;
    void showCursor(bool shown) override
    {
        if (!displayLost_.load())
            SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    }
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

    std::vector<DisplayModeInfo> displayModes() override;
    bool enterFullscreen(int width, int height, int bits) override;
    void leaveFullscreen() override;
    void restoreSurface() override {}
    bool lockSurface(SurfaceLock& lock) override;
    void unlockSurface() override { surfaceLocked_ = false; }
    void flip() override;
    bool frameVisible() override;

    AudioResult audioOpen() override;
    bool audioIsSilent() const override { return ring_.silent(); }
    AudioResult audioPlay() override;
    AudioResult audioPlayCursor(uint32_t& cursor) override;
    AudioResult audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans) override;
    AudioResult audioUnlock(const AudioSpans& spans) override;
    AudioResult audioRestore() override;
    void audioClose() override;

    uint32_t milliseconds() override { return static_cast<uint32_t>(sys::monotonicNanoseconds() / 1000000u); }
    void sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void wait(uint32_t ms) override;
    void wake() override;

    void messageBox(const std::string& caption, const std::string& text) override;
    void setDisplayLostHandler(DisplayLostHandler handler) override { displayLostHandler_.store(handler); }
    std::string exePath() override { return sys::executablePath(); }

    // From Xlib's handlers (main thread, inside an X call).
    bool isOurWindow(unsigned long xWindow) const { return xWindow != 0 && xWindow == xWindow_.load(); }
    void windowDestroyed();
    void checkWindowSoon() { checkWindow_.store(true); }
    [[noreturn]] void displayLost();

private:
    // Whether the window can still be drawn to and asked things.
    bool windowUsable() const { return window_ && !windowGone_.load() && !displayLost_.load(); }
    void installXHandlers();
    void releaseXHandlers();
    bool windowStillExists();
    void send(const Message& message)
    {
        if (handler_)
            handler_(message);
    }
    void settle()
    {
        settleUntilNs_ = sys::monotonicNanoseconds() + SettleNs;
        corrections_ = 0;
        placeSeen_ = sizeSeen_ = false;
    }
    void windowEvent(const SDL_WindowEvent& event);
    void keyEvent(const SDL_KeyboardEvent& event);
    bool ensureTexture(SDL_Texture*& texture, uint32_t format, int width, int height, int& haveWidth, int& haveHeight,
                       uint32_t& haveFormat);
    // After a present that began at startNs: waits, if need be, for the next refresh interval.
    void pace(uint64_t startNs);
    bool openDevice();
    bool deviceLost();

    bool started_ = false;
    // The window destroyed by someone else (a window manager, another client): WM_CLOSE is queued
    // once and nothing more is drawn. The display gone: no SDL video call is made any more.
    std::atomic<bool> windowGone_{false};
    std::atomic<bool> displayLost_{false};
    bool videoAbandoned_ = false;             // a window SDL can no longer destroy was left to the process's end
    std::atomic<unsigned long> xWindow_{0};   // the window's X id, 0 when not on X
    std::atomic<bool> checkWindow_{false};    // an error about some window: is ours still there?
    std::atomic<DisplayLostHandler> displayLostHandler_{nullptr};
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SentMessageHandler handler_ = nullptr;
    MessageQueue queue_;

    // The windowed target as last placed, and how long the backend's own changes settle.
    int placedX_ = 0, placedY_ = 0, placedWidth_ = 0, placedHeight_ = 0;
    uint64_t settleUntilNs_ = 0;
    int corrections_ = 0;      // re-placings after the window manager put the window elsewhere
    bool placeSeen_ = false;   // the window system has reported the asked-for place / size
    bool sizeSeen_ = false;

    SDL_Texture* frameTexture_ = nullptr;
    int frameTextureWidth_ = 0, frameTextureHeight_ = 0;
    uint32_t frameTextureFormat_ = 0;

    bool fullscreen_ = false;
    bool surfaceLocked_ = false;
    int surfaceWidth_ = 0, surfaceHeight_ = 0, surfaceBits_ = 0;
    std::vector<uint8_t> backBuffer_;
    SDL_Texture* surfaceTexture_ = nullptr;
    int surfaceTextureWidth_ = 0, surfaceTextureHeight_ = 0;
    uint32_t surfaceTextureFormat_ = 0;

    FramePacer pacer_;

    detail::WakeSignal wakeSignal_;

    AudioRing ring_;
    std::atomic<bool> audioOpen_{false};
    std::atomic<bool> audioLost_{false};
    std::atomic<bool> audioStarted_{false};
    SDL_AudioDeviceID device_ = 0;
};

// The window's X id (0 when not on X), for telling errors about it from errors about others.
unsigned long xWindowOf(SDL_Window* window);

}   // namespace detail
