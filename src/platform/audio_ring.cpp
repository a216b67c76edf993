// The shared audio ring: cursor arithmetic, span locking, the device read and the silent clock.
#include "platform/audio_ring.h"

#include <cstring>

namespace detail {

// Bytes played in the given nanoseconds, in whole frames, modulo the ring (split so nothing overflows).
static uint32_t bytesPlayed(uint64_t ns)
{
    const uint64_t seconds = ns / 1000000000u;
    const uint64_t rest = ns % 1000000000u;
    // Reducing the seconds modulo the ring first leaves the final remainder unchanged and keeps
    // the product small. The division drops a partly played frame.
    const uint64_t frames = (seconds % AudioRingBytes) * AudioSampleRate + rest * AudioSampleRate / 1000000000u;
    return static_cast<uint32_t>((frames * AudioFrameBytes) % AudioRingBytes);
}

void AudioRing::reset()
{
    // Cleared before the bytes are zeroed, so a device read that then sees the flag gives silence.
    // The silent mode is left as it was.
    playing_.store(false, std::memory_order_release);
    std::memset(data_, 0, sizeof data_);
    cursor_.store(0, std::memory_order_release);
    published_.fetch_add(1, std::memory_order_release);
}

void AudioRing::setSilent(bool silent, uint64_t nowNs)
{
    // Worked out under the old mode, before the flag changes. With the start time moved to now,
    // time already counted into the cursor is not added again.
    const uint32_t at = cursor(nowNs);
    cursor_.store(at, std::memory_order_release);
    playStartNs_.store(nowNs, std::memory_order_release);
    silent_.store(silent, std::memory_order_release);
}

void AudioRing::play(uint64_t nowNs)
{
    // A second play must not move the start time, or a silent cursor would fall back to its stored
    // base.
    if (playing())
        return;
    playStartNs_.store(nowNs, std::memory_order_release);
    playing_.store(true, std::memory_order_release);
}

void AudioRing::stop(uint64_t nowNs)
{
    // Must come before the flag is cleared: cursor() adds the elapsed time only while playing.
    const uint32_t at = cursor(nowNs);
    playing_.store(false, std::memory_order_release);
    cursor_.store(at, std::memory_order_release);
}

uint32_t AudioRing::cursor(uint64_t nowNs) const
{
    const uint32_t base = cursor_.load(std::memory_order_acquire);
    if (!silent() || !playing())
        return base;
    const uint64_t start = playStartNs_.load(std::memory_order_acquire);
    // A time before the start counts as zero, since the unsigned difference would wrap to a huge
    // value.
    const uint64_t elapsed = nowNs > start ? nowNs - start : 0;
    return (base + bytesPlayed(elapsed)) % AudioRingBytes;
}

AudioResult AudioRing::lock(uint32_t offset, uint32_t bytes, AudioSpans& spans)
{
    spans = AudioSpans{};
    if (offset >= AudioRingBytes || bytes > AudioRingBytes)
        return AudioResult::Failed;
    if (bytes == 0)
        return AudioResult::Ok;
    (void)published_.load(std::memory_order_acquire);
    spans.first = data_ + offset;
    // A span past the ring's end is split: 1,000 bytes at offset 65,000 give 536 here and 464 from
    // the start of the ring.
    spans.firstBytes = bytes <= AudioRingBytes - offset ? bytes : AudioRingBytes - offset;
    if (spans.firstBytes < bytes) {
        spans.second = data_;
        spans.secondBytes = bytes - spans.firstBytes;
    }
    return AudioResult::Ok;
}

// The release pairs with the acquire load in deviceRead: a device that sees the new count also
// sees the bytes written before it.
void AudioRing::unlock() { published_.fetch_add(1, std::memory_order_release); }

void AudioRing::deviceRead(uint8_t* out, uint32_t bytes)
{
    if (!playing() || silent()) {
        std::memset(out, 0, bytes);
        return;
    }
    (void)published_.load(std::memory_order_acquire);
    uint32_t at = cursor_.load(std::memory_order_relaxed);
    while (bytes > 0) {
        // Each run stops at the ring's end, so a request longer than the ring repeats its
        // contents.
        const uint32_t run = bytes < AudioRingBytes - at ? bytes : AudioRingBytes - at;
        std::memcpy(out, data_ + at, run);
        out += run;
        bytes -= run;
        at = (at + run) % AudioRingBytes;
    }
    cursor_.store(at, std::memory_order_release);
}

}   // namespace detail
