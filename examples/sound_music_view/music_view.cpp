// sound_music_view: the song's channels as they play, one column each: the note the channel last
// played, its volume as a bar with a falling peak mark, and along the top the pattern's rows with
// the one being heard lit. Everything is timed by the music as it is heard (heardMusic), not by
// the mixer, which works a third of a second ahead of the loudspeaker.
//
// Uses: heardMusic (sound/output.h), initFontEngine, openFont, drawText, closeFont (effects/text.h),
// archiveOpen (resources/archive.h), clearPixels (effects/pixels.h), presentFrame and demoState.
//
// Every example has the same four parts, the hooks of host/intro.h: configure, load, run (the
// demo thread's loop: one frame drawn and presented per turn) and unload.
#include "effects/pixels.h"
#include "effects/text.h"
#include "host/host.h"
#include "host/intro.h"
#include "resources/archive.h"
#include "sound/output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int Width = 320, Height = 200;
constexpr int PatternRows = 32;   // every pattern of this example's song
constexpr int BarTop = 40, BarBottom = 170;

TrueTypeFont font;              // FreeType keeps pointers into it: it stays where openFont filled it in
int peakMark[PlayerChannels];   // each column's peak mark, in pixels above BarBottom

void fillRect(uint32_t* frame, int x, int y, int w, int h, uint32_t colour)
{
    for (int row = std::max(y, 0); row < std::min(y + h, Height); ++row)
        std::fill_n(frame + row * Width + std::max(x, 0), std::max(0, std::min(x + w, Width) - std::max(x, 0)), colour);
}

// A note as the tracker writes it: 1 is C-0, 49 is C-4.
std::string noteName(int note)
{
    static const char* names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
    return note == 0 ? "---" : names[(note - 1) % 12] + std::to_string((note - 1) / 12);
}

// A colour per column, around the colour wheel.
uint32_t columnColour(int channel, int count)
{
    const int a = channel * TrigTableSize / std::max(count, 1);
    const auto c = [](float v) { return static_cast<uint32_t>(150.0f + 100.0f * v); };
    return c(SinTable[a & 1023]) << 16 | c(SinTable[(a + 341) & 1023]) << 8 | c(SinTable[(a + 682) & 1023]);
}

void text(const std::string& s, int x, int y, int size, uint32_t colour)
{
    drawText(FrameBuffer, s.c_str(), x, y, size, Width, Height, colour >> 16 & 255, colour >> 8 & 255, colour & 255,
             &font);
}

}   // namespace

void introConfigure() { hostSettings.caption = "Music view"; }

void introLoad()
{
    // The build packs font.ttf into the archive beside the program.
    const std::string archive = exeDirectory + KORVEX_INTRO_ARCHIVE;
    if (archiveOpen(archive.c_str(), "") != 0)
        fatalError("cannot open %s", archive.c_str());
    if (initFontEngine() != 0 || openFont("font.ttf", &font) != 0)
        fatalError("cannot load font.ttf");
}

void introRun()
{
    while (demoState.load() == DemoState::Running) {
        const HeardMusic music = heardMusic();   // one consistent picture of what is heard now
        const int order = music.position >> 8, row = music.position & 0xFF;
        clearPixels(FrameBuffer, Width * Height);

        // The rows of the pattern, the one being heard lit, every fourth a little brighter.
        for (int r = 0; r < PatternRows; ++r) {
            const uint32_t colour = r == row ? 0xFFFFFF : r % 4 == 0 ? 0x505070 : 0x303040;
            fillRect(FrameBuffer, 8 + r * 9, 8, 7, 7, colour);
        }
        char where[40];
        std::snprintf(where, sizeof where, "order %02d  row %02d", order, row);
        text(where, 8, 30, 9, 0xC0C0D0);

        // One column per channel: the bar is the volume the mixer applied (0..128).
        const int count = std::min<int>(music.channelCount, 8);
        const int columnWidth = Width / std::max(count, 1);
        for (int c = 0; c < count; ++c) {
            const HeardChannel& ch = music.channels[c];
            const int x = c * columnWidth + 6, w = columnWidth - 12;
            const int height = ch.volume * (BarBottom - BarTop) / 128;
            peakMark[c] = std::max(peakMark[c] - 2, height);   // falls two pixels a frame
            const uint32_t colour = columnColour(c, count);
            fillRect(FrameBuffer, x, BarTop, w, BarBottom - BarTop, 0x101018);
            fillRect(FrameBuffer, x, BarBottom - height, w, height, colour);
            fillRect(FrameBuffer, x, BarBottom - peakMark[c] - 2, w, 2, 0xFFFFFF);
            text(noteName(ch.note), x, BarBottom + 14, 10, ch.active ? 0xFFFFFF : 0x606060);
        }

        presentFrame(FrameBuffer);
    }
    demoState.store(DemoState::Stopped);   // the host waits for this answer
}

void introUnload()
{
    closeFont(&font);
    closeFontEngine();
}
