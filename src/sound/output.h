/// @file
/// The sound output: the platform's looping audio ring of 65,536 bytes (16-bit stereo, 44,100 Hz),
/// refilled every 25 ms by the sound thread with music from the replayer, clipped to 16 bits.
///
/// @code
///   soundInit(window, module)   at start-up: cleared record, loadModule, ring, silence, play, and
///                               the sound thread; -1 (all bits set) on success, 0 on failure. Called
///                               again (an intro with a song of its own), it first closes the running
///                               output, so one thread streams the new song
///   soundThreadMain()           the sound thread's body (soundInit starts it)
///   soundClose()                stop flag, a wait of at most 1,000 ms on the sound thread's clock,
///                               the ring closed once
///   soundHoldForSeek(held)      a live seek: the thread streams silence and leaves the player
///   soundSkip(frames)           to these skips, which move the song on without mixing
///   clipMixToPcm16(sums, out, bytes)
///   soundLevel()                peak of the last refill, for level meters
///   heardMusic()                the song's position, the channels' notes and volumes and the peak
///                               where the ring is playing now (what the listener hears)
/// @endcode
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "sound/mixer.h"
#include "sound/replayer.h"

/// Sets up the one player (loading `module` into it) and the audio ring of the running platform, and
/// starts streaming. The window is not needed by the ring; it is taken for the caller's symmetry.
/// While a sound thread runs, it is stopped and joined first; one that a close has given up on is
/// still running, and then the sound stays off (0) rather than a second thread on its record.
/// Returns -1 (all bits set) when the sound streams, 0 when it stays off (the intro runs on without
/// it). The image must stay in place and writable while it plays. The host calls it at start-up with
/// builtinModule; an intro may call it again in introLoad with an image of its own. Main thread.
int32_t soundInit(void* window, uint8_t* module);

/// Stops the sound thread and closes the ring. Safe to call again, and after a failed soundInit.
/// The host calls it at shutdown, before introUnload. Main thread.
void soundClose();

/// Refills the ring every 25 ms until soundClose asks it to stop; returns 0 then. The sound thread's
/// body, which soundInit starts: not for any other thread.
uint32_t soundThreadMain();

/// A live seek (--start) going to its moment: while held, the sound thread streams silence and does
/// not touch the player, and soundSkip moves the song on. Releasing lets the thread play on from
/// there. (A capture's seek needs neither: the thread itself skips the mix while the ring's sound is
/// heard by nobody.) The seeking thread (the host's).
void soundHoldForSeek(bool held);
/// Moves the held song on by `frames` exactly as playing them would, ticks only. The seeking thread,
/// while soundHoldForSeek(true) holds the sound thread off the player.
void soundSkip(uint32_t frames);

/// bytes / 2 sums into as many 16-bit samples, each clipped to +-32,500. Any thread.
void clipMixToPcm16(const int32_t* sums, int16_t* out, uint32_t bytes);

/// The largest absolute sample value of the most recent refill (0 to 32,500). Any thread: a scene
/// may draw a level meter from it (it leads what is heard as musicPosition does).
uint16_t soundLevel();

/// One channel as heard: the note it last played (1 = C-0 ... 96 = B-7, 0 for none), its volume as
/// the mixer applied it (0 to 128: the row's volume, envelope, fade-out and global volume together)
/// and whether it is sounding at all.
struct HeardChannel {
    uint8_t note;     ///< the note it last played, 0 for none
    uint8_t volume;   ///< the volume as mixed, 0 to 128
    uint8_t active;   ///< 1 while it sounds
};

/// The music as the listener hears it. The mixer works one ring (16,384 frames, 0.37 s) ahead of
/// the play cursor, so musicPosition() names a row that is not heard yet; this names the row whose
/// sound is at the play cursor, to within one refill (25 ms). Sync a picture to the beat with it.
struct HeardMusic {
    uint16_t position;      ///< as musicPosition(): (order & 0xFF) * 256 + (row & 0xFF)
    uint16_t level;         ///< the peak sample value around that moment (0 to 32,500)
    uint8_t channelCount;   ///< channels of the song, 0 before the first refill
    HeardChannel channels[PlayerChannels];   ///< the first channelCount are the song's
};

/// The heard music. Any thread: the sound thread publishes it at each refill; all zero before the
/// song is heard.
HeardMusic heardMusic();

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
    // What each refill rendered, by the frame count at its end: the refill whose frames the play
    // cursor has reached is what is heard. Written by the sound thread only.
    struct HeardRefill {
        uint64_t endFrame;
        HeardMusic music;
    };
    static constexpr uint32_t HeardRefills = 128;   // more than a ring's worth of 25 ms refills
    HeardRefill heardRefills[HeardRefills]{};
    uint32_t heardNext = 0;
    uint64_t framesRendered = 0;
    std::mutex heardLock;   // guards heard
    HeardMusic heard{};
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
