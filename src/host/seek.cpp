// The live seek: the time it keeps while going to its moment (held on the host's clock), the song
// kept up with it, and the clock let go at the moment.
#include "host/seek.h"
#include "host/internal.h"

#include "platform/platform.h"
#include "sound/output.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr uint64_t RefreshHz = 60;
constexpr uint64_t SecondNs = 1000000000ull;
// The sound thread renders about one ring ahead of what is heard, so the song's position leads the
// picture by that much.
constexpr uint64_t RingLeadFrames = AudioRingBytes / AudioFrameBytes;

// Presents and pauses come from one thread at a time (the main thread, then the demo thread,
// which it starts), so only the flag is read elsewhere.
std::atomic<bool> active{false};
std::atomic<bool> pausedNow{false};
bool pauseAllowed = false;
uint64_t pauseStartUs = 0;   // the clock's reading as it was paused, in microseconds
uint64_t steps = 0;          // frames stepped since
uint64_t stepFrames = 0;     // the song's frames the steps have moved it on since the pause
uint64_t targetNs = 0;
uint64_t nowNs = 0;    // the seek's time since the program's start
uint32_t baseMs = 0;   // the clock as the seek began
bool musicOn = false;
uint64_t musicNs = 0;         // when the music started, in the seek's time
uint64_t framesSkipped = 0;   // the song's frames moved on so far

uint64_t audioFramesIn(uint64_t ns)
{
    return ns / SecondNs * AudioSampleRate + ns % SecondNs * AudioSampleRate / SecondNs;
}

uint32_t clockAt(uint64_t ns) { return baseMs + static_cast<uint32_t>(ns / 1000000u); }

// The song as far as the sound thread would have rendered it by now.
void keepSong()
{
    if (!musicOn)
        return;
    const uint64_t wanted = audioFramesIn(nowNs - musicNs) + RingLeadFrames;
    while (framesSkipped < wanted) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(wanted - framesSkipped, uint64_t{1} << 20));
        soundSkip(n);
        framesSkipped += n;
    }
}

void advanceTo(uint64_t ns)
{
    if (!active.load())
        return;
    nowNs = ns;
    keepSong();
    if (ns < targetNs) {
        detail::holdClock(clockAt(ns));
        return;
    }
    // The moment: the clock goes on in real time from the seek's time, and the sound thread plays on.
    detail::releaseClockAt(clockAt(ns));
    active.store(false);
    soundHoldForSeek(false);
}

}   // namespace

namespace detail {

void seekBegin(uint64_t startMs)
{
    active.store(false);
    pausedNow.store(false);
    soundHoldForSeek(false);
    resetClockHold();
    if (startMs == 0)
        return;
    targetNs = startMs * 1000000u;
    nowNs = 0;
    musicOn = false;
    musicNs = 0;
    framesSkipped = 0;
    baseMs = timerMilliseconds();
    holdClock(baseMs);
    soundHoldForSeek(true);
    active.store(true);
}

bool seeking() { return active.load(); }

void seekPresent()
{
    // The first refresh after now; refresh k is at k * 1 s / 60, rounded down to the nanosecond.
    uint64_t k = nowNs * RefreshHz / SecondNs + 1;
    while (k * SecondNs / RefreshHz <= nowNs)
        ++k;
    advanceTo(k * SecondNs / RefreshHz);
}

void seekPause(uint32_t ms) { advanceTo(nowNs + uint64_t{ms} * 1000000u); }

void allowPause(bool allowed) { pauseAllowed = allowed; }

bool paused() { return pausedNow.load(); }

void pauseToggle()
{
    if (!pauseAllowed || active.load())
        return;
    if (!pausedNow.load()) {
        pauseStartUs = uint64_t{timerMilliseconds()} * 1000u;
        steps = 0;
        stepFrames = 0;
        holdClock(static_cast<uint32_t>(pauseStartUs / 1000u));
        soundHoldForSeek(true);
        pausedNow.store(true);
        return;
    }
    releaseClockAt(static_cast<uint32_t>((pauseStartUs + steps * 1000000u / RefreshHz) / 1000u));
    soundHoldForSeek(false);
    pausedNow.store(false);
}

void pauseStep()
{
    if (!pausedNow.load())
        return;
    // One frame of a 60 Hz display on (step k ends at k s / 60 after the pause), and the song the
    // same time on: the sound thread is held meanwhile.
    ++steps;
    const uint64_t steppedUs = steps * 1000000u / RefreshHz;
    const uint64_t frames = steppedUs * AudioSampleRate / 1000000u;
    holdClock(static_cast<uint32_t>((pauseStartUs + steppedUs) / 1000u));
    if (frames > stepFrames)
        soundSkip(static_cast<uint32_t>(frames - stepFrames));
    stepFrames = frames;
}

void seekMusicStarted()
{
    if (!active.load())
        return;
    musicOn = true;
    musicNs = nowNs;
    keepSong();
}

}   // namespace detail
