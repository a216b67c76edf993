// The headless backend's audio: the silent ring that plays in real time, or frame by frame as
// its driver plays it.
#include "platform/headless/internal.h"

#include <cstring>

void HeadlessPlatform::loseAudio() { state_->audioLost.store(true); }

AudioResult HeadlessPlatform::audioOpen()
{
    state_->ring.reset();
    // In a capture the capture is the device: it plays the ring frame by frame as time moves.
    state_->ring.setSilent(!pacing(), nanoseconds());
    state_->audioLost.store(false);
    state_->audioOpen = true;
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioPlay()
{
    if (!state_->audioOpen)
        return AudioResult::Failed;
    if (state_->audioLost.load())
        return AudioResult::BufferLost;
    const bool wasPlaying = state_->ring.playing();
    state_->ring.play(nanoseconds());
    if (pacing() && !wasPlaying)
        state_->driver->soundStart();
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioPlayCursor(uint32_t& cursor)
{
    cursor = 0;
    if (!state_->audioOpen)
        return AudioResult::Failed;
    if (state_->audioLost.load())
        return AudioResult::BufferLost;
    // In a capture the refill thread reads the cursor only at its turn in virtual time.
    if (pacing())
        state_->driver->soundArrive();
    cursor = state_->ring.cursor(nanoseconds());
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans)
{
    spans = AudioSpans{};
    if (!state_->audioOpen)
        return AudioResult::Failed;
    if (state_->audioLost.load())
        return AudioResult::BufferLost;
    return state_->ring.lock(offset, bytes, spans);
}

AudioResult HeadlessPlatform::audioUnlock(const AudioSpans&)
{
    if (!state_->audioOpen)
        return AudioResult::Failed;
    state_->ring.unlock();
    if (pacing())
        state_->driver->soundDone();
    return AudioResult::Ok;
}

AudioResult HeadlessPlatform::audioRestore()
{
    if (!state_->audioOpen)
        return AudioResult::Failed;
    state_->audioLost.store(false);
    return AudioResult::Ok;
}

void HeadlessPlatform::audioRefillPause(uint32_t ms)
{
    // In a capture the refill thread waits for its turn in virtual time when it reads the cursor.
    if (pacing())
        return;
    Platform::audioRefillPause(ms);
}

void HeadlessPlatform::audioCloseWait(uint32_t ms)
{
    // The refill thread runs on the capture's clock, which moves only while this thread waits on it.
    if (pacing()) {
        state_->driver->sleep(uint64_t{ms} * 1000000u);
        return;
    }
    Platform::audioCloseWait(ms);
}

void HeadlessPlatform::audioRefillEnd()
{
    if (state_->driver)
        state_->driver->soundStop();
}

void HeadlessPlatform::audioClose()
{
    state_->ring.stop(nanoseconds());
    state_->audioOpen = false;
    if (state_->driver)
        state_->driver->soundStop();
}

void HeadlessPlatform::playRing(uint8_t* out, uint32_t bytes)
{
    if (state_->audioOpen.load())
        state_->ring.deviceRead(out, bytes);
    else
        std::memset(out, 0, bytes);
}
