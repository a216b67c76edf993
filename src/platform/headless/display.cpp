// The headless backend's display: windowed presents, the full-screen modes and surface, flips;
// what reaches the screen goes to the driver and the observer.
#include "platform/headless/internal.h"
#include "platform/frame_pacer.h"

#include <algorithm>
#include <cstring>
#include <vector>

void HeadlessPlatform::setDisplayModes(std::vector<DisplayModeInfo> modes)
{
    std::lock_guard lock(state_->mutex);
    // The list arrives by value and is moved in under the mutex, while displayModes hands out a
    // copy, so no caller holds a reference into the stored list.
    state_->modes = std::move(modes);
}

void HeadlessPlatform::setGreenMask16(uint32_t mask)
{
    std::lock_guard lock(state_->mutex);
    // Read when a 16-bit surface is locked, so a new mask shows from the next lockSurface on; a
    // SurfaceLock already handed out keeps the old one.
    state_->greenMask16 = mask;
}

void HeadlessPlatform::presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                       int clientHeight)
{
    // A present with nothing to show returns before it is counted, and neither waits nor moves the
    // clock.
    if (!bottomUpPixels || width <= 0 || height <= 0)
        return;
    frameStats().noteShown(nanoseconds(), 0);   // counted, never paced
    if (pacing()) {
        {
            // Held for the driver's copy of the call only: showWindowed takes the same mutex
            // itself, and the wait for the refresh must not keep other threads from the state.
            std::lock_guard lock(state_->mutex);
            state_->driver->show(reinterpret_cast<const uint8_t*>(bottomUpPixels), width, height, width * 4, 32, true);
        }
        // The present waits for the display's refresh, which shows it.
        showWindowed(bottomUpPixels, width, height, clientWidth, clientHeight);
        state_->driver->waitForRefresh();
        return;
    }
    showWindowed(bottomUpPixels, width, height, clientWidth, clientHeight);
    // Outside a capture each present can stand for a fixed step of time: with fastForwardMs at 20,
    // fifty presents move the clock on by one second without sleeping.
    if (state_->fastForward.load())
        advanceClock(state_->fastForwardMs);
}

void HeadlessPlatform::showWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                    int clientHeight)
{
    // The observer is called with the mutex held, so mode changes and surface locks on other
    // threads wait until it returns.
    std::lock_guard lock(state_->mutex);
    if (!state_->observer)
        return;
    HeadlessShown frame;
    frame.width = width;
    frame.height = height;
    frame.pitch = width * 4;
    frame.pixels = reinterpret_cast<const uint8_t*>(bottomUpPixels);
    frame.bottomUp = true;
    frame.clientWidth = clientWidth;
    frame.clientHeight = clientHeight;
    state_->observer->frameShown(frame);
}

std::vector<DisplayModeInfo> HeadlessPlatform::displayModes()
{
    std::lock_guard lock(state_->mutex);
    return state_->modes;
}

bool HeadlessPlatform::enterFullscreen(int width, int height, int bits)
{
    if (width <= 0 || height <= 0 || (bits != 32 && bits != 16))
        return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->window.exists)
        return false;
    // Asked before anything is changed, so a refusal leaves the current mode and its back buffer
    // as they were.
    if (state_->observer && state_->observer->refuseFullscreen())
        return false;
    state_->window.fullscreen = true;
    state_->surfaceWidth = width;
    state_->surfaceHeight = height;
    state_->surfaceBits = bits;
    // Rows are packed without padding: 640 x 480 at 16 bits takes 614400 bytes. Widening each
    // factor first keeps the product out of int range limits.
    state_->backBuffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bits / 8),
                              0);
    if (state_->driver)
        state_->driver->blank();   // the new mode starts black
    return true;
}

void HeadlessPlatform::leaveFullscreen()
{
    std::lock_guard lock(state_->mutex);
    state_->window.fullscreen = false;
    state_->surfaceWidth = state_->surfaceHeight = state_->surfaceBits = 0;
    // An empty back buffer is the mark of having no surface: lockSurface and flip both test for
    // it.
    state_->backBuffer.clear();
    state_->surfaceLocked = false;
}

// The back buffer is ordinary process memory, so there is nothing to bring back.
void HeadlessPlatform::restoreSurface() {}

bool HeadlessPlatform::lockSurface(SurfaceLock& lock)
{
    std::lock_guard guard(state_->mutex);
    lock = SurfaceLock{};
    if (state_->backBuffer.empty() || state_->surfaceLocked)
        return false;
    if (state_->observer && state_->observer->refuseSurfaceLock())
        return false;
    // The mutex is released on return while the caller goes on writing through the pointer; this
    // flag is what refuses a second lock until unlockSurface. Entering or leaving full screen
    // refills or clears the buffer, so the pointer must not be used past either.
    state_->surfaceLocked = true;
    lock.pixels = state_->backBuffer.data();
    lock.width = state_->surfaceWidth;
    lock.height = state_->surfaceHeight;
    lock.bits = state_->surfaceBits;
    // In bytes: 640 pixels at 16 bits give 1280.
    lock.pitch = state_->surfaceWidth * state_->surfaceBits / 8;
    lock.greenMask = state_->surfaceBits == 16 ? state_->greenMask16 : 0xFF00u;
    return true;
}

void HeadlessPlatform::setFrameVisible(bool visible) { state_->visible.store(visible); }

bool HeadlessPlatform::frameVisible() { return state_->visible.load(); }

void HeadlessPlatform::unlockSurface()
{
    std::lock_guard lock(state_->mutex);
    state_->surfaceLocked = false;
}

void HeadlessPlatform::flip()
{
    {
        // The block ends before the wait below, so other threads can take the mutex while this one
        // waits for the refresh.
        std::lock_guard lock(state_->mutex);
        if (state_->backBuffer.empty())
            return;
        frameStats().noteShown(nanoseconds(), 0);
        if (pacing())
            state_->driver->show(state_->backBuffer.data(), state_->surfaceWidth, state_->surfaceHeight,
                                 state_->surfaceWidth * state_->surfaceBits / 8, state_->surfaceBits, false);
        showFlipped();
    }
    // The flip waits for the display's refresh, which shows it.
    if (pacing())
        state_->driver->waitForRefresh();
    else if (state_->fastForward.load())
        advanceClock(state_->fastForwardMs);
}

// Takes no lock itself, unlike showWindowed: flip calls it with the mutex already held.
void HeadlessPlatform::showFlipped()
{
    if (!state_->observer)
        return;
    HeadlessShown frame;
    frame.fullscreen = true;
    frame.width = state_->surfaceWidth;
    frame.height = state_->surfaceHeight;
    frame.bits = state_->surfaceBits;
    frame.pitch = state_->surfaceWidth * state_->surfaceBits / 8;
    // Points at the live back buffer, which later drawing overwrites.
    frame.pixels = state_->backBuffer.data();
    frame.clientWidth = DesktopWidth;
    frame.clientHeight = DesktopHeight;
    state_->observer->frameShown(frame);
}
