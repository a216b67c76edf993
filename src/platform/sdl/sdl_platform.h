// The SDL2 backend's entry in the backend table (the only place that knows SDL).
#pragma once

#include "platform/platform.h"

#include <memory>

bool probeSdlPlatform();                         // SDL's video starts and shows a display
std::unique_ptr<Platform> createSdlPlatform();   // null when it cannot start after all
