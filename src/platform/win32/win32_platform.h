// The native Windows backend's entry in the backend table: a window of the system's own with its
// window procedure, a DIB section drawn by DrawDib for the windowed present, DirectDraw for the
// full screen, DirectSound for the sound ring (a silent real-time ring where no sound device opens).
#pragma once

#include "platform/platform.h"

#include <memory>

struct LibraryBinding;

// The display functions' binding table, bound by each new backend: "MSVFW32.DLL" (DrawDibOpen,
// DrawDibDraw, DrawDibClose), "GDI32.DLL" (CreateDIBSection, DeleteObject), "DDRAW.DLL"
// (DirectDrawCreate). A missing DrawDib draws through GDI; a missing DirectDraw leaves no full screen.
extern const LibraryBinding displayLibraries[];
// The table the next backends bind instead (the same slots under other names); null: displayLibraries.
void useDisplayLibraries(const LibraryBinding* table);

// Tests: the DPI a window is taken to have, its frame kept at the real one; 0: the monitor's own.
void useWindowDpi(unsigned dpi);

bool probeWin32Platform();                         // true on Windows: the desktop is always there
std::unique_ptr<Platform> createWin32Platform();   // null when the window class cannot be registered
