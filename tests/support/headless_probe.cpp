// The tests' probe of the headless backend: the frame history, the message boxes and the refusals.
#include "support/headless_probe.h"

#include <cstdio>
#include <cstring>
#include <memory>

uint32_t HeadlessFrame::pixel(int x, int y) const
{
    // Outside the frame the result is 0, the same value a black pixel gives, so a test that reads
    // 0 should also know its coordinates are in range.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    // Rows are pitch bytes apart, which may be more than the width needs, so the row offset can't
    // be worked out from the width.
    const uint8_t* p = bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(pitch);
    if (bits == 16) {
        uint16_t v = 0;
        std::memcpy(&v, p + static_cast<size_t>(x) * 2, 2);
        return v;
    }
    uint32_t v = 0;
    std::memcpy(&v, p + static_cast<size_t>(x) * 4, 4);
    return v;
}

uint32_t HeadlessFrame::rgb(int x, int y) const
{
    const uint32_t v = pixel(x, y);
    // At 32 bits only the top byte has to go, so that colours compare equal whatever it holds.
    if (bits != 16)
        return v & 0x00FFFFFFu;
    // Each channel's high bits are repeated in its low ones, so the full range is reached: red 31
    // becomes 248 | 7 = 255, and red 16 becomes 128 | 4 = 132.
    const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
    return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

bool HeadlessFrame::writePpm(const std::string& path) const
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t p = rgb(x, y);
            row[static_cast<size_t>(x) * 3] = static_cast<uint8_t>(p >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<uint8_t>(p >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<uint8_t>(p);
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    return std::fclose(file) == 0;
}

HeadlessProbe& HeadlessProbe::of(HeadlessPlatform& backend)
{
    // With no observer, or one of another type, the cast gives null and a new probe is attached
    // below.
    if (auto* probe = dynamic_cast<HeadlessProbe*>(backend.observer()))
        return *probe;
    auto probe = std::make_unique<HeadlessProbe>();
    // The reference is taken before the move, which leaves the local pointer null.
    HeadlessProbe& attached = *probe;
    backend.observe(std::move(probe));
    return attached;
}

void HeadlessProbe::setKeptFrames(size_t count)
{
    std::lock_guard lock(mutex_);
    keptCount_ = count;
    // The oldest frames go first; a count of 0 empties the history.
    while (frames_.size() > count)
        frames_.pop_front();
}

void HeadlessProbe::setFailSurfaceLocks(int count)
{
    std::lock_guard lock(mutex_);
    // This replaces whatever is left of an earlier count and doesn't add to it.
    failLocks_ = count;
}

void HeadlessProbe::setFailFullscreens(int count)
{
    std::lock_guard lock(mutex_);
    failFullscreens_ = count;
}

size_t HeadlessProbe::frameCount() const
{
    std::lock_guard lock(mutex_);
    return frameTotal_;
}

HeadlessFrame HeadlessProbe::lastFrame() const
{
    std::lock_guard lock(mutex_);
    // A copy is returned, since frameShown may overwrite the stored frame once the lock is
    // released.
    return frames_.empty() ? HeadlessFrame{} : frames_.back();
}

std::vector<HeadlessFrame> HeadlessProbe::keptFrames() const
{
    std::lock_guard lock(mutex_);
    return {frames_.begin(), frames_.end()};
}

std::vector<std::pair<std::string, std::string>> HeadlessProbe::messageBoxes() const
{
    std::lock_guard lock(mutex_);
    return boxes_;
}

void HeadlessProbe::frameShown(const HeadlessShown& shown)
{
    std::lock_guard lock(mutex_);
    // Counted before the early return, so the total grows even when no frames are kept.
    ++frameTotal_;
    if (keptCount_ == 0)
        return;
    // Once the history is full, the oldest frame's memory is used again, so a long run allocates
    // nothing per frame.
    if (frames_.size() >= keptCount_) {
        HeadlessFrame reused = std::move(frames_.front());
        frames_.pop_front();
        frames_.push_back(std::move(reused));
    } else {
        frames_.emplace_back();
    }
    // A reused frame still holds its old values, so every field has to be set again.
    HeadlessFrame& frame = frames_.back();
    frame.fullscreen = shown.fullscreen;
    frame.width = shown.width;
    frame.height = shown.height;
    frame.bits = shown.bits;
    frame.pitch = shown.pitch;
    frame.clientWidth = shown.clientWidth;
    frame.clientHeight = shown.clientHeight;
    const size_t pitch = static_cast<size_t>(shown.pitch);
    frame.bytes.resize(pitch * static_cast<size_t>(shown.height));
    for (int r = 0; r < shown.height; ++r) {
        // The stored rows run top to bottom: for a bottom-up picture of height 4, row 0 comes from
        // source row 3.
        const int from = shown.bottomUp ? shown.height - 1 - r : r;
        std::memcpy(frame.bytes.data() + static_cast<size_t>(r) * pitch,
                    shown.pixels + static_cast<size_t>(from) * pitch, pitch);
    }
}

void HeadlessProbe::messageBoxShown(const std::string& caption, const std::string& text)
{
    std::lock_guard lock(mutex_);
    boxes_.emplace_back(caption, text);
}

bool HeadlessProbe::refuseSurfaceLock()
{
    std::lock_guard lock(mutex_);
    // Each refusal uses up one of the count: after setting 2, two calls are refused and the third
    // goes through.
    if (failLocks_ <= 0)
        return false;
    --failLocks_;
    return true;
}

bool HeadlessProbe::refuseFullscreen()
{
    std::lock_guard lock(mutex_);
    if (failFullscreens_ <= 0)
        return false;
    --failFullscreens_;
    return true;
}
