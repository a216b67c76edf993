// The Windows backend's window: the overlapped window of the class "QORGFX", placed by its outer
// corner with the client size widened by its frame, with DrawDib opened for it; its sizes at 96 DPI
// and the monitor's scale; the cursor it shows.
#include "platform/win32/win32_platform.h"

#include "platform/win32/internal.h"

#include <cstdio>

using detail::Win32Platform;
using namespace detail;

namespace {

// The per-monitor DPI functions, bound by name: systems before Windows 10 1607 have neither, and
// the window then has the system's DPI.
BoundFunction getDpiForWindowSlot = nullptr;
BoundFunction adjustWindowRectExForDpiSlot = nullptr;
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

const FunctionBinding dpiFunctions[] = {
    {"GetDpiForWindow", &getDpiForWindowSlot},
    {"AdjustWindowRectExForDpi", &adjustWindowRectExForDpiSlot},
    {"", nullptr},
};
const LibraryBinding dpiLibraries[] = {
    {"USER32.DLL", dpiFunctions},
    {"", nullptr},
};

UINT testDpi = 0;   // useWindowDpi: the scale tests give the window in place of its own

}   // namespace

void useWindowDpi(unsigned dpi) { testDpi = dpi; }

void Win32Platform::bindDpiFunctions()
{
    bindLibraries(dpiLibraries);
    // Without GetDpiForWindow every window has the system's DPI (96 for a program that declares
    // no awareness: Windows scales it).
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen)
        ReleaseDC(nullptr, screen);
    systemDpi_ = dpi > 0 ? static_cast<unsigned>(dpi) : 96u;
}

unsigned Win32Platform::frameDpi() const
{
    const UINT dpi = window_ && getDpiForWindowSlot ? bound<GetDpiForWindowFunction>(getDpiForWindowSlot)(window_) : 0;
    return dpi > 0 ? dpi : systemDpi_;
}

unsigned Win32Platform::windowDpi() const { return testDpi > 0 ? testDpi : frameDpi(); }

int Win32Platform::toPixels(int size96) const { return MulDiv(size96, static_cast<int>(windowDpi()), 96); }

int Win32Platform::toSize96(int pixels) const { return MulDiv(pixels, 96, static_cast<int>(windowDpi())); }

RECT Win32Platform::outerRect(int x, int y, int clientWidth, int clientHeight) const
{
    // The client area at the monitor's scale, widened by the frame the window has at its DPI; the
    // outer corner goes at (x, y).
    RECT r{0, 0, toPixels(clientWidth), toPixels(clientHeight)};
    if (adjustWindowRectExForDpiSlot && window_)
        bound<AdjustWindowRectExForDpiFunction>(adjustWindowRectExForDpiSlot)(&r, WindowedStyle, FALSE, 0, frameDpi());
    else
        AdjustWindowRect(&r, WindowedStyle, FALSE);
    OffsetRect(&r, x - r.left, y - r.top);
    return r;
}

bool Win32Platform::createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight)
{
    if (window_)
        destroyWindow();
    RECT r = outerRect(x, y, clientWidth > 0 ? clientWidth : 0, clientHeight > 0 ? clientHeight : 0);
    window_ = CreateWindowExA(0, WindowClassName, caption.c_str(), WindowedStyle, r.left, r.top, r.right - r.left,
                              r.bottom - r.top, nullptr, nullptr, instance_, this);
    if (!window_) {
        std::fprintf(stderr, "platform: cannot create the window (error %lu)\n", GetLastError());
        return false;
    }
    // Only now is the window's monitor, and with it its DPI, known.
    r = outerRect(x, y, clientWidth > 0 ? clientWidth : 0, clientHeight > 0 ? clientHeight : 0);
    SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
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
        KillTimer(window_, ModalLoopTimer);
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    window_ = nullptr;
    modalLoops_ = 0;
}
