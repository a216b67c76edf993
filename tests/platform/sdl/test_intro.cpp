// A small intro for the real-window tests: configured as the intro is (caption "Valdomira", full
// screen at start, command line not read), it draws a moving bar and answers the stop handshake.
#include "host/host.h"
#include "host/intro.h"

#include <algorithm>

void introConfigure()
{
    hostSettings.caption = "Valdomira";
    hostSettings.startFullscreen = 1;
    hostSettings.ignoreCommandLine = 1;
}

void introLoad() {}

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
