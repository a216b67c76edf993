// An intro that brings its own song: introLoad waits a little while the built-in song's sound
// thread streams, then calls soundInit again with the module image in the file that
// KORVEX_SECOND_SONG names (the built-in song plays when it names none). It draws a moving bar.
#include "host/host.h"
#include "host/intro.h"
#include "platform/platform.h"
#include "sound/output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Writable and alive as long as the player reads it: loading decodes the samples in place.
std::vector<uint8_t> song;

}   // namespace

void introConfigure() {}

void introLoad()
{
    Platform& p = platform();
    // Several refills of the first sound thread before it is replaced.
    for (int i = 0; i < 30; ++i)
        p.sleep(10);
    const char* path = std::getenv("KORVEX_SECOND_SONG");
    if (path == nullptr || *path == '\0')
        return;
    std::ifstream in(path, std::ios::binary);
    song.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (song.empty()) {
        std::fprintf(stderr, "second song: %s cannot be read\n", path);
        return;
    }
    if (soundInit(p.windowHandle(), song.data()) == 0)
        std::fprintf(stderr, "second song: soundInit failed\n");
}

void introRun()
{
    const int w = hostSettings.frameWidth;
    const int h = hostSettings.frameHeight;
    while (demoState.load() == DemoState::Running) {
        const uint32_t t = demoClockElapsed();
        std::fill(FrameBuffer, FrameBuffer + w * h, 0u);
        const int column = static_cast<int>((t / 10) % static_cast<uint32_t>(w));
        for (int y = 0; y < h; ++y)
            FrameBuffer[y * w + column] = 0x00FFFFFF;
        presentFrame(FrameBuffer);
    }
    demoState.store(DemoState::Stopped);
}

void introUnload() {}

int main(int argc, char** argv) { return hostMain(argc, argv); }
