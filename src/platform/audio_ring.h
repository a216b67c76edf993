// The audio ring both backends share: 65,536 bytes of 16-bit stereo, a play cursor published
// atomically, locking into one or two spans, and the silent form that plays in real time.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>

namespace detail {

class AudioRing {
public:
    // Zeroes the ring and puts the cursor at 0, stopped.
    void reset();

    // Silent mode: the cursor is worked out from the clock while playing instead of being
    // moved by a device. Switching keeps the cursor where it is.
    void setSilent(bool silent, uint64_t nowNs);
    bool silent() const { return silent_.load(std::memory_order_acquire); }

    void play(uint64_t nowNs);
    void stop(uint64_t nowNs);
    bool playing() const { return playing_.load(std::memory_order_acquire); }

    uint32_t cursor(uint64_t nowNs) const;
    AudioResult lock(uint32_t offset, uint32_t bytes, AudioSpans& spans);
    void unlock();

    // The device's read: fills out with bytes from the cursor on (silence while stopped) and
    // moves the cursor past them. No lock, no allocation: safe in an audio callback.
    void deviceRead(uint8_t* out, uint32_t bytes);

private:
    alignas(64) uint8_t data_[AudioRingBytes] = {};
    std::atomic<uint32_t> cursor_{0};
    std::atomic<uint32_t> published_{0};   // release / acquire pairing of writer and device
    std::atomic<bool> playing_{false};
    std::atomic<bool> silent_{false};
    std::atomic<uint64_t> playStartNs_{0};
};

}   // namespace detail
