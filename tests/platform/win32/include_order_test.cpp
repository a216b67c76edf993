// The platform's message and key names beside windows.h, in either order. Here platform.h comes
// first: its values, kept before windows.h replaces the names with its macros, must be Windows' own.
#include "platform/platform.h"

#include <cstdint>

namespace {

constexpr uint32_t platformMessages[] = {WM_MOVE, WM_SIZE, WM_CLOSE, WM_QUIT, WM_SETCURSOR, WM_KEYDOWN, WM_SYSKEYDOWN};
constexpr uintptr_t platformKeys[] = {VK_RETURN, VK_ESCAPE};

}   // namespace

#include <windows.h>

static_assert(platformMessages[0] == WM_MOVE && platformMessages[1] == WM_SIZE && platformMessages[2] == WM_CLOSE &&
              platformMessages[3] == WM_QUIT && platformMessages[4] == WM_SETCURSOR &&
              platformMessages[5] == WM_KEYDOWN && platformMessages[6] == WM_SYSKEYDOWN);
static_assert(platformKeys[0] == VK_RETURN && platformKeys[1] == VK_ESCAPE);
