// effects_plasma_text: a plasma that fades in from black, under a line of anti-aliased text that
// pulses with the beat of its song.
//
// Uses: SinTable (services.h), demoClockElapsed, scalePixelsMmx (effects/pixels.h), initFontEngine,
// openFont, drawText, closeFont (effects/text.h), archiveOpen (resources/archive.h), heardMusic
// (sound/output.h), presentFrame and demoState (host/host.h).
//
// Every example has the same four parts, the hooks of host/intro.h: configure (the host's settings),
// load (the data, once the window and the sound are up), run (the demo thread's loop: one frame
// drawn and presented per turn) and unload.
#include "effects/pixels.h"
#include "effects/text.h"
#include "host/host.h"
#include "host/intro.h"
#include "resources/archive.h"
#include "sound/output.h"

#include <cstdint>
#include <string>

namespace {

constexpr int Width = 320, Height = 200;
constexpr int FadeInMs = 1500;

TrueTypeFont font;   // FreeType keeps pointers into it: it stays where openFont filled it in
uint32_t palette[256];

// SinTable holds one turn in 1024 steps; any int is an angle.
float sine(int angle) { return SinTable[angle & (TrigTableSize - 1)]; }

// A palette that runs through deep blue, purple, orange and back: 256 entries, one turn.
void makePalette()
{
    for (int i = 0; i < 256; ++i) {
        const int a = i * 4;   // 256 entries make one turn of 1024 steps
        const auto channel = [](float v) { return static_cast<uint32_t>(127.5f + 127.5f * v); };
        palette[i] = channel(sine(a)) << 16 | channel(sine(a + 160) * 0.8f) << 8 | channel(sine(a + 400));
    }
}

// The plasma: four sines of the position and the time summed, the sum picks a palette entry.
void drawPlasma(uint32_t* frame, int t)
{
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const float v = sine(x * 4 + t) + sine(y * 6 - t) + sine((x + y) * 2 + t / 2) +
                            sine(static_cast<int>(200.0f * sine(x * 2 - t / 3) + 150.0f * sine(y * 3 + t / 4)));
            frame[y * Width + x] = palette[(static_cast<int>(v * 32.0f) + t / 2) & 255];
        }
}

// Text centred on column 160 with a soft shadow; `width` is what drawText returned the frame
// before (the first frame draws it off centre once, unseen under the fade).
void drawCentredText(uint32_t* frame, const char* text, int y, int size, int bright, int& width)
{
    const int x = (Width - width) / 2;
    drawText(frame, text, x + 2, y + 2, size, Width, Height, 0, 0, 0, &font);
    width = drawText(frame, text, x, y, size, Width, Height, bright, bright, bright, &font);
}

}   // namespace

void introConfigure() { hostSettings.caption = "Plasma and text"; }

void introLoad()
{
    // The build packs font.ttf into the archive beside the program.
    const std::string archive = exeDirectory + KORVEX_INTRO_ARCHIVE;
    if (archiveOpen(archive.c_str(), "") != 0)
        fatalError("cannot open %s", archive.c_str());
    if (initFontEngine() != 0 || openFont("font.ttf", &font) != 0)
        fatalError("cannot load font.ttf");
    makePalette();
}

void introRun()
{
    int titleWidth = 0, lineWidth = 0;
    while (demoState.load() == DemoState::Running) {
        const uint32_t ms = demoClockElapsed();   // time by the clock
        drawPlasma(FrameBuffer, static_cast<int>(ms / 8));

        // Time by the music: the row being heard. The title brightens on every fourth row and
        // fades over the three after it.
        const int row = heardMusic().position & 0xFF;
        const int bright = 255 - (row % 4) * 30;
        drawCentredText(FrameBuffer, "Korvex", 96, 40, bright, titleWidth);
        drawCentredText(FrameBuffer, "a plasma and a line of text", 130, 12, 230, lineWidth);

        // The fade in: every channel times f / 256, all four bytes of a pixel at once.
        if (ms < FadeInMs)
            scalePixelsMmx(FrameBuffer, Width * Height, ms * 255 / FadeInMs);
        presentFrame(FrameBuffer);
    }
    demoState.store(DemoState::Stopped);   // the host waits for this answer
}

void introUnload()
{
    closeFont(&font);
    closeFontEngine();
}
