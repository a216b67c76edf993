// The capture's sink for an output: the folder or the video, chosen and checked before anything is
// written, with the progress line over it. Windows builds capture to a folder only.
#include "capture/sink.h"

#include "capture/progress.h"
#include "capture/sink_internal.h"
#include "platform/system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Turns capture settings into an open sink, or into null with a one-line error. openCaptureSink
// checks the folder that holds the output, then takes the folder or the video path and opens a
// sink only once that path's own checks pass. With progress on, a ProgressSink wraps the result,
// forwards the calls to it and counts the frames that succeed.
constexpr uint64_t AudioBytesPerSecond = 44100 * 4;

// Shows a sink's progress on a terminal.
class ProgressSink final : public CaptureSink {
public:
    // Widening seconds before the multiplication keeps the frame total in 64 bits: 60 seconds at
    // 60 fps give 3600.
    ProgressSink(std::unique_ptr<CaptureSink> sink, const CaptureSettings& s)
        : sink_(std::move(sink)), progress_(uint64_t{s.seconds} * s.fps, s.fps, sys::StandardError)
    {}

    bool writeFrame(const uint32_t* pixels) override
    {
        if (!sink_->writeFrame(pixels)) {
            // error() is not virtual and reads this object's own error_, so without the copy a
            // caller would see an empty message.
            error_ = sink_->error();
            return false;
        }
        progress_.frame(++frames_);
        return true;
    }

    bool writeAudio(const uint8_t* pcm, size_t bytes) override
    {
        if (!sink_->writeAudio(pcm, bytes)) {
            error_ = sink_->error();
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        progress_.end();
        return sink_->finish(error);
    }

    std::string note() const override { return sink_->note(); }

private:
    std::unique_ptr<CaptureSink> sink_;
    CaptureProgress progress_;
    uint64_t frames_ = 0;
};

}   // namespace

std::string detail::errnoReason()
{
    // errno must be cleared before the operation being reported, or a value left by an earlier
    // call would be shown as its cause.
    return errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string();
}

bool detail::isFolderOutput(const std::string& output)
{
    if (output.empty())
        return false;
#ifdef _WIN32
    if (output.back() == '\\')
        return true;
#endif
    if (output.back() == '/' || fs::is_directory(sys::toPath(output)))
        return true;
    // The extension decides only for names that are not existing folders: run gives a folder,
    // run.mkv a file.
    return sys::toPath(output).extension().empty();
}

// The 36 header bytes counted in the RIFF size come off first: 4294967259 / 176400 rounds down to
// 24347 seconds, shown as 6 h 45 min.
uint32_t detail::wavSecondsLimit() { return static_cast<uint32_t>((uint64_t{UINT32_MAX} - 36) / AudioBytesPerSecond); }

std::unique_ptr<CaptureSink> openCaptureSink(const CaptureSettings& settings, std::string& error)
{
    if (settings.output.empty()) {
        error = "no output named";
        return nullptr;
    }
    // The folder that holds the output must exist: a capture does not make a tree of folders.
    fs::path named = sys::toPath(settings.output);
    // A trailing slash leaves an empty file name, so it is stripped first: a/b/ becomes a/b, and
    // the folder checked is a, since a/b itself may not exist yet. The root test ends the loop at
    // /.
    while (named.has_filename() == false && named.has_parent_path() && named != named.root_path())
        named = named.parent_path();
    const fs::path parent = named.parent_path();
    std::error_code ec;
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        error = "no folder " + sys::fromPath(parent) + " to write " + settings.output + " in";
        return nullptr;
    }
    std::unique_ptr<CaptureSink> sink;
    if (detail::isFolderOutput(settings.output)) {
        if (settings.seconds > detail::wavSecondsLimit()) {
            const uint32_t limit = detail::wavSecondsLimit();
            error = "a folder's audio.wav holds at most " + std::to_string(limit) + " seconds (" +
                    std::to_string(limit / 3600) + " h " + std::to_string(limit / 60 % 60) +
                    " min: a WAV file ends at 4 GiB); capture a longer run to .mkv";
            return nullptr;
        }
        sink = detail::openFolderSink(settings, error);
        if (!sink)
            return nullptr;
    } else {
        const std::string ext = sys::fromPath(sys::toPath(settings.output).extension());
        if (ext != ".mkv" && ext != ".mp4" && ext != ".mov" && ext != ".m4v") {
            error = settings.output + ": a capture is a .mkv or .mp4 file, or a folder";
            return nullptr;
        }
#ifdef _WIN32
        // The encoder runs as a child process fed through a pipe, which this build does not do.
        error = settings.output + ": a Windows build captures to a folder (PNG pictures and audio.wav), not to a video";
        return nullptr;
#else
        const CapturePicture picture =
            capturePicture(settings.width, settings.height, settings.scale, settings.sizeWidth, settings.sizeHeight);
        // Checked on the final picture size, not the frame's, because 4:2:0 keeps one colour
        // sample for each 2x2 block: a requested 641x480 is refused before ffmpeg starts.
        if (picture.width % 2 != 0 || picture.height % 2 != 0) {
            error = "a video's pictures need an even width and height (H.264 in 4:2:0), not " +
                    std::to_string(picture.width) + "x" + std::to_string(picture.height);
            return nullptr;
        }
        sink = detail::openVideoSink(settings, error);
        if (!sink)
            return nullptr;
#endif
    }
    if (settings.progress)
        sink = std::make_unique<ProgressSink>(std::move(sink), settings);
    return sink;
}
