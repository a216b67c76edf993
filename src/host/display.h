// The display layer: the one window, its placing, the windowed present (rows reversed, stretched
// to the client area), the full-screen mode choice and present (centred, 32-bit copy or 16-bit
// conversion), and the window procedure that handles moving, sizing, closing and the cursor.
// Written against the platform layer; every call runs on the main thread.
//
//   displayCreate(caption)        the window, placed at (20, 20); returns its handle
//   displaySetWindowProc(proc)    the procedure for the messages the layer does not handle
//   displaySetFrameSize(w, h)     the frame size; sizes the client area, chooses the full-screen mode
//   displaySetFullscreen(on)      switches between windowed and full screen
//   displayPresent(pixels)        shows a frame in the current mode
//   displayClose()                back to windowed, window destroyed
//
// A full screen that cannot be entered (no usable mode, or the platform refuses it) leaves the
// layer windowed, presenting as before.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

// A window procedure: (window, message, wParam, lParam) -> result.
using WindowProc = intptr_t (*)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// What a window procedure returns for a message it does not handle.
intptr_t defaultWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

enum class DisplayMode : int32_t {
    Windowed = 0,
    Fullscreen = 1,
};

// The layer's one instance.
struct DisplayDriver {
    void* window = nullptr;
    WindowProc userWindowProc = defaultWindowProc;
    DisplayMode mode = DisplayMode::Windowed;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    int32_t frameStride = 0;   // bytes per frame row
    int32_t clientWidth = 0;   // the windowed client area
    int32_t clientHeight = 0;
    int32_t windowX = 20;   // the windowed position: the client area's top-left corner
    int32_t windowY = 20;
    bool surfaces = false;              // the full-screen surface exists
    bool fullscreenModeFound = false;   // findFullscreenMode found a mode
    int32_t fullscreenWidth = 0;
    int32_t fullscreenHeight = 0;
    int32_t fullscreenBits = 0;
    // The frame bottom-up, frameHeight rows of frameStride bytes: the platform's own memory where it
    // offers it (a DIB section), else dibBits.
    uint32_t* dibPixels = nullptr;
    std::vector<uint32_t> dibBits;
};

extern DisplayDriver displayDriver;

void* displayCreate(const std::string& caption);
void displaySetWindowProc(WindowProc proc);   // null for defaultWindowProc
void displaySetFrameSize(int32_t width, int32_t height);
void displaySetFullscreen(int32_t on);
void displayPresent(const uint32_t* pixels);
void displayClose();
// Whether frames go to the full-screen surface (false while windowed, and after a full screen
// that could not be entered, which leaves the layer windowed).
bool displayIsFullscreen();

// The layer's window procedure: the messages from the queue and the window system go here first.
intptr_t displayWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- the steps the operations above are made of ----------------------------------------------

// Sizes the client area to clientWidth x clientHeight at (windowX, windowY), shows and raises it.
void placeWindow();
// Chooses the smallest mode of the platform's list that holds the frame, 32 bits preferred.
void findFullscreenMode();
// Makes the full-screen surface; false (nothing changed) without a usable mode or when the
// platform cannot go full screen.
bool enterFullscreen();
void leaveFullscreen();

namespace detail {

struct ModeChoice {
    bool found = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;   // bits of the last search run: 32, or 16 after a fallback
};

// The mode search over a list: exactly `bits` bits, at least the frame's size, strictly smaller
// area than the best so far (the first of equal areas wins); 32 bits, then 16.
ModeChoice chooseMode(const std::vector<DisplayModeInfo>& modes, int32_t frameWidth, int32_t frameHeight);

// One pixel 0x00RRGGBB to 5-6-5 and to 5-5-5; channels truncated.
inline uint16_t toRgb565(uint32_t p)
{
    return static_cast<uint16_t>(((p & 0xF80000u) >> 8) | ((p & 0xFC00u) >> 5) | ((p & 0xF8u) >> 3));
}
inline uint16_t toRgb555(uint32_t p)
{
    return static_cast<uint16_t>(((p & 0xF80000u) >> 9) | ((p & 0xF800u) >> 6) | ((p & 0xF8u) >> 3));
}

// Writes the frame centred into a locked surface: copied at 32 bits, converted at 16 (5-6-5 when
// the green mask shifted right by 5 is 0x3F, else 5-5-5), nothing at other depths. A frame larger
// than the surface is clipped to it.
void writeCentred(const uint32_t* pixels, int32_t frameWidth, int32_t frameHeight, uint8_t* surface, int32_t width,
                  int32_t height, int32_t pitch, int32_t bits, uint32_t greenMask);

}   // namespace detail
