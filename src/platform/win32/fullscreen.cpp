// The Windows backend's full screen through DirectDraw: exclusive mode, a display mode of the
// system's list, a flipping pair written at its own pixel format, surfaces restored when lost.
#include "platform/win32/internal.h"

#include <cstdio>
#include <cstring>

using detail::Win32Platform;
using namespace detail;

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
namespace {

int modeBits(const DDPIXELFORMAT& format)
{
    if (!(format.dwFlags & DDPF_RGB))
        return 0;
    return format.dwRGBBitCount == 15 ? 16 : static_cast<int>(format.dwRGBBitCount);
}

HRESULT WINAPI collectMode(LPDDSURFACEDESC mode, LPVOID context)
{
    const int bits = modeBits(mode->ddpfPixelFormat);
    if (bits == 32 || bits == 16)
        static_cast<std::vector<DisplayModeInfo>*>(context)->push_back(
            {static_cast<int>(mode->dwWidth), static_cast<int>(mode->dwHeight), bits});
    return DDENUMRET_OK;
}

}   // namespace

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
    pacer_.reset();
    presentsSinceRateRead_ = 0;   // the new mode's rate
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
    pacer_.reset();
    presentsSinceRateRead_ = 0;
    // The desktop repaints what the full screen covered; the caller places the window.
    InvalidateRect(nullptr, nullptr, FALSE);
}

namespace {

// A restored surface holds whatever the memory held: both are black again, so the borders around a
// centred frame, which no present writes, show no stale pixels.
void restoreBlack(IDirectDrawSurface* primary, IDirectDrawSurface* backBuffer)
{
    if (FAILED(primary->Restore()))
        return;
    DDBLTFX fill{};
    fill.dwSize = sizeof fill;
    fill.dwFillColor = 0;
    primary->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
    if (backBuffer)
        backBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
}

}   // namespace

void Win32Platform::restoreSurface()
{
    if (primary_ && primary_->IsLost() == DDERR_SURFACELOST)
        restoreBlack(primary_, backBuffer_);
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
    const uint64_t start = nowNs();
    if (primary_->Flip(nullptr, DDFLIP_WAIT) == DDERR_SURFACELOST)
        restoreBlack(primary_, backBuffer_);
    // The flip waits for the display where the system's flip does; the interval where it does not.
    pace(start);
}
