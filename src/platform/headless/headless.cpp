// The headless backend: a window that exists only as a record, frames kept in memory, the
// silent audio ring, and a clock that is real time plus an offset or stands still on command.
#include "platform/headless/headless.h"

#include "platform/audio_ring.h"
#include "platform/capture/pacer.h"
#include "platform/message_queue.h"
#include "platform/shared.h"
#include "platform/system.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <thread>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

using detail::AudioRing;
using detail::MessageQueue;
using detail::Pacer;
using sys::monotonicNanoseconds;

uint32_t HeadlessFrame::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    const uint8_t* p = bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    if (bits == 16) {
        uint16_t v = 0;
        std::memcpy(&v, p + static_cast<size_t>(x) * 2, 2);
        return v;
    }
    uint32_t v = 0;
    std::memcpy(&v, p + static_cast<size_t>(x) * 4, 4);
    return v;
}

uint32_t HeadlessFrame::rgb(int x, int y) const
{
    const uint32_t v = pixel(x, y);
    if (bits != 16)
        return v & 0x00FFFFFFu;
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

bool HeadlessFrame::writePpm(const std::string& path) const
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = rgb(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(p >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(p >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(p);
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    return std::fclose(file) == 0;
}

struct HeadlessPlatform::State {
    mutable std::mutex mutex;   // guards everything below but the queue and the ring
    HeadlessWindow window;
    SentMessageHandler handler = nullptr;
    MessageQueue queue;

    std::vector<DisplayModeInfo> modes = detail::emulatedDisplayModes();
    uint32_t greenMask16 = 0x07E0;
    int failLocks = 0;
    int failFullscreens = 0;
    bool surfaceLocked = false;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int surfaceBits = 0;
    std::vector<uint8_t> backBuffer;

    size_t keptCount = 8;
    std::deque<HeadlessFrame> frames;
    size_t frameTotal = 0;
    std::vector<std::pair<std::string, std::string>> boxes;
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

    // A capture: the virtual clock, where its output goes, and the screen as a viewer sees it
    // (the frame-sized picture of the last present, black after a change of mode).
    std::unique_ptr<CaptureLink> link;
    std::unique_ptr<Pacer> pacer;
    std::unique_ptr<CaptureSink> sink;
    CaptureSettings capture;
    std::vector<uint32_t> screen;
    std::vector<uint32_t> screenCopy;
    std::vector<uint8_t> pcm;
    std::string captureError;
    std::atomic<bool> fastForward{false};   // after the capture: each present moves the clock a refresh on

    // Keys from outside (KORVEX_HEADLESS_INPUT), read by pumpEvents on the main thread only.
    int inputFd = -1;
    bool inputOpened = false;
    std::string inputLine;
};

// What the pacer asks of the backend: the screen at each refresh, the ring's output as it plays.
struct HeadlessPlatform::CaptureLink final : Pacer::Client {
    explicit CaptureLink(HeadlessPlatform::State& s) : state(s) {}

    bool playAudio(uint64_t frames) override
    {
        State& s = state;
        while (frames > 0) {
            const uint64_t run = std::min<uint64_t>(frames, s.pcm.size() / AudioFrameBytes);
            const auto bytes = static_cast<uint32_t>(run * AudioFrameBytes);
            if (s.audioOpen.load())
                s.ring.deviceRead(s.pcm.data(), bytes);
            else
                std::memset(s.pcm.data(), 0, bytes);
            if (!s.sink->writeAudio(s.pcm.data(), bytes))
                return fail();
            frames -= run;
        }
        return true;
    }

    bool recordFrame(uint64_t) override
    {
        State& s = state;
        {
            std::lock_guard lock(s.mutex);
            s.screenCopy = s.screen;
        }
        return s.sink->writeFrame(s.screenCopy.data()) || fail();
    }

    void finished(bool) override
    {
        State& s = state;
        // From here the clock stands still unless a sleep or a wait moves it, as in manual mode.
        s.manualNs.store(s.pacer->nanoseconds());
        s.manual.store(true);
        // Presents move it on by a refresh, so a loop that waits for the clock (the credits) ends
        // quickly and the program reaches its shutdown.
        s.fastForward.store(true);
        s.queue.post({WM_CLOSE, 0, 0});
        s.wakeSignal.wake();
    }

    bool fail()
    {
        if (state.captureError.empty())
            state.captureError = state.sink->error();
        return false;
    }

    HeadlessPlatform::State& state;
};

static HeadlessPlatform* currentHeadless = nullptr;

HeadlessPlatform::HeadlessPlatform() : state_(new State) { currentHeadless = this; }

HeadlessPlatform::~HeadlessPlatform()
{
    if (currentHeadless == this)
        currentHeadless = nullptr;
    if (state_->inputFd >= 0)
        close(state_->inputFd);
    delete state_;
}

HeadlessPlatform* headlessPlatform() { return currentHeadless; }

HeadlessPlatform& useHeadlessPlatform()
{
    platformSelect("headless");
    return *currentHeadless;
}

// ---- clock --------------------------------------------------------------------------------------

bool HeadlessPlatform::pacing() const { return state_->pacer && !state_->pacer->done(); }

uint64_t HeadlessPlatform::nanoseconds()
{
    if (pacing())
        return state_->pacer->nanoseconds();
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
        state_->pacer->sleep(uint64_t{ms} * 1000000u);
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
        state_->pacer->wait(uint64_t{ms} * 1000000u);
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
        state_->pacer->wake();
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

void HeadlessPlatform::setKeptFrames(size_t count)
{
    std::lock_guard lock(state_->mutex);
    state_->keptCount = count;
    while (state_->frames.size() > count)
        state_->frames.pop_front();
}

void HeadlessPlatform::setFailSurfaceLocks(int count)
{
    std::lock_guard lock(state_->mutex);
    state_->failLocks = count;
}

void HeadlessPlatform::setFailFullscreens(int count)
{
    std::lock_guard lock(state_->mutex);
    state_->failFullscreens = count;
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

size_t HeadlessPlatform::frameCount() const
{
    std::lock_guard lock(state_->mutex);
    return state_->frameTotal;
}

HeadlessFrame HeadlessPlatform::lastFrame() const
{
    std::lock_guard lock(state_->mutex);
    return state_->frames.empty() ? HeadlessFrame{} : state_->frames.back();
}

std::vector<HeadlessFrame> HeadlessPlatform::keptFrames() const
{
    std::lock_guard lock(state_->mutex);
    return {state_->frames.begin(), state_->frames.end()};
}

std::vector<std::pair<std::string, std::string>> HeadlessPlatform::messageBoxes() const
{
    std::lock_guard lock(state_->mutex);
    return state_->boxes;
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

HeadlessFrame* HeadlessPlatform::nextFrame()
{
    // Called with the mutex held. Once the history is full, the oldest frame's memory is used
    // again, so a long run allocates nothing per frame.
    ++state_->frameTotal;
    if (state_->keptCount == 0)
        return nullptr;
    if (state_->frames.size() >= state_->keptCount) {
        HeadlessFrame reused = std::move(state_->frames.front());
        state_->frames.pop_front();
        state_->frames.push_back(std::move(reused));
    } else {
        state_->frames.emplace_back();
    }
    return &state_->frames.back();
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
#ifdef _WIN32
            // A file that the sender appends lines to: a read at its end returns 0 and the next
            // pump reads what has been added since (Windows has no fifo that opens without blocking).
            s.inputFd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
            // Non-blocking, so that a fifo with no writer yet neither blocks the open nor a read.
            s.inputFd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
#endif
            if (s.inputFd < 0)
                std::fprintf(stderr, "platform: cannot read the input %s: %s\n", path, std::strerror(errno));
        }
    }
    if (s.inputFd < 0)
        return;
    char buffer[256];
    for (;;) {
        const int64_t n = read(s.inputFd, buffer, sizeof buffer);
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
            showOnCaptureScreen(reinterpret_cast<const uint8_t*>(bottomUpPixels), width, height, width * 4, 32, true);
        }
        // The present waits for the display's refresh, which shows it.
        keepWindowed(bottomUpPixels, width, height, clientWidth, clientHeight);
        state_->pacer->waitForRefresh();
        return;
    }
    keepWindowed(bottomUpPixels, width, height, clientWidth, clientHeight);
    if (state_->fastForward.load())
        advanceClock(1000 / state_->capture.fps + 1);
}

void HeadlessPlatform::keepWindowed(const uint32_t* bottomUpPixels, int width, int height, int clientWidth,
                                    int clientHeight)
{
    std::lock_guard lock(state_->mutex);
    HeadlessFrame* frame = nextFrame();
    if (!frame)
        return;
    frame->fullscreen = false;
    frame->width = width;
    frame->height = height;
    frame->bits = 32;
    frame->pitch = width * 4;
    frame->clientWidth = clientWidth;
    frame->clientHeight = clientHeight;
    frame->bytes.resize(static_cast<size_t>(frame->pitch) * static_cast<size_t>(height));
    for (int r = 0; r < height; ++r)
        std::memcpy(frame->bytes.data() + static_cast<size_t>(r) * static_cast<size_t>(frame->pitch),
                    bottomUpPixels + static_cast<size_t>(height - 1 - r) * static_cast<size_t>(width),
                    static_cast<size_t>(frame->pitch));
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
    if (state_->failFullscreens > 0) {
        --state_->failFullscreens;
        return false;
    }
    state_->window.fullscreen = true;
    state_->surfaceWidth = width;
    state_->surfaceHeight = height;
    state_->surfaceBits = bits;
    state_->backBuffer.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bits / 8),
                              0);
    std::fill(state_->screen.begin(), state_->screen.end(), 0u);   // the new mode starts black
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
    if (state_->failLocks > 0) {
        --state_->failLocks;
        return false;
    }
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
            showOnCaptureScreen(state_->backBuffer.data(), state_->surfaceWidth, state_->surfaceHeight,
                                state_->surfaceWidth * state_->surfaceBits / 8, state_->surfaceBits, false);
        keepFlipped();
    }
    // The flip waits for the display's refresh, which shows it.
    if (pacing())
        state_->pacer->waitForRefresh();
    else if (state_->fastForward.load())
        advanceClock(1000 / state_->capture.fps + 1);
}

void HeadlessPlatform::keepFlipped()
{
    HeadlessFrame* frame = nextFrame();
    if (!frame)
        return;
    frame->fullscreen = true;
    frame->width = state_->surfaceWidth;
    frame->height = state_->surfaceHeight;
    frame->bits = state_->surfaceBits;
    frame->pitch = state_->surfaceWidth * state_->surfaceBits / 8;
    frame->clientWidth = DesktopWidth;
    frame->clientHeight = DesktopHeight;
    frame->bytes.assign(state_->backBuffer.begin(), state_->backBuffer.end());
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
        state_->pacer->soundStart();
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
        state_->pacer->soundArrive();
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
        state_->pacer->soundDone();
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

void HeadlessPlatform::audioCloseWait(uint32_t ms)
{
    // The refill thread runs on the capture's clock, which moves only while this thread waits on it.
    if (pacing()) {
        state_->pacer->sleep(uint64_t{ms} * 1000000u);
        return;
    }
    Platform::audioCloseWait(ms);
}

void HeadlessPlatform::audioRefillEnd()
{
    if (state_->pacer)
        state_->pacer->soundStop();
}

void HeadlessPlatform::audioClose()
{
    state_->ring.stop(nanoseconds());
    state_->audioOpen = false;
    if (state_->pacer)
        state_->pacer->soundStop();
}

// ---- capture ------------------------------------------------------------------------------------

bool HeadlessPlatform::beginCapture(const CaptureSettings& settings, std::string& error)
{
    if (state_->pacer) {
        error = "a capture has already run";
        return false;
    }
    if (settings.width <= 0 || settings.height <= 0 || settings.fps == 0 || settings.seconds == 0) {
        error = "a capture needs a frame size, a rate and a length";
        return false;
    }
    state_->sink = openCaptureSink(settings, error);
    if (!state_->sink)
        return false;
    state_->capture = settings;
    state_->screen.assign(static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height), 0);
    state_->screenCopy = state_->screen;
    state_->pcm.assign(4096 * AudioFrameBytes, 0);
    state_->link = std::make_unique<CaptureLink>(*state_);
    state_->pacer = std::make_unique<Pacer>(*state_->link, settings.fps, settings.seconds, settings.refillMs);
    return true;
}

detail::Pacer* HeadlessPlatform::pacer() { return state_->pacer.get(); }

bool HeadlessPlatform::finishCapture(std::string& message)
{
    if (!state_->pacer || !state_->sink) {
        message = "no capture ran";
        return false;
    }
    state_->pacer->abandon();
    const uint64_t frames = state_->pacer->framesRecorded();
    const uint64_t samples = state_->pacer->audioFramesPlayed();
    const uint64_t wanted = uint64_t{state_->capture.seconds} * state_->capture.fps;
    std::string error;
    const bool written = state_->sink->finish(error);
    state_->sink.reset();
    if (!state_->captureError.empty()) {
        message = state_->captureError;
        return false;
    }
    if (!written) {
        message = error;
        return false;
    }
    char summary[256];
    std::snprintf(summary, sizeof summary, "%llu frames at %u fps and %llu sound frames (%.3f s)",
                  static_cast<unsigned long long>(frames), state_->capture.fps,
                  static_cast<unsigned long long>(samples), static_cast<double>(samples) / AudioSampleRate);
    if (!state_->pacer->complete() || frames != wanted) {
        message = std::string("the program ended before its capture did: ") + summary + " in " + state_->capture.output;
        return false;
    }
    message = std::string(summary) + " in " + state_->capture.output;
    return true;
}

void HeadlessPlatform::showOnCaptureScreen(const uint8_t* pixels, int width, int height, int pitch, int bits,
                                           bool bottomUp)
{
    // The frame-sized part of what was shown: all of a frame, the centre of a larger surface.
    const int w = state_->capture.width, h = state_->capture.height;
    const int left = (width - w) / 2, top = (height - h) / 2;
    for (int y = 0; y < h; ++y) {
        uint32_t* out = state_->screen.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
        const int sy = top + y;
        if (sy < 0 || sy >= height) {
            std::fill(out, out + w, 0u);
            continue;
        }
        const uint8_t* row = pixels + static_cast<size_t>(bottomUp ? height - 1 - sy : sy) * static_cast<size_t>(pitch);
        for (int x = 0; x < w; ++x) {
            const int sx = left + x;
            if (sx < 0 || sx >= width) {
                out[x] = 0;
            } else if (bits == 16) {
                uint16_t v = 0;
                std::memcpy(&v, row + static_cast<size_t>(sx) * 2, 2);
                const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
                out[x] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
            } else {
                uint32_t v = 0;
                std::memcpy(&v, row + static_cast<size_t>(sx) * 4, 4);
                out[x] = v & 0x00FFFFFFu;
            }
        }
    }
}

// ---- other --------------------------------------------------------------------------------------

void HeadlessPlatform::messageBox(const std::string& caption, const std::string& text)
{
    std::lock_guard lock(state_->mutex);
    state_->boxes.emplace_back(caption, text);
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
