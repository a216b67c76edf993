// The headless backend's shared state, for its files (window, events, display, audio, clock):
// internal to the backend.
#pragma once

#include "platform/audio_ring.h"
#include "platform/headless/headless.h"
#include "platform/headless/input_lines.h"
#include "platform/message_queue.h"
#include "platform/shared.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct HeadlessPlatform::State {
    mutable std::mutex mutex;   // guards everything below but the queue and the ring
    HeadlessWindow window;
    SentMessageHandler handler = nullptr;
    detail::MessageQueue queue;

    std::vector<DisplayModeInfo> modes = detail::emulatedDisplayModes();
    uint32_t greenMask16 = 0x07E0;
    bool surfaceLocked = false;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    int surfaceBits = 0;
    std::vector<uint8_t> backBuffer;

    std::unique_ptr<HeadlessObserver> observer;
    std::string exePath;
    bool exePathSet = false;

    // Clock: offset added to real time, or a manual value.
    std::atomic<bool> manual{false};
    std::atomic<int64_t> offsetNs{0};
    std::atomic<uint64_t> manualNs{0};

    detail::WakeSignal wakeSignal;

    detail::AudioRing ring;
    std::atomic<bool> audioOpen{false};
    std::atomic<bool> audioLost{false};

    // A driver of time (a capture), and what presents move the clock by after its end.
    std::unique_ptr<HeadlessDriver> driver;
    std::atomic<bool> visible{true};   // frameVisible: false while the tests hide the window
    std::atomic<bool> fastForward{false};
    uint32_t fastForwardMs = 0;

    // Keys from outside (KORVEX_HEADLESS_INPUT), read by pumpEvents on the main thread only.
    int inputFd = -1;
    bool inputOpened = false;
    detail::InputLines inputLines;
};
