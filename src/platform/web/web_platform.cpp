// The browser backend: frames handed to the page one a refresh through the shared screen, keys
// from the page into the message queue, the audio ring read by the page's audio worklet, the page's
// clock. Every call here runs on a worker thread; what must touch the page is proxied to its thread.
#include "platform/web/web_platform.h"
#include "platform/web/pacing.h"

#include "platform/audio_ring.h"
#include "platform/message_queue.h"
#include "platform/shared.h"
#include "platform/system.h"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

// The program's path in the page's file system; the web build names it for its intro.
#ifndef KORVEX_WEB_PROGRAM
#define KORVEX_WEB_PROGRAM "/intro"
#endif

using detail::AudioRing;

namespace {

// The largest mode the layer offers, 800x600: no screen is larger.
constexpr int ScreenMaxPixels = 800 * 600;

// One frame in the canvas's byte order (R, G, B, A), with its size.
struct FrameSlot {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t pixels[ScreenMaxPixels] = {};
};

// The frames between the presenting thread and the page: three slots, each owned by one side at
// a time. The presenter owns one (it writes the next frame there), the page owns one (the frame it
// copied last), and `middle` holds the index of the third, with Fresh set while the page has not
// taken it. Both sides move ownership only by exchanging `middle`: the presenter swaps its written
// slot in (release, so its pixels are visible before the index), the page swaps its own out when
// it finds Fresh (acquire, so it reads the pixels the index stands for). Nobody ever reads a slot
// that is being written, and no frame is copied twice.
constexpr uint32_t FrameSlots = 3;
constexpr uint32_t Fresh = 4;
struct WebScreen {
    std::atomic<uint32_t> middle{1};    // the page starts with slot 2, the presenter with slot 0
    std::atomic<uint32_t> visible{1};   // 1 while the page can be seen; the page writes it
    PacingCounters pacing;
    FrameSlot slots[FrameSlots];
};

// How long a present waits for the page to take the frame before: six refreshes at 60 Hz. A page
// that takes none for that long (hidden, or stalled) gets the newer frame in place of the old.
constexpr uint32_t PresentWaitMs = 100;

// The first seconds of sound the worklet played, from the first non-zero sample on; the worklet
// fills it and counts the frames, the page hands it out (a test compares it with a capture's).
constexpr uint32_t RecordFrames = 10 * AudioSampleRate;
struct WebRecording {
    std::atomic<uint32_t> frames{0};
    uint32_t capacity = RecordFrames;
    int16_t samples[RecordFrames * 2] = {};
};

// The page reads these at fixed offsets.
static_assert(offsetof(WebScreen, visible) == 4 && offsetof(WebScreen, pacing) == 8 &&
              offsetof(WebScreen, slots) == 24);
static_assert(offsetof(FrameSlot, height) == 4 && offsetof(FrameSlot, pixels) == 8 && sizeof(FrameSlot) % 4 == 0);
static_assert(offsetof(WebRecording, capacity) == 4 && offsetof(WebRecording, samples) == 8);

WebScreen screen;
WebRecording recording;
std::atomic<detail::MessageQueue*> pageQueue{nullptr};   // where the page's keys go while the backend runs

// 0x00RRGGBB to the canvas's bytes R, G, B, 255 (read as a little-endian word: 0xFFBBGGRR).
inline uint32_t canvasPixel(uint32_t p)
{
    return 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
}

// A 5-6-5 pixel widened to 8 bits a channel, its top bits repeated below.
inline uint32_t canvasPixel565(uint16_t v)
{
    const uint32_t r = (v >> 11) & 0x1Fu, g = (v >> 5) & 0x3Fu, b = v & 0x1Fu;
    return canvasPixel(((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2));
}

class WebPlatform final : public Platform {
public:
    WebPlatform()
    {
        pageQueue = &queue_;
        MAIN_THREAD_EM_ASM({ korvexPage.attachScreen($0); }, &screen);
    }
    ~WebPlatform() override
    {
        pageQueue = nullptr;
        WebPlatform::audioClose();
    }

    const char* name() const override { return "web"; }

    // ---- the window: the page's canvas ----------------------------------------------------
    bool createWindow(const std::string& caption, int, int, int clientWidth, int clientHeight) override
    {
        MAIN_THREAD_EM_ASM({ document.title = UTF8ToString($0); }, caption.c_str());
        windowExists_ = true;
        clientWidth_ = clientWidth;
        clientHeight_ = clientHeight;
        return true;
    }
    void* windowHandle() const override { return windowExists_ ? const_cast<WebScreen*>(&screen) : nullptr; }
    // The canvas always fills the page at 4:3; the window's place and size have nothing to move.
    void setSentMessageHandler(SentMessageHandler) override {}
    void placeWindow(int, int, int clientWidth, int clientHeight) override
    {
        clientWidth_ = clientWidth;
        clientHeight_ = clientHeight;
    }
    void showCursor(bool shown) override
    {
        MAIN_THREAD_EM_ASM({ korvexPage.showCursor($0); }, shown ? 1 : 0);
    }
    void destroyWindow() override { windowExists_ = false; }

    // ---- messages: the page posts its keys straight into the queue ------------------------
    void pumpEvents() override {}
    void postMessage(const Message& message) override { queue_.post(message); }
    bool peekMessage(Message& message) override { return queue_.take(message); }

    void presentWindowed(const uint32_t* bottomUp, int width, int height, int, int) override
    {
        if (!windowExists_ || fullscreen_ || !bottomUp)
            return;
        writeScreen(width, height, [&](int y, uint32_t* out) {
            const uint32_t* in = bottomUp + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width);
            for (int x = 0; x < width; ++x)
                out[x] = canvasPixel(in[x]);
        });
    }

    // ---- full screen: the Fullscreen API over the same canvas -----------------------------
    std::vector<DisplayModeInfo> displayModes() override { return detail::emulatedDisplayModes(); }

    // The page asks for the full screen; a browser that refuses it (no gesture, no API) answers
    // later, and the page then posts the toggle back, so the host returns to the window.
    bool enterFullscreen(int width, int height, int bits) override
    {
        if (width <= 0 || height <= 0 || width * height > ScreenMaxPixels || (bits != 32 && bits != 16))
            return false;
        if (MAIN_THREAD_EM_ASM_INT({ return korvexPage.enterFullscreen(); }) == 0)
            return false;
        surfaceWidth_ = width;
        surfaceHeight_ = height;
        surfaceBits_ = bits;
        backBuffer_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bits / 8), 0);
        fullscreen_ = true;
        flip();   // black, as the mode change leaves the screen
        return true;
    }
    void leaveFullscreen() override
    {
        fullscreen_ = false;
        backBuffer_.clear();
        MAIN_THREAD_EM_ASM({ korvexPage.leaveFullscreen(); });
    }
    void restoreSurface() override {}
    bool lockSurface(SurfaceLock& lock) override
    {
        if (!fullscreen_ || backBuffer_.empty())
            return false;
        lock.pixels = backBuffer_.data();
        lock.width = surfaceWidth_;
        lock.height = surfaceHeight_;
        lock.pitch = surfaceWidth_ * surfaceBits_ / 8;
        lock.bits = surfaceBits_;
        lock.greenMask = surfaceBits_ == 16 ? 0x07E0u : 0xFF00u;
        return true;
    }
    void unlockSurface() override {}
    void flip() override
    {
        if (!fullscreen_ || backBuffer_.empty())
            return;
        const int w = surfaceWidth_;
        writeScreen(w, surfaceHeight_, [&](int y, uint32_t* out) {
            const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
            if (surfaceBits_ == 32) {
                const auto* in = reinterpret_cast<const uint32_t*>(backBuffer_.data()) + at;
                for (int x = 0; x < w; ++x)
                    out[x] = canvasPixel(in[x]);
            } else {
                const auto* in = reinterpret_cast<const uint16_t*>(backBuffer_.data()) + at;
                for (int x = 0; x < w; ++x)
                    out[x] = canvasPixel565(in[x]);
            }
        });
    }

    // ---- the audio ring, read by the page's worklet ---------------------------------------
    // Without a running audio context (the page was started without one) the silent ring plays
    // in real time, so the music-timed scenes still run.
    AudioResult audioOpen() override
    {
        audioClose();
        ring_.reset();
        const AudioRing::Layout l = ring_.layout();
        const int device = MAIN_THREAD_EM_ASM_INT({ return korvexPage.openAudio($0, $1, $2, $3, $4, $5); }, l.data,
                                                  l.cursor, l.published, l.playing, l.silent, &recording);
        ring_.setSilent(device == 0, sys::monotonicNanoseconds());
        audioOpen_ = true;
        return AudioResult::Ok;
    }
    bool audioIsSilent() const override { return ring_.silent(); }
    AudioResult audioPlay() override
    {
        if (!audioOpen_)
            return AudioResult::Failed;
        ring_.play(sys::monotonicNanoseconds());
        return AudioResult::Ok;
    }
    AudioResult audioPlayCursor(uint32_t& cursor) override
    {
        if (!audioOpen_)
            return AudioResult::Failed;
        cursor = ring_.cursor(sys::monotonicNanoseconds());
        return AudioResult::Ok;
    }
    AudioResult audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans) override
    {
        if (!audioOpen_)
            return AudioResult::Failed;
        return ring_.lock(offset, bytes, spans);
    }
    AudioResult audioUnlock(const AudioSpans&) override
    {
        if (!audioOpen_)
            return AudioResult::Failed;
        ring_.unlock();
        return AudioResult::Ok;
    }
    // The worklet cannot be lost as a device can: a suspended context only stops the cursor.
    AudioResult audioRestore() override { return audioOpen_ ? AudioResult::Ok : AudioResult::Failed; }
    void audioClose() override
    {
        if (!audioOpen_)
            return;
        ring_.stop(sys::monotonicNanoseconds());
        MAIN_THREAD_EM_ASM({ korvexPage.closeAudio(); });
        audioOpen_ = false;
    }

    // ---- time: performance.now through the system's monotonic clock -----------------------
    uint32_t milliseconds() override { return static_cast<uint32_t>(sys::monotonicNanoseconds() / 1000000u); }
    void sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    void wait(uint32_t ms) override { wakeSignal_.waitFor(ms); }
    void wake() override { wakeSignal_.wake(); }

    // The box is part of the page: it stays until the page is reloaded.
    void messageBox(const std::string& caption, const std::string& text) override
    {
        MAIN_THREAD_EM_ASM({ korvexPage.showMessage(UTF8ToString($0), UTF8ToString($1)); }, caption.c_str(),
                           text.c_str());
    }

    // The program's path in the page's file system, beside which the page puts the intro's
    // archive: the build names it for the intro it makes.
    std::string exePath() override { return KORVEX_WEB_PROGRAM; }

    // The page says whether it can be seen; a hidden page takes no frames, so none is drawn.
    bool waitUntilVisible(uint32_t ms) override
    {
        if (screen.visible.load(std::memory_order_acquire) != 0)
            return true;
        emscripten_futex_wait(&screen.visible, 0, static_cast<double>(ms));
        return screen.visible.load(std::memory_order_acquire) != 0;
    }

private:
    // Presents one frame: `row(y, out)` fills row y of width w with canvas pixels. The frame goes
    // into the presenter's own slot, then waits (bounded) until the page has taken the frame
    // before, then moves into the middle: so the presents keep to the page's refreshes.
    template <typename RowWriter>
    void writeScreen(int w, int h, RowWriter row)
    {
        if (w <= 0 || h <= 0 || w * h > ScreenMaxPixels)
            return;
        const uint64_t began = sys::monotonicNanoseconds();
        FrameSlot& slot = screen.slots[back_];
        slot.width = w;
        slot.height = h;
        for (int y = 0; y < h; ++y)
            row(y, slot.pixels + static_cast<size_t>(y) * static_cast<size_t>(w));

        const uint64_t waitFrom = sys::monotonicNanoseconds();
        const uint64_t giveUp = waitFrom + uint64_t{PresentWaitMs} * 1000000u;
        for (uint64_t now = waitFrom;;) {
            const uint32_t m = screen.middle.load(std::memory_order_acquire);
            if ((m & Fresh) == 0 || now >= giveUp)
                break;
            emscripten_futex_wait(&screen.middle, m, static_cast<double>(giveUp - now) / 1e6);
            now = sys::monotonicNanoseconds();
        }
        const uint64_t waited = sys::monotonicNanoseconds() - waitFrom;
        const uint32_t before = screen.middle.exchange(back_ | Fresh, std::memory_order_acq_rel);
        back_ = before & ~Fresh;
        const uint64_t since = lastPresentNs_ ? began - lastPresentNs_ : 0;
        lastPresentNs_ = began;
        screen.pacing.presented(static_cast<uint32_t>(std::min<uint64_t>(since / 1000u, UINT32_MAX)),
                                static_cast<uint32_t>(waited / 1000u), (before & Fresh) == 0);
    }

    uint32_t back_ = 0;            // the slot the next frame is written into
    uint64_t lastPresentNs_ = 0;   // when the last present began
    detail::MessageQueue queue_;
    detail::WakeSignal wakeSignal_;
    AudioRing ring_;
    bool audioOpen_ = false;
    bool windowExists_ = false;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    bool fullscreen_ = false;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    int surfaceBits_ = 32;
    std::vector<uint8_t> backBuffer_;
};

}   // namespace

// The page's keys and its full-screen changes, posted from the page's own thread.
extern "C" EMSCRIPTEN_KEEPALIVE void korvexWebPostMessage(uint32_t message, uint32_t wParam, int32_t lParam)
{
    if (detail::MessageQueue* queue = pageQueue.load())
        queue->post({message, wParam, lParam});
}

bool probeWebPlatform()
{
    return MAIN_THREAD_EM_ASM_INT({ return typeof korvexPage == 'object' ? 1 : 0; }) != 0;
}

std::unique_ptr<Platform> createWebPlatform() { return std::make_unique<WebPlatform>(); }
