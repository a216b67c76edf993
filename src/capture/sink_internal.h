// The capture's sinks, internal to them: the pictures a sink writes, the WAV and PNG files, the
// folder and video sinks that openCaptureSink chooses between, and errno as a few words.
#pragma once

#include "capture/scaler.h"
#include "capture/sink.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace detail {

// The frames the sink is given, as the pictures it writes: the frame itself, or the frame scaled.
class Pictures {
public:
    explicit Pictures(const CaptureSettings& s)
        : picture_(capturePicture(s.width, s.height, s.scale, s.sizeWidth, s.sizeHeight))
    {
        if (picture_.squarePixels) {
            scaler_.emplace(picture_);
            scaled_.resize(static_cast<size_t>(picture_.width) * static_cast<size_t>(picture_.height));
        }
    }

    const CapturePicture& picture() const { return picture_; }
    size_t pixels() const { return static_cast<size_t>(picture_.width) * static_cast<size_t>(picture_.height); }

    const uint32_t* of(const uint32_t* frame)
    {
        if (!scaler_)
            return frame;
        scaler_->scale(frame, scaled_.data());
        return scaled_.data();
    }

private:
    CapturePicture picture_;
    std::optional<FrameScaler> scaler_;
    std::vector<uint32_t> scaled_;
};

// Writes all of the bytes to a descriptor (at `offset` when it is not -1); false with errno set.
bool writeAll(int descriptor, const void* data, size_t size, int64_t offset = -1);

// A 16-bit stereo WAV file at 44,100 Hz, written to an open descriptor that it does not own, whose
// sizes are filled in by finish.
class WavFile {
public:
    bool open(int descriptor);
    bool write(const uint8_t* pcm, size_t bytes);
    bool finish();

private:
    int fd_ = -1;
    uint64_t dataBytes_ = 0;
};

// An 8-bit RGB PNG whose bytes depend only on the pixels (and libpng's and zlib's versions),
// encoded into `out`.
bool encodePng(std::vector<uint8_t>& out, const uint8_t* rgb, uint32_t width, uint32_t height);

// Whether a name in a capture folder is one a capture writes: a numbered picture ("000123.png",
// six to twelve digits) or "audio.wav".
bool isCaptureFileName(const std::string& name);

// What a failed write leaves in errno, as a few words (" (No space left on device)"), or "".
std::string errnoReason();

// The two sinks, opened (null with a one-line error).
std::unique_ptr<CaptureSink> openFolderSink(const CaptureSettings& settings, std::string& error);
std::unique_ptr<CaptureSink> openVideoSink(const CaptureSettings& settings, std::string& error);

}   // namespace detail
