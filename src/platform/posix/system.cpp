// The operating system's services for POSIX systems (Linux): clock_gettime, /proc/self/exe,
// fseeko, sched and setpriority, sigaction, dlopen, termios, stat and friends, mkstemp, renameat2,
// non-blocking reads, posix_spawn with pipes.
#include "platform/system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#ifndef __EMSCRIPTEN__
#include <spawn.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace sys {

// The seconds are widened to 64 bits before the multiplication, so the product cannot overflow a
// narrower type: 2 s and 5 ns give 2000000005.
uint64_t monotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

std::string executablePath()
{
    // readlink adds no terminator and cuts a long target without an error, so a result that fills
    // the buffer may be incomplete. Only a shorter one is accepted: a path of 300 bytes fills the
    // first 256, is read again into 512 and then trimmed to 300. A failing readlink gives an empty
    // string.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string commandLine(int argc, char** argv) { return joinArguments(argc, argv); }

std::filesystem::path toPath(const std::string& narrow) { return narrow; }

std::string fromPath(const std::filesystem::path& path) { return path.string(); }

// Measures by seeking to the end and back, so the caller's position survives. A stream that cannot
// seek, such as a pipe, gives -1, and so does a failure to return to the old position.
int64_t fileSize(std::FILE* file)
{
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (fseeko(file, here, SEEK_SET) != 0)
        return -1;
    return end;
}

int fileSeek(std::FILE* file, int64_t offset, int origin)
{
    return fseeko(file, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t fileTell(std::FILE* file) { return ftello(file); }

// Tries the real-time round-robin class first, then falls back to a better nice value for the
// calling thread.
bool raiseThreadPriority()
{
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    if (param.sched_priority > 0 && pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0)
        return true;
    // setpriority on a thread id changes that thread only (Linux keeps a nice value per thread).
    const pid_t tid = gettid();
    // Goes from the strongest value to the weakest and keeps the first one granted: where the
    // limit is -5, the calls for -20 to -6 fail and -5 succeeds. It ends before 0, which would be
    // no raise.
    for (int nice = -20; nice < 0; ++nice)
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0)
            return true;
    return false;
}

void catchStopSignals(StopSignalHandler handler)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART a blocking read or write that the signal interrupts is resumed instead of
    // failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void resetAndRaise(int signal)
{
    // The default action must be back before the raise, or the handler would run again. The
    // process then ends by the signal itself, which its parent can see in the wait status.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#ifdef __EMSCRIPTEN__
// A web build links no libraries at run time: every slot stays null, and the platform's counter
// serves the clock.
void* openLibrary(const char* name)
{
    (void)name;
    return nullptr;
}

void* librarySymbol(void* library, const char* name)
{
    (void)library;
    (void)name;
    return nullptr;
}
#else
// RTLD_NOW resolves the symbols at load, so an unresolved one gives null here instead of ending
// the program at a later call. RTLD_LOCAL keeps the library's names from serving other libraries.
void* openLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

// The null test matters because glibc takes a null handle as RTLD_DEFAULT and would search the
// libraries already loaded.
void* librarySymbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }
#endif

const char* timerLibraryName() { return "libc.so.6"; }

const char* timerFunctionName() { return "clock_gettime"; }

// The pointer comes without its real type and is cast back here, so it must be the function that
// timerFunctionName names. On failure milliseconds keeps its old value.
bool readBoundTimer(void (*function)(), uint32_t& milliseconds)
{
    if (!function)
        return false;
    auto clockGettime = reinterpret_cast<int (*)(clockid_t, timespec*)>(function);
    timespec ts{};
    if (clockGettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    // 3 s and 250000000 ns give 3250. The 32-bit result wraps after about 49.7 days, so compare
    // two readings by unsigned subtraction.
    milliseconds =
        static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    return true;
}

// With the signal ignored, a write beyond the file size limit fails with EFBIG instead of ending
// the process.
void ignoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void catchEndSignals(StopSignalHandler handler)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // Takes over a signal only while it has its default action. One that was ignored from the
        // start, such as SIGHUP under nohup, stays ignored, and a handler already set is kept.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            struct sigaction now {};
            now.sa_handler = handler;
            sigemptyset(&now.sa_mask);
            sigaction(sig, &now, nullptr);
        }
    }
}

// Unlike catchEndSignals, replaces whatever action was set before and covers SIGQUIT too.
// SA_RESTART is not set, so a blocking read returns with EINTR and its caller gets a chance to
// stop.
void catchQuitSignals(StopSignalHandler handler)
{
    struct sigaction ending {};
    ending.sa_handler = handler;
    sigemptyset(&ending.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &ending, nullptr);
}

void binaryStandardStreams() {}

void beginConsoleOutput() {}

bool isTerminal(int descriptor) { return isatty(descriptor) == 1; }

// 0 means the width is unknown, either because the descriptor is no terminal or because the
// terminal reports no size.
int terminalColumns(int descriptor)
{
    winsize size{};
    if (ioctl(descriptor, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

namespace {

// The terminal's state kept where the signal handlers reach it, so that every way out restores it.
termios savedTerminal{};
termios rawTerminal{};
// Nonzero only after beginRawKeys has filled both states above and switched the terminal. The type
// is one that a signal handler may read while the main code writes it.
volatile sig_atomic_t terminalRaw = 0;

// Ctrl-Z: the terminal goes back to normal while the process is stopped, and raw again once it goes on.
extern "C" void onTerminalStop(int sig)
{
    const bool wasRaw = terminalRaw;
    if (wasRaw)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    struct sigaction now {
    }, old{};
    now.sa_handler = SIG_DFL;
    sigaction(sig, &now, &old);
    raise(sig);   // stops here until SIGCONT
    sigaction(sig, &old, nullptr);
    if (wasRaw)
        tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal);
}

// Link can only come from linkStatus, because stat and fstat report what a link leads to. Device
// and file together identify a file, so two paths with the same pair name the same one.
void fillStatus(const struct stat& st, FileStatus& status)
{
    status.kind = S_ISREG(st.st_mode)                           ? FileKind::Regular
                  : S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) ? FileKind::Stream
                  : S_ISDIR(st.st_mode)                         ? FileKind::Folder
                  : S_ISLNK(st.st_mode)                         ? FileKind::Link
                                                                : FileKind::Other;
    status.device = static_cast<uint64_t>(st.st_dev);
    status.file = static_cast<uint64_t>(st.st_ino);
    // Keeps the permission, set-id and sticky bits and drops the file type, which kind already
    // holds: 0100644 becomes 0644.
    status.mode = static_cast<uint32_t>(st.st_mode & 07777);
    status.owner = static_cast<uint32_t>(st.st_uid);
    status.group = static_cast<uint32_t>(st.st_gid);
}

}   // namespace

// Saves the present settings anew at each call, so endRawKeys must come before a second one, or
// the raw settings would be saved as the normal ones.
bool beginRawKeys()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return false;
    rawTerminal = savedTerminal;
    // Without ICANON keys arrive before Enter is pressed, and without ECHO they are not shown.
    // ISIG is left alone, so Ctrl-C still sends its signal.
    rawTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both VMIN and VTIME at 0, read returns at once with whatever is waiting, which lets
    // readKeys poll.
    rawTerminal.c_cc[VMIN] = 0;
    rawTerminal.c_cc[VTIME] = 0;
    struct sigaction stop {};
    stop.sa_handler = onTerminalStop;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    terminalRaw = tcsetattr(STDIN_FILENO, TCSANOW, &rawTerminal) == 0;
    return terminalRaw;
}

// Never waits. No key pressed, a read error and a terminal that is not raw all give 0.
int readKeys(char* keys, int size)
{
    if (!terminalRaw || size <= 0)
        return 0;
    const ssize_t n = read(STDIN_FILENO, keys, static_cast<size_t>(size));
    return n > 0 ? static_cast<int>(n) : 0;
}

// May be called twice, or without beginRawKeys: the flag keeps a savedTerminal that was never
// filled from being applied.
void endRawKeys()
{
    if (terminalRaw)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalRaw = 0;
}

bool pathStatus(const char* path, FileStatus& status)
{
    struct stat st {};
    if (stat(path, &st) != 0)
        return false;
    fillStatus(st, status);
    return true;
}

bool linkStatus(const char* path, FileStatus& status)
{
    struct stat st {};
    if (lstat(path, &st) != 0)
        return false;
    fillStatus(st, status);
    return true;
}

bool descriptorStatus(int descriptor, FileStatus& status)
{
    struct stat st {};
    if (fstat(descriptor, &st) != 0)
        return false;
    fillStatus(st, status);
    return true;
}

// Each part of the path must exist, the last one included. On failure resolved is left unchanged.
bool resolvePath(const char* path, std::string& resolved)
{
    char buffer[PATH_MAX];
    if (!realpath(path, buffer))
        return false;
    resolved = buffer;
    return true;
}

// Neither creates nor truncates: the file must exist, and its old content stays until it is
// overwritten.
int openForWriting(const char* path) { return open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC); }

// The path must end in XXXXXX. mkstemp replaces those letters in place, so afterwards the string
// holds the name of the created file.
int createTemporaryFile(std::string& path) { return mkstemp(path.data()); }

// May write fewer bytes than asked, so the caller has to go on with the rest.
int64_t writeSome(int descriptor, const void* data, size_t size) { return write(descriptor, data, size); }

int64_t writeSomeAt(int descriptor, const void* data, size_t size, uint64_t offset)
{
    return pwrite(descriptor, data, size, static_cast<off_t>(offset));
}

int64_t readSomeAt(int descriptor, void* data, size_t size, uint64_t offset)
{
    return pread(descriptor, data, size, static_cast<off_t>(offset));
}

int syncFile(int descriptor) { return fsync(descriptor); }

// Starts writing the range's changed pages without waiting for them, which leaves less for
// syncFile to do. It does not replace syncFile, since the file's metadata is not written.
void startWriteBack(int descriptor, uint64_t offset, uint64_t size)
{
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
    // Advisory: a failure here shows again, and is reported, at the sync.
    sync_file_range(descriptor, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
    (void)descriptor, (void)offset, (void)size;
#endif
}

int closeFile(int descriptor) { return close(descriptor); }

int setFileMode(int descriptor, uint32_t mode) { return fchmod(descriptor, static_cast<mode_t>(mode)); }

int giveFile(int descriptor, uint32_t owner, uint32_t group)
{
    return fchown(descriptor, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}

uint32_t newFileMode()
{
    // umask can only be read by setting it, so it is set to 0 and put back at once. A mask of 022
    // gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<uint32_t>(0666 & ~mask);
}

int renameNoReplace(const char* from, const char* to)
{
#ifdef __EMSCRIPTEN__
    // The page's file system is the program's own memory: nobody else can create `to` in between.
    struct stat existing {};
    // lstat makes a dangling link count as an existing name, where stat would report nothing
    // there.
    if (lstat(to, &existing) == 0) {
        errno = EEXIST;
        return -1;
    }
    return std::rename(from, to);
#else
    // Check and rename are one step in the kernel, so an existing target gives EEXIST and is left
    // untouched.
    const int renamed = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    // File systems without the check take a plain rename.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS))
        return std::rename(from, to);
    return renamed;
#endif
}

int renameReplacing(const char* from, const char* to) { return std::rename(from, to); }

int removeFile(const char* path) { return unlink(path); }

int openForPolling(const char* path) { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

// 0 stands for no data yet as well as for the end of the input, and a negative result is a real
// error. An interrupted read is simply repeated.
int64_t readSome(int descriptor, void* data, size_t size)
{
    for (;;) {
        const ssize_t n = read(descriptor, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n;
    }
}

std::FILE* openRegularFile(const char* path)
{
    // O_NONBLOCK: a fifo with no writer opens at once (to be refused) instead of waiting in open.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // If fstat failed, st is still all zero and the reason becomes EINVAL. errno is set after
        // close, which may change it.
        const int why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        close(fd);
        errno = why;
        return nullptr;
    }
    // The flag was needed only for the open, so later reads get ordinary blocking behaviour.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // On success the stream owns the descriptor and fclose closes it. On failure it still belongs
    // to this function, which must close it.
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int why = errno;
        close(fd);
        errno = why;
    }
    return file;
}

int createNewFile(const char* path)
{
    // O_EXCL with O_CREAT fails on any existing name, a symbolic link (even a dangling one) included.
    return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
}

int createFolder(const char* path) { return mkdir(path, 0777); }

int createTemporaryFolder(std::string& path) { return mkdtemp(path.data()) ? 0 : -1; }

// The lock lives as long as the returned descriptor, which goes to unlockFile together with
// created. A lock held by someone else gives -1 with EBUSY at once, without waiting.
int64_t lockFile(const char* path, bool& created)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        created = true;
        // The exclusive open comes first because only its success proves that this call made the
        // file.
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        }
        if (fd < 0)
            return -1;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno == EWOULDBLOCK ? EBUSY : errno;
            close(fd);
            errno = why;
            return -1;
        }
        // A holder that was finishing may have removed the name between our open and our lock: the
        // lock is good only on the file the name still gives.
        struct stat held {
        }, named{};
        // Say we opened inode 10 and its holder then removed the name: our lock on 10 succeeds,
        // but the path now gives nothing, or a new inode 11. The descriptor is dropped and the
        // next attempt starts afresh.
        if (fstat(fd, &held) == 0 && lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        close(fd);
    }
    errno = EBUSY;
    return -1;
}

void unlockFile(int64_t handle, const char* path, bool created)
{
    if (handle < 0)
        return;
    // The name goes while the lock is still held. After the close, another process could lock the
    // file and then lose its name to this unlink. A file that existed before lockFile is kept.
    if (created)
        unlink(path);
    close(static_cast<int>(handle));
}

int64_t spawnProcess(const std::vector<std::string>& args, int* input, int* output)
{
#ifdef __EMSCRIPTEN__
    (void)args;
    (void)input;
    (void)output;
    errno = ENOSYS;
    return -1;
#else
    if (args.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The array holds pointers into args, which outlives the spawn call, and must end with a null
    // pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (input) {
        // O_CLOEXEC keeps the pipe's original ends out of the child, while the copy that dup2
        // makes on its standard input stays open. If the child inherited the writing end, it would
        // never see the end of its input.
        if (pipe2(in, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
        // Without a pipe the child finds its input at an end at once, instead of taking keys from
        // our terminal.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (output) {
        if (pipe2(out, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            if (input) {
                close(in[0]);
                close(in[1]);
            }
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new process group, so a Ctrl-C meant for our
    // foreground group does not reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        // The parent gives up the child's ends. If it kept the writing end of the output pipe,
        // reading from that pipe would never come to an end. On failure both ends are closed and
        // the caller's descriptors are not set.
        close(in[0]);
        if (rc != 0)
            close(in[1]);
        else
            *input = in[1];
    }
    if (output) {
        close(out[1]);
        if (rc != 0)
            close(out[0]);
        else
            *output = out[0];
    }
    // posix_spawnp returns its error instead of setting errno, and it is stored only now because
    // the closes above could overwrite it.
    if (rc != 0)
        errno = rc;
    return rc == 0 ? pid : -1;
#endif
}

// An exit with code 3 gives 3, while a child ended by a signal gives -1, the same as a failed
// wait.
int waitProcess(int64_t child)
{
    int status = 0;
    while (waitpid(static_cast<pid_t>(child), &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writing to a pipe whose reader is gone then fails with EPIPE. Programs started by spawnProcess
// inherit the ignored signal.
void ignoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

}   // namespace sys
