// The Windows backend's windowed present: the frame in a DIB section, stretched over the client
// area by DrawDib, or by GDI where DrawDib is missing, then paced to the display's refresh.
#include "platform/win32/internal.h"

#include <cstring>

using detail::Win32Platform;
using namespace detail;

namespace {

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

}   // namespace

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
    // The client size comes at 96 DPI; the client area is that at the monitor's scale.
    clientWidth = toPixels(clientWidth);
    clientHeight = toPixels(clientHeight);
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
    // Returns when the display can take the next frame (pacing.cpp).
    const uint64_t start = nowNs();
    compositorWait();
    pace(start);
}
