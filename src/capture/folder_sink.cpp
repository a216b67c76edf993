// The folder sink: numbered PNG pictures and audio.wav. It writes only names it creates itself (or,
// with --force over an earlier capture, temporary names renamed over the old files at the end), and
// a failed capture removes only those.
#include "capture/sink_internal.h"

#include "platform/system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

using detail::Pictures;
using detail::WavFile;

namespace {

constexpr const char* LockName = ".korvex-capture.lock";
constexpr const char* AudioName = "audio.wav";

std::string frameName(uint64_t index)
{
    char name[32];
    std::snprintf(name, sizeof name, "%06llu.png", static_cast<unsigned long long>(index));
    return name;
}

// "c/000001.png" with the separator the system writes.
std::string inFolder(const std::string& folder, const std::string& name)
{
    return sys::fromPath(sys::toPath(folder) / sys::toPath(name));
}

class FolderSink final : public CaptureSink {
public:
    FolderSink(const CaptureSettings& s) : settings_(s), pictures_(s), rgb_(pictures_.pixels() * 3) {}

    ~FolderSink() override
    {
        if (!finished_)
            removeWritten();
    }

    bool open(std::string& error)
    {
        if (!openFolder(error) || !lock(error) || !checkEarlier(error)) {
            removeWritten();
            return false;
        }
        const int fd = create(AudioName);
        if (fd < 0 || !wav_.open(fd)) {
            error = "cannot write " + inFolder(settings_.output, AudioName) + detail::errnoReason();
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
        const std::string name = frameName(frames_);
        errno = 0;
        if (!detail::encodePng(png_, rgb_.data(), static_cast<uint32_t>(pictures_.picture().width),
                               static_cast<uint32_t>(pictures_.picture().height)))
            return failedWrite(name);
        const int fd = create(name);
        if (fd < 0)
            return failedWrite(name);
        const bool written = detail::writeAll(fd, png_.data(), png_.size()) && closeWritten(fd);
        if (!written)
            return failedWrite(name);
        ++frames_;
        return true;
    }

    bool writeAudio(const uint8_t* pcm, size_t bytes) override
    {
        errno = 0;
        if (!wav_.write(pcm, bytes))
            return failedWrite(AudioName);
        return true;
    }

    bool finish(std::string& error) override
    {
        errno = 0;
        const bool closed = error_.empty() && wav_.finish() && closeWritten(wavFd_);
        wavFd_ = -1;
        if (!error_.empty() || !closed) {
            error = error_.empty()
                        ? "cannot complete " + inFolder(settings_.output, AudioName) + detail::errnoReason() + Removed
                        : error_;
            removeWritten();
            return false;
        }
        // Over an earlier capture: the new files take the old names only now, all written.
        for (File& f : written_) {
            if (f.temporary.empty())
                continue;
            const std::string target = inFolder(settings_.output, f.name);
            const int renamed = earlier_.count(f.name) ? sys::renameReplacing(f.temporary.c_str(), target.c_str())
                                                       : sys::renameNoReplace(f.temporary.c_str(), target.c_str());
            if (renamed != 0) {
                error = "cannot rename the new " + target + detail::errnoReason() + Removed;
                removeWritten();
                return false;
            }
            f.temporary.clear();
            f.renamed = true;
        }
        uint64_t stale = 0;
        for (const std::string& name : earlier_)
            if (name != AudioName && std::stoull(name.substr(0, name.size() - 4)) >= frames_)
                ++stale;
        if (stale > 0)
            note_ = std::to_string(stale) + (stale == 1 ? " numbered picture" : " numbered pictures") +
                    " of an earlier capture past the last frame left as " + (stale == 1 ? "it was" : "they were");
        finished_ = true;
        unlock();
        return true;
    }

    std::string note() const override { return note_; }

private:
    // The files go when the sink finishes, which a failed capture does at once.
    static constexpr const char* Removed = "; the capture's files are removed";

    struct File {
        std::string name;        // the name in the folder
        std::string temporary;   // the temporary file's path until it is renamed, "" for a new name
        bool renamed = false;    // written over an earlier capture's file: it stays
    };

    bool failedWrite(const std::string& name)
    {
        error_ = "cannot write " + inFolder(settings_.output, name) + detail::errnoReason() + Removed;
        return false;
    }

    // The folder named, made when missing (the folder above must exist); a link to a folder is
    // the folder, a link to nothing or to anything else is refused.
    bool openFolder(std::string& error)
    {
        const std::string& out = settings_.output;
        sys::FileStatus st;
        if (!sys::linkStatus(out.c_str(), st)) {
            if (errno != ENOENT) {
                error = out + ": " + std::strerror(errno);
                return false;
            }
            if (sys::createFolder(out.c_str()) == 0) {
                created_ = true;
                return true;
            }
            // Made by someone else in between (another capture starting): taken as found below.
            if (errno != EEXIST || !sys::linkStatus(out.c_str(), st)) {
                error = "cannot create the folder " + out + ": " + std::strerror(errno);
                return false;
            }
        }
        if (st.kind == sys::FileKind::Link && !sys::pathStatus(out.c_str(), st)) {
            error = out + ": a symbolic link to " + (errno == ENOENT ? "nothing" : std::strerror(errno)) + "; refused";
            return false;
        }
        if (st.kind != sys::FileKind::Folder) {
            error = out + ": exists and is not a folder; refused";
            return false;
        }
        return true;
    }

    bool lock(std::string& error)
    {
        lockPath_ = inFolder(settings_.output, LockName);
        lock_ = sys::lockFile(lockPath_.c_str(), lockCreated_);
        if (lock_ < 0) {
            error = errno == EBUSY ? settings_.output + ": another capture is writing into this folder; refused"
                                   : "cannot lock " + lockPath_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    void unlock()
    {
        sys::unlockFile(lock_, lockPath_.c_str(), lockCreated_);
        lock_ = -1;
    }

    // An earlier capture's files are the user's: without --force they stop the capture; with it
    // each must be a file (or a link, replaced itself) that a rename can take the place of.
    bool checkEarlier(std::string& error)
    {
        std::error_code ec;
        fs::directory_iterator it(sys::toPath(settings_.output), ec), end;
        if (ec) {
            error = "cannot read the folder " + settings_.output + ": " + ec.message();
            return false;
        }
        for (; it != end; it.increment(ec)) {
            const std::string name = sys::fromPath(it->path().filename());
            if (detail::isCaptureFileName(name))
                earlier_.insert(name);
        }
        if (earlier_.empty())
            return true;
        if (!settings_.force) {
            const std::string first = *earlier_.begin();
            error = settings_.output + ": holds an earlier capture (" + first +
                    (earlier_.size() > 1 ? " and " + std::to_string(earlier_.size() - 1) + " more" : std::string()) +
                    "); --force writes the new one over it";
            return false;
        }
        for (const std::string& name : earlier_) {
            sys::FileStatus st;
            const std::string path = inFolder(settings_.output, name);
            if (sys::linkStatus(path.c_str(), st) && st.kind != sys::FileKind::Regular &&
                st.kind != sys::FileKind::Link) {
                error = path + ": not a file; refused";
                return false;
            }
        }
        return true;
    }

    // A descriptor for the name: a new file of that name, or a temporary one beside it when the
    // folder holds an earlier capture. Never opens what is already there.
    int create(const std::string& name)
    {
        File f{name, {}, false};
        int fd;
        if (earlier_.empty()) {
            fd = sys::createNewFile(inFolder(settings_.output, name).c_str());
        } else {
            f.temporary = inFolder(settings_.output, "." + name + ".XXXXXX");
            fd = sys::createTemporaryFile(f.temporary);
            // A temporary file is private to its maker; the capture's files are as new ones are.
            if (fd >= 0)
                sys::setFileMode(fd, sys::newFileMode());
        }
        if (fd < 0)
            return -1;
        written_.push_back(std::move(f));
        if (name == AudioName)
            wavFd_ = fd;
        return fd;
    }

    // Closes a written file; over an earlier capture it is synced first, since it replaces a file.
    bool closeWritten(int fd)
    {
        const bool synced = earlier_.empty() || sys::syncFile(fd) == 0;
        const int saved = errno;
        const bool closed = sys::closeFile(fd) == 0;
        if (!synced)
            errno = saved;
        return synced && closed;
    }

    // What this capture wrote, and nothing else: its new names, its temporary files, the lock, and
    // the folder when it made it and nothing else is in it.
    void removeWritten()
    {
        if (wavFd_ >= 0)
            sys::closeFile(wavFd_);
        wavFd_ = -1;
        for (const File& f : written_) {
            if (!f.temporary.empty())
                sys::removeFile(f.temporary.c_str());
            else if (!f.renamed)
                sys::removeFile(inFolder(settings_.output, f.name).c_str());
        }
        written_.clear();
        unlock();
        std::error_code ec;
        if (created_ && fs::is_empty(sys::toPath(settings_.output), ec))
            fs::remove(sys::toPath(settings_.output), ec);
    }

    CaptureSettings settings_;
    Pictures pictures_;
    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> png_;
    WavFile wav_;
    int wavFd_ = -1;
    std::vector<File> written_;
    std::set<std::string> earlier_;
    std::string lockPath_;
    int64_t lock_ = -1;
    bool lockCreated_ = false;
    std::string note_;
    uint64_t frames_ = 0;
    bool created_ = false;
    bool finished_ = false;
};

}   // namespace

bool detail::isCaptureFileName(const std::string& name)
{
    if (name == AudioName)
        return true;
    // Six digits, more once a long capture counts past 999999 (twelve at most, so the number fits).
    if (name.size() < 10 || name.size() > 16 || name.compare(name.size() - 4, 4, ".png") != 0)
        return false;
    for (size_t i = 0; i + 4 < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

std::unique_ptr<CaptureSink> detail::openFolderSink(const CaptureSettings& settings, std::string& error)
{
    auto folder = std::make_unique<FolderSink>(settings);
    if (!folder->open(error))
        return nullptr;
    return folder;
}
