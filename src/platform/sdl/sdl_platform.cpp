// The SDL2 backend: a resizable window with a streaming texture for the windowed present, a
// desktop-sized borderless full screen showing the mode's back buffer in a centred 4:3 rectangle,
// the audio device reading the shared ring, and SDL's events turned into the window's messages.
#include "platform/sdl/sdl_platform.h"

#include "platform/audio_ring.h"
#include "platform/message_queue.h"
#include "platform/shared.h"
#include "platform/system.h"

#include <SDL.h>
#ifdef KORVEX_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVEX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_LEAK_CHECKED 1
#endif
#endif
#ifdef KORVEX_LEAK_CHECKED
#include <dlfcn.h>
#include <link.h>
#endif

using detail::AudioRing;
using detail::MessageQueue;
using sys::monotonicNanoseconds;

namespace {

// After the backend itself moves, resizes or changes the mode of the window, the window system
// reports the steps on the way; those reports are not the user's doing and are held back.
constexpr uint64_t SettleNs = 600'000'000;

// Under the leak checker only. Closing the display unloads the GL driver that SDL's renderer
// brought in, and what the driver keeps in its own globals until exit (Mesa's software driver
// keeps a small heap there) is then reachable from nothing the checker can see, in a module it
// can no longer name: it would be reported as an anonymous leak. Marking every library loaded
// so far as never-unloaded keeps those globals mapped, as in a process that never closes them.
void keepLibrariesLoaded()
{
#ifdef KORVEX_LEAK_CHECKED
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && *info->dlpi_name)
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    // Outside the walk, which holds the loader's lock; the added reference is never dropped.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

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

    AudioResult audioOpen() override;
    bool audioIsSilent() const override { return ring_.silent(); }
    AudioResult audioPlay() override;
    AudioResult audioPlayCursor(uint32_t& cursor) override;
    AudioResult audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans) override;
    AudioResult audioUnlock(const AudioSpans& spans) override;
    AudioResult audioRestore() override;
    void audioClose() override;

    uint32_t milliseconds() override { return static_cast<uint32_t>(monotonicNanoseconds() / 1000000u); }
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
    bool windowStillExists();
    void send(const Message& message)
    {
        if (handler_)
            handler_(message);
    }
    void settle()
    {
        settleUntilNs_ = monotonicNanoseconds() + SettleNs;
        corrections_ = 0;
        placeSeen_ = sizeSeen_ = false;
    }
    void windowEvent(const SDL_WindowEvent& event);
    void keyEvent(const SDL_KeyboardEvent& event);
    bool ensureTexture(SDL_Texture*& texture, uint32_t format, int width, int height, int& haveWidth, int& haveHeight,
                       uint32_t& haveFormat);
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

    detail::WakeSignal wakeSignal_;

    AudioRing ring_;
    std::atomic<bool> audioOpen_{false};
    std::atomic<bool> audioLost_{false};
    std::atomic<bool> audioStarted_{false};
    SDL_AudioDeviceID device_ = 0;
};

// ---- Xlib's errors ------------------------------------------------------------------------------
// Xlib's own handlers end the process with exit(): destructors would then run under the demo
// thread. An error about the window (it was destroyed by someone else) closes the intro in order;
// other errors are reported once and ignored; a lost connection goes to the host's handler.

std::atomic<SdlPlatform*> xOwner{nullptr};

#ifdef KORVEX_HAVE_X11
std::atomic<bool> xErrorReported{false};

int onXError(Display*, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        // Ours destroyed, or another client's window gone (SDL asks about others too): the next
        // pump asks the display about ours, since nothing may be asked from inside this handler.
        if (SdlPlatform* p = xOwner.load()) {
            if (p->isOurWindow(error->resourceid))
                p->windowDestroyed();
            else
                p->checkWindowSoon();
        }
        return 0;
    }
    if (!xErrorReported.exchange(true))
        std::fprintf(stderr, "platform: X error %d (request %d.%d) ignored\n", error->error_code, error->request_code,
                     error->minor_code);
    return 0;
}

int onXIOError(Display*)
{
    if (SdlPlatform* p = xOwner.load())
        p->displayLost();
    std::fprintf(stderr, "platform: the display is gone\n");
    std::_Exit(1);
}
#endif

void SdlPlatform::installXHandlers()
{
#ifdef KORVEX_HAVE_X11
    if (std::strcmp(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "", "x11") != 0)
        return;
    xOwner.store(this);
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);
#endif
}

// Asks the display whether the window is still there (a round trip; an error about the window
// marks it gone). SDL would otherwise wait for ever for the unmapping of a destroyed window.
bool SdlPlatform::windowStillExists()
{
    if (windowGone_.load() || displayLost_.load())
        return false;
#ifdef KORVEX_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (xOwner.load() == this && SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) == 0)
            return false;
    }
#endif
    return !windowGone_.load() && !displayLost_.load();
}

// The window's X id, for telling errors about it from errors about other windows.
static unsigned long xWindowOf(SDL_Window* window)
{
#ifdef KORVEX_HAVE_X11
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        return info.info.x11.window;
#endif
    (void)window;
    return 0;
}

void SdlPlatform::windowDestroyed()
{
    if (!window_ || windowGone_.exchange(true))
        return;
    queue_.post({WM_CLOSE, 0, 0});
    wake();
}

void SdlPlatform::displayLost()
{
    if (displayLost_.exchange(true)) {
        // Lost again from inside the handler's own shutdown: nothing more can be done in order.
        std::_Exit(1);
    }
    wake();
    if (DisplayLostHandler handler = displayLostHandler_.load())
        handler();
    std::_Exit(1);
}

SdlPlatform::SdlPlatform()
{
    // The host handles SIGINT and SIGTERM itself; a full screen stays up when focus moves.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "platform: SDL video does not start: %s\n", SDL_GetError());
        return;
    }
    started_ = true;
    installXHandlers();
}

SdlPlatform::~SdlPlatform()
{
    SdlPlatform* self = this;
    xOwner.compare_exchange_strong(self, nullptr);
    keepLibrariesLoaded();
    audioClose();
    destroyWindow();
    if (started_ && !videoAbandoned_)
        SDL_Quit();
    else if (started_)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);   // SDL's video would try to take down the lost window
}

bool SdlPlatform::createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight)
{
    if (window_)
        destroyWindow();
    const int w = clientWidth > 0 ? clientWidth : 1;
    const int h = clientHeight > 0 ? clientHeight : 1;
    window_ = SDL_CreateWindow(caption.c_str(), x, y, w, h, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window_) {
        std::fprintf(stderr, "platform: cannot create the window: %s\n", SDL_GetError());
        return false;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_)
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    // After the renderer: a renderer that needs another kind of window makes the X window anew.
    xWindow_.store(xWindowOf(window_));
    placedX_ = x;
    placedY_ = y;
    placedWidth_ = w;
    placedHeight_ = h;
    settle();
    return true;
}

void SdlPlatform::placeWindow(int x, int y, int clientWidth, int clientHeight)
{
    if (!windowUsable())
        return;
    const int w = clientWidth > 0 ? clientWidth : 1;
    const int h = clientHeight > 0 ? clientHeight : 1;
    placedX_ = x;
    placedY_ = y;
    placedWidth_ = w;
    placedHeight_ = h;
    settle();
    SDL_SetWindowSize(window_, w, h);
    SDL_SetWindowPosition(window_, x, y);
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
    // The window manager may have put the window elsewhere while mapping it.
    SDL_SetWindowPosition(window_, x, y);
}

void SdlPlatform::destroyWindow()
{
    if (displayLost_.load()) {
        // Nothing of the display can be asked any more; what it held went with the connection.
        frameTexture_ = surfaceTexture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        fullscreen_ = false;
        backBuffer_.clear();
        return;
    }
    if (window_ && !windowStillExists()) {
        // Destroyed by someone else: SDL would wait for its unmapping, which never comes. Its
        // records stay until the process ends.
        videoAbandoned_ = true;
        frameTexture_ = surfaceTexture_ = nullptr;
        frameTextureWidth_ = frameTextureHeight_ = surfaceTextureWidth_ = surfaceTextureHeight_ = 0;
        renderer_ = nullptr;
        window_ = nullptr;
        windowGone_.store(false);
        xWindow_.store(0);
        fullscreen_ = false;
        backBuffer_.clear();
        return;
    }
    if (frameTexture_)
        SDL_DestroyTexture(frameTexture_);
    if (surfaceTexture_)
        SDL_DestroyTexture(surfaceTexture_);
    frameTexture_ = surfaceTexture_ = nullptr;
    frameTextureWidth_ = frameTextureHeight_ = surfaceTextureWidth_ = surfaceTextureHeight_ = 0;
    if (renderer_)
        SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    if (window_)
        SDL_DestroyWindow(window_);
    window_ = nullptr;
    windowGone_.store(false);
    xWindow_.store(0);
    fullscreen_ = false;
    backBuffer_.clear();
}

// ---- events -------------------------------------------------------------------------------------

void SdlPlatform::windowEvent(const SDL_WindowEvent& event)
{
    if (!window_ || event.windowID != SDL_GetWindowID(window_))
        return;
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
        queue_.post({WM_CLOSE, 0, 0});
        wake();
        break;
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        if (fullscreen_ || (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN))
            return;
        const bool move = event.event == SDL_WINDOWEVENT_MOVED;
        if (monotonicNanoseconds() < settleUntilNs_) {
            const bool matches = move ? (event.data1 == placedX_ && event.data2 == placedY_)
                                      : (event.data1 == placedWidth_ && event.data2 == placedHeight_);
            if (!matches) {
                // The window manager decorates the window once it is mapped, and may move the
                // frame instead of the client area; put the client area where it was asked for.
                if (corrections_ < 4) {
                    ++corrections_;
                    if (move)
                        SDL_SetWindowPosition(window_, placedX_, placedY_);
                    else
                        SDL_SetWindowSize(window_, placedWidth_, placedHeight_);
                }
                return;
            }
            // Once the window shows the place and size asked for, later reports are the user's.
            (move ? placeSeen_ : sizeSeen_) = true;
            if (placeSeen_ && sizeSeen_)
                settleUntilNs_ = 0;
        }
        send({move ? WM_MOVE : WM_SIZE, 0, packPoint(event.data1, event.data2)});
        break;
    }
    default: break;
    }
}

// Keys as the window system's virtual-key numbers: letters and digits as their capitals, and
// the few named keys the host reads. Alt held gives the system form with bit 29.
static uintptr_t virtualKey(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z)
        return static_cast<uintptr_t>('A' + (key - SDLK_a));
    if (key >= SDLK_0 && key <= SDLK_9)
        return static_cast<uintptr_t>('0' + (key - SDLK_0));
    switch (key) {
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_SPACE: return 0x20;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    default: return 0;
    }
}

void SdlPlatform::keyEvent(const SDL_KeyboardEvent& event)
{
    const uintptr_t key = virtualKey(event.keysym.sym);
    if (key == 0)
        return;
    const bool alt = (event.keysym.mod & KMOD_ALT) != 0;
    intptr_t lParam = 1;   // repeat count
    if (alt)
        lParam |= KeyAltDown;
    if (event.repeat)
        lParam |= intptr_t{1} << 30;
    queue_.post({alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, lParam});
    wake();
}

void SdlPlatform::pumpEvents()
{
    if (!started_ || displayLost_.load())
        return;
    if (checkWindow_.exchange(false) && window_ && !windowStillExists())
        windowDestroyed();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_WINDOWEVENT: windowEvent(event.window); break;
        case SDL_KEYDOWN: keyEvent(event.key); break;
        case SDL_AUDIODEVICEREMOVED:
            if (!event.adevice.iscapture && device_ != 0 && event.adevice.which == device_)
                audioLost_.store(true);
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // Textures are made again by the next present.
            if (frameTexture_)
                SDL_DestroyTexture(frameTexture_);
            if (surfaceTexture_)
                SDL_DestroyTexture(surfaceTexture_);
            frameTexture_ = surfaceTexture_ = nullptr;
            frameTextureWidth_ = surfaceTextureWidth_ = 0;
            break;
        default: break;
        }
    }
}

// ---- presents -----------------------------------------------------------------------------------

bool SdlPlatform::ensureTexture(SDL_Texture*& texture, uint32_t format, int width, int height, int& haveWidth,
                                int& haveHeight, uint32_t& haveFormat)
{
    if (!renderer_)
        return false;
    if (texture && haveWidth == width && haveHeight == height && haveFormat == format)
        return true;
    if (texture)
        SDL_DestroyTexture(texture);
    texture = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    haveWidth = texture ? width : 0;
    haveHeight = texture ? height : 0;
    haveFormat = format;
    return texture != nullptr;
}

void SdlPlatform::presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                  int clientHeight)
{
    if (!windowUsable() || !bottomUpPixels || width <= 0 || height <= 0)
        return;
    if (!ensureTexture(frameTexture_, SDL_PIXELFORMAT_RGB888, width, height, frameTextureWidth_, frameTextureHeight_,
                       frameTextureFormat_))
        return;
    SDL_UpdateTexture(frameTexture_, nullptr, bottomUpPixels, width * 4);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    const SDL_Rect target{0, 0, clientWidth, clientHeight};
    // The rows arrive bottom-up; drawing flipped puts the first frame row at the top.
    SDL_RenderCopyEx(renderer_, frameTexture_, nullptr, &target, 0.0, nullptr, SDL_FLIP_VERTICAL);
    SDL_RenderPresent(renderer_);
}

std::vector<DisplayModeInfo> SdlPlatform::displayModes() { return detail::emulatedDisplayModes(); }

bool SdlPlatform::enterFullscreen(int width, int height, int bits)
{
    if (!windowUsable() || width <= 0 || height <= 0 || (bits != 32 && bits != 16))
        return false;
    settle();
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        std::fprintf(stderr, "platform: cannot go full screen: %s\n", SDL_GetError());
        SDL_SetWindowFullscreen(window_, 0);   // whatever half of the switch happened, undone
        return false;
    }
    fullscreen_ = true;
    surfaceWidth_ = width;
    surfaceHeight_ = height;
    surfaceBits_ = bits;
    backBuffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bits / 8), 0);
    return true;
}

void SdlPlatform::leaveFullscreen()
{
    if (!windowUsable()) {
        fullscreen_ = false;
        backBuffer_.clear();
        return;
    }
    settle();
    SDL_SetWindowFullscreen(window_, 0);
    fullscreen_ = false;
    surfaceLocked_ = false;
    backBuffer_.clear();
    surfaceWidth_ = surfaceHeight_ = surfaceBits_ = 0;
}

bool SdlPlatform::lockSurface(SurfaceLock& lock)
{
    lock = SurfaceLock{};
    if (!fullscreen_ || backBuffer_.empty() || surfaceLocked_)
        return false;
    surfaceLocked_ = true;
    lock.pixels = backBuffer_.data();
    lock.width = surfaceWidth_;
    lock.height = surfaceHeight_;
    lock.bits = surfaceBits_;
    lock.pitch = surfaceWidth_ * surfaceBits_ / 8;
    lock.greenMask = surfaceBits_ == 16 ? 0x07E0u : 0xFF00u;
    return true;
}

void SdlPlatform::flip()
{
    if (!fullscreen_ || backBuffer_.empty() || !windowUsable())
        return;
    const uint32_t format = surfaceBits_ == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
    if (!ensureTexture(surfaceTexture_, format, surfaceWidth_, surfaceHeight_, surfaceTextureWidth_,
                       surfaceTextureHeight_, surfaceTextureFormat_))
        return;
    SDL_UpdateTexture(surfaceTexture_, nullptr, backBuffer_.data(), surfaceWidth_ * surfaceBits_ / 8);
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    // The largest 4:3 rectangle that fits, centred, as a 4:3 monitor showed these modes.
    int w = outW, h = outW * 3 / 4;
    if (h > outH) {
        h = outH;
        w = outH * 4 / 3;
    }
    const SDL_Rect target{(outW - w) / 2, (outH - h) / 2, w, h};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, surfaceTexture_, nullptr, &target);
    SDL_RenderPresent(renderer_);
}

// ---- audio --------------------------------------------------------------------------------------

static void SDLCALL audioCallback(void* userdata, Uint8* stream, int len)
{
    static_cast<AudioRing*>(userdata)->deviceRead(stream, static_cast<uint32_t>(len));
}

bool SdlPlatform::openDevice()
{
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(AudioSampleRate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = audioCallback;
    want.userdata = &ring_;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    return device_ != 0;
}

bool SdlPlatform::deviceLost()
{
    if (audioLost_.load())
        return true;
    if (device_ != 0 && audioStarted_.load() && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
        audioLost_.store(true);
        return true;
    }
    return false;
}

AudioResult SdlPlatform::audioOpen()
{
    if (audioOpen_.load())
        audioClose();
    ring_.reset();
    audioLost_.store(false);
    audioStarted_.store(false);
    const bool device = openDevice();
    if (!device)
        std::fprintf(stderr, "platform: no sound device (%s); the music plays silently\n", SDL_GetError());
    ring_.setSilent(!device, monotonicNanoseconds());
    audioOpen_.store(true);
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioPlay()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (deviceLost())
        return AudioResult::BufferLost;
    ring_.play(monotonicNanoseconds());
    if (device_ != 0)
        SDL_PauseAudioDevice(device_, 0);
    audioStarted_.store(true);
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioPlayCursor(uint32_t& cursor)
{
    cursor = 0;
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (deviceLost())
        return AudioResult::BufferLost;
    cursor = ring_.cursor(monotonicNanoseconds());
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans)
{
    spans = AudioSpans{};
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (deviceLost())
        return AudioResult::BufferLost;
    return ring_.lock(offset, bytes, spans);
}

AudioResult SdlPlatform::audioUnlock(const AudioSpans&)
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    ring_.unlock();
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioRestore()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (!deviceLost())
        return AudioResult::Ok;
    const uint64_t now = monotonicNanoseconds();
    const bool wasPlaying = ring_.playing();
    ring_.stop(now);
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    device_ = 0;
    const bool device = openDevice();
    ring_.setSilent(!device, now);
    audioLost_.store(false);
    if (wasPlaying) {
        ring_.play(now);
        if (device_ != 0)
            SDL_PauseAudioDevice(device_, 0);
    }
    return AudioResult::Ok;
}

void SdlPlatform::audioClose()
{
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);   // waits for a callback in progress
    device_ = 0;
    ring_.stop(monotonicNanoseconds());
    audioOpen_.store(false);
    audioStarted_.store(false);
}

// ---- time and the rest --------------------------------------------------------------------------

void SdlPlatform::wait(uint32_t ms) { wakeSignal_.waitFor(ms); }

void SdlPlatform::wake() { wakeSignal_.wake(); }

void SdlPlatform::messageBox(const std::string& caption, const std::string& text)
{
    if (displayLost_.load())
        return;   // the caller has written the message to standard error
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) != 0)
        std::fprintf(stderr, "platform: cannot show the message box: %s\n", SDL_GetError());
}

}   // namespace

bool probeSdlPlatform()
{
    // Without a display server SDL would try the console's video devices; that is not for us.
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return false;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    const bool displays = SDL_GetNumVideoDisplays() > 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return displays;
}

std::unique_ptr<Platform> createSdlPlatform()
{
    auto p = std::make_unique<SdlPlatform>();
    if (!p->started())
        return nullptr;
    return p;
}
