// Output paths checked against the inputs and written through temporary files renamed into place.
#include "common/output.h"

#include "common/command_line.h"
#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvex::tool {

namespace {

// Temporary files in the making, removed when an interrupt or a termination signal ends the
// program, so that Ctrl-C during a long write leaves nothing behind.
constexpr int PendingSlots = 1024;   // an extract holds every entry's file until the last is checked
// The slots hold pointers into the temp_ strings of open OutputFile objects, not copies. A tracked
// string must therefore stay unchanged and in place until untrack; OutputFile cannot be copied or
// moved, which keeps the pointer valid.
std::atomic<const char*> pending[PendingSlots];

// Runs inside a signal handler, so it only loads atomics and makes system calls: no allocation, no
// locks, no stdio.
extern "C" void removePendingAndExit(int signal)
{
    for (auto& slot : pending)
        if (const char* path = slot.load())
            sys::removeFile(path);
    sys::resetAndRaise(signal);
}

void track(const char* path)
{
    static std::atomic<bool> installed{false};
    // Only where nobody else handles the signal: a command with its own handler keeps it.
    if (!installed.exchange(true))
        sys::catchEndSignals(removePendingAndExit);
    for (auto& slot : pending) {
        // A failed exchange overwrites `empty` with the slot's content, so it has to start as null
        // again for each slot. With all eight slots taken the path goes untracked: abandon still
        // removes that file, but a signal does not.
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path))
            return;
    }
}

// Matches by address, not by text, so it needs the same c_str() pointer that track was given.
void untrack(const char* path)
{
    for (auto& slot : pending) {
        const char* mine = path;
        slot.compare_exchange_strong(mine, nullptr);
    }
}

// How the bytes reach the path: Stream is standard output, InPlace an existing device or FIFO,
// Create and Replace a temporary file that is renamed at the end.
enum class Kind { Stream, InPlace, Create, Replace };

struct Target {
    Kind kind = Kind::Create;
    std::string path;    // where the bytes end up (a symbolic link's target for a link)
    uint32_t mode = 0;   // the permissions and owner of the file replaced
    uint32_t owner = 0;
    uint32_t group = 0;
    std::string error;
};

Target classify(const std::string& path, bool force, Links links,
                const std::vector<std::pair<uint64_t, uint64_t>>& inputs)
{
    Target t;
    t.path = path;
    auto isInput = [&](const sys::FileStatus& st) {
        for (const auto& in : inputs)
            if (in.first == st.device && in.second == st.file)
                return true;
        return false;
    };
    sys::FileStatus st;
    if (path == "-") {
        t.kind = Kind::Stream;
        if (sys::descriptorStatus(sys::StandardOutput, st) && st.kind == sys::FileKind::Regular && isInput(st))
            t.error = "standard output is one of the inputs; refused";
        return t;
    }
    if (path.empty()) {
        t.error = "an empty output name";
        return t;
    }
    if (!sys::linkStatus(path.c_str(), st)) {
        if (errno != ENOENT)
            t.error = path + ": " + std::strerror(errno);
        return t;   // a new file
    }
    if (st.kind == sys::FileKind::Link && links == Links::Replace) {
        // The link itself is the file replaced: nothing is written where it points.
        t.kind = Kind::Replace;
        t.mode = sys::newFileMode();
        t.owner = t.group = UINT32_MAX;
        if (!force)
            t.error = path + ": exists, a symbolic link (--force replaces the link)";
        return t;
    }
    if (st.kind == sys::FileKind::Link) {
        if (!sys::pathStatus(path.c_str(), st)) {
            t.error =
                path + ": a symbolic link to " + (errno == ENOENT ? "nothing" : std::strerror(errno)) + "; refused";
            return t;
        }
        if (!sys::resolvePath(path.c_str(), t.path)) {
            t.error = path + ": " + std::strerror(errno);
            return t;
        }
    }
    if (isInput(st)) {
        t.error = path + ": is one of the inputs; refused";
    } else if (st.kind == sys::FileKind::Regular) {
        t.kind = Kind::Replace;
        t.mode = st.mode;
        t.owner = st.owner;
        t.group = st.group;
        if (!force)
            t.error = path + ": exists (--force replaces it)";
    } else if (st.kind == sys::FileKind::Stream) {
        t.kind = Kind::InPlace;
    } else if (st.kind == sys::FileKind::Folder) {
        t.error = path + ": is a folder";
    } else {
        t.error = path + ": not a regular file, character device or FIFO; refused";
    }
    return t;
}

}   // namespace

void Outputs::addInput(const std::string& path)
{
    sys::FileStatus st;
    if (path == "-" ? sys::descriptorStatus(sys::StandardInput, st) : sys::pathStatus(path.c_str(), st))
        inputs_.emplace_back(st.device, st.file);
}

std::string Outputs::check(const std::string& path) const { return classify(path, force_, links_, inputs_).error; }

bool Outputs::write(const std::string& path, const void* data, size_t size, std::string& error) const
{
    OutputFile file;
    if (!file.open(path, *this, error))
        return false;
    // The result can be ignored: a failure stays in errno_ and commit returns it.
    file.write(data, size);
    return file.commit(error);
}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::open(const std::string& path, const Outputs& rules, std::string& error)
{
    abandon();
    Target t = classify(path, rules.force_, rules.links_, rules.inputs_);
    if (!t.error.empty()) {
        error = t.error;
        return false;
    }
    shown_ = path == "-" ? "standard output" : path;
    target_ = t.path;
    errno_ = 0;
    finished_ = false;
    appended_ = writtenBack_ = 0;
    replaces_ = t.kind == Kind::Replace;
    if (t.kind == Kind::Stream) {
        fd_ = sys::StandardOutput;
        ownsFd_ = false;
        return true;
    }
    if (t.kind == Kind::InPlace) {
        // No O_CREAT, no O_TRUNC: the node is written as it stands.
        fd_ = sys::openForWriting(path.c_str());
        sys::FileStatus st;
        if (fd_ >= 0 && (!sys::descriptorStatus(fd_, st) || st.kind != sys::FileKind::Stream)) {
            sys::closeFile(fd_);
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
    const size_t slash = lastSeparator(target_);
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    fd_ = sys::createTemporaryFile(temp);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    ownsFd_ = true;
    temp_ = std::move(temp);
    track(temp_.c_str());
    const uint32_t mode = t.kind == Kind::Create ? sys::newFileMode() : t.mode;
    if (t.kind == Kind::Replace && t.owner != UINT32_MAX && sys::giveFile(fd_, t.owner, t.group) != 0) {
        // Only the superuser may give a file away; the replacement is then the writer's own.
    }
    if (sys::setFileMode(fd_, mode) != 0)
        errno_ = errno;
    return true;
}

bool OutputFile::write(const void* data, size_t size)
{
    if (fd_ < 0 || errno_)
        return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const int64_t n = sys::writeSome(fd_, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        appended_ += static_cast<uint64_t>(n);
    }
    // A replacement is synced before its rename: what is written goes to the disk meanwhile, so
    // that the sync has only the last stretch to wait for.
    constexpr uint64_t WriteBackStretch = uint64_t{1} << 20;
    if (replaces_ && seekable() && appended_ - writtenBack_ >= WriteBackStretch) {
        sys::startWriteBack(fd_, writtenBack_, appended_ - writtenBack_);
        writtenBack_ = appended_;
    }
    return true;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t size)
{
    if (fd_ < 0 || errno_)
        return false;
    if (!seekable()) {
        // Kept like any other failure, so one writeAt on a stream or device makes the whole commit
        // fail.
        errno_ = ESPIPE;
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const int64_t n = sys::writeSomeAt(fd_, p, size, offset);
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

bool OutputFile::readAt(uint64_t offset, void* data, size_t size)
{
    if (fd_ < 0 || !seekable())
        return false;
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        const int64_t n = sys::readSomeAt(fd_, p, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string OutputFile::failure() const { return errno_ ? shown_ + ": " + std::strerror(errno_) : std::string(); }

bool OutputFile::finish(std::string& error)
{
    if (finished_)
        return !errno_;
    if (fd_ < 0) {
        error = shown_ + ": not open";
        return false;
    }
    // Only a file that replaces another needs to be on the disk before its rename: a crash then
    // leaves the old file or the new one, never a short one in its place.
    if (!errno_ && !temp_.empty() && replaces_ && sys::syncFile(fd_) != 0)
        errno_ = errno;
    if (ownsFd_) {
        if (sys::closeFile(fd_) != 0 && !errno_)
            errno_ = errno;
    }
    fd_ = -1;
    finished_ = true;
    if (errno_) {
        error = shown_ + ": " + std::strerror(errno_);
        abandon();
        return false;
    }
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (!finish(error))
        return false;
    if (!temp_.empty()) {
        int renamed;
        if (replaces_) {
            renamed = sys::renameReplacing(temp_.c_str(), target_.c_str());
        } else {
            // A file that appeared at the path while we wrote is not ours to replace.
            renamed = sys::renameNoReplace(temp_.c_str(), target_.c_str());
        }
        if (renamed != 0) {
            error = shown_ + ": " + std::strerror(errno);
            abandon();
            return false;
        }
        untrack(temp_.c_str());
        temp_.clear();
    }
    return true;
}

// Can be called repeatedly and after a commit, when it finds nothing left to do.
void OutputFile::abandon()
{
    if (fd_ >= 0 && ownsFd_)
        sys::closeFile(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        // Removed before it is untracked, so a signal between the two steps still finds the path;
        // untrack in turn needs the pointer before clear.
        sys::removeFile(temp_.c_str());
        untrack(temp_.c_str());
        temp_.clear();
    }
}

namespace {

struct Range {
    uint32_t first, last;
};

// Code points that take no column: combining marks, zero-width spaces and joiners, variation selectors.
constexpr Range ZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06ED}, {0x0900, 0x0903}, {0x093A, 0x094F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302F},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// Code points that take two columns: East Asian wide and full-width forms, and the emoji blocks.
constexpr Range DoubleWidth[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

template <size_t N>
bool within(const Range (&ranges)[N], uint32_t c)
{
    for (const Range& r : ranges)
        if (c >= r.first && c <= r.last)
            return true;
    return false;
}

}   // namespace

size_t displayWidth(const std::string& text)
{
    size_t width = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char b = *p;
        const size_t length = b < 0x80             ? 1
                              : (b & 0xE0) == 0xC0 ? 2
                              : (b & 0xF0) == 0xE0 ? 3
                              : (b & 0xF8) == 0xF0 ? 4
                                                   : 0;
        uint32_t c = length == 1 ? b : length == 2 ? b & 0x1Fu : length == 3 ? b & 0x0Fu : b & 0x07u;
        bool valid = length != 0 && static_cast<size_t>(end - p) >= length;
        for (size_t i = 1; valid && i < length; ++i) {
            valid = (p[i] & 0xC0) == 0x80;
            c = c << 6 | (p[i] & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && c >= least[length] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
        if (!valid) {
            width += 1;
            p += 1;
            continue;
        }
        p += length;
        width += within(ZeroWidth, c) ? 0 : within(DoubleWidth, c) ? 2 : 1;
    }
    return width;
}

std::string padToWidth(const std::string& text, size_t width)
{
    const size_t used = displayWidth(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

}   // namespace korvex::tool
