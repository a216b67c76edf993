// The Windows backend: its entry in the backend table, the window class "QORGFX" registered at its
// start, and the display functions bound by name (displayLibraries): without DrawDib GDI stretches
// the frame, without DirectDraw the intro stays in its window. Its window, messages, windowed
// present, full screen and sound ring have files of their own (window, events, display,
// fullscreen, audio). Every window and DirectDraw call runs on the main thread, which owns the
// window.

// The platform's message numbers first: windows.h defines the same names as macros.
#include "platform/win32/win32_platform.h"

#include "platform/binding.h"
#include "platform/audio_ring.h"
#include "platform/message_queue.h"
#include "platform/system.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The wave format's types, which windows.h leaves out when it is asked to be lean.
#include <mmsystem.h>

// DrawDib's and DirectDraw's declarations give the bound functions their types; nothing links them.
#include <ddraw.h>
#include <dsound.h>
#include <vfw.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/win32/internal.h"

using detail::Win32Platform;
using namespace detail;

// The slots displayLibraries fills: null where a library or a function is missing.
BoundFunction detail::drawDibOpenSlot = nullptr;
BoundFunction detail::drawDibDrawSlot = nullptr;
BoundFunction detail::drawDibCloseSlot = nullptr;
BoundFunction detail::createDibSectionSlot = nullptr;
BoundFunction detail::deleteObjectSlot = nullptr;
BoundFunction detail::directDrawCreateSlot = nullptr;

namespace {

const FunctionBinding videoForWindowsFunctions[] = {
    {"DrawDibOpen", &drawDibOpenSlot},
    {"DrawDibDraw", &drawDibDrawSlot},
    {"DrawDibClose", &drawDibCloseSlot},
    {"", nullptr},
};
const FunctionBinding gdiFunctions[] = {
    {"CreateDIBSection", &createDibSectionSlot},
    {"DeleteObject", &deleteObjectSlot},
    {"", nullptr},
};
const FunctionBinding directDrawFunctions[] = {
    {"DirectDrawCreate", &directDrawCreateSlot},
    {"", nullptr},
};

const LibraryBinding* displayLibraryTable = nullptr;   // null: displayLibraries

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    if (auto* self = reinterpret_cast<Win32Platform*>(GetWindowLongPtrA(window, GWLP_USERDATA)))
        return self->windowMessage(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

}   // namespace

Win32Platform::Win32Platform()
{
    bindLibraries(displayLibraryTable ? displayLibraryTable : displayLibraries);
    bindDpiFunctions();
    instance_ = GetModuleHandleA(nullptr);
    wakeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WNDCLASSA windowClass{};
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_SAVEBITS;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance_;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = WindowClassName;
    windowClass_ = RegisterClassA(&windowClass);
    if (windowClass_ == 0)
        std::fprintf(stderr, "platform: cannot register the window class (error %lu)\n", GetLastError());
}

Win32Platform::~Win32Platform()
{
    audioClose();
    destroyWindow();
    deleteDibSection();
    release(directDraw_);
    closePaceTimer();
    if (windowClass_ != 0)
        UnregisterClassA(WindowClassName, instance_);
    if (wakeEvent_)
        CloseHandle(wakeEvent_);
}

void Win32Platform::messageBox(const std::string& caption, const std::string& text)
{
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

const LibraryBinding displayLibraries[] = {
    {"MSVFW32.DLL", videoForWindowsFunctions},
    {"GDI32.DLL", gdiFunctions},
    {"DDRAW.DLL", directDrawFunctions},
    {"", nullptr},
};

void useDisplayLibraries(const LibraryBinding* table) { displayLibraryTable = table; }

bool probeWin32Platform()
{
    // A window can be made only where there is a desktop to show it on (under Wine: a display).
    HWND probe =
        CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!probe)
        return false;
    DestroyWindow(probe);
    return true;
}

std::unique_ptr<Platform> createWin32Platform()
{
    auto p = std::make_unique<Win32Platform>();
    if (!p->started())
        return nullptr;
    return p;
}
