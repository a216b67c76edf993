// The progress of a long capture, on a terminal only: one line rewritten in place (frame N/M, the
// time captured of the whole, the speed against real time), ended by a newline when the capture is.
//
//   CaptureProgress progress(frames, fps, fd)   shows nothing unless fd is a terminal
//   progress.frame(done)                        after each frame written
//   progress.end()                              the last state and the newline
#pragma once

#include <cstdint>
#include <string>

class CaptureProgress {
public:
    CaptureProgress(uint64_t frames, uint32_t fps, int fd);
    CaptureProgress(const CaptureProgress&) = delete;
    CaptureProgress& operator=(const CaptureProgress&) = delete;
    ~CaptureProgress();

    void frame(uint64_t done);
    void end();

private:
    void show(uint64_t done);

    const uint64_t frames_;
    const uint32_t fps_;
    const int fd_;
    const bool shown_;
    bool ended_ = false;
    uint64_t done_ = 0;
    uint64_t startNs_ = 0;
    uint64_t lastShowNs_ = 0;
    size_t lastLength_ = 0;
};
