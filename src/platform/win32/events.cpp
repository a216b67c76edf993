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
        // The outer corner, as placeWindow takes it (the message itself gives the client area's).
        // A minimised window's place (-32000, -32000) and the full screen's are not the window's own.
        if (!fullscreen_ && !IsIconic(window)) {
            RECT outer{};
            GetWindowRect(window, &outer);
            send({WM_MOVE, 0, packPoint(outer.left, outer.top)});
        }
        return 0;
    case WM_SIZE:
        // The client size at 96 DPI, as placeWindow takes it.
        if (!fullscreen_ && wParam != SIZE_MINIMIZED)
            send({WM_SIZE, wParam, packPoint(toSize96(LOWORD(lParam)), toSize96(HIWORD(lParam)))});
        return 0;
    case WM_DPICHANGED:
        // Moved to a monitor of another scale: the window takes the size Windows proposes for the
        // new DPI, which keeps its size at 96 DPI. The full screen's popup keeps its mode's size.
        if (!fullscreen_) {
            const RECT* proposed = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window, nullptr, proposed->left, proposed->top, proposed->right - proposed->left,
                         proposed->bottom - proposed->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return 0;
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP: modalLoop(true); break;
    case WM_EXITSIZEMOVE:
    case WM_EXITMENULOOP: modalLoop(false); break;
    case WM_TIMER:
        if (wParam == ModalLoopTimer) {
            send({WM_TIMER, wParam, 0});
            return 0;
        }
        break;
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

// Windows' modal loops (a move or resize by the frame, the window menu) run inside DispatchMessageA
// and hold the main loop, and with it the frames the demo thread hands over. While one runs, a
// timer's messages reach the host, which shows those frames from them.
void Win32Platform::modalLoop(bool entered)
{
    modalLoops_ = entered ? modalLoops_ + 1 : (modalLoops_ > 0 ? modalLoops_ - 1 : 0);
    if (entered && modalLoops_ == 1)
        SetTimer(window_, ModalLoopTimer, ModalLoopTimerMs, nullptr);
    else if (!entered && modalLoops_ == 0)
        KillTimer(window_, ModalLoopTimer);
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
