// The intro's scenes drawn from the real archive at chosen clock times and music positions:
// the credits' phases, the title scene's fades, and the tube scene's white fade, scroll and page.
#include "intro_fixture.h"

#include "effects/pixels.h"
#include "host/host.h"
#include "host/intro.h"
#include "services/services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace introtest;

namespace {

uint32_t* credits[4];

class IntroAssetsEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        startHost();
        detail::loadAssets(credits);
    }
};
const auto* environment = ::testing::AddGlobalTestEnvironment(new IntroAssetsEnvironment);

uint32_t channelMax(const std::vector<uint32_t>& f)
{
    uint32_t m = 0;
    for (uint32_t p : f)
        m = std::max({m, (p >> 16) & 255, (p >> 8) & 255, p & 255});
    return m;
}
uint32_t channelMin(const std::vector<uint32_t>& f)
{
    uint32_t m = 255;
    for (uint32_t p : f)
        m = std::min({m, (p >> 16) & 255, (p >> 8) & 255, p & 255});
    return m;
}
// A picture held at full factor: every non-zero channel one level darker than stored.
std::vector<uint32_t> darker(const uint32_t* picture)
{
    std::vector<uint32_t> out(64000);
    for (int i = 0; i < 64000; ++i) {
        uint32_t p = picture[i], q = 0;
        for (int shift : {0, 8, 16})
            q |= ((((p >> shift) & 255) * 255) >> 8) << shift;
        out[size_t(i)] = q;
    }
    return out;
}

void expectFrame(const std::vector<uint32_t>& expected, const std::string& name)
{
    std::vector<uint32_t> actual = frame();
    if (actual != expected) {
        savePpm(actual, 320, 200, std::string(KORVEX_BINARY_DIR "/") + name + "-actual.ppm");
        savePpm(expected, 320, 200, std::string(KORVEX_BINARY_DIR "/") + name + "-expected.ppm");
        ADD_FAILURE() << name << ": frame differs (both saved as PPM in the build folder)";
    }
}

}   // namespace

TEST(Credits, PhasesShowTheirPicturesInOrder)
{
    std::vector<uint32_t> black(64000, 0);
    struct Case {
        int phase;
        uint32_t f;
        int picture;   // -1: black
    } cases[] = {
        {0, 0, -1}, {0, 255, 0},    // fade in from black
        {1, 0, 0},  {1, 255, 1},    // picture 1 into 2
        {2, 0, 1},  {2, 255, 2},    // 2 into 3
        {3, 0, 2},  {3, 255, 3},    // 3 into 4
        {4, 0, 3},  {4, 255, -1},   // fade out to black
    };
    for (const Case& c : cases) {
        detail::drawCreditsFrame(credits, c.phase, c.f);
        expectFrame(c.picture < 0 ? black : darker(credits[c.picture]),
                    "credits-" + std::to_string(c.phase) + "-" + std::to_string(c.f));
    }
}

TEST(TitleScene, FadesInOverTheFirstRowsAndWhitesOutAtTheEndOfTheSecondPattern)
{
    TimelineState state;
    detail::startTimeline(state);
    restartClock();
    struct Case {
        int position;
        std::function<bool(const std::vector<uint32_t>&)> holds;
        const char* what;
    } cases[] = {
        {0, [](auto& f) { return channelMax(f) == 0; }, "black at the song's start"},
        {16, [](auto& f) { return channelMax(f) > 0 && channelMax(f) <= 127; }, "half way in at row 16"},
        {200, [](auto& f) { return channelMax(f) > 200 && channelMin(f) < 64; }, "the picture itself"},
        {304, [](auto& f) { return channelMin(f) < 15; }, "no white before row 49"},
        {305, [](auto& f) { return channelMin(f) >= 15; }, "white-out begins at row 49 of order 1"},
        {319, [](auto& f) { return channelMin(f) >= 239; }, "nearly white at row 63"},
        {512, [](auto& f) { return channelMin(f) == 254 && channelMax(f) == 254; }, "254 when the reading passed 512"},
    };
    uint32_t t = 0;
    for (const Case& c : cases) {
        clockAt(t += 1000);
        detail::drawTitleFrame(state, c.position);
        EXPECT_TRUE(c.holds(frame())) << c.what << " (position " << c.position << ")";
        EXPECT_EQ(state.prevPosition, c.position);
    }
}

// The host's stop request during the title scene: the timeline answers it before drawing anything.
TEST(TitleScene, StopRequestEndsTheTimelineAtOnce)
{
    std::fill(FrameBuffer, FrameBuffer + 64000, 0x123456u);
    demoState.store(DemoState::StopRequested);
    introRun();   // no song plays here: the position stays 0, inside the title scene
    EXPECT_EQ(demoState.load(), DemoState::Stopped);
    EXPECT_TRUE(std::all_of(FrameBuffer, FrameBuffer + 64000, [](uint32_t p) { return p == 0x123456u; }));
    demoState.store(DemoState::Running);
}

// Steps the tube scene at a fixed frame interval from a fresh start, calling check after each frame.
void runTubeScene(uint32_t untilMs, uint32_t stepMs, const std::function<void(uint32_t, TimelineState&)>& check)
{
    IntroAssets& a = introAssets;
    clearPixels(a.scrollTexture, 65536);
    a.tubes.outer.texture = a.texMap;
    TimelineState state;
    detail::startTimeline(state);
    restartClock();
    detail::startTubeScene(state);
    for (uint32_t t = 0; t <= untilMs; t += stepMs) {
        clockAt(t);
        detail::drawTubeFrame(state);
        check(t, state);
    }
}

TEST(TubeScene, StartsWhiteAndFadesToThePictureIn2560Milliseconds)
{
    runTubeScene(2600, 20, [](uint32_t t, TimelineState&) {
        std::vector<uint32_t> f = frame();
        if (t == 0) {
            EXPECT_EQ(channelMin(f), 254u);
            EXPECT_EQ(channelMax(f), 254u);
        }
        if (t == 1280) {
            EXPECT_GE(channelMin(f), 126u);   // fade factor 127
        }
        if (t == 2600) {
            EXPECT_LT(channelMin(f), 40u);   // the dark background, unfaded
        }
    });
}

TEST(TubeScene, ScrollTextMovesOneHundredPixelsPerSecond)
{
    std::vector<uint32_t> at2000, at3000;
    runTubeScene(3000, 20, [&](uint32_t t, TimelineState& state) {
        if (t == 2000)
            at2000.assign(introAssets.scrollTexture, introAssets.scrollTexture + 65536);
        if (t == 3000)
            at3000.assign(introAssets.scrollTexture, introAssets.scrollTexture + 65536);
        EXPECT_EQ(state.scrolled, int64_t(t / 10));
    });
    int lit = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(at3000[size_t(y * 256 + x)], at2000[size_t(y * 256 + x + 100)]) << x << "," << y;
            lit += at3000[size_t(y * 256 + x)] != 0;
        }
    EXPECT_GT(lit, 500) << "the scroll text should be on the texture by then";
    // The text sits on its baseline at row 120 at 45 points: nothing far above or below it.
    for (int y : {20, 140})
        for (int x = 0; x < 256; ++x)
            EXPECT_EQ(at3000[size_t(y * 256 + x)], 0u) << x << "," << y;
}

// Types the first page at one frame per millisecond and checks the pause after each kind of byte.
TEST(TubeScene, PageIsTypedWithTheControlBytesTimings)
{
    const IntroAssets& a = introAssets;
    struct Typed {
        uint32_t time;
        uint8_t byte;
    };
    std::vector<Typed> typed;
    bool clearedAtNewPage = false;
    int lastIndex = 0;
    runTubeScene(15000, 1, [&](uint32_t t, TimelineState& state) {
        if (state.pageIndex == lastIndex || typed.size() > 400)
            return;
        uint8_t byte = a.pageText[lastIndex];
        typed.push_back({t, byte});
        lastIndex = state.pageIndex;
        if (byte == '~')
            clearedAtNewPage = std::all_of(a.pageLayer, a.pageLayer + 64000, [](uint32_t p) { return p == 0; }) &&
                               state.pageX == 10 && state.pageY == 30;
    });
    ASSERT_GT(typed.size(), 20u);
    EXPECT_EQ(typed[0].time, 1001u) << "the first byte is due a second after the scene starts";
    bool sawReturn = false, sawFeed = false, sawPause = false, sawPage = false;
    for (size_t i = 0; i + 1 < typed.size(); ++i) {
        uint32_t gap = typed[i + 1].time - typed[i].time;   // the pause plus the millisecond of "later than"
        switch (typed[i].byte) {
        case 13:
            EXPECT_EQ(gap, 201u);
            sawReturn = true;
            break;
        case 10:
            EXPECT_EQ(gap, 501u);
            sawFeed = true;
            break;
        case '|':
            EXPECT_EQ(gap, 1001u);
            sawPause = true;
            break;
        case '~':
            EXPECT_EQ(gap, 1001u);
            sawPage = true;
            break;
        default: EXPECT_EQ(gap, 21u) << "byte " << int(typed[i].byte); break;
        }
    }
    EXPECT_TRUE(sawReturn && sawFeed && sawPause && sawPage);
    EXPECT_TRUE(clearedAtNewPage);
}

// A page text that lacks its closing byte starts again at its end instead of reading past it.
TEST(TubeScene, PageTextWithoutItsClosingByteStartsAgainAtItsEnd)
{
    IntroAssets& a = introAssets;
    const uint8_t* savedText = a.pageText;
    int32_t savedSize = a.pageTextSize;
    static const uint8_t text[] = {'a', 'b'};
    a.pageText = text;
    a.pageTextSize = 2;
    std::vector<std::pair<uint32_t, int>> indices;   // time, pageIndex after it changed
    int last = 0;
    runTubeScene(2100, 1, [&](uint32_t t, TimelineState& state) {
        if (state.pageIndex != last)
            indices.push_back({t, last = state.pageIndex});
    });
    a.pageText = savedText;
    a.pageTextSize = savedSize;
    std::vector<std::pair<uint32_t, int>> expected = {{1001, 1}, {1022, 2}, {1043, 0}, {2044, 1}, {2065, 2}, {2086, 0}};
    EXPECT_EQ(indices, expected);
}

// A frame of more than 655 seconds moves the texture further than it is long: all of it goes blank.
TEST(TubeScene, ScrollOfAnyDistanceStaysInsideTheTexture)
{
    std::vector<uint32_t> texture(65536);
    struct Case {
        int64_t d;
        int blankColumnsFromRight;   // 256: the whole texture
    } cases[] = {{0, 0}, {1, 1}, {255, 255}, {256, 256}, {65535, 256}, {65536, 256}, {70000, 256}, {-5, 0}};
    for (const Case& c : cases) {
        for (int i = 0; i < 65536; ++i)
            texture[size_t(i)] = uint32_t(i) | 0x1000000u;
        detail::scrollTextureLeft(texture.data(), c.d);
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                uint32_t v = texture[size_t(y * 256 + x)];
                if (x >= 256 - c.blankColumnsFromRight)
                    ASSERT_EQ(v, 0u) << "d " << c.d << " at " << x << "," << y;
                else if (c.d <= 0)
                    ASSERT_EQ(v, uint32_t(y * 256 + x) | 0x1000000u) << "d " << c.d;
                else
                    ASSERT_EQ(v, uint32_t(y * 256 + x + c.d) | 0x1000000u) << "d " << c.d;
            }
    }
}

// Golden checksums of a few whole frames, so that an unintended change anywhere under the intro
// (pictures, archive, pixel operations, text, renderer) shows. A failure saves the frame as PPM in
// the build folder: look at it, and update the value when the change was meant.
TEST(Frames, MatchTheirGoldenChecksums)
{
    struct Golden {
        const char* name;
        uint64_t expected;
        std::vector<uint32_t> frame;
    };
    std::vector<Golden> goldens;
    detail::drawCreditsFrame(credits, 2, 128);
    goldens.push_back({"credits-phase3-half", 0xc2ac904d9500c423ull, frame()});
    runTubeScene(3000, 20, [&](uint32_t t, TimelineState&) {
        if (t == 600)
            goldens.push_back({"tube-600ms", 0x7be6d08d0411baa7ull, frame()});
        if (t == 3000)
            goldens.push_back({"tube-3000ms", 0x7369a57ec0661c91ull, frame()});
    });
    for (const Golden& g : goldens) {
        uint64_t sum = checksum(g.frame);
        if (sum != g.expected) {
            savePpm(g.frame, 320, 200, std::string(KORVEX_BINARY_DIR "/") + g.name + ".ppm");
            ADD_FAILURE() << g.name << ": checksum 0x" << std::hex << sum << ", expected 0x" << g.expected;
        }
    }
}
