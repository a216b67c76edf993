// The folder sink: numbered PNG pictures and audio.wav; a failed capture leaves none of its files.
#include "capture/sink_internal.h"

#include "platform/system.h"

#include <cerrno>
#include <filesystem>
#include <regex>

namespace fs = std::filesystem;

using detail::Pictures;
using detail::WavFile;
using detail::writePng;

namespace {

std::string frameName(uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(index));
    return name;
}

class FolderSink final : public CaptureSink {
public:
    FolderSink(const CaptureSettings& s) : settings_(s), pictures_(s), rgb_(pictures_.pixels() * 3) {}

    bool open(std::string& error)
    {
        std::error_code ec;
        const fs::path folder = sys::toPath(settings_.output);
        if (!fs::is_directory(folder)) {
            // The folder itself is made, as mkdir would; a missing folder above it is an error.
            if (!fs::create_directory(folder, ec) && !fs::is_directory(folder)) {
                error = "cannot create the folder " + settings_.output + ": " + ec.message();
                return false;
            }
            created_ = true;
        }
        const std::string wav = sys::fromPath(folder / "audio.wav");
        if (!wav_.open(wav)) {
            error = "cannot write " + wav + detail::errnoReason();
            removeWritten();
            return false;
        }
        return true;
    }

    bool writeFrame(const uint32_t* frame) override
    {
        const uint32_t* pixels = pictures_.of(frame);
        const size_t n = pictures_.pixels();
        for (size_t i = 0; i < n; ++i) {
            rgb_[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
            rgb_[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
            rgb_[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
        }
        const std::string path = sys::fromPath(sys::toPath(settings_.output) / frameName(frames_));
        errno = 0;
        if (!writePng(path.c_str(), rgb_.data(), static_cast<uint32_t>(pictures_.picture().width),
                      static_cast<uint32_t>(pictures_.picture().height)))
            return failedWrite(path);
        ++frames_;
        return true;
    }

    bool writeAudio(const uint8_t* pcm, size_t bytes) override
    {
        errno = 0;
        if (!wav_.write(pcm, bytes))
            return failedWrite(wav_.path());
        return true;
    }

    bool finish(std::string& error) override
    {
        errno = 0;
        const bool closed = wav_.close();
        if (!error_.empty() || !closed) {
            error = error_.empty() ? "cannot complete " + wav_.path() + detail::errnoReason() + Removed : error_;
            removeWritten();
            return false;
        }
        // Frames of an older, longer capture in the same folder would read as part of this one.
        removeFrames(frames_);
        return true;
    }

private:
    // The files go when the sink finishes, which a failed capture does at once.
    static constexpr const char* Removed = "; the capture's files are removed";

    bool failedWrite(const std::string& path)
    {
        error_ = "cannot write " + path + detail::errnoReason() + Removed;
        return false;
    }

    static bool isFrame(const std::string& name)
    {
        // Six digits, more once a long capture counts past 999999 (twelve at most, so the number fits).
        static const std::regex numbered("[0-9]{6,12}\\.png");
        return std::regex_match(name, numbered);
    }

    void removeFrames(uint64_t from)
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(sys::toPath(settings_.output), ec)) {
            const std::string name = sys::fromPath(entry.path().filename());
            if (isFrame(name) && std::stoull(name.substr(0, name.size() - 4)) >= from)
                fs::remove(entry.path(), ec);
        }
    }

    // A capture that failed leaves none of its files (nor the folder it made, when nothing else is
    // in it); other files in the folder stay.
    void removeWritten()
    {
        std::error_code ec;
        removeFrames(0);
        const fs::path folder = sys::toPath(settings_.output);
        fs::remove(folder / "audio.wav", ec);
        if (created_ && fs::is_empty(folder, ec))
            fs::remove(folder, ec);
    }

    CaptureSettings settings_;
    Pictures pictures_;
    std::vector<uint8_t> rgb_;
    WavFile wav_;
    uint64_t frames_ = 0;
    bool created_ = false;
};

}   // namespace

std::unique_ptr<CaptureSink> detail::openFolderSink(const CaptureSettings& settings, std::string& error)
{
    auto folder = std::make_unique<FolderSink>(settings);
    if (!folder->open(error))
        return nullptr;
    return folder;
}
