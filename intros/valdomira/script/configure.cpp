// The intro's settings and its unload hook: the caption, full screen at start, no command line.
#include "host/host.h"
#include "host/intro.h"

void introConfigure()
{
    hostSettings.caption = "Valdomira";
    hostSettings.startFullscreen = 1;
    hostSettings.ignoreCommandLine = 1;
}

// Everything the intro made lives until the process ends.
void introUnload() {}
