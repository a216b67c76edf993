// @NAME@: a plasma under a line of text, with a song of its own. Korvex runs the four hooks below
// (host/intro.h): introConfigure before anything else, introLoad on the main thread once the window
// and the sound are up, introRun on the demo thread until the viewer ends the intro, introUnload at
// the end. Every frame is drawn from scratch into FrameBuffer (320x200 pixels 0x00RRGGBB).
#include "effects/text.h"
#include "host/host.h"
#include "host/intro.h"
#include "resources/archive.h"
#include "sound/replayer.h"

#include <cstdint>
#include <string>

namespace {

constexpr int Width = 320, Height = 200;
TrueTypeFont font;   // FreeType keeps pointers into it: it stays where openFont filled it in

// SinTable (services/services.h) holds one turn in 1024 steps; any int is an angle.
float sine(int angle) { return SinTable[angle & (TrigTableSize - 1)]; }

// One colour channel, 0..255, from an angle.
uint32_t channel(int angle) { return static_cast<uint32_t>(127.5f + 127.5f * sine(angle)); }

}   // namespace

void introConfigure() { hostSettings.caption = "@NAME@"; }

void introLoad()
{
    // The build packs the data folder into this archive beside the program.
    const std::string archive = exeDirectory + KORVEX_INTRO_ARCHIVE;
    if (archiveOpen(archive.c_str(), "") != 0)
        fatalError("cannot open %s", archive.c_str());
    if (initFontEngine() != 0 || openFont("font.ttf", &font) != 0)
        fatalError("cannot load font.ttf");
}

void introRun()
{
    while (demoState.load() == DemoState::Running) {
        const int t = static_cast<int>(demoClockElapsed() / 4);   // time by the clock
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const float v = sine(x * 5 + t) + sine(y * 7 - t) + sine((x + y) * 3 + t / 2) +
                                sine(static_cast<int>(160.0f * sine(x + t / 3) + 120.0f * sine(y * 2 - t / 5)));
                const int c = static_cast<int>(v * 128.0f) + t;
                FrameBuffer[y * Width + x] = channel(c) << 16 | channel(c + 340) << 8 | channel(c + 680);
            }
        // Time by the music: the text flashes on every fourth row of the pattern playing. It is
        // centred by the width it took in the frame before (drawText returns it).
        static int textWidth = 0;
        const int row = musicPosition() & 0xFF;
        const int glow = row % 4 == 0 ? 255 : 150;
        const int x = (Width - textWidth) / 2, y = 108 + static_cast<int>(10.0f * sine(t * 2));
        textWidth = drawText(FrameBuffer, "@NAME@, made with Korvex", x, y, 12, Width, Height, glow, glow, glow, &font);
        presentFrame(FrameBuffer);
    }
    demoState.store(DemoState::Stopped);   // the host waits for this answer
}

void introUnload()
{
    closeFont(&font);
    closeFontEngine();
}
