// The display layer on the headless backend: mode choice, 16-bit conversion, centring, the
// windowed present, window placing and the layer's message table.
#include "host/display.h"
#include "platform/headless/headless.h"
#include "support/headless_probe.h"

#include <gtest/gtest.h>

#include <vector>

using detail::chooseMode;

// Each row offers chooseMode a mode list for a 320x200 frame and states the answer. A mode must
// hold the frame in both directions: 640x180 is wide enough but 20 rows short, so it loses to
// 640x400.
TEST(ModeChoice, SmallestModeThatHoldsTheFramePreferring32Bits)
{
    using Modes = std::vector<DisplayModeInfo>;
    struct Case {
        const char* what;
        Modes modes;
        // When false, width and height are placeholders that the loop does not compare; bits is
        // compared in either case.
        bool found;
        int width, height, bits;
    } cases[] = {
        {"exact size at 32 bits", {{320, 200, 32}, {320, 240, 32}, {640, 480, 32}}, true, 320, 200, 32},
        {"only larger modes", {{640, 480, 16}, {640, 480, 32}, {800, 600, 16}, {800, 600, 32}}, true, 640, 480, 32},
        {"16 bits only when no 32-bit mode fits", {{320, 200, 16}, {320, 200, 24}, {640, 480, 8}}, true, 320, 200, 16},
        {"24 and 8 bits are never chosen", {{320, 200, 24}, {320, 200, 8}}, false, 0, 0, 16},
        {"too small in one direction", {{640, 180, 32}, {300, 400, 32}, {640, 400, 32}}, true, 640, 400, 32},
        {"equal areas: the first listed wins", {{400, 300, 32}, {300, 400, 32}}, true, 400, 300, 32},
        {"nothing at all", {}, false, 0, 0, 16},
    };
    for (const Case& c : cases) {
        const auto choice = chooseMode(c.modes, 320, 200);
        EXPECT_EQ(choice.found, c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(choice.width, c.width) << c.what;
            EXPECT_EQ(choice.height, c.height) << c.what;
        }
        // Checked outside the branch because a failed choice still reports a depth: the rows
        // without a usable mode expect 16.
        EXPECT_EQ(choice.bits, c.bits) << c.what;
    }
}

// The low bits of each channel are dropped, not rounded. For 0x808080 each channel is 128: five
// bits give 128 >> 3 = 16 and six give 128 >> 2 = 32, so 5-6-5 is 16 << 11 | 32 << 5 | 16 =
// 0x8410, and 5-5-5 is 16 << 10 | 16 << 5 | 16 = 0x4210.
TEST(Conversion, SixteenBitFormatsTruncateEachChannel)
{
    struct Case {
        uint32_t pixel;
        uint16_t rgb565, rgb555;
    } cases[] = {
        {0x00FFFFFF, 0xFFFF, 0x7FFF}, {0x00808080, 0x8410, 0x4210},
        {0x00070307, 0x0000, 0x0000},   // below one step of every channel
        {0x00FF0000, 0xF800, 0x7C00}, {0x0000FF00, 0x07E0, 0x03E0},
        {0x000000FF, 0x001F, 0x001F}, {0xFF000000, 0x0000, 0x0000},   // bits 24-31 are ignored
    };
    for (const Case& c : cases) {
        // The stream is switched to hex so that a failure names the pixel in the form the table
        // uses.
        EXPECT_EQ(detail::toRgb565(c.pixel), c.rgb565) << std::hex << c.pixel;
        EXPECT_EQ(detail::toRgb555(c.pixel), c.rgb555) << std::hex << c.pixel;
    }
}

// A 320x200 frame with a distinct first and last row, and distinct first and last columns.
static std::vector<uint32_t> markedFrame()
{
    std::vector<uint32_t> frame(320 * 200, 0x00101010);
    for (int x = 0; x < 320; ++x) {
        frame[x] = 0x00FF0000;
        frame[199 * 320 + x] = 0x000000FF;
    }
    // The two corners are written after the rows, so they replace a red and a blue pixel. A
    // present that is flipped, mirrored or shifted then puts a wrong colour at a corner.
    frame[0] = 0x00FFFFFF;
    frame[199 * 320 + 319] = 0x00808080;
    return frame;
}

// Gives each test a fresh headless platform with a created but still unsized display. The platform
// has to be in place before displayCreate, and TearDown goes the other way round: the layer closes
// while its platform still exists.
class Display : public ::testing::Test {
protected:
    void SetUp() override
    {
        p = &useHeadlessPlatform();
        probe = &HeadlessProbe::of(*p);
        displayCreate("Valdomira");
    }
    void TearDown() override
    {
        displayClose();
        platformShutdown();
    }
    // Neither pointer is owned here: the fixture deletes nothing, and both are set anew in SetUp
    // and not to be used after platformShutdown.
    HeadlessPlatform* p = nullptr;
    HeadlessProbe* probe = nullptr;
};

TEST_F(Display, WindowIsPlacedAtItsCornerWithTheFrameSize)
{
    EXPECT_EQ(p->window().caption, "Valdomira");
    EXPECT_TRUE(p->window().shown);
    displaySetFrameSize(320, 200);
    // One copy of the window state serves all the checks of place and size, after the caption and
    // the shown flag were read before any frame size was set.
    const HeadlessWindow w = p->window();
    EXPECT_EQ(w.x, 20);
    EXPECT_EQ(w.y, 20);
    EXPECT_EQ(w.clientWidth, 320);
    EXPECT_EQ(w.clientHeight, 200);
    EXPECT_EQ(displayDriver.fullscreenWidth, 320);
    EXPECT_EQ(displayDriver.fullscreenBits, 32);

    const int placed = p->window().placeCount;
    displaySetFrameSize(320, 200);   // the same size does nothing, not even a re-placing
    EXPECT_EQ(p->window().placeCount, placed);
}

// The four pixels cover both marked corners and the inside of both marked rows, so an upside-down
// image fails at (0, 0) and a shift by one column fails at (1, 0) or (319, 199).
TEST_F(Display, WindowedPresentShowsTheFrameTopRowFirst)
{
    displaySetFrameSize(320, 200);
    const auto frame = markedFrame();
    displayPresent(frame.data());
    const HeadlessFrame shown = probe->lastFrame();
    ASSERT_EQ(shown.width, 320);
    EXPECT_FALSE(shown.fullscreen);
    EXPECT_EQ(shown.pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(shown.pixel(1, 0), 0x00FF0000u);
    EXPECT_EQ(shown.pixel(5, 199), 0x000000FFu);
    EXPECT_EQ(shown.pixel(319, 199), 0x00808080u);
}

// Runs the path from mode list to surface three times: the mode is chosen, the frame converted to
// the surface's format, and the result placed in the middle. The expected pixels are therefore
// written in that format, white being 0x00FFFFFF, 0xFFFF or 0x7FFF.
TEST_F(Display, FullScreenFrameIsCentredInTheChosenMode)
{
    struct Case {
        const char* what;
        std::vector<DisplayModeInfo> modes;
        // The mask decides between the two 16-bit formats: 0x07E0 has six green bits (5-6-5),
        // 0x03E0 has five (5-5-5). In the first row it has no effect on the result, as a 32-bit
        // mode is taken.
        uint32_t greenMask;
        int width, height, bits;
        uint32_t topLeft, bottomRight;
    } cases[] = {
        {"640x480 at 32 bits",
         {{640, 480, 16}, {640, 480, 32}, {800, 600, 32}},
         0x07E0,
         640,
         480,
         32,
         0x00FFFFFF,
         0x00808080},
        {"5-6-5", {{640, 480, 16}}, 0x07E0, 640, 480, 16, 0xFFFF, 0x8410},
        {"5-5-5", {{640, 480, 16}}, 0x03E0, 640, 480, 16, 0x7FFF, 0x4210},
    };
    for (const Case& c : cases) {
        // The layer made by SetUp or by the previous row is closed first, so that the new modes
        // and mask are in place before the next displayCreate.
        displayClose();
        p->setDisplayModes(c.modes);
        p->setGreenMask16(c.greenMask);
        displayCreate("Valdomira");
        displaySetFrameSize(320, 200);
        displaySetFullscreen(1);
        ASSERT_TRUE(p->window().fullscreen) << c.what;
        const auto frame = markedFrame();
        displayPresent(frame.data());
        const HeadlessFrame shown = probe->lastFrame();
        EXPECT_TRUE(shown.fullscreen) << c.what;
        EXPECT_EQ(shown.width, c.width) << c.what;
        EXPECT_EQ(shown.bits, c.bits) << c.what;
        // The frame starts at column 160, row 140; around it the surface stays black.
        EXPECT_EQ(shown.pixel(160, 140), c.topLeft) << c.what;
        // The margins are (640 - 320) / 2 = 160 columns and (480 - 200) / 2 = 140 rows, so the
        // last frame pixel lies at 160 + 319 = 479 and 140 + 199 = 339. The four checks after this
        // one look one pixel beyond the frame on each side.
        EXPECT_EQ(shown.pixel(479, 339), c.bottomRight) << c.what;
        EXPECT_EQ(shown.pixel(159, 140), 0u) << c.what;
        EXPECT_EQ(shown.pixel(160, 139), 0u) << c.what;
        EXPECT_EQ(shown.pixel(480, 339), 0u) << c.what;
        EXPECT_EQ(shown.pixel(479, 340), 0u) << c.what;
    }
}

// One refused lock costs one frame and nothing else: the first present leaves the count as it was,
// and the second, with the same data, adds one.
TEST_F(Display, FailedSurfaceLockSkipsTheFrame)
{
    displaySetFrameSize(320, 200);
    displaySetFullscreen(1);
    const size_t before = probe->frameCount();
    probe->setFailSurfaceLocks(1);
    const auto frame = markedFrame();
    displayPresent(frame.data());
    EXPECT_EQ(probe->frameCount(), before);
    displayPresent(frame.data());
    EXPECT_EQ(probe->frameCount(), before + 1);
}

TEST_F(Display, UserPlaceAndSizeSurviveAFullScreenRoundTrip)
{
    displaySetFrameSize(320, 200);
    // The place and the size are changed the way a user would, after the layer has set its own, so
    // the later checks for 300, 150 and 640x400 cannot be met by the defaults of 20, 20 and
    // 320x200.
    p->userMoveWindow(300, 150);
    p->userResizeWindow(640, 400);
    const auto frame = markedFrame();
    displayPresent(frame.data());
    EXPECT_EQ(probe->lastFrame().clientWidth, 640);   // the frame is stretched over the new size
    EXPECT_EQ(probe->lastFrame().clientHeight, 400);

    displaySetFullscreen(1);
    p->userMoveWindow(0, 0);   // reports while full screen are not the windowed place
    displaySetFullscreen(0);
    const HeadlessWindow w = p->window();
    EXPECT_FALSE(w.fullscreen);
    EXPECT_EQ(w.x, 300);
    EXPECT_EQ(w.y, 150);
    EXPECT_EQ(w.clientWidth, 640);
    EXPECT_EQ(w.clientHeight, 400);
}

// Looks for side effects of a redundant switch in each direction: no extra frame when already full
// screen, and no extra placing of the window when already windowed.
TEST_F(Display, SwitchingToTheCurrentModeDoesNothing)
{
    displaySetFrameSize(320, 200);
    displaySetFullscreen(1);
    const size_t frames = probe->frameCount();
    displaySetFullscreen(1);
    EXPECT_TRUE(p->window().fullscreen);
    EXPECT_EQ(probe->frameCount(), frames);
    displaySetFullscreen(0);
    const int placed = p->window().placeCount;
    displaySetFullscreen(0);
    EXPECT_EQ(p->window().placeCount, placed);
}

// A full screen that cannot be entered leaves the layer windowed and presenting, and a later
// switch tries again.
TEST_F(Display, FullScreenThatCannotBeEnteredKeepsTheWindowPresenting)
{
    struct Case {
        const char* what;
        // The first list fails by itself, with one mode at an unsupported depth and one too small.
        // The second holds a usable mode, so there the failure has to come from the platform's
        // refusal.
        std::vector<DisplayModeInfo> modes;
        int refusals;   // enterFullscreen calls the platform refuses
    } cases[] = {
        {"no usable mode", {{320, 200, 24}, {160, 100, 32}}, 0},
        {"the platform refuses the switch", {{320, 200, 32}}, 1},
    };
    for (const Case& c : cases) {
        displayClose();
        p->setDisplayModes(c.modes);
        displayCreate("Valdomira");
        displaySetFrameSize(320, 200);
        p->userMoveWindow(300, 150);
        probe->setFailFullscreens(c.refusals);
        displaySetFullscreen(1);
        EXPECT_FALSE(p->window().fullscreen) << c.what;
        EXPECT_FALSE(displayIsFullscreen()) << c.what;
        EXPECT_TRUE(p->window().shown) << c.what;
        EXPECT_EQ(p->window().x, 300) << c.what;

        // Counting from here leaves out whatever was shown while the switch was tried; the present
        // must add exactly one frame, and a windowed one.
        const size_t before = probe->frameCount();
        const auto frame = markedFrame();
        displayPresent(frame.data());
        ASSERT_EQ(probe->frameCount(), before + 1) << c.what;
        EXPECT_FALSE(probe->lastFrame().fullscreen) << c.what;
        EXPECT_EQ(probe->lastFrame().pixel(0, 0), 0x00FFFFFFu) << c.what;

        // A frame size set later does not go full screen on its own either.
        displaySetFrameSize(320, 240);
        EXPECT_FALSE(displayIsFullscreen()) << c.what;
        // The frame goes back to 320x200 because the second row's only mode is that size; with 240
        // rows the retry below would find no mode.
        displaySetFrameSize(320, 200);

        displaySetFullscreen(1);   // the platform now agrees, where a mode exists
        // A refusal count above zero also marks the row that has a usable mode. Its single refusal
        // is used up by now, so this switch succeeds, while the other row stays windowed.
        EXPECT_EQ(p->window().fullscreen, c.refusals > 0) << c.what;
        EXPECT_EQ(displayIsFullscreen(), c.refusals > 0) << c.what;
        displaySetFullscreen(0);
        EXPECT_TRUE(p->window().shown) << c.what;
    }
}

// Filled by recordingProc, which gets no pointer to the test, hence the file-level variable. It
// outlives a test, so a user of it clears it first.
static std::vector<Message> passedOn;

static intptr_t recordingProc(void*, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // The window handle is left out of the record; the message and its two parameters are enough
    // to tell what was passed on.
    passedOn.push_back({message, wParam, lParam});
    return 7;
}

// The return value shows who answered a message: 7 comes from recordingProc, 0 from the layer
// itself. Moves and sizes are sent with different numbers in each mode, so a value taken over at
// the wrong time shows up in displayDriver.
TEST_F(Display, MessageTable)
{
    displaySetFrameSize(320, 200);
    displaySetWindowProc(recordingProc);
    passedOn.clear();

    EXPECT_EQ(displayWindowProc(nullptr, WM_MOVE, 0, packPoint(50, 60)), 0);
    EXPECT_EQ(displayWindowProc(nullptr, WM_SIZE, 0, packPoint(400, 300)), 0);
    EXPECT_EQ(displayDriver.windowX, 50);
    EXPECT_EQ(displayDriver.clientHeight, 300);
    EXPECT_EQ(displayWindowProc(nullptr, WM_SETCURSOR, 0, 0), 7);   // windowed: passed on
    EXPECT_EQ(displayWindowProc(nullptr, WM_KEYDOWN, VK_ESCAPE, 0), 7);

    // The close button: a quit message, and the window stays until displayClose.
    EXPECT_EQ(displayWindowProc(nullptr, WM_CLOSE, 0, 0), 0);
    Message m;
    ASSERT_TRUE(p->peekMessage(m));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_TRUE(p->window().exists);

    displaySetFullscreen(1);
    EXPECT_EQ(displayWindowProc(nullptr, WM_MOVE, 0, packPoint(1, 2)), 0);
    EXPECT_EQ(displayWindowProc(nullptr, WM_SIZE, 0, packPoint(3, 4)), 0);
    EXPECT_EQ(displayDriver.windowX, 50);   // full screen: moves and sizes leave the windowed place
    EXPECT_EQ(displayDriver.clientWidth, 400);
    // The same message that returned 7 in the window is now answered by the layer, which hides the
    // cursor, so it must not reach recordingProc a second time.
    EXPECT_EQ(displayWindowProc(nullptr, WM_SETCURSOR, 0, 0), 0);
    EXPECT_FALSE(p->window().cursorShown);

    // Of the eight messages sent only the windowed WM_SETCURSOR and the key arrive; both moves,
    // both sizes, the close and the full-screen WM_SETCURSOR are kept by the layer.
    ASSERT_EQ(passedOn.size(), 2u);
    EXPECT_EQ(passedOn[0].message, WM_SETCURSOR);
    EXPECT_EQ(passedOn[1].message, WM_KEYDOWN);
}
