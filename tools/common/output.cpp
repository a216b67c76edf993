// Output paths checked against the inputs and written through temporary files renamed into place.
#include "common/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvex::tool {

namespace {

// Temporary files in the making, removed when an interrupt or a termination signal ends the
// program, so that Ctrl-C during a long write leaves nothing behind.
constexpr int PendingSlots = 8;
std::atomic<const char*> pending[PendingSlots];

extern "C" void removePendingAndExit(int signal)
{
    for (auto& slot : pending)
        if (const char* path = slot.load())
            unlink(path);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void track(const char* path)
{
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true)) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            // Only where nobody else handles the signal: a command with its own handler keeps it.
            if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
                struct sigaction now {};
                now.sa_handler = removePendingAndExit;
                sigemptyset(&now.sa_mask);
                sigaction(sig, &now, nullptr);
            }
        }
    }
    for (auto& slot : pending) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path))
            return;
    }
}

void untrack(const char* path)
{
    for (auto& slot : pending) {
        const char* mine = path;
        slot.compare_exchange_strong(mine, nullptr);
    }
}

enum class Kind { Stream, InPlace, Create, Replace };

struct Target {
    Kind kind = Kind::Create;
    std::string path;    // where the bytes end up (a symbolic link's target for a link)
    mode_t mode = 0;     // the permissions and owner of the file replaced
    uid_t owner = 0;
    gid_t group = 0;
    std::string error;
};

Target classify(const std::string& path, bool force, const std::vector<std::pair<dev_t, ino_t>>& inputs)
{
    Target t;
    t.path = path;
    auto isInput = [&](const struct stat& st) {
        for (const auto& in : inputs)
            if (in.first == st.st_dev && in.second == st.st_ino)
                return true;
        return false;
    };
    struct stat st {};
    if (path == "-") {
        t.kind = Kind::Stream;
        if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && isInput(st))
            t.error = "standard output is one of the inputs; refused";
        return t;
    }
    if (path.empty()) {
        t.error = "an empty output name";
        return t;
    }
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            t.error = path + ": " + std::strerror(errno);
        return t;   // a new file
    }
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0) {
            t.error = path + ": a symbolic link to " + (errno == ENOENT ? "nothing" : std::strerror(errno)) +
                      "; refused";
            return t;
        }
        char resolved[PATH_MAX];
        if (!realpath(path.c_str(), resolved)) {
            t.error = path + ": " + std::strerror(errno);
            return t;
        }
        t.path = resolved;
    }
    if (isInput(st)) {
        t.error = path + ": is one of the inputs; refused";
    } else if (S_ISREG(st.st_mode)) {
        t.kind = Kind::Replace;
        t.mode = st.st_mode & 07777;
        t.owner = st.st_uid;
        t.group = st.st_gid;
        if (!force)
            t.error = path + ": exists (--force replaces it)";
    } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        t.kind = Kind::InPlace;
    } else if (S_ISDIR(st.st_mode)) {
        t.error = path + ": is a folder";
    } else {
        t.error = path + ": not a regular file, character device or FIFO; refused";
    }
    return t;
}

}  // namespace

void Outputs::addInput(const std::string& path)
{
    struct stat st {};
    if (path == "-" ? fstat(STDIN_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0)
        inputs_.emplace_back(st.st_dev, st.st_ino);
}

std::string Outputs::check(const std::string& path) const
{
    return classify(path, force_, inputs_).error;
}

bool Outputs::write(const std::string& path, const void* data, size_t size, std::string& error) const
{
    OutputFile file;
    if (!file.open(path, *this, error))
        return false;
    file.write(data, size);
    return file.commit(error);
}

OutputFile::~OutputFile()
{
    abandon();
}

bool OutputFile::open(const std::string& path, const Outputs& rules, std::string& error)
{
    abandon();
    Target t = classify(path, rules.force_, rules.inputs_);
    if (!t.error.empty()) {
        error = t.error;
        return false;
    }
    shown_ = path == "-" ? "standard output" : path;
    target_ = t.path;
    errno_ = 0;
    replaces_ = t.kind == Kind::Replace;
    if (t.kind == Kind::Stream) {
        fd_ = STDOUT_FILENO;
        ownsFd_ = false;
        return true;
    }
    if (t.kind == Kind::InPlace) {
        // No O_CREAT, no O_TRUNC: the node is written as it stands.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))) {
            ::close(fd_);
            fd_ = -1;
            errno = EEXIST;   // it changed under us
        }
        if (fd_ < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        ownsFd_ = true;
        return true;
    }
    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    fd_ = mkstemp(temp.data());
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    ownsFd_ = true;
    temp_ = std::move(temp);
    track(temp_.c_str());
    mode_t mode = t.mode;
    if (t.kind == Kind::Create) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (t.kind == Kind::Replace && fchown(fd_, t.owner, t.group) != 0) {
        // Only the superuser may give a file away; the replacement is then the writer's own.
    }
    if (fchmod(fd_, mode) != 0)
        errno_ = errno;
    return true;
}

bool OutputFile::write(const void* data, size_t size)
{
    if (fd_ < 0 || errno_)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t size)
{
    if (fd_ < 0 || errno_)
        return false;
    if (!seekable()) {
        errno_ = ESPIPE;
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (fd_ < 0) {
        error = shown_ + ": not open";
        return false;
    }
    if (!errno_ && !temp_.empty() && fsync(fd_) != 0)
        errno_ = errno;
    if (ownsFd_) {
        if (::close(fd_) != 0 && !errno_)
            errno_ = errno;
        fd_ = -1;
    }
    if (!errno_ && !temp_.empty()) {
        int renamed;
        if (replaces_) {
            renamed = std::rename(temp_.c_str(), target_.c_str());
        } else {
            // A file that appeared at the path while we wrote is not ours to replace.
            renamed = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))
                renamed = std::rename(temp_.c_str(), target_.c_str());
        }
        if (renamed != 0) {
            errno_ = errno;
        } else {
            untrack(temp_.c_str());
            temp_.clear();
        }
    }
    fd_ = -1;
    if (errno_) {
        error = shown_ + ": " + std::strerror(errno_);
        abandon();
        return false;
    }
    return true;
}

void OutputFile::abandon()
{
    if (fd_ >= 0 && ownsFd_)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        untrack(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace korvex::tool
