// The Windows backend's messages: the window procedure's answers (keys, close, moves and resizes,
// the cursor), the message pump, and the wait that window input also ends.
#include "platform/win32/internal.h"

using detail::Win32Platform;
using namespace detail;

LRESULT Win32Platform::windowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        postMessage({message, wParam, lParam});
        // Alt+Enter is ours; the system's handling of other keys (Alt+F4, the menu key) stays.
        if (message == WM_SYSKEYDOWN && wParam == VK_RETURN)
            return 0;
        break;
    case WM_CLOSE:
        // Queued for the host, which ends through its shutdown; the window stays until then.
        postMessage({WM_CLOSE, 0, 0});
        return 0;
    case WM_ACTIVATEAPP: postMessage({message, wParam, lParam}); break;
    case WM_MOVE:
        // The client area's corner, as placeWindow takes it. A minimised window's place
        // (-32000, -32000) and the full screen's are not the window's own.
        if (!fullscreen_ && !IsIconic(window))
            send({WM_MOVE, 0, packPoint(static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam)))});
        return 0;
    case WM_SIZE:
        if (!fullscreen_ && wParam != SIZE_MINIMIZED)
            send({WM_SIZE, wParam, packPoint(LOWORD(lParam), HIWORD(lParam))});
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            SetCursor(cursorHidden_ ? nullptr : LoadCursorA(nullptr, IDC_ARROW));
            return TRUE;
        }
        break;
    case WM_ERASEBKGND: return 1;   // every present covers the whole client area
    case WM_SYSCOMMAND:
        // Alt pressed and released alone would open the window menu, a modal loop that holds the
        // main thread and with it every present.
        if ((wParam & 0xFFF0) == SC_KEYMENU)
            return 0;
        break;
    default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void Win32Platform::pumpEvents()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            postMessage({WM_QUIT, msg.wParam, msg.lParam});
            continue;
        }
        // Keys are not translated: the host reads key-down messages only.
        DispatchMessageA(&msg);
    }
}

void Win32Platform::wait(uint32_t ms)
{
    // Input for the window ends the wait too, so the main loop takes it at once.
    MsgWaitForMultipleObjects(1, &wakeEvent_, FALSE, ms, QS_ALLINPUT);
}
