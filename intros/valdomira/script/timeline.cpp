// The timeline (introRun): the title scene keyed to the music position, then the tube scene keyed
// to the clock, until the host asks the demo thread to stop.
#include "script.h"

#include "effects/image.h"
#include "effects/pixels.h"
#include "effects/text.h"
#include "host/host.h"
#include "host/intro.h"
#include "math/detmath.h"
#include "scenes/tubes.h"
#include "sound/replayer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int TitleEndPosition = 512;   // the first position of the tube scene: order 2, row 0
constexpr int ScrollMargin = 50;        // every glyph of the font ends within this many pixels of its pen
constexpr int ScrollRow = 120;
constexpr int ScrollSize = 45;
constexpr int PageLeft = 10, PageTop = 30;

void typePage(IntroAssets& a, TimelineState& s)
{
    if (int64_t(demoClockElapsed()) <= s.nextCharTime)
        return;
    detail::typePageByte(a, s, demoClockElapsed());
}

}   // namespace

namespace detail {

void scrollTextureLeft(uint32_t* texture, int64_t d)
{
    if (d <= 0)
        return;
    if (d >= IntroTexturePixels) {
        clearPixels(texture, IntroTexturePixels);
        return;
    }
    int shift = int(d);
    copyPixels(texture, texture + shift, IntroTexturePixels - shift);
    int columns = std::min(shift, 256);
    for (int row = 0; row < 256; ++row)
        clearPixels(texture + row * 256 + 256 - columns, columns);
}

void startTimeline(TimelineState& state)
{
    state.scrollLength = int(std::strlen(introScrollText));
    introAssets.tubes.inner.texture = introAssets.scrollTexture;
}

void drawTitleFrame(TimelineState& state, int p)
{
    IntroAssets& a = introAssets;
    // The picture breathes between a zoom of 0.5 and 0.9, about every eight seconds.
    double t = demoClockElapsed();
    zoomPicture(FrameBuffer, a.titlePicture, 160.0f, 100.0f, float(detSin(t * 0.00078125) * 0.2 + 0.7));
    clearPixels(a.workA, IntroFramePixels);
    if (p != state.prevPosition)
        randomDots(a.workA, demoRand() % 20 + 1);
    noiseFrame(&a.noise, a.workB);
    t = demoClockElapsed();
    auto noiseShare = uint32_t(detSin(t * 0.0011111111111111111) * 15.5 + 15.5);
    crossfadeMmx(a.workA, a.workB, IntroFramePixels, noiseShare);
    // The dots and noise lighten the picture by a new random amount every frame: the flicker.
    screenAddImage(FrameBuffer, a.workA, IntroFramePixels, demoRand() % 256);
    if (p < 32)
        scalePixelsMmx(FrameBuffer, IntroFramePixels, uint32_t(p * 8));
    if (p > 304)
        fadeToWhiteMmx(FrameBuffer, IntroFramePixels, uint32_t(std::min(p * 16 - 4864, 255)));
    state.prevPosition = p;
}

void startTubeScene(TimelineState& state)
{
    demoClockStart();
    state.pageX = PageLeft;
    state.pageY = PageTop;
    clearPixels(introAssets.pageLayer, IntroFramePixels);
    state.nextCharTime = int64_t(demoClockElapsed()) + 1000;
    state.pageIndex = 0;
}

void drawTubeFrame(TimelineState& state)
{
    IntroAssets& a = introAssets;
    auto white = int64_t(255.0 - double(demoClockElapsed()) * 0.1);

    // The scroll texture moves 0.1 pixel per millisecond, whatever the frame rate.
    auto scrolled = int64_t(double(demoClockElapsed()) * 0.1);
    int64_t d = scrolled - state.scrolled;
    state.scrolled = scrolled;
    scrollTextureLeft(a.scrollTexture, d);
    state.cursorX -= d;

    // One character per frame while there is room for a whole glyph before the texture's edge.
    if (state.cursorX < 255 - ScrollMargin) {
        char text[2] = {introScrollText[state.scrollIndex], 0};
        state.scrollIndex += 1;
        state.cursorX += drawText(a.scrollTexture, text, int(state.cursorX), ScrollRow, ScrollSize, 256, 256, 255, 255,
                                  255, &a.font);
        if (state.scrollIndex >= state.scrollLength)
            state.scrollIndex = 0;
    }

    drawTubes(a.tubes, FrameBuffer, a.backgroundPicture, demoClockElapsed());
    a.tubes.outer.texture = a.scrollTexture;

    typePage(a, state);
    screenAddImage(FrameBuffer, a.pageLayer, IntroFramePixels, 255);
    if (white >= 0 && white <= 255)
        fadeToWhiteMmx(FrameBuffer, IntroFramePixels, uint32_t(white));
}

}   // namespace detail

void introRun()
{
    TimelineState state;
    detail::startTimeline(state);
    for (;;) {
        if (musicPosition() >= TitleEndPosition)
            break;
        if (demoState.load() != DemoState::Running) {
            demoState.store(DemoState::Stopped);
            return;
        }
        detail::drawTitleFrame(state, musicPosition());
        presentFrame(FrameBuffer);
    }
    detail::startTubeScene(state);
    while (demoState.load() == DemoState::Running) {
        detail::drawTubeFrame(state);
        presentFrame(FrameBuffer);
    }
    demoState.store(DemoState::Stopped);
}
