// The Windows backend's frame pacing: a windowed present waits for the compositor's next frame
// (DwmFlush, where composition is on), a full-screen one for the flip; where either returns
// sooner than the display's refresh interval (composition off, or a system whose flip does not
// wait), the present is held until the interval ends (frame_pacer.h). Where the system reports
// no rate the interval is 60 Hz. The wait is on a waitable timer, a high-resolution one where the
// system has it, so the system's timer period is never changed (the clock counts on its default
// period); the window's messages are pumped while it waits.
#include "platform/win32/internal.h"

using detail::Win32Platform;
using namespace detail;

namespace {

// CreateWaitableTimerExW's flag for a timer that keeps its own resolution (Windows 10 1803 on;
// older systems refuse it, and a plain timer serves).
constexpr DWORD HighResolutionTimerFlag = 0x00000002;

// The compositor's two calls, bound by name: DWMAPI.DLL is missing on older systems.
BoundFunction compositionEnabledSlot = nullptr;
BoundFunction dwmFlushSlot = nullptr;
const FunctionBinding dwmFunctions[] = {
    {"DwmIsCompositionEnabled", &compositionEnabledSlot},
    {"DwmFlush", &dwmFlushSlot},
    {"", nullptr},
};
const LibraryBinding dwmLibraries[] = {
    {"DWMAPI.DLL", dwmFunctions},
    {"", nullptr},
};

using CompositionEnabled = HRESULT(WINAPI*)(BOOL*);
using Flush = HRESULT(WINAPI*)();

// The current display mode's refresh rate; 0 when the system gives none (0 and 1 stand for the
// hardware's default).
uint32_t displayRefreshRate()
{
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return 0;
    return mode.dmDisplayFrequency > 1 ? static_cast<uint32_t>(mode.dmDisplayFrequency) : 0;
}

}   // namespace

void Win32Platform::openPaceTimer()
{
    if (paceTimerOpened_)
        return;
    paceTimerOpened_ = true;
    bindLibraries(dwmLibraries);
    paceTimer_ = CreateWaitableTimerExW(nullptr, nullptr, HighResolutionTimerFlag, TIMER_ALL_ACCESS);
    if (!paceTimer_)
        paceTimer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

void Win32Platform::closePaceTimer()
{
    if (paceTimer_)
        CloseHandle(paceTimer_);
    paceTimer_ = nullptr;
    paceTimerOpened_ = false;
}

void Win32Platform::compositorWait()
{
    openPaceTimer();
    if (!compositionEnabledSlot || !dwmFlushSlot)
        return;
    BOOL enabled = FALSE;
    if (SUCCEEDED(bound<CompositionEnabled>(compositionEnabledSlot)(&enabled)) && enabled)
        bound<Flush>(dwmFlushSlot)();
}

void Win32Platform::waitUntil(uint64_t deadlineNs)
{
    for (;;) {
        const uint64_t now = nowNs();
        if (now >= deadlineNs)
            return;
        const uint64_t remaining = deadlineNs - now;
        // The timeout is the timer's guard only; the timer ends the wait at its own resolution.
        const DWORD guardMs = static_cast<DWORD>(remaining / 1000000u) + 2;
        DWORD result = WAIT_TIMEOUT;
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>((remaining + 99) / 100);   // relative, 100 ns units
        if (paceTimer_ && SetWaitableTimer(paceTimer_, &due, 0, nullptr, nullptr, FALSE)) {
            result = MsgWaitForMultipleObjects(1, &paceTimer_, FALSE, guardMs, QS_ALLINPUT);
            if (result == WAIT_OBJECT_0 || result == WAIT_TIMEOUT)
                return;
            if (result == WAIT_OBJECT_0 + 1)
                pumpEvents();
            else
                return;   // a failed wait: give the rest up rather than spin
        } else {
            result = MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>((remaining + 999999) / 1000000u),
                                               QS_ALLINPUT);
            if (result == WAIT_OBJECT_0)
                pumpEvents();
            else
                return;
        }
    }
}

void Win32Platform::pace(uint64_t startNs)
{
    openPaceTimer();
    // The rate read anew now and then: a mode change or another monitor changes it.
    if (presentsSinceRateRead_ == 0)
        pacer_.setRefreshRate(displayRefreshRate());
    presentsSinceRateRead_ = (presentsSinceRateRead_ + 1) % 300;
    const uint64_t endNs = nowNs();
    const uint64_t deadline = pacer_.deadlineAfter(startNs, endNs);
    if (deadline != 0)
        waitUntil(deadline);
    const uint64_t now = nowNs();
    frameStats().noteShown(now, now - startNs);
}

bool Win32Platform::frameVisible()
{
    if (!window_)
        return true;   // nothing to wait for: the presents do nothing
    if (IsIconic(window_))
        return false;
    // A full screen lost to another program shows nothing until its surface comes back.
    if (fullscreen_ && primary_ && primary_->IsLost() == DDERR_SURFACELOST)
        return SUCCEEDED(primary_->Restore());
    return true;
}
