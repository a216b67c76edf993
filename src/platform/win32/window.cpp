// The Windows backend's window: the overlapped window of the class "QORGFX", placed by its client
// area, with DrawDib opened for it; the cursor it shows.
#include "platform/win32/internal.h"

#include <cstdio>

using detail::Win32Platform;
using namespace detail;

// The outer rectangle of an overlapped window whose client area is at (x, y), w x h.
namespace {

RECT outerRect(int x, int y, int w, int h)
{
    RECT r{x, y, x + w, y + h};
    AdjustWindowRect(&r, WindowedStyle, FALSE);
    return r;
}

}   // namespace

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
