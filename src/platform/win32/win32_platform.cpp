// The Windows backend: the window class "QORGFX" and its window procedure, which queues keys,
// close requests and activation and hands moves and resizes to the display layer at once; the
// windowed present from a DIB section through DrawDib; the full screen through DirectDraw
// (exclusive mode, a display mode of the system's list, a flipping pair written at its own pixel
// format); the sound ring through a looping DirectSound buffer, or the shared silent ring where no
// sound device opens. DrawDib, the DIB section and DirectDraw are bound by name (displayLibraries):
// without DrawDib GDI stretches the frame, without DirectDraw the intro stays in its window.
// Every window and DirectDraw call runs on the main thread, which owns the window.

// The platform's message numbers first: windows.h defines the same names as macros.
#include "platform/win32/win32_platform.h"

#include "platform/binding.h"
#include "platform/audio_ring.h"
#include "platform/message_queue.h"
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
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using detail::AudioRing;
using detail::MessageQueue;

namespace {

constexpr char WindowClassName[] = "QORGFX";
constexpr DWORD WindowedStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD FullscreenStyle = WS_POPUPWINDOW;

uint64_t nowNs() { return sys::monotonicNanoseconds(); }

// How long a present that finds the full screen's surfaces lost (the intro minimised) waits, about
// one refresh, so that the demo thread does not spin on presents that fail at once.
constexpr DWORD LostSurfaceWaitMs = 15;

// The slots displayLibraries fills: null where a library or a function is missing.
BoundFunction drawDibOpenSlot = nullptr;
BoundFunction drawDibDrawSlot = nullptr;
BoundFunction drawDibCloseSlot = nullptr;
BoundFunction createDibSectionSlot = nullptr;
BoundFunction deleteObjectSlot = nullptr;
BoundFunction directDrawCreateSlot = nullptr;

const FunctionBinding videoForWindowsFunctions[] = {
    {"DrawDibOpen", &drawDibOpenSlot},
    {"DrawDibDraw", &drawDibDrawSlot},
    {"DrawDibClose", &drawDibCloseSlot},
    {"", nullptr},
};
const FunctionBinding gdiFunctions[] = {
    {"CreateDIBSection", &createDibSectionSlot},
    {"DeleteObject", &deleteObjectSlot},
    {"", nullptr},
};
const FunctionBinding directDrawFunctions[] = {
    {"DirectDrawCreate", &directDrawCreateSlot},
    {"", nullptr},
};

const LibraryBinding* displayLibraryTable = nullptr;   // null: displayLibraries

// A slot called as the function it holds (the caller has checked that it is not null).
template <typename Function>
Function bound(BoundFunction slot)
{
    return reinterpret_cast<Function>(slot);
}

// The DIB section's header: 32 bits, positive height (rows bottom-up), 1 pixel per metre.
BITMAPINFOHEADER frameHeader(int width, int height)
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = 0;
    header.biXPelsPerMeter = 1;
    header.biYPelsPerMeter = 1;
    return header;
}

// Releases a COM interface and clears the pointer.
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

private:
    void send(const Message& message)
    {
        if (handler_)
            handler_(message);
    }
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

    // DirectSound, or the silent ring in its place.
    IDirectSound* directSound_ = nullptr;
    IDirectSoundBuffer* primaryBuffer_ = nullptr;
    IDirectSoundBuffer* soundBuffer_ = nullptr;
    std::atomic<bool> audioOpen_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> audioPlaying_{false};
    AudioRing ring_;
};

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (auto* self = reinterpret_cast<Win32Platform*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
        return self->windowMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

Win32Platform::Win32Platform()
{
    bindLibraries(displayLibraryTable ? displayLibraryTable : displayLibraries);
    instance_ = GetModuleHandleA(nullptr);
    wakeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WNDCLASSA windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_SAVEBITS;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = WindowClassName;
    windowClass_ = RegisterClassA(&windowClass);
    if (windowClass_ == 0)
        std::fprintf(stderr, "platform: cannot register the window class (error %lu)\n", GetLastError());
}

Win32Platform::~Win32Platform()
{
    audioClose();
    destroyWindow();
    deleteDibSection();
    release(directDraw_);
    if (windowClass_ != 0)
        UnregisterClassA(WindowClassName, instance_);
    if (wakeEvent_)
        CloseHandle(wakeEvent_);
}

// ---- the window ---------------------------------------------------------------------------------

// The outer rectangle of an overlapped window whose client area is at (x, y), w x h.
static RECT outerRect(int x, int y, int w, int h)
{
    RECT r{x, y, x + w, y + h};
    AdjustWindowRect(&r, WindowedStyle, FALSE);
    return r;
}

bool Win32Platform::createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight)
{
    if (window_)
        destroyWindow();
    const RECT r = outerRect(x, y, clientWidth > 0 ? clientWidth : 0, clientHeight > 0 ? clientHeight : 0);
    window_ = CreateWindowExA(0, WindowClassName, caption.c_str(), WindowedStyle, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, instance_, this);
    if (!window_) {
        std::fprintf(stderr, "platform: cannot create the window (error %lu)\n", GetLastError());
        return false;
    }
    drawDib_ = drawDibOpenSlot && drawDibDrawSlot ? bound<decltype(&DrawDibOpen)>(drawDibOpenSlot)() : nullptr;
    return true;
}

void Win32Platform::placeWindow(int x, int y, int clientWidth, int clientHeight)
{
    if (!window_)
        return;
    const RECT r = outerRect(x, y, clientWidth > 0 ? clientWidth : 1, clientHeight > 0 ? clientHeight : 1);
    // The frame is redrawn too: the style may just have changed back from the full screen's.
    SetWindowPos(window_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_SHOWWINDOW | SWP_FRAMECHANGED);
}

void Win32Platform::showCursor(bool shown)
{
    cursorHidden_ = !shown;
    POINT at{};
    if (window_ && GetCursorPos(&at) && WindowFromPoint(at) == window_)
        SetCursor(shown ? LoadCursorA(nullptr, IDC_ARROW) : nullptr);
}

void Win32Platform::destroyWindow()
{
    if (fullscreen_)
        leaveFullscreen();
    if (drawDib_ && drawDibCloseSlot)
        bound<decltype(&DrawDibClose)>(drawDibCloseSlot)(drawDib_);
    drawDib_ = nullptr;
    // DirectDraw's cooperative level holds the window (its hook and the presenting context made
    // for it): released while the window still exists, never later at the process's exit. A new
    // window makes it anew on first need.
    release(directDraw_);
    directDrawTried_ = false;
    if (window_) {
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    window_ = nullptr;
}

LRESULT Win32Platform::windowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        postMessage({message, wParam, lParam});
        // Alt+Enter is ours; the system's handling of other keys (Alt+F4, the menu key) stays.
        if (message == WM_SYSKEYDOWN && wParam == VK_RETURN)
            return 0;
        break;
    case WM_CLOSE:
        // Queued for the host, which ends through its shutdown; the window stays until then.
        postMessage({WM_CLOSE, 0, 0});
        return 0;
    case WM_ACTIVATEAPP: postMessage({message, wParam, lParam}); break;
    case WM_MOVE:
        // The client area's corner, as placeWindow takes it. A minimised window's place
        // (-32000, -32000) and the full screen's are not the window's own.
        if (!fullscreen_ && !IsIconic(window))
            send({WM_MOVE, 0, packPoint(static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam)))});
        return 0;
    case WM_SIZE:
        if (!fullscreen_ && wParam != SIZE_MINIMIZED)
            send({WM_SIZE, wParam, packPoint(LOWORD(lParam), HIWORD(lParam))});
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            SetCursor(cursorHidden_ ? nullptr : LoadCursorA(nullptr, IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_ERASEBKGND: return 1;   // every present covers the whole client area
    case WM_SYSCOMMAND:
        // Alt pressed and released alone would open the window menu, a modal loop that holds the
        // main thread and with it every present.
        if ((wParam & 0xFFF0) == SC_KEYMENU)
            return 0;
        break;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Win32Platform::pumpEvents()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            postMessage({WM_QUIT, msg.wParam, msg.lParam});
            continue;
        }
        // Keys are not translated: the host reads key-down messages only.
        DispatchMessageA(&msg);
    }
}

void Win32Platform::wait(uint32_t ms)
{
    // Input for the window ends the wait too, so the main loop takes it at once.
    MsgWaitForMultipleObjects(1, &wakeEvent_, FALSE, ms, QS_ALLINPUT);
}

// ---- windowed present ---------------------------------------------------------------------------

void Win32Platform::deleteDibSection()
{
    if (dibBitmap_ && deleteObjectSlot)
        bound<decltype(&DeleteObject)>(deleteObjectSlot)(dibBitmap_);
    dibBitmap_ = nullptr;
    dibBits_ = nullptr;
    bitmapHeader_ = BITMAPINFOHEADER{};
}

uint32_t* Win32Platform::windowedFrameMemory(int width, int height)
{
    deleteDibSection();
    if (width <= 0 || height <= 0 || !createDibSectionSlot || !deleteObjectSlot)
        return nullptr;
    bitmapHeader_ = frameHeader(width, height);
    BITMAPINFO info{};
    info.bmiHeader = bitmapHeader_;
    HDC dc = GetDC(window_);
    void* bits = nullptr;
    dibBitmap_ = bound<decltype(&CreateDIBSection)>(createDibSectionSlot)(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dc)
        ReleaseDC(window_, dc);
    if (!dibBitmap_ || !bits) {
        deleteDibSection();
        return nullptr;   // the caller keeps the frame in memory of its own
    }
    dibBits_ = static_cast<uint32_t*>(bits);
    return dibBits_;
}

void Win32Platform::presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                    int clientHeight)
{
    if (!window_ || fullscreen_ || !bottomUpPixels || width <= 0 || height <= 0)
        return;
    // The DIB section's own header for its bits; any other memory is described the same way.
    const BITMAPINFOHEADER header =
        bottomUpPixels == dibBits_ && width == bitmapHeader_.biWidth && height == bitmapHeader_.biHeight
            ? bitmapHeader_
            : frameHeader(width, height);
    HDC dc = GetDC(window_);
    if (!dc)
        return;
    if (drawDib_ && drawDibDrawSlot) {
        bound<decltype(&DrawDibDraw)>(drawDibDrawSlot)(drawDib_, dc, 0, 0, clientWidth, clientHeight,
                                                       const_cast<BITMAPINFOHEADER*>(&header),
                                                       const_cast<uint32_t*>(bottomUpPixels), 0, 0, width, height, 0);
    } else {
        // Without a DrawDib context GDI stretches the same bits.
        BITMAPINFO info{};
        info.bmiHeader = header;
        SetStretchBltMode(dc, COLORONCOLOR);
        StretchDIBits(dc, 0, 0, clientWidth, clientHeight, 0, 0, width, height, bottomUpPixels, &info, DIB_RGB_COLORS,
                      SRCCOPY);
    }
    ReleaseDC(window_, dc);
}

// ---- full screen --------------------------------------------------------------------------------

bool Win32Platform::ensureDirectDraw()
{
    if (!directDrawTried_) {
        directDrawTried_ = true;
        if (!directDrawCreateSlot) {
            std::fprintf(stderr, "platform: no DirectDraw (DDRAW.DLL or its DirectDrawCreate is missing); the intro "
                                 "stays in its window\n");
            return false;
        }
        const HRESULT hr = bound<decltype(&DirectDrawCreate)>(directDrawCreateSlot)(nullptr, &directDraw_, nullptr);
        if (FAILED(hr)) {
            directDraw_ = nullptr;
            std::fprintf(stderr, "platform: no DirectDraw (error 0x%08lx); the intro stays in its window\n",
                         static_cast<unsigned long>(hr));
        }
    }
    return directDraw_ != nullptr;
}

// The depth a mode's pixel format has for the mode choice: 5-5-5 formats count as 16 bits, as
// DirectDraw itself reports them; the green mask tells them apart when the surface is locked.
static int modeBits(const DDPIXELFORMAT& format)
{
    if (!(format.dwFlags & DDPF_RGB))
        return 0;
    return format.dwRGBBitCount == 15 ? 16 : static_cast<int>(format.dwRGBBitCount);
}

static HRESULT WINAPI collectMode(LPDDSURFACEDESC mode, LPVOID context)
{
    const int bits = modeBits(mode->ddpfPixelFormat);
    if (bits == 32 || bits == 16)
        static_cast<std::vector<DisplayModeInfo>*>(context)->push_back(
            {static_cast<int>(mode->dwWidth), static_cast<int>(mode->dwHeight), bits});
    return DDENUMRET_OK;
}

std::vector<DisplayModeInfo> Win32Platform::displayModes()
{
    std::vector<DisplayModeInfo> modes;
    if (ensureDirectDraw())
        directDraw_->EnumDisplayModes(0, nullptr, &modes, collectMode);
    return modes;
}

void Win32Platform::setStyle(DWORD style) { SetWindowLongA(window_, GWL_STYLE, static_cast<LONG>(style | WS_VISIBLE)); }

void Win32Platform::releaseSurfaces()
{
    release(backBuffer_);   // the reference GetAttachedSurface gave
    release(primary_);
    surfaceLocked_ = false;
}

bool Win32Platform::enterFullscreen(int width, int height, int bits)
{
    if (!window_ || fullscreen_ || width <= 0 || height <= 0 || (bits != 32 && bits != 16) || !ensureDirectDraw())
        return false;
    fullscreen_ = true;
    setStyle(FullscreenStyle);
    const char* step = "SetCooperativeLevel";
    bool modeSet = false;
    HRESULT hr = directDraw_->SetCooperativeLevel(window_, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT);
    if (SUCCEEDED(hr)) {
        step = "SetDisplayMode";
        hr = directDraw_->SetDisplayMode(static_cast<DWORD>(width), static_cast<DWORD>(height),
                                         static_cast<DWORD>(bits));
        modeSet = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) {
        step = "CreateSurface";
        DDSURFACEDESC description{};
        description.dwSize = sizeof description;
        description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
        description.dwBackBufferCount = 1;
        hr = directDraw_->CreateSurface(&description, &primary_, nullptr);
    }
    if (SUCCEEDED(hr)) {
        step = "GetAttachedSurface";
        DDSCAPS caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER;
        hr = primary_->GetAttachedSurface(&caps, &backBuffer_);
    }
    if (FAILED(hr)) {
        // Everything undone: the caller goes on in the window.
        std::fprintf(stderr, "platform: cannot go full screen at %dx%dx%d (%s: 0x%08lx); staying in the window\n",
                     width, height, bits, step, static_cast<unsigned long>(hr));
        releaseSurfaces();
        if (modeSet)
            directDraw_->RestoreDisplayMode();
        directDraw_->SetCooperativeLevel(window_, DDSCL_NORMAL);
        setStyle(WindowedStyle);
        fullscreen_ = false;
        return false;
    }
    // The popup covers the new mode's screen; both surfaces start black.
    SetWindowPos(window_, HWND_TOP, 0, 0, width, height, SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    DDBLTFX fill{};
    fill.dwSize = sizeof fill;
    fill.dwFillColor = 0;
    primary_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
    backBuffer_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
    return true;
}

void Win32Platform::leaveFullscreen()
{
    if (!fullscreen_)
        return;
    releaseSurfaces();
    if (directDraw_) {
        directDraw_->RestoreDisplayMode();
        directDraw_->SetCooperativeLevel(window_, DDSCL_NORMAL);
    }
    setStyle(WindowedStyle);
    // Exclusive mode made the window topmost; a window is not.
    SetWindowPos(window_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    fullscreen_ = false;
    // The desktop repaints what the full screen covered; the caller places the window.
    InvalidateRect(nullptr, nullptr, FALSE);
}

void Win32Platform::restoreSurface()
{
    if (primary_ && primary_->IsLost() == DDERR_SURFACELOST)
        primary_->Restore();
}

bool Win32Platform::lockSurface(SurfaceLock& lock)
{
    lock = SurfaceLock{};
    if (!backBuffer_ || surfaceLocked_)
        return false;
    DDSURFACEDESC description{};
    description.dwSize = sizeof description;
    // A lost surface fails here; the next present restores it first. Lost surfaces fail at once,
    // so the present waits about a refresh before it gives the frame up.
    if (FAILED(backBuffer_->Lock(nullptr, &description, DDLOCK_WAIT | DDLOCK_WRITEONLY, nullptr))) {
        Sleep(LostSurfaceWaitMs);
        return false;
    }
    surfaceLocked_ = true;
    lock.pixels = static_cast<uint8_t*>(description.lpSurface);
    lock.width = static_cast<int>(description.dwWidth);
    lock.height = static_cast<int>(description.dwHeight);
    lock.pitch = static_cast<int>(description.lPitch);
    lock.bits = modeBits(description.ddpfPixelFormat);
    lock.greenMask = description.ddpfPixelFormat.dwGBitMask;
    return true;
}

void Win32Platform::unlockSurface()
{
    if (backBuffer_ && surfaceLocked_)
        backBuffer_->Unlock(nullptr);
    surfaceLocked_ = false;
}

void Win32Platform::flip()
{
    if (!primary_)
        return;
    if (primary_->Flip(nullptr, DDFLIP_WAIT) == DDERR_SURFACELOST)
        primary_->Restore();
}

// ---- the sound ring -----------------------------------------------------------------------------

static AudioResult soundResult(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return AudioResult::Ok;
    return hr == DSERR_BUFFERLOST ? AudioResult::BufferLost : AudioResult::Failed;
}

HRESULT Win32Platform::clearSoundBuffer()
{
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    HRESULT hr = soundBuffer_->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER);
    if (FAILED(hr))
        return hr;
    if (first)
        std::memset(first, 0, firstBytes);
    if (second)
        std::memset(second, 0, secondBytes);
    return soundBuffer_->Unlock(first, firstBytes, second, secondBytes);
}

HRESULT Win32Platform::openDirectSound()
{
    HRESULT hr = DirectSoundCreate(nullptr, &directSound_, nullptr);
    if (FAILED(hr)) {
        directSound_ = nullptr;
        return hr;
    }
    // Exclusive level; a program without a window (the toolbox's player) gives the desktop's.
    hr = directSound_->SetCooperativeLevel(window_ ? window_ : GetDesktopWindow(), DSSCL_EXCLUSIVE);
    if (FAILED(hr))
        return hr;

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = AudioSampleRate;
    format.nAvgBytesPerSec = AudioSampleRate * AudioFrameBytes;
    format.nBlockAlign = AudioFrameBytes;
    format.wBitsPerSample = 16;

    DSBUFFERDESC primary{};
    primary.dwSize = sizeof primary;
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
    hr = directSound_->CreateSoundBuffer(&primary, &primaryBuffer_, nullptr);
    if (FAILED(hr))
        return hr;
    primaryBuffer_->SetFormat(&format);   // the device may keep its own format; the mixer converts

    DSBUFFERDESC ring{};
    ring.dwSize = sizeof ring;
    ring.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    ring.dwBufferBytes = AudioRingBytes;
    ring.lpwfxFormat = &format;
    hr = directSound_->CreateSoundBuffer(&ring, &soundBuffer_, nullptr);
    if (FAILED(hr))
        return hr;
    return clearSoundBuffer();
}

void Win32Platform::releaseDirectSound()
{
    if (soundBuffer_)
        soundBuffer_->Stop();
    release(soundBuffer_);
    release(primaryBuffer_);
    release(directSound_);
}

AudioResult Win32Platform::audioOpen()
{
    if (audioOpen_.load())
        audioClose();
    ring_.reset();
    audioPlaying_.store(false);
    const HRESULT hr = openDirectSound();
    const bool device = SUCCEEDED(hr);
    if (!device) {
        releaseDirectSound();
        std::fprintf(stderr, "platform: no sound device (DirectSound error 0x%08lx); the music plays silently\n",
                     static_cast<unsigned long>(hr));
    }
    silent_.store(!device);
    ring_.setSilent(!device, nowNs());
    audioOpen_.store(true);
    return AudioResult::Ok;
}

AudioResult Win32Platform::audioPlay()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load()) {
        ring_.play(nowNs());
        audioPlaying_.store(true);
        return AudioResult::Ok;
    }
    const AudioResult result = soundResult(soundBuffer_->Play(0, 0, DSBPLAY_LOOPING));
    if (result == AudioResult::Ok)
        audioPlaying_.store(true);
    return result;
}

AudioResult Win32Platform::audioPlayCursor(uint32_t& cursor)
{
    cursor = 0;
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load()) {
        cursor = ring_.cursor(nowNs());
        return AudioResult::Ok;
    }
    DWORD play = 0;
    const AudioResult result = soundResult(soundBuffer_->GetCurrentPosition(&play, nullptr));
    if (result == AudioResult::Ok)
        cursor = static_cast<uint32_t>(play) % AudioRingBytes;
    return result;
}

AudioResult Win32Platform::audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans)
{
    spans = AudioSpans{};
    if (!audioOpen_.load() || offset >= AudioRingBytes || bytes > AudioRingBytes)
        return AudioResult::Failed;
    if (silent_.load())
        return ring_.lock(offset, bytes, spans);
    if (bytes == 0)
        return AudioResult::Ok;   // DirectSound refuses an empty lock; there is nothing to write
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    const AudioResult result =
        soundResult(soundBuffer_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0));
    if (result != AudioResult::Ok)
        return result;
    spans.first = static_cast<uint8_t*>(first);
    spans.firstBytes = first ? static_cast<uint32_t>(firstBytes) : 0;
    spans.second = static_cast<uint8_t*>(second);
    spans.secondBytes = second ? static_cast<uint32_t>(secondBytes) : 0;
    return AudioResult::Ok;
}

AudioResult Win32Platform::audioUnlock(const AudioSpans& spans)
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load()) {
        ring_.unlock();
        return AudioResult::Ok;
    }
    if (!spans.first && !spans.second)
        return AudioResult::Ok;
    return soundResult(soundBuffer_->Unlock(spans.first, spans.firstBytes, spans.second, spans.secondBytes));
}

AudioResult Win32Platform::audioRestore()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load())
        return AudioResult::Ok;
    // A restored buffer holds no sound and has stopped: it is cleared and played again, and the
    // refills bring the music back from the cursor on.
    HRESULT hr = soundBuffer_->Restore();
    if (SUCCEEDED(hr))
        hr = clearSoundBuffer();
    if (SUCCEEDED(hr) && audioPlaying_.load())
        hr = soundBuffer_->Play(0, 0, DSBPLAY_LOOPING);
    return FAILED(hr) ? AudioResult::BufferLost : AudioResult::Ok;
}

void Win32Platform::audioClose()
{
    releaseDirectSound();
    ring_.stop(nowNs());
    audioPlaying_.store(false);
    audioOpen_.store(false);
}

// ---- the rest -----------------------------------------------------------------------------------

void Win32Platform::messageBox(const std::string& caption, const std::string& text)
{
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

}   // namespace

const LibraryBinding displayLibraries[] = {
    {"MSVFW32.DLL", videoForWindowsFunctions},
    {"GDI32.DLL", gdiFunctions},
    {"DDRAW.DLL", directDrawFunctions},
    {"", nullptr},
};

void useDisplayLibraries(const LibraryBinding* table) { displayLibraryTable = table; }

bool probeWin32Platform()
{
    // A window can be made only where there is a desktop to show it on (under Wine: a display).
    HWND probe =
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!probe)
        return false;
    DestroyWindow(probe);
    return true;
}

std::unique_ptr<Platform> createWin32Platform()
{
    auto p = std::make_unique<Win32Platform>();
    if (!p->started())
        return nullptr;
    return p;
}
