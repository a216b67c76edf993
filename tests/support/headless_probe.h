// The tests' controls of the headless backend: every frame that reached its screen (the last few
// kept, all counted), the message boxes it showed, and surface locks and full-screen switches it is
// told to refuse. The product keeps none of this; a test attaches the probe before the frames it
// is to see.
//
//   HeadlessProbe& probe = HeadlessProbe::of(useHeadlessPlatform());   attached on the first call
//   probe.setKeptFrames(n) / setFailSurfaceLocks(n) / setFailFullscreens(n)
//   probe.frameCount() / lastFrame() / keptFrames() / messageBoxes()
#pragma once

#include "platform/headless/headless.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One frame as it reached the screen.
struct HeadlessFrame {
    bool fullscreen = false;
    int width = 0;   // windowed: the frame; full screen: the back buffer
    int height = 0;
    int bits = 32;
    int pitch = 0;                // bytes per row of `bytes`
    std::vector<uint8_t> bytes;   // rows top to bottom
    int clientWidth = 0;          // windowed: the client area the frame was stretched over
    int clientHeight = 0;

    // The pixel at (x, y): 0x00RRGGBB at 32 bits, the raw 16-bit value at 16 bits.
    uint32_t pixel(int x, int y) const;
    // The pixel as 0x00RRGGBB whatever the depth (16-bit values as 5-6-5).
    uint32_t rgb(int x, int y) const;
    // Writes the frame as a binary PPM picture; false when the file cannot be written.
    bool writePpm(const std::string& path) const;
};

class HeadlessProbe final : public HeadlessObserver {
public:
    // The backend's probe, attached to it (and owned by it) on the first call.
    static HeadlessProbe& of(HeadlessPlatform& backend);

    void setKeptFrames(size_t count);      // how many recent frames are kept (default 8)
    void setFailSurfaceLocks(int count);   // the next `count` lockSurface calls fail
    void setFailFullscreens(int count);    // the next `count` enterFullscreen calls fail

    size_t frameCount() const;         // every frame presented or flipped since the probe came
    HeadlessFrame lastFrame() const;   // empty when none
    std::vector<HeadlessFrame> keptFrames() const;
    std::vector<std::pair<std::string, std::string>> messageBoxes() const;   // caption, text

    void frameShown(const HeadlessShown& frame) override;
    void messageBoxShown(const std::string& caption, const std::string& text) override;
    bool refuseSurfaceLock() override;
    bool refuseFullscreen() override;

private:
    mutable std::mutex mutex_;
    size_t keptCount_ = 8;
    std::deque<HeadlessFrame> frames_;
    size_t frameTotal_ = 0;
    int failLocks_ = 0;
    int failFullscreens_ = 0;
    std::vector<std::pair<std::string, std::string>> boxes_;
};
