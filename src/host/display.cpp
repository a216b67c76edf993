// The display layer's logic over the platform layer: placing, mode choice, presents, messages.
#include "host/display.h"

#include "platform/platform.h"

#include <cstring>

// Keeps one window and the frame shown in it, windowed or full screen, with the state shared
// through this one object. displayCreate starts it afresh, displaySetFrameSize then picks the
// full-screen mode and the windowed buffer, and displayPresent sends a frame down the path of the
// current mode. Window messages come back through displayWindowProc, which records moves and sizes
// while windowed so that the window can return to its place. When full screen cannot be entered,
// the layer falls back to windowed.
DisplayDriver displayDriver;

intptr_t defaultWindowProc(void*, uint32_t, uintptr_t, intptr_t) { return 0; }

// Moves and resizes come from the window system at once, not through the queue.
static void sentMessage(const Message& m) { displayWindowProc(displayDriver.window, m.message, m.wParam, m.lParam); }

void placeWindow()
{
    platform().placeWindow(displayDriver.windowX, displayDriver.windowY, displayDriver.clientWidth,
                           displayDriver.clientHeight);
}

void* displayCreate(const std::string& caption)
{
    DisplayDriver& d = displayDriver;
    // The reset also discards a frame size or window procedure set earlier, so those calls belong
    // after this one.
    d = DisplayDriver{};
    Platform& p = platform();
    // Installed before the window exists, so that a move or size sent during creation is already
    // recorded.
    p.setSentMessageHandler(sentMessage);
    d.clientWidth = d.frameWidth;
    d.clientHeight = d.frameHeight;
    d.windowX = d.windowY = 20;
    if (!p.createWindow(caption, d.windowX, d.windowY, d.clientWidth, d.clientHeight))
        return nullptr;
    d.window = p.windowHandle();
    placeWindow();
    d.mode = DisplayMode::Windowed;
    placeWindow();
    return d.window;
}

// Null is replaced here because displayWindowProc calls the procedure without a check.
void displaySetWindowProc(WindowProc proc) { displayDriver.userWindowProc = proc ? proc : defaultWindowProc; }

// Takes the smallest mode that holds the whole frame, and looks at 16 bits only when no 32-bit
// mode fits. For a 640x480 frame, 800x600 at 32 bits (area 480000) beats 1024x768 at 32 bits
// (786432) and also an exact 640x480 at 16 bits. Of equal areas the first listed wins.
detail::ModeChoice detail::chooseMode(const std::vector<DisplayModeInfo>& modes, int32_t frameWidth,
                                      int32_t frameHeight)
{
    ModeChoice choice;
    for (int32_t bits : {32, 16}) {
        uint32_t bestArea = 0x7FFFFFFF;
        choice.bits = bits;
        for (const DisplayModeInfo& m : modes) {
            if (m.bits != bits || m.width < frameWidth || m.height < frameHeight)
                continue;
            const uint32_t area = static_cast<uint32_t>(m.width) * static_cast<uint32_t>(m.height);
            if (area < bestArea) {
                bestArea = area;
                choice.found = true;
                choice.width = m.width;
                choice.height = m.height;
            }
        }
        if (choice.found)
            return choice;
    }
    return choice;
}

void findFullscreenMode()
{
    DisplayDriver& d = displayDriver;
    const auto choice = detail::chooseMode(platform().displayModes(), d.frameWidth, d.frameHeight);
    d.fullscreenModeFound = choice.found;
    d.fullscreenWidth = choice.width;
    d.fullscreenHeight = choice.height;
    d.fullscreenBits = choice.bits;
}

// Needs a mode from findFullscreenMode and a window. It leaves d.mode alone: the caller sets that,
// and calls stayWindowed on false.
bool enterFullscreen()
{
    DisplayDriver& d = displayDriver;
    if (!d.fullscreenModeFound || !d.window)
        return false;
    Platform& p = platform();
    if (!p.enterFullscreen(d.fullscreenWidth, d.fullscreenHeight, d.fullscreenBits))
        return false;
    p.showCursor(false);
    d.surfaces = true;   // the platform's back buffer starts black
    return true;
}

// A full screen that cannot be entered: the layer goes on windowed, at the remembered place.
static void stayWindowed()
{
    DisplayDriver& d = displayDriver;
    d.mode = DisplayMode::Windowed;
    placeWindow();
}

void leaveFullscreen()
{
    DisplayDriver& d = displayDriver;
    Platform& p = platform();
    // surfaces is true only after a successful entry, so the platform is not asked to leave a full
    // screen it never entered.
    if (d.surfaces)
        p.leaveFullscreen();
    d.surfaces = false;
    p.showCursor(true);
    placeWindow();
}

void displaySetFrameSize(int32_t width, int32_t height)
{
    DisplayDriver& d = displayDriver;
    if (width == d.frameWidth && height == d.frameHeight)
        return;
    if (width < 0 || height < 0)
        return;
    d.frameWidth = width;
    d.frameHeight = height;
    d.frameStride = width * 32 / 8;
    if (d.mode == DisplayMode::Fullscreen)
        leaveFullscreen();   // the mode stays Fullscreen; the new size goes full screen below
    findFullscreenMode();
    // dibPixels borrows the platform's memory when it offers some. Otherwise it points into
    // dibBits, so that vector must not be resized while the pointer is in use.
    d.dibPixels = platform().windowedFrameMemory(width, height);
    if (d.dibPixels) {
        d.dibBits.clear();
    } else {
        d.dibBits.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        d.dibPixels = d.dibBits.data();
    }
    // Set before placeWindow, which reads them; a new frame size thus replaces any size the user
    // dragged the window to.
    d.clientWidth = width;
    d.clientHeight = height;
    if (d.mode == DisplayMode::Windowed)
        placeWindow();
    else if (!enterFullscreen())
        stayWindowed();
}

void displaySetFullscreen(int32_t on)
{
    DisplayDriver& d = displayDriver;
    // Any nonzero value means on. After a failed entry the mode is Windowed again, so a repeated
    // request makes a new attempt.
    if ((on != 0) == (d.mode == DisplayMode::Fullscreen))
        return;
    if (on != 0) {
        // The mode changes before the switch, so that moves and sizes sent during it do not
        // overwrite the remembered window place.
        d.mode = DisplayMode::Fullscreen;
        if (!enterFullscreen())
            stayWindowed();
    } else {
        // The mode is still Fullscreen in this call, so messages sent while leaving are ignored;
        // the second placement runs with recording on again.
        leaveFullscreen();
        d.mode = DisplayMode::Windowed;
        placeWindow();
    }
}

// Centres a smaller frame and leaves the border unwritten: 640x480 on 800x600 starts at column 80,
// row 60. A larger frame starts at 0 and loses its right columns and bottom rows. pitch counts
// bytes, while source rows are frameWidth pixels apart.
void detail::writeCentred(const uint32_t* pixels, int32_t frameWidth, int32_t frameHeight, uint8_t* surface,
                          int32_t width, int32_t height, int32_t pitch, int32_t bits, uint32_t greenMask)
{
    if (bits != 32 && bits != 16)
        return;
    const int32_t left = width > frameWidth ? (width - frameWidth) / 2 : 0;
    const int32_t top = height > frameHeight ? (height - frameHeight) / 2 : 0;
    const int32_t columns = frameWidth < width ? frameWidth : width;
    const int32_t rows = frameHeight < height ? frameHeight : height;
    // Six green bits mean 565: a mask of 0x07E0 shifted by 5 gives 0x3F, while 0x03E0 gives 0x1F
    // and selects 555.
    const bool rgb565 = (greenMask >> 5) == 0x3F;
    for (int32_t r = 0; r < rows; ++r) {
        const uint32_t* src = pixels + static_cast<size_t>(r) * static_cast<size_t>(frameWidth);
        uint8_t* row = surface + static_cast<size_t>(top + r) * static_cast<size_t>(pitch);
        if (bits == 32) {
            std::memcpy(row + static_cast<size_t>(left) * 4, src, static_cast<size_t>(columns) * 4);
        } else {
            auto* dst = reinterpret_cast<uint16_t*>(row) + left;
            if (rgb565)
                for (int32_t x = 0; x < columns; ++x)
                    dst[x] = detail::toRgb565(src[x]);
            else
                for (int32_t x = 0; x < columns; ++x)
                    dst[x] = detail::toRgb555(src[x]);
        }
    }
}

static void presentWindowed(const uint32_t* pixels)
{
    DisplayDriver& d = displayDriver;
    const size_t w = static_cast<size_t>(d.frameWidth);
    const size_t h = static_cast<size_t>(d.frameHeight);
    if (w == 0 || h == 0 || !d.dibPixels)
        return;
    // The buffer is stored bottom row first: with 480 rows, source row 0 lands in row 479.
    for (size_t r = 0; r < h; ++r)
        std::memcpy(d.dibPixels + (h - 1 - r) * w, pixels + r * w, w * 4);
    platform().presentWindowed(d.dibPixels, d.frameWidth, d.frameHeight, d.clientWidth, d.clientHeight);
}

static void presentFullscreen(const uint32_t* pixels)
{
    DisplayDriver& d = displayDriver;
    if (!d.surfaces)
        return;
    Platform& p = platform();
    // Tried before every lock, so a surface lost since the last frame can come back without a
    // separate path.
    p.restoreSurface();
    SurfaceLock lock;
    if (!p.lockSurface(lock))
        return;   // skipped; the next present tries again
    detail::writeCentred(pixels, d.frameWidth, d.frameHeight, lock.pixels, lock.width, lock.height, lock.pitch,
                         lock.bits, lock.greenMask);
    p.unlockSurface();
    p.flip();
}

void displayPresent(const uint32_t* pixels)
{
    if (!pixels || !displayDriver.window)
        return;
    if (displayDriver.mode == DisplayMode::Windowed)
        presentWindowed(pixels);
    else
        presentFullscreen(pixels);
}

void displayClose()
{
    DisplayDriver& d = displayDriver;
    // Unlike leaveFullscreen, this does not place the window again, since it is about to be
    // destroyed.
    if (d.mode == DisplayMode::Fullscreen) {
        if (d.surfaces)
            platform().leaveFullscreen();
        d.surfaces = false;
        platform().showCursor(true);
        d.mode = DisplayMode::Windowed;
    }
    Platform& p = platform();
    // Removed before the window goes, so that messages sent during its destruction no longer reach
    // the driver's state.
    p.setSentMessageHandler(nullptr);
    p.destroyWindow();
    d.window = nullptr;
    // Cleared together with dibBits, because the pointer may lead into that vector.
    d.dibPixels = nullptr;
    d.dibBits.clear();
}

bool displayIsFullscreen() { return displayDriver.mode == DisplayMode::Fullscreen; }

// Messages answered here with 0 never reach the user's procedure; the others do, including
// WM_SETCURSOR while windowed.
intptr_t displayWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    DisplayDriver& d = displayDriver;
    switch (message) {
    case WM_MOVE:
        if (d.mode == DisplayMode::Windowed) {
            d.windowX = lowWord(lParam);
            d.windowY = highWord(lParam);
        }
        return 0;
    case WM_SIZE:
        if (d.mode == DisplayMode::Windowed) {
            // Width is the low 16 bits and height the high 16: 0x01E00280 gives 640 by 480.
            d.clientWidth = static_cast<int32_t>(static_cast<uint32_t>(lParam) & 0xFFFFu);
            d.clientHeight = static_cast<int32_t>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFFu);
        }
        return 0;
    case WM_CLOSE:
        // The window stays until displayClose; the host's loop ends on the quit message.
        platform().postMessage({WM_QUIT, 0, 0});
        return 0;
    case WM_SETCURSOR:
        if (d.mode == DisplayMode::Fullscreen) {
            platform().showCursor(false);
            return 0;
        }
        break;
    default: break;
    }
    return d.userWindowProc(window, message, wParam, lParam);
}
