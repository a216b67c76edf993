// The operating system's services that the framework needs beyond standard C++: the monotonic
// clock, the executable's path, 64-bit file positions, the calling thread's priority, the stop
// signals, dynamic libraries, the terminal and the files the toolbox writes in place. One
// implementation per system (posix/ for Linux, win32/ for Windows); nothing else in the tree calls
// the system for these.
//
//   monotonicNanoseconds()               the clock every backend and the host count from
//   executablePath()                     once at start-up, for the directory beside it
//   commandLine(argc, argv)              the command line as one string, for option words
//   toPath / fromPath                    std::filesystem paths from and to the narrow strings
//   fileSize / fileSeek / fileTell       64-bit positions in a stdio file
//   raiseThreadPriority()                first thing on a thread that must not be starved
//   catchStopSignals(handler)            once at start-up; resetAndRaise(signal) inside it
//   openLibrary / librarySymbol          run-time binding by name
//   timerLibraryName / timerFunctionName / readBoundTimer   the clock's function bound by name
//   ignoreFileSizeSignal()               once at start-up, so a write past a size limit just fails
//   catchEndSignals / catchQuitSignals   handlers for the signals that end a program
//   binaryStandardStreams()              once at start-up, for a program that pipes bytes
//   beginConsoleOutput()                 once at start-up, for a program that talks to a console
//   isTerminal / beginRawKeys / readKeys / endRawKeys   keys one at a time from a terminal
//   terminalColumns(descriptor)          the width a status line fits
//   pathStatus / descriptorStatus / ...  what a path is, and files written by descriptor
//   createTemporaryFile / renameNoReplace / renameReplacing / removeFile   temporary files renamed into place
//   openForPolling / readSome            a file or fifo read without waiting (keys from outside)
//   openRegularFile                      a data file read only when it is one (never a fifo's wait)
//   createNewFile / createFolder / createTemporaryFolder / lockFile   a capture's own files
//   spawnProcess / waitProcess / ignoreBrokenPipeSignal   programs run with pipes (the encoder)
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace sys {

// Nanoseconds of the system's monotonic clock (CLOCK_MONOTONIC on POSIX).
uint64_t monotonicNanoseconds();

// The running executable's full path, "" when the system cannot tell.
std::string executablePath();

// The process's command line as one string, program name included: on Windows, for main's own
// argv, as the system holds it (GetCommandLineA: quotes and spacing as typed); otherwise the words
// of argv joined by single spaces.
std::string commandLine(int argc, char** argv);
// The words of argv joined by single spaces (null words left out): commandLine's reading where the
// system keeps no line of its own.
inline std::string joinArguments(int argc, char** argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0)
            line += ' ';
        if (argv[i])
            line += argv[i];
    }
    return line;
}

// A std::filesystem path from a narrow path string (the process's code page: UTF-8 on Linux and in
// the Windows programs' manifests), and back. std::filesystem itself reads a narrow string byte by
// byte on Windows, which spoils every character past ASCII; elsewhere these are plain copies.
std::filesystem::path toPath(const std::string& narrow);
std::string fromPath(const std::filesystem::path& path);

// The size of an open file in bytes, its position kept; -1 when it cannot be measured.
int64_t fileSize(std::FILE* file);
// fseek and ftell with 64-bit positions; fileSeek returns 0 or -1, fileTell the position or -1.
int fileSeek(std::FILE* file, int64_t offset, int origin);
int64_t fileTell(std::FILE* file);

// Gives the calling thread a high scheduling priority: on POSIX the highest the system grants
// (real-time round robin where allowed, else the lowest nice value allowed), on Windows
// THREAD_PRIORITY_HIGHEST; best effort, true when it was raised.
bool raiseThreadPriority();

// The handler for the signals that ask the process to stop (SIGINT and SIGTERM on POSIX). It runs
// in signal context: it may only touch lock-free atomics and call resetAndRaise.
using StopSignalHandler = void (*)(int signal);
void catchStopSignals(StopSignalHandler handler);
// Puts back the default action for `signal` and raises it again: the process ends as the signal
// ends it. Safe in a signal handler.
void resetAndRaise(int signal);

// Loads a library by file name, for the rest of the process (never unloaded); null when it does
// not load. librarySymbol is null for a null library or a name the library lacks.
void* openLibrary(const char* name);
void* librarySymbol(void* library, const char* name);

// The system's own millisecond clock, bound by name like any other library function: the library
// and the function to bind, and the read through the bound address (false when it fails).
const char* timerLibraryName();
const char* timerFunctionName();
bool readBoundTimer(void (*function)(), uint32_t& milliseconds);

// Lets a write past the process's file size limit fail with an error instead of ending the
// process (SIGXFSZ ignored on POSIX).
void ignoreFileSizeSignal();

// Installs `handler` for the signals that end a program (SIGINT, SIGTERM and SIGHUP on POSIX),
// only for those whose action is still the default: a handler already installed is kept.
void catchEndSignals(StopSignalHandler handler);
// Installs `handler` for every signal by which a user ends a program at a terminal (SIGINT,
// SIGTERM, SIGHUP and SIGQUIT on POSIX); interrupted system calls are not restarted.
void catchQuitSignals(StopSignalHandler handler);

// Puts standard input and output in binary mode, so that bytes pass as they are (Windows' C runtime
// turns LF into CR LF and stops reading at Ctrl+Z in its text mode); nothing to do on POSIX.
void binaryStandardStreams();

// Readies standard output and standard error for a person at a console, once at start-up before
// anything is written: on Windows, each that is a console gets UTF-8 as the console's output code
// page and virtual-terminal processing (escape sequences such as clear-to-end-of-line act), both
// put back as they were when the program exits or a stop signal ends it, and a buffer, so that a
// line reaches the console in one write rather than a character at a time (a console decodes each
// write on its own and would break a character of several bytes in two). Text that must show at
// once is then flushed by its writer. Nothing to do on POSIX, where terminals take UTF-8.
void beginConsoleOutput();

// The standard streams, by descriptor.
constexpr int StandardInput = 0;
constexpr int StandardOutput = 1;
constexpr int StandardError = 2;

// True when the descriptor is a terminal.
bool isTerminal(int descriptor);
// The width in columns of the terminal the descriptor writes to, asked anew at each call (so a
// resize is followed); 0 when it is no terminal or cannot tell.
int terminalColumns(int descriptor);
// Puts standard input, when it is a terminal, in a mode where keys arrive one at a time without
// echo and without waiting; the terminal goes back to normal while the process is stopped (Ctrl-Z)
// and raw again when it goes on. True when the mode was entered.
bool beginRawKeys();
// Up to `size` keys typed since the last call, without waiting; 0 when none or not raw.
int readKeys(char* keys, int size);
// Puts the terminal back as beginRawKeys found it; safe in a signal handler.
void endRawKeys();

// What a path names.
enum class FileKind { Regular, Stream, Folder, Link, Other };   // Stream: a character device or FIFO
struct FileStatus {
    FileKind kind = FileKind::Other;
    uint64_t device = 0;   // device and file number: equal for two names of one file
    uint64_t file = 0;
    uint32_t mode = 0;   // the permission bits
    uint32_t owner = 0;
    uint32_t group = 0;
};
// The status of a path, following symbolic links (pathStatus) or not (linkStatus), or of an open
// descriptor; false with errno set when it cannot be read.
bool pathStatus(const char* path, FileStatus& status);
bool linkStatus(const char* path, FileStatus& status);
bool descriptorStatus(int descriptor, FileStatus& status);
// The absolute path with every symbolic link resolved; false with errno set.
bool resolvePath(const char* path, std::string& resolved);

// Descriptors of files written in place: every call returns -1 with errno set on failure.
// openForWriting opens an existing node to write, neither created nor truncated.
int openForWriting(const char* path);
// Creates a new file from `path`, whose last six characters "XXXXXX" become a unique name.
int createTemporaryFile(std::string& path);
// Writes some of the bytes (at `offset` for writeSomeAt), returns how many were written.
int64_t writeSome(int descriptor, const void* data, size_t size);
int64_t writeSomeAt(int descriptor, const void* data, size_t size, uint64_t offset);
// Reads some of the bytes at `offset` of a file opened for reading and writing (a temporary file
// read back while it is written); returns how many were read, 0 at its end.
int64_t readSomeAt(int descriptor, void* data, size_t size, uint64_t offset);
int syncFile(int descriptor);
// Starts writing a range of a file's bytes to the disk without waiting for it (a later syncFile then
// has little left to do); does nothing where the system offers no such call.
void startWriteBack(int descriptor, uint64_t offset, uint64_t size);
int closeFile(int descriptor);
// Sets the permission bits; giveFile sets the owner and group (allowed to the superuser only).
int setFileMode(int descriptor, uint32_t mode);
int giveFile(int descriptor, uint32_t owner, uint32_t group);
// The permission bits a newly created file gets (0666 less the process's creation mask).
uint32_t newFileMode();
// Renames `from` to `to` unless `to` exists (an atomic check where the file system has one).
int renameNoReplace(const char* from, const char* to);
// Renames `from` to `to`, replacing the file `to` names as one step (std::rename refuses an
// existing target on Windows).
int renameReplacing(const char* from, const char* to);
// Removes a file's name; safe in a signal handler.
int removeFile(const char* path);

// Opens a file to read that neither the open nor a read ever waits on: a fifo that has no writer
// yet opens, and a read returns what has arrived. On Windows, a plain file that a writer appends
// to, read up to its end (no fifo there opens without waiting). -1 with errno set.
int openForPolling(const char* path);
// Reads up to `size` bytes (an interrupted read is tried again): how many, 0 at the end or when
// nothing waits, -1 with errno set.
int64_t readSome(int descriptor, void* data, size_t size);

// Opens a file to read as stdio binary only when it is a regular file (following links): a fifo,
// a device or a folder fails at once with errno EINVAL (EISDIR for a folder), and the open never
// waits on a fifo's writer. Null with errno set.
std::FILE* openRegularFile(const char* path);

// Creates a new file to read and write, failing with EEXIST when the name exists in any form (a
// dangling symbolic link included): nothing at the path is ever opened, followed or truncated.
int createNewFile(const char* path);
// Creates a folder, failing with EEXIST when the name exists in any form.
int createFolder(const char* path);
// Creates a new folder from `path`, whose last six characters "XXXXXX" become a unique name.
int createTemporaryFolder(std::string& path);
// Holds the lock file at `path` (created when missing) for this process alone: a handle, or -1
// with errno EBUSY while another process holds it (or another error). A lock whose holder ended
// without unlockFile (killed) is free again. `created` says whether this call made the file;
// unlockFile lets the lock go and removes the file only when this holder made it.
int64_t lockFile(const char* path, bool& created);
void unlockFile(int64_t handle, const char* path, bool created);

// Runs a program found on the search path with its arguments (args[0] names it). When not null,
// `input` receives the write end of a pipe to its standard input (else it reads an empty one) and
// `output` the read end of a pipe from its standard output; both are closed with closeFile. The
// child has a process group of its own, so Ctrl+C at the terminal reaches only this program, which
// can end its child in order. The child's id, or -1 with errno set (always on Windows and in a
// page, which run no programs here).
int64_t spawnProcess(const std::vector<std::string>& args, int* input, int* output = nullptr);
// Waits for a child of spawnProcess: its exit status, or -1 when it did not exit normally.
int waitProcess(int64_t child);
// Lets a write to a pipe whose reader has gone fail (EPIPE) instead of ending the process.
void ignoreBrokenPipeSignal();

}   // namespace sys
