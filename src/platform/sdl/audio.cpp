// The SDL2 backend's audio: the device reading the shared ring in its callback, or the silent ring
// in real time when there is no device; a lost device reports BufferLost until restored.
#include "platform/sdl/internal.h"

#include <cstdio>
#include <cstring>

using detail::AudioRing;
using detail::SdlPlatform;
using sys::monotonicNanoseconds;

namespace {

// SDL calls this on its own audio thread, so the ring is read here while the platform's methods
// use it from other threads.
void SDLCALL audioCallback(void* userdata, Uint8* stream, int len)
{
    static_cast<AudioRing*>(userdata)->deviceRead(stream, static_cast<uint32_t>(len));
}

}   // namespace

bool SdlPlatform::openDevice()
{
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(AudioSampleRate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = audioCallback;
    want.userdata = &ring_;
    SDL_AudioSpec have{};
    // The 0 for allowed changes makes SDL convert to the device's own format, so the callback gets
    // 16-bit stereo: 1024 frames of 4 bytes, 4096 bytes a call. The device starts paused, and
    // audioPlay sets it going.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    return device_ != 0;
}

// A loss is remembered until audioRestore or audioOpen clears it. In silent mode device_ is 0, so
// no new loss is found.
bool SdlPlatform::deviceLost()
{
    if (audioLost_.load())
        return true;
    if (device_ != 0 && audioStarted_.load() && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
        audioLost_.store(true);
        return true;
    }
    return false;
}

AudioResult SdlPlatform::audioOpen()
{
    if (audioOpen_.load())
        audioClose();
    // Any earlier device is closed by now, so no callback reads the ring during the reset.
    ring_.reset();
    audioLost_.store(false);
    audioStarted_.store(false);
    const bool device = openDevice();
    if (!device)
        std::fprintf(stderr, "platform: no sound device (%s); the music plays silently\n", SDL_GetError());
    // A missing device is no failure: the ring then advances by the clock, and the caller still
    // gets Ok.
    ring_.setSilent(!device, monotonicNanoseconds());
    audioOpen_.store(true);
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioPlay()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (deviceLost())
        return AudioResult::BufferLost;
    ring_.play(monotonicNanoseconds());
    if (device_ != 0)
        SDL_PauseAudioDevice(device_, 0);
    audioStarted_.store(true);
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioPlayCursor(uint32_t& cursor)
{
    cursor = 0;
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (deviceLost())
        return AudioResult::BufferLost;
    cursor = ring_.cursor(monotonicNanoseconds());
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans)
{
    spans = AudioSpans{};
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (deviceLost())
        return AudioResult::BufferLost;
    return ring_.lock(offset, bytes, spans);
}

// Does not ask about a lost device, so a lock taken before the loss can still be released.
AudioResult SdlPlatform::audioUnlock(const AudioSpans&)
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    ring_.unlock();
    return AudioResult::Ok;
}

AudioResult SdlPlatform::audioRestore()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (!deviceLost())
        return AudioResult::Ok;
    const uint64_t now = monotonicNanoseconds();
    // Must be read before the stop, which would clear it. The old device is closed before a new
    // one opens, and a single time serves stop and play, so no gap arises between them.
    const bool wasPlaying = ring_.playing();
    ring_.stop(now);
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);
    device_ = 0;
    const bool device = openDevice();
    ring_.setSilent(!device, now);
    audioLost_.store(false);
    if (wasPlaying) {
        ring_.play(now);
        if (device_ != 0)
            SDL_PauseAudioDevice(device_, 0);
    }
    return AudioResult::Ok;
}

// Closing the device first ensures that no callback is still reading when the ring stops.
void SdlPlatform::audioClose()
{
    if (device_ != 0)
        SDL_CloseAudioDevice(device_);   // waits for a callback in progress
    device_ = 0;
    ring_.stop(monotonicNanoseconds());
    audioOpen_.store(false);
    audioStarted_.store(false);
}
