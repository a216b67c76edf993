// The intro's own state, shared by its loading sequence and its timeline, and the single frames of
// each scene, which the hooks run in their loops and the tests call at chosen times.
//
//   introLoad():  presents black, loadAssets fills introAssets, then the credits (drawCreditsFrame)
//   introRun():   startTimeline, the title scene (drawTitleFrame), startTubeScene, the tube scene
//                 (drawTubeFrame), until the host asks it to stop
#pragma once

#include "effects/image.h"
#include "effects/text.h"
#include "scenes/tubes.h"

#include <cstdint>

struct ResourceStream;

inline constexpr int IntroFramePixels = 320 * 200;     // 64,000 pixels in every frame-sized buffer
inline constexpr int IntroTexturePixels = 256 * 256;   // 65,536 in each texture and the environment map

// Everything the loading sequence makes for the timeline.
struct IntroAssets {
    TubeScene tubes{};                   // the inner tube environment-mapped, the outer one adding the scroll texture
    uint32_t* texMap = nullptr;          // 256x256, black
    uint32_t* scrollTexture = nullptr;   // 256x256, the scroll text is written into it
    uint32_t* envMap = nullptr;          // "envmap.pcx", 256x256
    ResourceStream* pageStream = nullptr;   // "tekst", open for as long as the intro runs
    const uint8_t* pageText = nullptr;      // its bytes
    int32_t pageTextSize = 0;
    uint32_t* backgroundPicture = nullptr;   // "valdomira2.pcx"
    uint32_t* titlePicture = nullptr;        // "main.pcx"
    uint32_t* workA = nullptr;
    uint32_t* workB = nullptr;
    NoiseTable noise{};
    TrueTypeFont font{};
    uint32_t* pageLayer = nullptr;   // the typed page, added onto every tube frame
};

extern IntroAssets introAssets;

// The greetings that scroll over the outer tube, NUL-terminated (built from ../assets/text/scroll.txt).
extern const char introScrollText[];

// The timeline's own counters.
struct TimelineState {
    int prevPosition = -1;   // music position of the previous title frame; -1 before the first
    int64_t scrolled = 0;    // pixels the scroll texture has moved
    int64_t cursorX = 256;   // texture column of the next scroll-text character
    int scrollIndex = 0;     // next scroll-text character
    int scrollLength = 0;
    int pageX = 10, pageY = 30;   // pen of the typed page in pageLayer
    int pageIndex = 0;            // next byte of the page text
    int64_t nextCharTime = 0;     // clock time, ms, when the next page byte is due
};

namespace detail {

// Everything of introLoad but its first present and the credits: fills introAssets and the four
// credits pictures, or ends the program through fatalError with the word of what failed.
void loadAssets(uint32_t* credits[4]);

// One credits frame into FrameBuffer: phase 0 fades picture 1 in, phases 1-3 cross-fade to the next
// picture, phase 4 fades picture 4 out; f is the phase's factor 0..255.
void drawCreditsFrame(uint32_t* const pictures[4], int phase, uint32_t f);

// The timeline's start: the scroll length, and the inner tube's material takes the scroll texture.
void startTimeline(TimelineState& state);
// One title frame into FrameBuffer for the music position p.
void drawTitleFrame(TimelineState& state, int p);
// The tube scene's start: restarts the clock, clears the page, the first page byte due after a second.
void startTubeScene(TimelineState& state);
// One tube frame into FrameBuffer.
void drawTubeFrame(TimelineState& state);

// The page text's next byte typed into pageLayer at clock time now (ms): a character drawn at the
// pen, or the pen moved; nextCharTime says when the byte after it is due.
void typePageByte(IntroAssets& a, TimelineState& state, int64_t now);

// Moves the 256x256 texture d columns to the left, blanking the d columns that come in at the right;
// a d of 65,536 or more blanks all of it, and a d of 0 or less leaves it alone.
void scrollTextureLeft(uint32_t* texture, int64_t d);

}   // namespace detail
