// The headless backend: a window that exists only as a record, frames kept in memory, the
// silent audio ring, and a clock that is real time plus an offset or stands still on command.
#include "platform/headless/headless.h"

#include "platform/audio_ring.h"
#include "platform/message_queue.h"
#include "platform/shared.h"
#include "platform/system.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using detail::AudioRing;
using detail::MessageQueue;
using sys::monotonicNanoseconds;

struct HeadlessPlatform::State {
    mutable std::mutex mutex;   // guards everything below but the queue and the ring
    HeadlessWindow window;
    SentMessageHandler handler = nullptr;
    MessageQueue queue;

    std::vector<DisplayModeInfo> modes = detail::emulatedDisplayModes();
    uint32_t greenMask16 = 0x07E0;
    bool surfaceLocked = false;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int surfaceBits = 0;
    std::vector<uint8_t> backBuffer;

    std::unique_ptr<HeadlessObserver> observer;
    std::string exePath;
    bool exePathSet = false;

    // Clock: offset added to real time, or a manual value.
    std::atomic<bool> manual{false};
    std::atomic<int64_t> offsetNs{0};
    std::atomic<uint64_t> manualNs{0};

    detail::WakeSignal wakeSignal;

    AudioRing ring;
    std::atomic<bool> audioOpen{false};
    std::atomic<bool> audioLost{false};

    // A driver of time (a capture), and what presents move the clock by after its end.
    std::unique_ptr<HeadlessDriver> driver;
    std::atomic<bool> fastForward{false};
    uint32_t fastForwardMs = 0;

    // Keys from outside (KORVEX_HEADLESS_INPUT), read by pumpEvents on the main thread only.
    int inputFd = -1;
    bool inputOpened = false;
    std::string inputLine;
};

HeadlessPlatform::HeadlessPlatform() : state_(new State) {}

HeadlessPlatform::~HeadlessPlatform()
{
    if (state_->inputFd >= 0)
        sys::closeFile(state_->inputFd);
    delete state_;
}

HeadlessPlatform* headlessPlatform() { return dynamic_cast<HeadlessPlatform*>(platformIfRunning()); }

HeadlessPlatform& useHeadlessPlatform() { return static_cast<HeadlessPlatform&>(platformSelect("headless")); }

// ---- clock --------------------------------------------------------------------------------------

bool HeadlessPlatform::pacing() const { return state_->driver && state_->driver->driving(); }

uint64_t HeadlessPlatform::nanoseconds()
{
    if (pacing())
        return state_->driver->nanoseconds();
    if (state_->manual.load())
        return state_->manualNs.load();
    return monotonicNanoseconds() + static_cast<uint64_t>(state_->offsetNs.load());
}

uint32_t HeadlessPlatform::milliseconds() { return static_cast<uint32_t>(nanoseconds() / 1000000u); }

void HeadlessPlatform::setMilliseconds(uint32_t value)
{
    // The 32-bit counter takes the value and the clock underneath never runs back: a value below the
    // counter's present one is reached by wrapping, as the real counter would. Setting the value it
    // already shows leaves the clock alone, so any number of sets keeps the clock in range.
    const uint64_t now = nanoseconds();
    const uint64_t nowMs = now / 1000000u;
    uint64_t wantedMs = (nowMs & ~0xFFFFFFFFull) | value;
    if (wantedMs < nowMs)
        wantedMs += 0x100000000ull;
    const uint64_t wanted = wantedMs == nowMs ? now : wantedMs * 1000000u;
    if (state_->manual.load())
        state_->manualNs.store(wanted);
    else
        state_->offsetNs.store(state_->offsetNs.load() + static_cast<int64_t>(wanted - now));
}

void HeadlessPlatform::setManualClock(bool manual)
{
    const uint64_t now = nanoseconds();
    if (manual) {
        state_->manualNs.store(now);
        state_->manual.store(true);
    } else {
        state_->offsetNs.store(static_cast<int64_t>(now - monotonicNanoseconds()));
        state_->manual.store(false);
    }
}

void HeadlessPlatform::advanceClock(uint32_t ms)
{
    if (state_->manual.load())
        state_->manualNs.fetch_add(static_cast<uint64_t>(ms) * 1000000u);
    else
        state_->offsetNs.fetch_add(static_cast<int64_t>(ms) * 1000000);
}

void HeadlessPlatform::sleep(uint32_t ms)
{
    if (pacing()) {
        state_->driver->sleep(uint64_t{ms} * 1000000u);
        return;
    }
    if (state_->manual.load()) {
        advanceClock(ms);
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void HeadlessPlatform::wait(uint32_t ms)
{
    if (pacing()) {
        state_->driver->wait(uint64_t{ms} * 1000000u);
        return;
    }
    if (state_->manual.load()) {
        // A manual clock moves on by the wait unless a wake ended it first.
        if (!state_->wakeSignal.consume())
            advanceClock(ms);
        std::this_thread::yield();
        return;
    }
    state_->wakeSignal.waitFor(ms);
}

void HeadlessPlatform::wake()
{
    if (pacing()) {
        state_->driver->wake();
        return;
    }
    state_->wakeSignal.wake();
}

// ---- controls -----------------------------------------------------------------------------------

void HeadlessPlatform::setDisplayModes(std::vector<DisplayModeInfo> modes)
{
    std::lock_guard lock(state_->mutex);
    state_->modes = std::move(modes);
}

void HeadlessPlatform::setGreenMask16(uint32_t mask)
{
    std::lock_guard lock(state_->mutex);
    state_->greenMask16 = mask;
}

void HeadlessPlatform::setExePath(std::string path)
{
    std::lock_guard lock(state_->mutex);
    state_->exePath = std::move(path);
    state_->exePathSet = true;
}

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

void HeadlessPlatform::loseAudio() { state_->audioLost.store(true); }

HeadlessWindow HeadlessPlatform::window() const
{
    std::lock_guard lock(state_->mutex);
    return state_->window;
}

size_t HeadlessPlatform::queuedMessages() const
{
    MessageQueue copy;
    size_t count = 0;
    Message m;
    while (state_->queue.take(m)) {
        copy.post(m);
        ++count;
    }
    while (copy.take(m))
        state_->queue.post(m);
    return count;
}

void HeadlessPlatform::observe(std::unique_ptr<HeadlessObserver> observer)
{
    std::lock_guard lock(state_->mutex);
    state_->observer = std::move(observer);
}

HeadlessObserver* HeadlessPlatform::observer() const
{
    std::lock_guard lock(state_->mutex);
    return state_->observer.get();
}

// ---- window -------------------------------------------------------------------------------------

bool HeadlessPlatform::createWindow(const std::string& caption, int x, int y, int clientWidth, int clientHeight)
{
    std::lock_guard lock(state_->mutex);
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
    state_->window.exists = false;
    state_->window.shown = false;
}

// ---- messages -----------------------------------------------------------------------------------

// One line of the input file as the message a key or the close button gives; false for a line
// that names nothing.
static bool inputMessage(const std::string& line, Message& m)
{
    if (line == "escape")
        m = {WM_KEYDOWN, VK_ESCAPE, 1};
    else if (line == "alt+enter")
        m = {WM_SYSKEYDOWN, VK_RETURN, 1 | KeyAltDown};
    else if (line == "close")
        m = {WM_CLOSE, 0, 0};
    else
        return false;
    return true;
}

void HeadlessPlatform::pumpEvents()
{
    State& s = *state_;
    if (!s.inputOpened) {
        s.inputOpened = true;
        if (const char* path = std::getenv("KORVEX_HEADLESS_INPUT"); path && *path) {
            // A fifo with no writer yet blocks neither the open nor a read; on Windows a file
            // that the sender appends lines to, read on from where the last pump ended.
            s.inputFd = sys::openForPolling(path);
            if (s.inputFd < 0)
                std::fprintf(stderr, "platform: cannot read the input %s: %s\n", path, std::strerror(errno));
        }
    }
    if (s.inputFd < 0)
        return;
    char buffer[256];
    for (;;) {
        const int64_t n = sys::readSome(s.inputFd, buffer, sizeof buffer);
        if (n <= 0)
            break;   // nothing more now (or no writer yet): the next pump reads on
        for (int64_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                if (s.inputLine.size() < 64)
                    s.inputLine += buffer[i];
                continue;
            }
            Message m;
            if (inputMessage(s.inputLine, m))
                postMessage(m);
            else if (!s.inputLine.empty())
                std::fprintf(stderr, "platform: unknown input \"%s\"\n", s.inputLine.c_str());
            s.inputLine.clear();
        }
    }
}

void HeadlessPlatform::postMessage(const Message& message)
{
    state_->queue.post(message);
    wake();
}

bool HeadlessPlatform::peekMessage(Message& message) { return state_->queue.take(message); }

// ---- presents -----------------------------------------------------------------------------------

void HeadlessPlatform::presentWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                       int clientHeight)
{
    if (!bottomUpPixels || width <= 0 || height <= 0)
        return;
    if (pacing()) {
        {
            std::lock_guard lock(state_->mutex);
            state_->driver->show(reinterpret_cast<const uint8_t*>(bottomUpPixels), width, height, width * 4, 32, true);
        }
        // The present waits for the display's refresh, which shows it.
        showWindowed(bottomUpPixels, width, height, clientWidth, clientHeight);
        state_->driver->waitForRefresh();
        return;
    }
    showWindowed(bottomUpPixels, width, height, clientWidth, clientHeight);
    if (state_->fastForward.load())
        advanceClock(state_->fastForwardMs);
}

void HeadlessPlatform::showWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                    int clientHeight)
{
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
    if (state_->observer && state_->observer->refuseFullscreen())
        return false;
    state_->window.fullscreen = true;
    state_->surfaceWidth = width;
    state_->surfaceHeight = height;
    state_->surfaceBits = bits;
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
    state_->backBuffer.clear();
    state_->surfaceLocked = false;
}

void HeadlessPlatform::restoreSurface() {}

bool HeadlessPlatform::lockSurface(SurfaceLock& lock)
{
    std::lock_guard guard(state_->mutex);
    lock = SurfaceLock{};
    if (state_->backBuffer.empty() || state_->surfaceLocked)
        return false;
    if (state_->observer && state_->observer->refuseSurfaceLock())
        return false;
    state_->surfaceLocked = true;
    lock.pixels = state_->backBuffer.data();
    lock.width = state_->surfaceWidth;
    lock.height = state_->surfaceHeight;
    lock.bits = state_->surfaceBits;
    lock.pitch = state_->surfaceWidth * state_->surfaceBits / 8;
    lock.greenMask = state_->surfaceBits == 16 ? state_->greenMask16 : 0xFF00u;
    return true;
}

void HeadlessPlatform::unlockSurface()
{
    std::lock_guard lock(state_->mutex);
    state_->surfaceLocked = false;
}

void HeadlessPlatform::flip()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->backBuffer.empty())
            return;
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
    frame.pixels = state_->backBuffer.data();
    frame.clientWidth = DesktopWidth;
    frame.clientHeight = DesktopHeight;
    state_->observer->frameShown(frame);
}

// ---- audio --------------------------------------------------------------------------------------

AudioResult HeadlessPlatform::audioOpen()
{
    state_->ring.reset();
    // In a capture the capture is the device: it plays the ring frame by frame as time moves.
    state_->ring.setSilent(!pacing(), nanoseconds());
    state_->audioLost.store(false);
    state_->audioOpen = true;
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioPlay()
{
    if (!state_->audioOpen)
        return AudioResult::Failed;
    if (state_->audioLost.load())
        return AudioResult::BufferLost;
    const bool wasPlaying = state_->ring.playing();
    state_->ring.play(nanoseconds());
    if (pacing() && !wasPlaying)
        state_->driver->soundStart();
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioPlayCursor(uint32_t& cursor)
{
    cursor = 0;
    if (!state_->audioOpen)
        return AudioResult::Failed;
    if (state_->audioLost.load())
        return AudioResult::BufferLost;
    // In a capture the refill thread reads the cursor only at its turn in virtual time.
    if (pacing())
        state_->driver->soundArrive();
    cursor = state_->ring.cursor(nanoseconds());
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans)
{
    spans = AudioSpans{};
    if (!state_->audioOpen)
        return AudioResult::Failed;
    if (state_->audioLost.load())
        return AudioResult::BufferLost;
    return state_->ring.lock(offset, bytes, spans);
}

AudioResult HeadlessPlatform::audioUnlock(const AudioSpans&)
{
    if (!state_->audioOpen)
        return AudioResult::Failed;
    state_->ring.unlock();
    if (pacing())
        state_->driver->soundDone();
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioRestore()
{
    if (!state_->audioOpen)
        return AudioResult::Failed;
    state_->audioLost.store(false);
    return AudioResult::Ok;
}

void HeadlessPlatform::audioRefillPause(uint32_t ms)
{
    // In a capture the refill thread waits for its turn in virtual time when it reads the cursor.
    if (pacing())
        return;
    Platform::audioRefillPause(ms);
}

void HeadlessPlatform::audioClose()
{
    state_->ring.stop(nanoseconds());
    state_->audioOpen = false;
    if (state_->driver)
        state_->driver->soundStop();
}

// ---- a driver of time -----------------------------------------------------------------------

bool HeadlessPlatform::drive(std::unique_ptr<HeadlessDriver> driver)
{
    if (state_->driver || !driver)
        return false;
    state_->driver = std::move(driver);
    return true;
}

void HeadlessPlatform::playRing(uint8_t* out, uint32_t bytes)
{
    if (state_->audioOpen.load())
        state_->ring.deviceRead(out, bytes);
    else
        std::memset(out, 0, bytes);
}

void HeadlessPlatform::driverEnded(uint64_t ns, uint32_t stepMs)
{
    State& s = *state_;
    // From here the clock stands still unless a sleep or a wait moves it, as in manual mode.
    s.manualNs.store(ns);
    s.manual.store(true);
    // Presents move it on by a refresh, so a loop that waits for the clock (the credits) ends
    // quickly and the program reaches its shutdown.
    s.fastForwardMs = stepMs;
    s.fastForward.store(true);
    s.queue.post({WM_CLOSE, 0, 0});
    s.wakeSignal.wake();
}

void HeadlessPlatform::clockThreadAdded()
{
    if (state_->driver)
        state_->driver->addThread();
}

void HeadlessPlatform::clockThreadEnded()
{
    if (state_->driver)
        state_->driver->removeThread();
}

void HeadlessPlatform::awaitRefresh()
{
    if (state_->driver)
        state_->driver->waitForRefresh();
}

void HeadlessPlatform::releaseClock()
{
    if (state_->driver)
        state_->driver->abandon();
}

// ---- other --------------------------------------------------------------------------------------

void HeadlessPlatform::messageBox(const std::string& caption, const std::string& text)
{
    std::lock_guard lock(state_->mutex);
    if (state_->observer)
        state_->observer->messageBoxShown(caption, text);
}

std::string HeadlessPlatform::exePath()
{
    {
        std::lock_guard lock(state_->mutex);
        if (state_->exePathSet)
            return state_->exePath;
    }
    return sys::executablePath();
}
