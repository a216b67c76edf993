// The video sink: frames piped to an ffmpeg that encodes them, the sound kept raw beside them and
// muxed in by a second run, the result checked with ffprobe.
#include "capture/sink_internal.h"

#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

using detail::Pictures;

namespace {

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
            error = "cannot write " + audioPath_ + detail::errnoReason();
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
            error_ = "cannot write " + audioPath_ + detail::errnoReason();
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
            error = "cannot complete " + audioPath_ + detail::errnoReason();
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

}   // namespace

std::unique_ptr<CaptureSink> detail::openVideoSink(const CaptureSettings& settings, std::string& error)
{
    auto video = std::make_unique<VideoSink>(settings);
    if (!video->open(error))
        return nullptr;
    return video;
}
