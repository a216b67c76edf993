// A live seek (--start SECONDS without a capture): from the program's start to the moment asked
// for, the intro runs on a time of its own that only its presents and the start-up's pauses move
// (each present to the next refresh of a 60 Hz display, as a capture at 60 fps would show it), so
// nothing is shown and nothing waits; the song is moved on by ticks alongside, a sound ring ahead
// as the sound thread plays it, while the ring streams silence. At the moment the clock goes on in
// real time from there and the music plays on. (A capture seeks on its own virtual clock.)
//
//   seekBegin(startMs)   before the start-up; 0: no seek (and none left from a run before)
//   seeking()            true until the moment is reached
//   seekPresent()        a present while seeking: time to the next refresh
//   seekPause(ms)        a start-up pause while seeking: that much time, at once
//   seekMusicStarted()   the music starts now: its frames count from here
// The clock reads the seek's time through the host's hold on it (host/internal.h).
//
// Pause and single step in live play hold the same clock: P stops the intro's time and the music
// (the ring plays out what it holds, then silence); N, while paused, moves both on by one 60 Hz
// frame; P again plays on from there. Not during a seek, nor under a capture.
//
//   allowPause(allowed)  whether the keys act (the host: not under a capture)
//   pauseToggle()        P (main thread)
//   pauseStep()          N (main thread)
//   paused()
#pragma once

#include <cstdint>

namespace detail {

void seekBegin(uint64_t startMs);
bool seeking();
void seekPresent();
void seekPause(uint32_t ms);
void seekMusicStarted();
void allowPause(bool allowed);
void pauseToggle();
void pauseStep();
bool paused();

}   // namespace detail
