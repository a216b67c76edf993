// The Windows backend's sound ring: a looping DirectSound buffer, or the shared silent ring where no
// sound device opens.
#include "platform/win32/internal.h"

#include <cstring>

using detail::Win32Platform;
using namespace detail;

namespace {

// Folds DirectSound's codes into the three results callers act on. A lost buffer is kept apart
// from other errors because audioRestore can bring it back.
AudioResult soundResult(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return AudioResult::Ok;
    return hr == DSERR_BUFFERLOST ? AudioResult::BufferLost : AudioResult::Failed;
}

}   // namespace

// Zeroes the whole ring, which is silence in signed 16-bit PCM. The raw HRESULT goes back so that
// openDirectSound and audioRestore can chain it with their own steps.
HRESULT Win32Platform::clearSoundBuffer()
{
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    // With DSBLOCK_ENTIREBUFFER the byte count of 0 is ignored and the lock covers the full
    // buffer.
    HRESULT hr = soundBuffer_->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER);
    if (FAILED(hr))
        return hr;
    if (first)
        std::memset(first, 0, firstBytes);
    if (second)
        std::memset(second, 0, secondBytes);
    return soundBuffer_->Unlock(first, firstBytes, second, secondBytes);
}

// Builds the device, the primary buffer and the looping ring in that order. A failure returns at
// once and leaves what was already created in the members; audioOpen then calls
// releaseDirectSound.
HRESULT Win32Platform::openDirectSound()
{
    HRESULT hr = DirectSoundCreate(nullptr, &directSound_, nullptr);
    if (FAILED(hr)) {
        directSound_ = nullptr;
        return hr;
    }
    // Exclusive level; a program without a window (the toolbox's player) gives the desktop's.
    hr = directSound_->SetCooperativeLevel(window_ ? window_ : GetDesktopWindow(), DSSCL_EXCLUSIVE);
    if (FAILED(hr))
        return hr;

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = AudioSampleRate;
    // Two channels of 16 bits make 4 bytes a frame, so AudioFrameBytes has to be 4 for this rate
    // and the block alignment to agree with the fields around them.
    format.nAvgBytesPerSec = AudioSampleRate * AudioFrameBytes;
    format.nBlockAlign = AudioFrameBytes;
    format.wBitsPerSample = 16;

    DSBUFFERDESC primary{};
    // DirectSound wants a primary buffer described without a size or format, so those fields stay
    // zero and the format is set afterwards.
    primary.dwSize = sizeof primary;
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
    hr = directSound_->CreateSoundBuffer(&primary, &primaryBuffer_, nullptr);
    if (FAILED(hr))
        return hr;
    primaryBuffer_->SetFormat(&format);   // the device may keep its own format; the mixer converts

    DSBUFFERDESC ring{};
    ring.dwSize = sizeof ring;
    // Global focus keeps the music audible while another window is active; the other flag asks for
    // the more exact play position that audioPlayCursor reports.
    ring.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    ring.dwBufferBytes = AudioRingBytes;
    ring.lpwfxFormat = &format;
    hr = directSound_->CreateSoundBuffer(&ring, &soundBuffer_, nullptr);
    if (FAILED(hr))
        return hr;
    return clearSoundBuffer();
}

// The buffers go before the device object that created them.
void Win32Platform::releaseDirectSound()
{
    if (soundBuffer_)
        soundBuffer_->Stop();
    release(soundBuffer_);
    release(primaryBuffer_);
    release(directSound_);
}

// Succeeds even without a sound device: the shared ring then keeps time in silence, and silent_
// sends the other calls to it.
AudioResult Win32Platform::audioOpen()
{
    if (audioOpen_.load())
        audioClose();
    ring_.reset();
    audioPlaying_.store(false);
    const HRESULT hr = openDirectSound();
    const bool device = SUCCEEDED(hr);
    if (!device) {
        releaseDirectSound();
        std::fprintf(stderr, "platform: no sound device (DirectSound error 0x%08lx); the music plays silently\n",
                     static_cast<unsigned long>(hr));
    }
    silent_.store(!device);
    ring_.setSilent(!device, nowNs());
    // Set last, so a thread that sees the ring open also finds silent_ already decided.
    audioOpen_.store(true);
    return AudioResult::Ok;
}

AudioResult Win32Platform::audioPlay()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load()) {
        ring_.play(nowNs());
        audioPlaying_.store(true);
        return AudioResult::Ok;
    }
    const AudioResult result = soundResult(soundBuffer_->Play(0, 0, DSBPLAY_LOOPING));
    // Remembered for audioRestore, which restarts only a ring that had been started.
    if (result == AudioResult::Ok)
        audioPlaying_.store(true);
    return result;
}

AudioResult Win32Platform::audioPlayCursor(uint32_t& cursor)
{
    cursor = 0;
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load()) {
        cursor = ring_.cursor(nowNs());
        return AudioResult::Ok;
    }
    DWORD play = 0;
    const AudioResult result = soundResult(soundBuffer_->GetCurrentPosition(&play, nullptr));
    // Keeps the cursor below AudioRingBytes, so it is a valid offset for audioLock.
    if (result == AudioResult::Ok)
        cursor = static_cast<uint32_t>(play) % AudioRingBytes;
    return result;
}

AudioResult Win32Platform::audioLock(uint32_t offset, uint32_t bytes, AudioSpans& spans)
{
    spans = AudioSpans{};
    // The offset must lie inside the ring, while the length may be the whole ring.
    if (!audioOpen_.load() || offset >= AudioRingBytes || bytes > AudioRingBytes)
        return AudioResult::Failed;
    if (silent_.load())
        return ring_.lock(offset, bytes, spans);
    if (bytes == 0)
        return AudioResult::Ok;   // DirectSound refuses an empty lock; there is nothing to write
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    const AudioResult result =
        soundResult(soundBuffer_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0));
    if (result != AudioResult::Ok)
        return result;
    // A range that runs past the end comes back in two parts: 3000 bytes locked 1000 before the
    // end give 1000 in first and 2000 in second, from the ring's start.
    spans.first = static_cast<uint8_t*>(first);
    spans.firstBytes = first ? static_cast<uint32_t>(firstBytes) : 0;
    spans.second = static_cast<uint8_t*>(second);
    spans.secondBytes = second ? static_cast<uint32_t>(secondBytes) : 0;
    return AudioResult::Ok;
}

AudioResult Win32Platform::audioUnlock(const AudioSpans& spans)
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load()) {
        ring_.unlock();
        return AudioResult::Ok;
    }
    // Matches the empty lock above, which handed out no memory and took no DirectSound lock.
    if (!spans.first && !spans.second)
        return AudioResult::Ok;
    return soundResult(soundBuffer_->Unlock(spans.first, spans.firstBytes, spans.second, spans.secondBytes));
}

AudioResult Win32Platform::audioRestore()
{
    if (!audioOpen_.load())
        return AudioResult::Failed;
    if (silent_.load())
        return AudioResult::Ok;
    // A restored buffer holds no sound and has stopped: it is cleared and played again, and the
    // refills bring the music back from the cursor on.
    HRESULT hr = soundBuffer_->Restore();
    if (SUCCEEDED(hr))
        hr = clearSoundBuffer();
    if (SUCCEEDED(hr) && audioPlaying_.load())
        hr = soundBuffer_->Play(0, 0, DSBPLAY_LOOPING);
    // Any failed step is reported as a lost buffer, including errors soundResult would call
    // Failed.
    return FAILED(hr) ? AudioResult::BufferLost : AudioResult::Ok;
}

// Ends either kind of ring without asking silent_. Once audioOpen_ is false, play, cursor, lock,
// unlock and restore return Failed until the next audioOpen.
void Win32Platform::audioClose()
{
    releaseDirectSound();
    ring_.stop(nowNs());
    audioPlaying_.store(false);
    audioOpen_.store(false);
}
