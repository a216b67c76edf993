// The browser backend: the page's canvas, its keys, Web Audio and performance.now, for a web build
// whose host runs on worker threads (the page's own thread only shows frames and takes keys).
//
// What the page (index.html) and this backend share lives in the program's memory, which the page
// and its audio worklet see as a SharedArrayBuffer:
//   the screen      three frame slots of canvas pixels (RGBA) whose ownership moves between the
//                   presenter and the page through one atomic index; the page takes a new frame
//                   on its next refresh, and a present waits (bounded) until it has; beside it the
//                   page's visibility word and the pacing counters
//   the audio ring  the worklet reads it at its play cursor and moves the cursor, as a device does
//   the recording   the first seconds of sound the worklet played, from the first non-zero sample
// and the page posts keys into the message queue through korvexWebPostMessage.
#pragma once

#include "platform/platform.h"

#include <memory>

bool probeWebPlatform();                         // the program runs in a page
std::unique_ptr<Platform> createWebPlatform();   // never null in a page
