// The capture's sinks: numbered PNG pictures and a WAV file in a folder, or a video file encoded by
// the ffmpeg command line (frames through a pipe, then the sound muxed in by a second run and the
// result checked with ffprobe). Windows builds capture to a folder only.
#include "capture/sink.h"

#include "capture/progress.h"
#include "capture/scaler.h"
#include "platform/system.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A 16-bit stereo WAV file at 44,100 Hz whose sizes are filled in when it is closed.
class WavFile {
public:
    bool open(const std::string& path)
    {
        path_ = path;
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_)
            return false;
        uint8_t header[44] = {};
        return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
    }

    bool write(const uint8_t* pcm, size_t bytes)
    {
        dataBytes_ += bytes;
        return std::fwrite(pcm, 1, bytes, file_) == bytes;
    }

    bool close()
    {
        if (!file_)
            return false;
        auto put32 = [](uint8_t* p, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                p[i] = static_cast<uint8_t>(v >> (8 * i));
        };
        auto put16 = [](uint8_t* p, uint16_t v) {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        };
        uint8_t h[44];
        std::memcpy(h, "RIFF", 4);
        put32(h + 4, static_cast<uint32_t>(36 + dataBytes_));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(h + 16, 16);
        put16(h + 20, 1);   // PCM
        put16(h + 22, 2);   // stereo
        put32(h + 24, 44100);
        put32(h + 28, 44100 * 4);
        put16(h + 32, 4);
        put16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(h + 40, static_cast<uint32_t>(dataBytes_));
        bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }

    ~WavFile()
    {
        if (file_)
            std::fclose(file_);
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t dataBytes_ = 0;
};

constexpr uint64_t AudioBytesPerSecond = 44100 * 4;

std::string frameName(uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(index));
    return name;
}

// libpng reports a failure by jumping back to writePng's setjmp; its warnings are not ours to print.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// An 8-bit RGB PNG with every encoder choice fixed (the chunks, the filters, zlib's level, strategy,
// window and memory), so the bytes depend only on the pixels and on libpng's and zlib's versions,
// never on a default that a build could change. The choices are libpng's own defaults.
bool writePng(const char* path, const uint8_t* rgb, uint32_t width, uint32_t height)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool written = false;   // set between setjmp and a possible longjmp
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
        png_set_compression_level(png, 6);
        png_set_compression_strategy(png, Z_FILTERED);
        png_set_compression_window_bits(png, 15);
        png_set_compression_mem_level(png, 8);
        png_write_info(png, info);
        for (uint32_t y = 0; y < height; ++y)
            png_write_row(png, rgb + static_cast<size_t>(y) * width * 3);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

// What a failed write leaves in errno, as a few words.
std::string reason() { return errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string(); }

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
            error = "cannot write " + wav + reason();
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
            error = error_.empty() ? "cannot complete " + wav_.path() + reason() + Removed : error_;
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
        error_ = "cannot write " + path + reason() + Removed;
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

#ifndef _WIN32
// The video packets ffprobe counts in a file's first video stream; -1 when it cannot tell, -2
// when ffprobe cannot be run.
int64_t videoPackets(const std::string& path)
{
    int out = -1;
    const int64_t probe =
        sys::spawnProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                           "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1", path},
                          nullptr, &out);
    if (probe < 0)
        return -2;
    std::string text;
    char buffer[256];
    for (;;) {
        const int64_t n = sys::readSome(out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    sys::closeFile(out);
    if (sys::waitProcess(probe) != 0)
        return -1;
    char* end = nullptr;
    const long long packets = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != '\0' && *end != '\n'))
        return -1;
    return packets;
}

// The video: frames piped to a first ffmpeg that encodes them, the sound kept as raw samples
// beside it (no 4 GiB limit as in a WAV header), and both muxed into the named file at the end.
class VideoSink final : public CaptureSink {
public:
    VideoSink(const CaptureSettings& s)
        : settings_(s), pictures_(s), videoPath_(s.output + ".part-video.mkv"), audioPath_(s.output + ".part-audio.pcm")
    {}

    ~VideoSink() override
    {
        if (audio_)
            std::fclose(audio_);
        if (pipe_ >= 0)
            sys::closeFile(pipe_);
        if (encoder_ > 0)
            sys::waitProcess(encoder_);
        std::error_code ec;
        fs::remove(videoPath_, ec);
        fs::remove(audioPath_, ec);
    }

    bool open(std::string& error)
    {
        audio_ = std::fopen(audioPath_.c_str(), "wb");
        if (!audio_) {
            error = "cannot write " + audioPath_ + reason();
            return false;
        }
        // A write to an encoder that has gone must fail, not end the program.
        sys::ignoreBrokenPipeSignal();
        const CapturePicture& picture = pictures_.picture();
        const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
        std::vector<std::string> args = {"ffmpeg",
                                         "-hide_banner",
                                         "-loglevel",
                                         "error",
                                         "-nostdin",
                                         "-y",
                                         "-f",
                                         "rawvideo",
                                         "-pixel_format",
                                         "bgr0",
                                         "-video_size",
                                         size,
                                         "-framerate",
                                         std::to_string(settings_.fps),
                                         "-i",
                                         "pipe:0",
                                         "-c:v",
                                         "libx264",
                                         "-preset",
                                         "medium",
                                         "-crf",
                                         "12",
                                         "-pix_fmt",
                                         "yuv420p"};
        // The frame as drawn is shown at 4:3; scaled pictures have square pixels.
        if (picture.squarePixels)
            args.insert(args.end(), {"-vf", "setsar=1"});
        else
            args.insert(args.end(), {"-aspect", "4:3"});
        for (const char* a : {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-an"})
            args.emplace_back(a);
        args.push_back(videoPath_);
        encoder_ = sys::spawnProcess(args, &pipe_);
        if (encoder_ < 0) {
            error = "cannot run ffmpeg (install it, or capture into a folder)";
            return false;
        }
        return true;
    }

    bool writeFrame(const uint32_t* frame) override
    {
        const auto* p = reinterpret_cast<const uint8_t*>(pictures_.of(frame));
        size_t left = pictures_.pixels() * 4;
        while (left > 0) {
            const int64_t n = sys::writeSome(pipe_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = "ffmpeg stopped reading the frames";
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        ++frames_;
        return true;
    }

    bool writeAudio(const uint8_t* pcm, size_t bytes) override
    {
        errno = 0;
        if (std::fwrite(pcm, 1, bytes, audio_) != bytes) {
            error_ = "cannot write " + audioPath_ + reason();
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        sys::closeFile(pipe_);
        pipe_ = -1;
        const int encoded = sys::waitProcess(encoder_);
        encoder_ = -1;
        if (!error_.empty()) {
            error = error_;
            return false;
        }
        if (encoded != 0) {
            error = "ffmpeg could not encode the frames";
            return false;
        }
        errno = 0;
        const bool closed = std::fclose(audio_) == 0;
        audio_ = nullptr;
        if (!closed) {
            error = "cannot complete " + audioPath_ + reason();
            return false;
        }
        // FLAC keeps the sound sample for sample in Matroska; MP4 players expect AAC.
        const std::string ext = fs::path(settings_.output).extension().string();
        std::vector<std::string> audio = {"-c:a", "flac"};
        if (ext == ".mp4" || ext == ".mov" || ext == ".m4v")
            audio = {"-c:a", "aac", "-b:a", "256k"};
        std::vector<std::string> args = {"ffmpeg",   "-hide_banner", "-loglevel", "error", "-nostdin", "-y",    "-i",
                                         videoPath_, "-f",           "s16le",     "-ar",   "44100",    "-ac",   "2",
                                         "-i",       audioPath_,     "-map",      "0:v:0", "-map",     "1:a:0", "-c:v",
                                         "copy"};
        args.insert(args.end(), audio.begin(), audio.end());
        for (const char* a : {"-fflags", "+bitexact", "-flags:a", "+bitexact"})
            args.emplace_back(a);
        args.push_back(settings_.output);
        const int64_t mux = sys::spawnProcess(args, nullptr);
        if (mux < 0 || sys::waitProcess(mux) != 0)
            return fail(error, "ffmpeg could not write " + settings_.output);
        // An encoder that ends well is not taken at its word: the file must hold every frame sent.
        std::error_code ec;
        if (!fs::is_regular_file(settings_.output, ec) || fs::file_size(settings_.output, ec) == 0)
            return fail(error, "ffmpeg reported success but wrote no " + settings_.output);
        const int64_t packets = videoPackets(settings_.output);
        if (packets == -1 || (packets >= 0 && static_cast<uint64_t>(packets) != frames_))
            return fail(error, "ffmpeg wrote " +
                                   (packets < 0 ? std::string("an unreadable file")
                                                : std::to_string(packets) + " of the " + std::to_string(frames_) +
                                                      " frames to") +
                                   " " + settings_.output);
        return true;
    }

private:
    bool fail(std::string& error, const std::string& text)
    {
        std::error_code ec;
        fs::remove(settings_.output, ec);
        error = text;
        return false;
    }

    CaptureSettings settings_;
    Pictures pictures_;
    std::string videoPath_;
    std::string audioPath_;
    std::FILE* audio_ = nullptr;
    int pipe_ = -1;
    int64_t encoder_ = -1;
    uint64_t frames_ = 0;
};

#endif

// Shows a sink's progress on a terminal.
class ProgressSink final : public CaptureSink {
public:
    ProgressSink(std::unique_ptr<CaptureSink> sink, const CaptureSettings& s)
        : sink_(std::move(sink)), progress_(uint64_t{s.seconds} * s.fps, s.fps, sys::StandardError)
    {}

    bool writeFrame(const uint32_t* pixels) override
    {
        if (!sink_->writeFrame(pixels)) {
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

private:
    std::unique_ptr<CaptureSink> sink_;
    CaptureProgress progress_;
    uint64_t frames_ = 0;
};

}   // namespace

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
    return sys::toPath(output).extension().empty();
}

uint32_t detail::wavSecondsLimit() { return static_cast<uint32_t>((uint64_t{UINT32_MAX} - 36) / AudioBytesPerSecond); }

std::unique_ptr<CaptureSink> openCaptureSink(const CaptureSettings& settings, std::string& error)
{
    if (settings.output.empty()) {
        error = "no output named";
        return nullptr;
    }
    // The folder that holds the output must exist: a capture does not make a tree of folders.
    fs::path named = sys::toPath(settings.output);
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
        auto folder = std::make_unique<FolderSink>(settings);
        if (!folder->open(error))
            return nullptr;
        sink = std::move(folder);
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
        if (picture.width % 2 != 0 || picture.height % 2 != 0) {
            error = "a video's pictures need an even width and height (H.264 in 4:2:0), not " +
                    std::to_string(picture.width) + "x" + std::to_string(picture.height);
            return nullptr;
        }
        auto video = std::make_unique<VideoSink>(settings);
        if (!video->open(error))
            return nullptr;
        sink = std::move(video);
#endif
    }
    if (settings.progress)
        sink = std::make_unique<ProgressSink>(std::move(sink), settings);
    return sink;
}
