// The sound output: the platform's looping audio ring of 65,536 bytes (16-bit stereo, 44,100 Hz),
// refilled every 25 ms by the sound thread with music from the replayer, clipped to 16 bits.
//
//   soundInit(window, module)   at start-up: cleared record, loadModule, ring, silence, play, and
//                               the sound thread; -1 (all bits set) on success, 0 on failure. Called
//                               again (an intro with a song of its own), it first closes the running
//                               output, so one thread streams the new song
//   soundThreadMain()           the sound thread's body (soundInit starts it)
//   soundClose()                stop flag, a wait of at most 1,000 ms on the sound thread's clock,
//                               the ring closed once
//   soundHoldForSeek(held)      a live seek: the thread streams silence and leaves the player
//   soundSkip(frames)           to these skips, which move the song on without mixing
//   clipMixToPcm16(sums, out, bytes)
//   soundLevel()                peak of the last refill, for level meters
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>

#include "platform/platform.h"
#include "sound/mixer.h"
#include "sound/replayer.h"

// Sets up the one player (loading `module` into it) and the audio ring of the running platform, and
// starts streaming. The window is not needed by the ring; it is taken for the caller's symmetry.
// While a sound thread runs, it is stopped and joined first; one that a close has given up on is
// still running, and then the sound stays off (0) rather than a second thread on its record.
int32_t soundInit(void* window, uint8_t* module);

// Stops the sound thread and closes the ring. Safe to call again, and after a failed soundInit.
void soundClose();

// Refills the ring every 25 ms until soundClose asks it to stop; returns 0 then.
uint32_t soundThreadMain();

// A live seek (--start) going to its moment: while held, the sound thread streams silence and does
// not touch the player, and soundSkip (on the seeking thread) moves the song on by `frames` exactly
// as playing them would, ticks only. Releasing lets the thread play on from there. (A capture's
// seek needs neither: the thread itself skips the mix while the ring's sound is heard by nobody.)
void soundHoldForSeek(bool held);
void soundSkip(uint32_t frames);

// bytes / 2 sums into as many 16-bit samples, each clipped to +-32,500.
void clipMixToPcm16(const int32_t* sums, int16_t* out, uint32_t bytes);

// The largest absolute sample value of the most recent refill (0 to 32,500).
uint16_t soundLevel();

namespace detail {

inline constexpr uint32_t SoundSleepMs = 25;
inline constexpr uint32_t SoundCloseWaitMs = 1000;
inline constexpr uint32_t SoundCloseStepMs = 1;    // the close looks for the thread's end this often
inline constexpr uint32_t SoundCursorAlign = 32;   // bytes: 8 frames

using RenderFunction = void (*)(PlayerState& player, uint32_t frames, int32_t* out);

// The one record of the sound output; everything the thread uses lives here, nothing is allocated
// once streaming.
struct SoundOutput {
    Platform* ring = nullptr;   // the backend whose audio ring is open, null when none
    std::atomic<uint32_t> stopRequested{0};
    std::thread thread;
    std::future<void> threadEnded;         // ready once the thread has ended
    std::atomic<bool> threadLeft{false};   // the thread has left soundThreadMain: it uses the record no more
    bool threadKept = false;               // the close timed out: the thread and the ring stay alive
    AudioSpans regions{};
    uint32_t playCursor = 0;
    uint32_t writePosition = 0;   // multiple of 32: the ring holds data up to here
    std::atomic<uint16_t> level{0};
    PlayerState player;
    MixBuffer mix;
};

SoundOutput& soundOutput();

// soundInit on a given backend's ring (tests hand in a scripted one).
int32_t soundInitOn(Platform& ring, void* window, uint8_t* module);

// One refill: reads the play cursor, locks the span it has freed since the last refill, renders
// that many frames of the record's player with `render` into the record's mix and clips them into
// the one or two regions.
// A lost ring is restored and the cursor read again. Returns false when the ring could not be
// restored (the caller sleeps before it tries again). Once a close has asked the thread to stop,
// nothing more is rendered or written: the read cursor was its last call of the refill.
bool refillRing(SoundOutput& output, RenderFunction render);

}   // namespace detail
