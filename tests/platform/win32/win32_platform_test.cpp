// The Windows backend against the system's own window manager and devices (under Wine here): where
// each window message goes, where placeWindow puts the window and how large its client area is at
// each DPI, the timer of the modal loops, a full screen at each depth and one that cannot be
// entered, and the sound ring's spans, through DirectSound or the silent ring (ctest runs it with
// and without a sound device); the display functions bound by name, the window presenting with any
// of their libraries missing, and the sound thread's priority. Skipped where no window can be made.
#include "platform/win32/win32_platform.h"

#include "platform/binding.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<Message> sent;
void recordSent(const Message& m) { sent.push_back(m); }

class Win32Backend : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform_ = createWin32Platform();
        ASSERT_NE(platform_, nullptr);
        sent.clear();
        platform_->setSentMessageHandler(recordSent);
        if (!platform_->createWindow("Valdomira", 40, 60, 320, 200))
            GTEST_SKIP() << "no window can be made here (no display)";
        window_ = static_cast<HWND>(platform_->windowHandle());
        platform_->placeWindow(40, 60, 320, 200);
        platform_->pumpEvents();
        drain();
        sent.clear();
    }
    void drain()
    {
        Message m;
        while (platform_->peekMessage(m)) {}
    }
    std::unique_ptr<Platform> platform_;
    HWND window_ = nullptr;
};

TEST_F(Win32Backend, EachMessageGoesToTheQueueOrTheSentHandler)
{
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool queued;          // arrives through peekMessage unchanged
        bool sentToHandler;   // arrives at the sent-message handler
    };
    const LPARAM altEnter = 1 | (LPARAM{1} << 29);
    const Case cases[] = {
        {WM_KEYDOWN, VK_ESCAPE, 1, true, false},
        {WM_SYSKEYDOWN, VK_RETURN, altEnter, true, false},
        {WM_CLOSE, 0, 0, true, false},
        {WM_MOVE, 0, MAKELPARAM(30, 40), false, true},   // reported as the outer corner, (40, 60)
        {WM_SIZE, SIZE_RESTORED, MAKELPARAM(640, 400), false, true},
        {WM_SIZE, SIZE_MINIMIZED, 0, false, false},   // a minimised window keeps its size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "message 0x" << std::hex << c.message << " wParam " << c.wParam);
        sent.clear();
        drain();
        SendMessageA(window_, c.message, c.wParam, c.lParam);
        Message m;
        const bool queued = platform_->peekMessage(m);
        EXPECT_EQ(queued, c.queued);
        if (queued) {
            EXPECT_EQ(m.message, c.message);
            EXPECT_EQ(m.wParam, c.wParam);
            EXPECT_EQ(m.lParam, c.lParam);
        }
        ASSERT_EQ(sent.size(), c.sentToHandler ? 1u : 0u);
        if (c.sentToHandler) {
            EXPECT_EQ(sent[0].message, c.message);
            // A move reports where the window's outer corner is, whatever the message says.
            const LPARAM expected = c.message == WM_MOVE ? MAKELPARAM(40, 60) : c.lParam;
            EXPECT_EQ(lowWord(sent[0].lParam), LOWORD(expected));
            EXPECT_EQ(highWord(sent[0].lParam), HIWORD(expected));
        }
    }
    // The close button's message leaves the window to the host's shutdown.
    EXPECT_TRUE(IsWindow(window_));
}

// The outer corner goes where placeWindow says, and the client area is the size at 96 DPI times
// the monitor's scale; what the window system reports on the way is the same corner and size.
TEST_F(Win32Backend, PlaceWindowPutsTheOuterCornerThereAndScalesTheClientSize)
{
    struct Case {
        unsigned dpi;
        int x, y;   // a new corner each time, so that each placing moves the window
        int pixelWidth, pixelHeight;
    } cases[] = {{96, 100, 80, 640, 400}, {120, 90, 70, 800, 500}, {144, 80, 60, 960, 600}, {168, 70, 50, 1120, 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dpi << " DPI");
        useWindowDpi(c.dpi);
        sent.clear();
        platform_->placeWindow(c.x, c.y, 640, 400);
        RECT outer{}, client{};
        GetWindowRect(window_, &outer);
        GetClientRect(window_, &client);
        POINT corner{0, 0};
        ClientToScreen(window_, &corner);
        EXPECT_EQ(outer.left, c.x);
        EXPECT_EQ(outer.top, c.y);
        EXPECT_GT(corner.y, outer.top) << "the title bar is above the client area";
        EXPECT_EQ(client.right - client.left, c.pixelWidth);
        EXPECT_EQ(client.bottom - client.top, c.pixelHeight);
        EXPECT_TRUE(IsWindowVisible(window_));
        bool moved = false, sized = false;
        for (const Message& m : sent) {
            if (m.message == WM_MOVE)
                moved = lowWord(m.lParam) == c.x && highWord(m.lParam) == c.y;
            if (m.message == WM_SIZE)
                sized = lowWord(m.lParam) == 640 && highWord(m.lParam) == 400;
        }
        EXPECT_TRUE(moved);
        EXPECT_TRUE(sized);
        // A frame stretched over the client area covers all of it.
        std::vector<uint32_t> frame(320 * 200, 0x00FF8000u);
        platform_->presentWindowed(frame.data(), 320, 200, 640, 400);
        HDC dc = GetDC(window_);
        const COLORREF lowerRight = GetPixel(dc, c.pixelWidth - 2, c.pixelHeight - 2);
        ReleaseDC(window_, dc);
        EXPECT_EQ(lowerRight, RGB(0xFF, 0x80, 0x00));
    }
    useWindowDpi(0);
}

// Windows' modal move, size and menu loops hold the main loop; while one runs the window's timer
// sends WM_TIMER to the host (which shows the pending frame from it), and after the last has ended
// nothing more comes.
TEST_F(Win32Backend, ModalLoopsSendTimerMessagesUntilTheyEnd)
{
    // Messages dispatched for `ms` as a modal loop does; the timer messages the host was sent.
    const auto timersDuring = [&](int ms) {
        sent.clear();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::count_if(sent.begin(), sent.end(), [](const Message& m) { return m.message == WM_TIMER; });
    };
    struct Case {
        const char* what;
        std::vector<UINT> enter, exit;
    } cases[] = {
        {"a move or resize", {WM_ENTERSIZEMOVE}, {WM_EXITSIZEMOVE}},
        {"the window menu", {WM_ENTERMENULOOP}, {WM_EXITMENULOOP}},
        {"the menu's Move inside it", {WM_ENTERMENULOOP, WM_ENTERSIZEMOVE}, {WM_EXITSIZEMOVE, WM_EXITMENULOOP}},
    };
    EXPECT_EQ(timersDuring(100), 0) << "no timer outside a modal loop";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (UINT m : c.enter)
            SendMessageA(window_, m, 0, 0);
        // The shortest timer is 10 ms, rounded up to the system's tick (about 16 ms).
        EXPECT_GE(timersDuring(300), 5);
        for (size_t i = 0; i + 1 < c.exit.size(); ++i) {
            SendMessageA(window_, c.exit[i], 0, 0);
            EXPECT_GE(timersDuring(100), 2) << "an outer loop still runs";
        }
        SendMessageA(window_, c.exit.back(), 0, 0);
        timersDuring(20);   // one already queued may still come
        EXPECT_EQ(timersDuring(200), 0);
    }
}

TEST_F(Win32Backend, AFullScreenThatCannotBeEnteredLeavesTheWindowAsItWas)
{
    // No display offers this mode: SetDisplayMode fails and everything is undone.
    EXPECT_FALSE(platform_->enterFullscreen(123, 77, 32));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window_, GWL_STYLE)) & WS_OVERLAPPEDWINDOW, DWORD{WS_OVERLAPPEDWINDOW});
    SurfaceLock lock;
    EXPECT_FALSE(platform_->lockSurface(lock));
    // The window still takes presents, and the listed modes are only 32 and 16 bits.
    std::vector<uint32_t> frame(320 * 200, 0x00FF8000u);
    platform_->presentWindowed(frame.data(), 320, 200, 320, 200);
    for (const DisplayModeInfo& m : platform_->displayModes())
        EXPECT_TRUE(m.bits == 32 || m.bits == 16) << m.width << "x" << m.height << "x" << m.bits;
}

TEST_F(Win32Backend, FullScreenLocksTheModesOwnFormatAndLeavesTheWindowAsItWas)
{
    // The first listed mode of each depth (under Wine: the screen's size at 32 and at 16 bits).
    std::vector<DisplayModeInfo> tried;
    for (const DisplayModeInfo& m : platform_->displayModes()) {
        bool seen = false;
        for (const DisplayModeInfo& t : tried)
            seen = seen || t.bits == m.bits;
        if (!seen)
            tried.push_back(m);
    }
    if (tried.empty())
        GTEST_SKIP() << "no display modes listed";
    int entered = 0;
    for (const DisplayModeInfo& m : tried) {
        SCOPED_TRACE(::testing::Message() << m.width << "x" << m.height << "x" << m.bits);
        if (!platform_->enterFullscreen(m.width, m.height, m.bits))
            continue;   // a mode the screen cannot take (Wine on a 16-bit screen and 32 bits)
        ++entered;
        platform_->restoreSurface();
        SurfaceLock lock;
        ASSERT_TRUE(platform_->lockSurface(lock));
        EXPECT_NE(lock.pixels, nullptr);
        EXPECT_EQ(lock.width, m.width);
        EXPECT_EQ(lock.height, m.height);
        EXPECT_EQ(lock.bits, m.bits);
        EXPECT_GE(lock.pitch, m.width * m.bits / 8);
        if (m.bits == 32)
            EXPECT_EQ(lock.greenMask, 0xFF00u);
        else
            EXPECT_TRUE(lock.greenMask == 0x07E0u || lock.greenMask == 0x03E0u) << std::hex << lock.greenMask;
        SurfaceLock again;
        EXPECT_FALSE(platform_->lockSurface(again));   // one lock at a time
        platform_->unlockSurface();
        platform_->flip();
        platform_->leaveFullscreen();
        EXPECT_FALSE(platform_->lockSurface(lock));
        platform_->placeWindow(40, 60, 320, 200);
        RECT client{};
        GetClientRect(window_, &client);
        EXPECT_EQ(client.right - client.left, 320);
        EXPECT_EQ(client.bottom - client.top, 200);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window_, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
                  DWORD{WS_OVERLAPPEDWINDOW});
    }
    if (entered == 0)
        GTEST_SKIP() << "the screen takes none of its listed modes";
}

// The display's refresh interval as the backend paces to it: the reported rate, 60 Hz where none is.
static double refreshIntervalMs()
{
    DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    const bool reported = EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1;
    return 1000.0 / (reported ? mode.dmDisplayFrequency : 60);
}

// A windowed present and a flip return when the display can take the next frame: never more than
// one frame a refresh (under Wine, whose compositor and flip do not wait, by the interval alone),
// and the window's messages are taken while the present waits.
TEST_F(Win32Backend, PresentsAreHeldToTheRefreshAndTheWindowIsPumpedMeanwhile)
{
    const double interval = refreshIntervalMs();
    std::vector<uint32_t> frame(320 * 200, 0x00204080u);
    auto elapsedMs = [](auto since) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    };
    platform_->presentWindowed(frame.data(), 320, 200, 320, 200);   // the first sets the phase
    PostMessageA(window_, WM_KEYDOWN, VK_ESCAPE, 1);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i)
        platform_->presentWindowed(frame.data(), 320, 200, 320, 200);
    EXPECT_GE(elapsedMs(start), 30 * interval * 0.9);
    Message m;
    ASSERT_TRUE(platform_->peekMessage(m)) << "the key waited in the window's queue through the presents";
    EXPECT_EQ(m.message, WM_KEYDOWN);

    const std::vector<DisplayModeInfo> modes = platform_->displayModes();
    if (modes.empty() || !platform_->enterFullscreen(modes.front().width, modes.front().height, modes.front().bits))
        GTEST_SKIP() << "no full screen here";
    platform_->flip();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < 30; ++i)
        platform_->flip();
    EXPECT_GE(elapsedMs(start), 30 * interval * 0.9);
    platform_->leaveFullscreen();
}

// A minimised window shows nothing: the host then presents nothing until it is back.
TEST_F(Win32Backend, AMinimisedWindowIsNotSeen)
{
    EXPECT_TRUE(platform_->frameVisible());
    ShowWindow(window_, SW_MINIMIZE);
    platform_->pumpEvents();
    EXPECT_FALSE(platform_->frameVisible());
    ShowWindow(window_, SW_RESTORE);
    platform_->pumpEvents();
    EXPECT_TRUE(platform_->frameVisible());
}

TEST(Win32DisplayLibraries, TheTableNamesItsFunctionsAndEverySlotIsBound)
{
    const struct {
        const char* library;
        const char* function;
    } expected[] = {
        {"MSVFW32.DLL", "DrawDibOpen"},    {"MSVFW32.DLL", "DrawDibDraw"}, {"MSVFW32.DLL", "DrawDibClose"},
        {"GDI32.DLL", "CreateDIBSection"}, {"GDI32.DLL", "DeleteObject"},  {"DDRAW.DLL", "DirectDrawCreate"},
    };
    auto platform = createWin32Platform();
    ASSERT_NE(platform, nullptr);
    size_t at = 0;
    for (const LibraryBinding* library = displayLibraries; *library->name; ++library)
        for (const FunctionBinding* f = library->functions; *f->name; ++f, ++at) {
            ASSERT_LT(at, std::size(expected)) << library->name << " " << f->name;
            EXPECT_STREQ(library->name, expected[at].library);
            EXPECT_STREQ(f->name, expected[at].function);
            EXPECT_NE(*f->slot, nullptr) << f->name << " is not bound";
        }
    EXPECT_EQ(at, std::size(expected));
}

// One library of the table under a name that does not exist: its slots stay null, and the window
// still shows what is presented (GDI stretching it without DrawDib, from the caller's memory
// without the DIB section); without DirectDraw no full screen is offered or entered.
TEST(Win32DisplayLibraries, WithALibraryMissingTheWindowStillPresents)
{
    const struct {
        const char* missing;   // null: every library bound
        bool dibSection;
        bool fullscreen;
    } cases[] = {
        {nullptr, true, true},
        {"MSVFW32.DLL", true, true},
        {"GDI32.DLL", false, true},
        {"DDRAW.DLL", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing ? c.missing : "none missing");
        std::vector<LibraryBinding> table;
        for (const LibraryBinding* library = displayLibraries; *library->name; ++library) {
            table.push_back(*library);
            if (c.missing && std::strcmp(library->name, c.missing) == 0)
                table.back().name = "KORVEX-NO-SUCH-LIBRARY.DLL";
        }
        table.push_back({"", nullptr});
        useDisplayLibraries(table.data());
        auto platform = createWin32Platform();
        useDisplayLibraries(nullptr);
        ASSERT_NE(platform, nullptr);
        if (!platform->createWindow("Valdomira", 40, 60, 320, 200))
            GTEST_SKIP() << "no window can be made here (no display)";
        platform->placeWindow(40, 60, 320, 200);
        platform->pumpEvents();

        std::vector<uint32_t> own;
        uint32_t* frame = platform->windowedFrameMemory(320, 200);
        EXPECT_EQ(frame != nullptr, c.dibSection);
        if (!frame) {
            own.resize(320 * 200);
            frame = own.data();
        }
        std::fill(frame, frame + 320 * 200, 0x00FF0000u);   // red
        platform->presentWindowed(frame, 320, 200, 320, 200);
        HWND window = static_cast<HWND>(platform->windowHandle());
        HDC dc = GetDC(window);
        const COLORREF shown = GetPixel(dc, 160, 100);
        ReleaseDC(window, dc);
        EXPECT_EQ(shown, RGB(255, 0, 0)) << std::hex << shown;

        EXPECT_EQ(!platform->displayModes().empty(), c.fullscreen);
        if (!c.fullscreen) {
            EXPECT_FALSE(platform->enterFullscreen(320, 200, 32));
            EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
                      DWORD{WS_OVERLAPPEDWINDOW});
        }
    }
}

TEST_F(Win32Backend, SoundRingLocksOneOrTwoSpansAndItsCursorRuns)
{
    ASSERT_EQ(platform_->audioOpen(), AudioResult::Ok);
    // The run that gives Wine a sound device (ALSA's null device) says so, and then DirectSound
    // must have opened; elsewhere either ring may run.
    if (const char* device = std::getenv("KORVEX_TEST_SOUND_DEVICE"); device && std::string(device) == "directsound") {
        EXPECT_FALSE(platform_->audioIsSilent()) << "DirectSound did not open";
    }
    struct Case {
        uint32_t offset, bytes;
        AudioResult result;
        uint32_t firstBytes, secondBytes;
    };
    const Case cases[] = {
        {0, 4096, AudioResult::Ok, 4096, 0},
        {60000, 10000, AudioResult::Ok, 5536, 4464},   // wraps: the second span starts the ring
        {32, 0, AudioResult::Ok, 0, 0},                // nothing to write, no span
        {65536, 4, AudioResult::Failed, 0, 0},
        {0, 65540, AudioResult::Failed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.bytes);
        AudioSpans spans;
        EXPECT_EQ(platform_->audioLock(c.offset, c.bytes, spans), c.result);
        EXPECT_EQ(spans.firstBytes, c.firstBytes);
        EXPECT_EQ(spans.secondBytes, c.secondBytes);
        EXPECT_EQ(spans.first != nullptr, c.firstBytes > 0);
        EXPECT_EQ(spans.second != nullptr, c.secondBytes > 0);
        if (c.result == AudioResult::Ok) {
            EXPECT_EQ(platform_->audioUnlock(spans), AudioResult::Ok);
        }
    }
    ASSERT_EQ(platform_->audioPlay(), AudioResult::Ok);
    uint32_t first = 0, cursor = 0;
    ASSERT_EQ(platform_->audioPlayCursor(first), AudioResult::Ok);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(platform_->audioPlayCursor(cursor), AudioResult::Ok);
    } while (cursor == first && std::chrono::steady_clock::now() < giveUp);
    EXPECT_NE(cursor, first) << (platform_->audioIsSilent() ? "silent ring" : "DirectSound");
    EXPECT_LT(cursor, AudioRingBytes);
    // Restored (nothing was lost): the ring is cleared and plays on.
    EXPECT_EQ(platform_->audioRestore(), AudioResult::Ok);
    uint32_t after = cursor;
    const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(platform_->audioPlayCursor(after), AudioResult::Ok);
    } while (after == cursor && std::chrono::steady_clock::now() < later);
    EXPECT_NE(after, cursor);
    platform_->audioClose();
}

// The sound thread raises its own priority: on Windows to exactly HIGHEST, that thread's alone.
TEST(Win32System, ARaisedThreadIsAtTheHighestPriority)
{
    int raised = THREAD_PRIORITY_ERROR_RETURN;
    bool granted = false;
    std::thread([&] {
        granted = sys::raiseThreadPriority();
        raised = GetThreadPriority(GetCurrentThread());
    }).join();
    EXPECT_TRUE(granted);
    EXPECT_EQ(raised, THREAD_PRIORITY_HIGHEST);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
}

}   // namespace
