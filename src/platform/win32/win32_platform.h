// The native Windows backend's entry in the backend table: a window of the system's own with its
// window procedure, DrawDib for the windowed present, DirectDraw for the full screen, DirectSound
// for the sound ring (a silent real-time ring where no sound device opens).
#pragma once

#include "platform/platform.h"

#include <memory>

bool probeWin32Platform();                         // true on Windows: the desktop is always there
std::unique_ptr<Platform> createWin32Platform();   // null when the window class cannot be registered
