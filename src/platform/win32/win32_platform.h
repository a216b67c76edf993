// The Windows backend's entry in the backend table: the system's own window, DrawDib, DirectDraw
// and DirectSound.
#pragma once

#include "platform/platform.h"

#include <memory>

bool probeWin32Platform();                         // a window station to show a window on
std::unique_ptr<Platform> createWin32Platform();   // null when it cannot start after all
