// The headless backend's window: a record of the caption, place, size and cursor, and the moves
// and resizes a user makes, sent to the handler as the window system sends them.
#include "platform/headless/internal.h"

// Keeps the window as a plain record in state_->window, read and changed under the state's mutex,
// with no real window behind it. A user's move or resize first updates the record and then goes
// straight to the handler through send, not through the message queue. send copies the handler
// under the lock and calls it after release: the mutex is not recursive, so a handler that asks
// the backend for its window would otherwise deadlock. The program's own placeWindow changes the
// record without sending anything.
void HeadlessPlatform::send(const Message& message)
{
    SentMessageHandler handler;
    {
        std::lock_guard lock(state_->mutex);
        handler = state_->handler;
    }
    if (handler)
        handler(message);
}

void HeadlessPlatform::userMoveWindow(int x, int y)
{
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->window.exists || state_->window.fullscreen)
            return;
        state_->window.x = x;
        state_->window.y = y;
    }
    // Sent after the lock's scope ends, because send takes the same mutex. packPoint keeps the low
    // 16 bits of each value: x = -8 travels as 0xFFF8, and lowWord reads it back as -8.
    send({WM_MOVE, 0, packPoint(x, y)});
}

void HeadlessPlatform::userResizeWindow(int clientWidth, int clientHeight)
{
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->window.exists || state_->window.fullscreen)
            return;
        state_->window.clientWidth = clientWidth;
        state_->window.clientHeight = clientHeight;
    }
    send({WM_SIZE, 0, packPoint(clientWidth, clientHeight)});
}

HeadlessWindow HeadlessPlatform::window() const
{
    std::lock_guard lock(state_->mutex);
    return state_->window;
}

bool HeadlessPlatform::createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight)
{
    std::lock_guard lock(state_->mutex);
    // Starting from a fresh record drops all that an earlier window left, so the new one is
    // hidden, windowed and has a placeCount of 0.
    state_->window = HeadlessWindow{};
    state_->window.exists = true;
    state_->window.caption = caption;
    state_->window.x = x;
    state_->window.y = y;
    state_->window.clientWidth = clientWidth;
    state_->window.clientHeight = clientHeight;
    return true;
}

void* HeadlessPlatform::windowHandle() const
{
    std::lock_guard lock(state_->mutex);
    // The state's address serves only as a non-null token; it is no window system's handle.
    return state_->window.exists ? state_ : nullptr;
}

void HeadlessPlatform::setSentMessageHandler(SentMessageHandler handler)
{
    std::lock_guard lock(state_->mutex);
    state_->handler = handler;
}

void HeadlessPlatform::placeWindow(int x, int y, int clientWidth, int clientHeight)
{
    std::lock_guard lock(state_->mutex);
    if (!state_->window.exists)
        return;
    state_->window.x = x;
    state_->window.y = y;
    state_->window.clientWidth = clientWidth;
    state_->window.clientHeight = clientHeight;
    state_->window.shown = true;
    ++state_->window.placeCount;
}

void HeadlessPlatform::showCursor(bool shown)
{
    std::lock_guard lock(state_->mutex);
    state_->window.cursorShown = shown;
}

void HeadlessPlatform::destroyWindow()
{
    std::lock_guard lock(state_->mutex);
    // The caption, place and size stay in the record until the next createWindow; exists is what
    // the other calls test.
    state_->window.exists = false;
    state_->window.shown = false;
}
