// The Windows backend's entry, not built yet: it never probes, so the table goes on to headless.
#include "platform/win32/win32_platform.h"

bool probeWin32Platform() { return false; }

std::unique_ptr<Platform> createWin32Platform() { return nullptr; }
