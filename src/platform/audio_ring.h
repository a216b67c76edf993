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

    // Where the ring keeps its bytes and words, for a device that reads it from outside C++ (the
    // browser's audio worklet, which shares the memory): it reads as deviceRead does, with
    // atomic loads of the flags and `published`, and an atomic store of the moved cursor.
    struct Layout {
        const uint8_t* data;
        const std::atomic<uint32_t>* cursor;
        const std::atomic<uint32_t>* published;
        const std::atomic<bool>* playing;
        const std::atomic<bool>* silent;
    };
    Layout layout() const { return {data_, &cursor_, &published_, &playing_, &silent_}; }

private:
    alignas(64) uint8_t data_[AudioRingBytes] = {};
    std::atomic<uint32_t> cursor_{0};
    std::atomic<uint32_t> published_{0};   // release / acquire pairing of writer and device
    std::atomic<bool> playing_{false};
    std::atomic<bool> silent_{false};
    std::atomic<uint64_t> playStartNs_{0};
};

// Plain words, so that a device outside C++ may read and store them with its own atomics.
static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4);
static_assert(std::atomic<bool>::is_always_lock_free && sizeof(std::atomic<bool>) == 1);

}   // namespace detail
