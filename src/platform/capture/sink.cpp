// The capture's sinks: numbered PNG pictures and a WAV file in a folder, or a video file encoded by
// the ffmpeg command line (frames through a pipe, then the sound muxed in by a second run).
#include "platform/capture/sink.h"

#include <png.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; spawn passes it on so that children inherit the
// environment.
extern char** environ;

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
        // Zeros hold the header's place, so that samples start at byte 44 and close() can write
        // the real header over them.
        uint8_t header[44] = {};
        return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
    }

    bool write(const uint8_t* pcm, size_t bytes)
    {
        dataBytes_ += bytes;
        return std::fwrite(pcm, 1, bytes, file_) == bytes;
    }

    // Completes the header once the data size is known. A second call returns false, because file_
    // is null by then.
    bool close()
    {
        if (!file_)
            return false;
        // WAV fields are little-endian, so bytes are stored low first whatever the host's order:
        // 44100 (0xAC44) becomes 44 AC 00 00.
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
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 header bytes plus the
        // samples. One second of sound, 176,400 bytes, gives 176,436.
        put32(h + 4, static_cast<uint32_t>(36 + dataBytes_));
        std::memcpy(h + 8, "WAVEfmt ", 8);
        put32(h + 16, 16);
        put16(h + 20, 1);          // PCM
        put16(h + 22, 2);          // stereo
        put32(h + 24, 44100);
        put32(h + 28, 44100 * 4);
        put16(h + 32, 4);
        put16(h + 34, 16);
        std::memcpy(h + 36, "data", 4);
        put32(h + 40, static_cast<uint32_t>(dataBytes_));
        bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file_) == sizeof h;
        // fclose comes first in the condition so that the file is closed even when the header
        // failed. It also flushes buffered samples, so its result counts as a write result.
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }

    // Reached with an open file only when close() was not called; the header then keeps its zeros.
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

std::string frameName(uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(index));
    return name;
}

// Writes each frame as its own picture and the sound as one WAV. open() must succeed before any
// write, and finish() comes once, after the last.
class FolderSink final : public CaptureSink {
public:
    FolderSink(const CaptureSettings& s) : settings_(s), rgb_(static_cast<size_t>(s.width) * s.height * 3) {}

    bool open(std::string& error)
    {
        std::error_code ec;
        fs::create_directories(settings_.output, ec);
        // The outcome is tested rather than ec, so a folder that was already there is accepted.
        if (!fs::is_directory(settings_.output)) {
            error = "cannot create the folder " + settings_.output;
            return false;
        }
        if (!wav_.open((fs::path(settings_.output) / "audio.wav").string())) {
            error = "cannot write " + (fs::path(settings_.output) / "audio.wav").string();
            return false;
        }
        return true;
    }

    // Pixels are 0x00RRGGBB words; the top byte is dropped and the rest is stored as R, G, B.
    // 0x00FF8000 becomes FF 80 00.
    bool writeFrame(const uint32_t* pixels) override
    {
        const size_t n = static_cast<size_t>(settings_.width) * static_cast<size_t>(settings_.height);
        for (size_t i = 0; i < n; ++i) {
            rgb_[i * 3] = static_cast<uint8_t>(pixels[i] >> 16);
            rgb_[i * 3 + 1] = static_cast<uint8_t>(pixels[i] >> 8);
            rgb_[i * 3 + 2] = static_cast<uint8_t>(pixels[i]);
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(settings_.width);
        image.height = static_cast<png_uint_32>(settings_.height);
        image.format = PNG_FORMAT_RGB;
        const std::string path = (fs::path(settings_.output) / frameName(frames_)).string();
        // A row stride of 0 tells libpng that the rows are packed without padding, as rgb_ is.
        if (!png_image_write_to_file(&image, path.c_str(), 0, rgb_.data(), 0, nullptr)) {
            error_ = "cannot write " + path;
            return false;
        }
        // Counted only after a successful write, so the names used are 0 to frames_ - 1, which
        // finish() relies on.
        ++frames_;
        return true;
    }

    bool writeAudio(const uint8_t* pcm, size_t bytes) override
    {
        if (!wav_.write(pcm, bytes)) {
            error_ = "cannot write " + wav_.path();
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        if (!wav_.close()) {
            error = "cannot complete " + wav_.path();
            return false;
        }
        // Frames of an older, longer capture in the same folder would read as part of this one.
        static const std::regex numbered("[0-9]{6}\\.png");
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(settings_.output, ec)) {
            const std::string name = entry.path().filename().string();
            // After 300 frames, 000299.png stays and 000300.png goes. The pattern is matched
            // first, so stoull sees nothing but six digits. A failed removal does not fail the
            // capture.
            if (std::regex_match(name, numbered) && std::stoull(name.substr(0, 6)) >= frames_)
                fs::remove(entry.path(), ec);
        }
        return true;
    }

private:
    CaptureSettings settings_;
    std::vector<uint8_t> rgb_;
    WavFile wav_;
    uint64_t frames_ = 0;
};

// Runs a program with its arguments; `input` receives the write end of a pipe to its standard
// input when not null. Returns the child's id, or -1.
pid_t spawn(const std::vector<std::string>& args, int* input)
{
    // argv points into the strings of args, which must stay unchanged until posix_spawnp has
    // returned.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (input) {
        // With O_CLOEXEC the child loses both pipe ends at exec and keeps just the copy made on
        // its standard input. If it inherited the write end, it would never see the end of its
        // input.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        // The parent gives up the read end, so a write fails once the child has gone instead of
        // blocking on a full pipe.
        close(fds[0]);
        if (rc != 0)
            close(fds[1]);
        else
            *input = fds[1];
    }
    return rc == 0 ? pid : -1;
}

// Waits for a child; its exit status, or -1 when it did not exit normally.
int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child killed by a signal gives -1, so callers that compare with 0 count it as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Frames are piped to a running encoder while the sound collects in a temporary WAV; finish() then
// joins both into the output with a second ffmpeg run. The temporary files stand beside the output
// and go with the sink, whether or not it succeeded.
class VideoSink final : public CaptureSink {
public:
    VideoSink(const CaptureSettings& s)
        : settings_(s), videoPath_(s.output + ".part-video.mkv"), audioPath_(s.output + ".part-audio.wav")
    {
    }

    ~VideoSink() override
    {
        // The pipe must close before the wait: the encoder ends at the end of its input, so the
        // other order would wait forever. After finish() both members are -1 and these steps are
        // skipped.
        if (pipe_ >= 0)
            close(pipe_);
        if (encoder_ > 0)
            waitFor(encoder_);
        std::error_code ec;
        fs::remove(videoPath_, ec);
        fs::remove(audioPath_, ec);
    }

    bool open(std::string& error)
    {
        std::error_code ec;
        // A bare name such as out.mkv has no parent, so there is nothing to create. A folder that
        // cannot be made shows up when the WAV is opened in it.
        const fs::path parent = fs::path(settings_.output).parent_path();
        if (!parent.empty())
            fs::create_directories(parent, ec);
        if (!wav_.open(audioPath_)) {
            error = "cannot write " + audioPath_;
            return false;
        }
        // A write to an encoder that has gone must fail, not end the program.
        std::signal(SIGPIPE, SIG_IGN);
        const std::string size = std::to_string(settings_.width) + "x" + std::to_string(settings_.height);
        // Raw video has no header, so size, pixel format and rate must be given here and must
        // agree with the bytes writeFrame sends. bgr0 is how a 0x00RRGGBB word lies in
        // little-endian memory.
        encoder_ = spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "rawvideo",
                          "-pixel_format", "bgr0", "-video_size", size, "-framerate", std::to_string(settings_.fps),
                          "-i", "pipe:0", "-c:v", "libx264", "-preset", "medium", "-crf", "12", "-pix_fmt",
                          "yuv420p", "-aspect", "4:3", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-an",
                          videoPath_},
                         &pipe_);
        if (encoder_ < 0) {
            error = "cannot run ffmpeg (install it, or capture into a folder)";
            return false;
        }
        return true;
    }

    bool writeFrame(const uint32_t* pixels) override
    {
        const auto* p = reinterpret_cast<const uint8_t*>(pixels);
        size_t left = static_cast<size_t>(settings_.width) * static_cast<size_t>(settings_.height) * 4;
        // A pipe may take only part of a frame: 640 x 480 pixels are 1,228,800 bytes. The loop
        // goes on from where the last write stopped, since a short frame would shift all later
        // ones.
        while (left > 0) {
            const ssize_t n = ::write(pipe_, p, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = "ffmpeg stopped reading the frames";
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

    bool writeAudio(const uint8_t* pcm, size_t bytes) override
    {
        if (!wav_.write(pcm, bytes)) {
            error_ = "cannot write " + audioPath_;
            return false;
        }
        return true;
    }

    bool finish(std::string& error) override
    {
        // Closing the pipe tells the encoder that the frames are over; only then can the wait end.
        close(pipe_);
        pipe_ = -1;
        const int encoded = waitFor(encoder_);
        // Cleared even when encoding failed, so that the destructor does not wait for a child
        // already collected.
        encoder_ = -1;
        if (encoded != 0) {
            error = "ffmpeg could not encode the frames";
            return false;
        }
        // The WAV must be closed before the second run reads it, as its sizes and last buffered
        // samples reach the file only here.
        if (!wav_.close()) {
            error = "cannot complete " + audioPath_;
            return false;
        }
        // FLAC keeps the sound sample for sample in Matroska; MP4 players expect AAC.
        const std::string ext = fs::path(settings_.output).extension().string();
        std::vector<std::string> audio = {"-c:a", "flac"};
        if (ext == ".mp4" || ext == ".mov" || ext == ".m4v")
            audio = {"-c:a", "aac", "-b:a", "256k"};
        // The maps take the picture from the first input and the sound from the second. The video
        // stream is copied, so the frames are not encoded again.
        std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                         "-i", videoPath_, "-i", audioPath_, "-map", "0:v:0", "-map", "1:a:0",
                                         "-c:v", "copy"};
        args.insert(args.end(), audio.begin(), audio.end());
        for (const char* a : {"-fflags", "+bitexact", "-flags:a", "+bitexact"})
            args.emplace_back(a);
        // ffmpeg applies options to the file named after them, so the output comes last.
        args.push_back(settings_.output);
        const pid_t mux = spawn(args, nullptr);
        // The order matters: waitFor(-1) would wait for any child, so a failed start must be
        // caught first.
        if (mux < 0 || waitFor(mux) != 0) {
            error = "ffmpeg could not write " + settings_.output;
            return false;
        }
        return true;
    }

private:
    CaptureSettings settings_;
    std::string videoPath_;
    std::string audioPath_;
    WavFile wav_;
    int pipe_ = -1;
    pid_t encoder_ = -1;
};

}  // namespace

// "shots/" and "shots" are folders, "clip.mkv" is a file unless a folder of that name exists. The
// empty test comes first because back() needs a character.
bool capture_detail::isFolderOutput(const std::string& output)
{
    if (output.empty())
        return false;
    if (output.back() == '/' || fs::is_directory(output))
        return true;
    return fs::path(output).extension().empty();
}

// Returns a sink that is already open, or null with error set. A sink whose open() fails is
// destroyed on return, which also removes any temporary files of a video.
std::unique_ptr<CaptureSink> openCaptureSink(const CaptureSettings& settings, std::string& error)
{
    if (settings.output.empty()) {
        error = "no output named";
        return nullptr;
    }
    if (capture_detail::isFolderOutput(settings.output)) {
        auto sink = std::make_unique<FolderSink>(settings);
        if (!sink->open(error))
            return nullptr;
        return sink;
    }
    const std::string ext = fs::path(settings.output).extension().string();
    // The comparison is case-sensitive, so clip.MKV is refused, as is a dotted name such as
    // shots.v2 that is not yet a folder.
    if (ext != ".mkv" && ext != ".mp4" && ext != ".mov" && ext != ".m4v") {
        error = settings.output + ": a capture is a .mkv or .mp4 file, or a folder";
        return nullptr;
    }
    auto sink = std::make_unique<VideoSink>(settings);
    if (!sink->open(error))
        return nullptr;
    return sink;
}
