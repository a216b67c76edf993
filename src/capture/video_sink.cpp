// The video sink: frames piped to an ffmpeg that encodes them, the sound kept raw beside them and
// muxed in by a second run, the result's frames counted (by ffprobe, or by ffmpeg where there is no
// ffprobe) before it is renamed into place. Every file of the making is in a folder of its own
// beside the output, removed at the end.
#include "capture/sink_internal.h"

#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

using detail::Pictures;

namespace {

// Runs a program and gathers its standard output: its exit status, or -2 when it cannot be run.
int runForOutput(const std::vector<std::string>& args, std::string& text)
{
    int out = -1;
    const int64_t child = sys::spawnProcess(args, nullptr, &out);
    if (child < 0)
        return -2;
    char buffer[4096];
    for (;;) {
        const int64_t n = sys::readSome(out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    sys::closeFile(out);
    return sys::waitProcess(child);
}

// The video packets in a file's first video stream: counted by ffprobe, or where it cannot be run
// by ffmpeg's list of the stream's packets copied as they are (one line each). -1 when the file
// cannot be read, -2 when neither program runs.
int64_t videoPackets(const std::string& path)
{
    std::string text;
    int status = runForOutput({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                               "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1", path},
                              text);
    if (status == 0) {
        char* end = nullptr;
        const long long packets = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str() || (*end != '\0' && *end != '\n'))
            return -1;
        return packets;
    }
    if (status != -2)
        return -1;
    text.clear();
    status = runForOutput(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-f", "framecrc", "-"}, text);
    if (status == -2)
        return -2;
    if (status != 0)
        return -1;
    int64_t packets = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        if (eol > at && text[at] != '#')
            ++packets;
        at = eol + 1;
    }
    return packets;
}

// The video: frames piped to a first ffmpeg that encodes them, the sound kept as raw samples
// beside it (no 4 GiB limit as in a WAV header), and both muxed into the named file at the end.
class VideoSink final : public CaptureSink {
public:
    VideoSink(const CaptureSettings& s) : settings_(s), pictures_(s) {}

    ~VideoSink() override
    {
        if (audio_)
            std::fclose(audio_);
        if (pipe_ >= 0)
            sys::closeFile(pipe_);
        if (encoder_ > 0)
            sys::waitProcess(encoder_);
        std::error_code ec;
        if (!work_.empty()) {
            for (const std::string& path : {videoPath_, audioPath_, muxPath_})
                fs::remove(sys::toPath(path), ec);
            fs::remove(sys::toPath(work_), ec);
        }
        sys::unlockFile(lock_, lockPath_.c_str(), lockCreated_);
    }

    bool open(std::string& error)
    {
        if (!chooseTarget(error))
            return false;
        const size_t slash = target_.rfind('/');
        const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        lockPath_ = dir + "." + base + ".capture-lock";
        lock_ = sys::lockFile(lockPath_.c_str(), lockCreated_);
        if (lock_ < 0) {
            error = errno == EBUSY ? settings_.output + ": another capture is writing it; refused"
                                   : "cannot lock " + lockPath_ + ": " + std::strerror(errno);
            return false;
        }
        // The files of the making, in a folder of their own beside the output: nothing of the
        // user's can have their names.
        std::string work = dir + "." + base + ".XXXXXX";
        if (sys::createTemporaryFolder(work) != 0) {
            error = "cannot make a folder beside " + settings_.output + ": " + std::strerror(errno);
            return false;
        }
        work_ = work;
        videoPath_ = work_ + "/capture.part-video.mkv";
        audioPath_ = work_ + "/capture.part-audio.pcm";
        muxPath_ = work_ + "/capture" + sys::fromPath(sys::toPath(settings_.output).extension());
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
        args.push_back(muxPath_);
        const int64_t mux = sys::spawnProcess(args, nullptr);
        if (mux < 0 || sys::waitProcess(mux) != 0)
            return fail(error, "ffmpeg could not write " + settings_.output);
        // An encoder that ends well is not taken at its word: the file must hold every frame sent.
        std::error_code ec;
        if (!fs::is_regular_file(muxPath_, ec) || fs::file_size(muxPath_, ec) == 0)
            return fail(error, "ffmpeg reported success but wrote no " + settings_.output);
        const int64_t packets = videoPackets(muxPath_);
        if (packets == -2)
            return fail(error, "cannot check the frames of " + settings_.output + " (neither ffprobe nor ffmpeg runs)");
        if (packets < 0 || static_cast<uint64_t>(packets) != frames_)
            return fail(error, "ffmpeg wrote " +
                                   (packets < 0 ? std::string("an unreadable file")
                                                : std::to_string(packets) + " of the " + std::to_string(frames_) +
                                                      " frames to") +
                                   " " + settings_.output);
        // The file replaced keeps its permissions; a new one has a new file's.
        if (replaces_) {
            fs::permissions(sys::toPath(muxPath_), fs::status(sys::toPath(target_), ec).permissions(), ec);
            if (sys::renameReplacing(muxPath_.c_str(), target_.c_str()) != 0)
                return fail(error, "cannot write " + settings_.output + detail::errnoReason());
        } else {
            fs::permissions(sys::toPath(muxPath_), static_cast<fs::perms>(sys::newFileMode()), ec);
            if (sys::renameNoReplace(muxPath_.c_str(), target_.c_str()) != 0)
                return fail(error, errno == EEXIST
                                       ? settings_.output + ": appeared while the capture ran; left as it is"
                                       : "cannot write " + settings_.output + detail::errnoReason());
        }
        return true;
    }

private:
    bool fail(std::string& error, const std::string& text)
    {
        error = text;
        return false;
    }

    // Where the video goes, by the toolbox's rules for an output: a new name; an existing regular
    // file, or a link to one (its target written), only with --force; nothing else.
    bool chooseTarget(std::string& error)
    {
        const std::string& out = settings_.output;
        target_ = out;
        sys::FileStatus st;
        if (!sys::linkStatus(out.c_str(), st)) {
            if (errno == ENOENT)
                return true;
            error = out + ": " + std::strerror(errno);
            return false;
        }
        if (st.kind == sys::FileKind::Link) {
            if (!sys::pathStatus(out.c_str(), st)) {
                error =
                    out + ": a symbolic link to " + (errno == ENOENT ? "nothing" : std::strerror(errno)) + "; refused";
                return false;
            }
            if (st.kind == sys::FileKind::Regular && !sys::resolvePath(out.c_str(), target_)) {
                error = out + ": " + std::strerror(errno);
                return false;
            }
        }
        if (st.kind != sys::FileKind::Regular) {
            error = out + ": not a regular file; a video is written to a file";
            return false;
        }
        if (!settings_.force) {
            error = out + ": exists (--force replaces it)";
            return false;
        }
        replaces_ = true;
        return true;
    }

    CaptureSettings settings_;
    Pictures pictures_;
    std::string target_;   // the file renamed over at the end (a link's target)
    bool replaces_ = false;
    std::string lockPath_;
    int64_t lock_ = -1;
    bool lockCreated_ = false;
    std::string work_;   // the folder of the making
    std::string videoPath_;
    std::string audioPath_;
    std::string muxPath_;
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
