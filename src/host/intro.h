// The four hooks through which the host runs an intro; the intro (its script, under intros/) defines them and
// only the intro's executable links them.
//
//   introConfigure()   first of all: overrides hostSettings (caption, startFullscreen, ...)
//   introLoad()        on the main thread after the window and the sound are up (loading, credits)
//   introRun()         the body of the demo thread: draws and presents frames while demoState is
//                      Running, and stores Stopped into demoState as its last act
//   introUnload()      at shutdown, after the sound has closed
#pragma once

void introConfigure();
void introLoad();
void introRun();
void introUnload();
