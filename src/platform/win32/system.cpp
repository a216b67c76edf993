// The operating system's services for Windows: QueryPerformanceCounter, GetModuleFileName,
// _fseeki64, SetThreadPriority, console control handlers, LoadLibrary, the console's input
// records, file identities from GetFileInformationByHandle, _O_EXCL temporary files, MoveFileEx.
// Paths are narrow strings in the process's code page, as the C runtime's fopen takes them.
#include "platform/system.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace sys {

namespace {

// errno for the thread's last Windows error, for the callers that report strerror(errno).
int errnoFromWindows(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
    }
}

void setErrnoFromWindows() { errno = errnoFromWindows(GetLastError()); }

}   // namespace

uint64_t monotonicNanoseconds()
{
    static const uint64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
    // Whole seconds and the rest apart, so that the product cannot overflow at any uptime.
    return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

std::string executablePath()
{
    // GetModuleFileNameW has no length limit of its own; the path is then put in the code page that
    // fopen and the other narrow calls use. A name that code page cannot spell is no path at all.
    std::wstring wide(260, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
        if (n == 0)
            return {};
        if (n < wide.size()) {
            wide.resize(n);
            break;
        }
        if (wide.size() >= 32768)
            return {};
        wide.resize(wide.size() * 2);
    }
    BOOL lossy = FALSE;
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy)
        return {};
    std::string path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), path.data(), size, nullptr, nullptr);
    return path;
}

std::filesystem::path toPath(const std::string& narrow)
{
    if (narrow.empty())
        return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    if (size <= 0)
        return narrow;
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), size);
    return wide;
}

std::string fromPath(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    if (wide.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string commandLine(int argc, char** argv)
{
    // The process's own argv (the C runtime hands main a copy of it) is its reading of the line the
    // process was started with: the line itself is what counts. Words made up by the caller (a
    // test's) are joined as on POSIX.
    bool own = argc == __argc && argv && __argv;
    for (int i = 0; own && i < argc; ++i)
        own = argv[i] && __argv[i] && std::strcmp(argv[i], __argv[i]) == 0;
    if (own) {
        const char* line = GetCommandLineA();
        return line ? line : "";
    }
    return joinArguments(argc, argv);
}

int64_t fileSize(std::FILE* file)
{
    const int64_t here = _ftelli64(file);
    if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    const int64_t end = _ftelli64(file);
    if (_fseeki64(file, here, SEEK_SET) != 0)
        return -1;
    return end;
}

int fileSeek(std::FILE* file, int64_t offset, int origin) { return _fseeki64(file, offset, origin) == 0 ? 0 : -1; }

int64_t fileTell(std::FILE* file) { return _ftelli64(file); }

bool raiseThreadPriority()
{
    // Two steps above the other threads' normal priority: enough for a thread that wakes every
    // 25 ms for a short refill, and short of time-critical.
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
}

namespace {

// Windows has no termination signals: a console program hears Ctrl+C, Ctrl+Break and the closing of
// its console (or the session's end) through a control handler, which runs on a thread of its own.
// Ctrl+C is reported as SIGINT, the others as SIGTERM. One routine serves every catch* call.
std::atomic<StopSignalHandler> consoleHandler{nullptr};

BOOL WINAPI onConsoleControl(DWORD event)
{
    StopSignalHandler handler = consoleHandler.load();
    if (!handler)
        return FALSE;
    handler(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The process ends as soon as this routine returns: give the shutdown order the time the
        // system allows (about five seconds); the process's own exit ends this wait.
        Sleep(5000);
    }
    return TRUE;
}

// SIGINT and SIGTERM raised inside the process (raise) reach the same handler. The C runtime puts
// the default action back before it calls a handler: this one takes its place again first.
extern "C" void onRaisedSignal(int signal)
{
    std::signal(signal, onRaisedSignal);
    if (StopSignalHandler handler = consoleHandler.load())
        handler(signal);
}

void installConsoleHandler(StopSignalHandler handler)
{
    static std::atomic<bool> installed{false};
    consoleHandler.store(handler);
    if (!installed.exchange(true)) {
        std::signal(SIGINT, onRaisedSignal);
        std::signal(SIGTERM, onRaisedSignal);
        // Registered after the C runtime's own (which its SIGINT handler brought): called first.
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    }
}

}   // namespace

void catchStopSignals(StopSignalHandler handler) { installConsoleHandler(handler); }

namespace {
void restoreConsole();
}

void resetAndRaise(int signal)
{
    // A console program that Ctrl+C, Ctrl+Break or a closed console ends exits with
    // STATUS_CONTROL_C_EXIT; ours ends the same way, at once and from whichever thread, taking no
    // lock (as a signal's default action, it flushes no stdio buffer).
    if (signal == SIGINT || signal == SIGTERM || signal == SIGBREAK) {
        restoreConsole();
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void* openLibrary(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }

void* librarySymbol(void* library, const char* name)
{
    if (!library)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* timerLibraryName() { return "winmm.dll"; }

const char* timerFunctionName() { return "timeGetTime"; }

bool readBoundTimer(void (*function)(), uint32_t& milliseconds)
{
    if (!function)
        return false;
    auto timeGetTime = reinterpret_cast<DWORD(WINAPI*)()>(reinterpret_cast<void*>(function));
    milliseconds = static_cast<uint32_t>(timeGetTime());
    return true;
}

// Windows has no file size limit signal: a write past a limit (a full disk) already fails with an error.
void ignoreFileSizeSignal() {}

void catchEndSignals(StopSignalHandler handler)
{
    // Kept when the program handles the console's events itself, through these calls or through a
    // SIGINT or SIGTERM handler of its own.
    if (consoleHandler.load())
        return;
    for (int signal : {SIGINT, SIGTERM}) {
        const auto previous = std::signal(signal, SIG_DFL);
        std::signal(signal, previous);
        if (previous != SIG_DFL)
            return;
    }
    installConsoleHandler(handler);
}

void catchQuitSignals(StopSignalHandler handler) { installConsoleHandler(handler); }

void binaryStandardStreams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

namespace {

// The consoles' settings before beginConsoleOutput, put back by restoreConsole. Written once before
// any other thread runs, read from the exit and from a stop signal's thread.
struct ConsoleStream {
    HANDLE handle = nullptr;
    DWORD mode = 0;
    bool modeChanged = false;
};
ConsoleStream consoleStreams[2];
UINT savedOutputCodePage = 0;
std::atomic<bool> consoleChanged{false};

// Only system calls, no lock: safe on the thread of a stop signal that ends the process.
void restoreConsole()
{
    if (!consoleChanged.exchange(false))
        return;
    for (const ConsoleStream& s : consoleStreams)
        if (s.modeChanged)
            SetConsoleMode(s.handle, s.mode);
    if (savedOutputCodePage != 0)
        SetConsoleOutputCP(savedOutputCodePage);
}

extern "C" void restoreConsoleAtExit()
{
    // What is still buffered is written in the console's UTF-8 first.
    std::fflush(stdout);
    std::fflush(stderr);
    restoreConsole();
}

// Registered before any other: called when no later handler took the event, just before the
// system's default ends the process.
BOOL WINAPI restoreConsoleOnControl(DWORD)
{
    restoreConsole();
    return FALSE;
}

}   // namespace

void beginConsoleOutput()
{
    static bool begun = false;
    if (begun)
        return;
    begun = true;
    bool anyConsole = false;
    FILE* const streams[2] = {stdout, stderr};
    for (int i = 0; i < 2; ++i) {
        const intptr_t handle = _get_osfhandle(_fileno(streams[i]));
        DWORD mode = 0;
        if (handle == -1 || handle == -2 || !GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode))
            continue;   // a file or a pipe: bytes pass as they are
        anyConsole = true;
        ConsoleStream& s = consoleStreams[i];
        s.handle = reinterpret_cast<HANDLE>(handle);
        s.mode = mode;
        if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            s.modeChanged =
                SetConsoleMode(s.handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        // The C runtime leaves a console stream unbuffered, and MinGW's printf writes it a
        // character at a time; the runtime has no line buffering (_IOLBF buffers fully).
        std::setvbuf(streams[i], nullptr, _IOFBF, 1 << 16);
    }
    if (!anyConsole)
        return;
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        savedOutputCodePage = codePage;
    consoleChanged.store(true);
    std::atexit(restoreConsoleAtExit);
    SetConsoleCtrlHandler(restoreConsoleOnControl, TRUE);
}

bool isTerminal(int descriptor) { return _isatty(descriptor) != 0; }

int terminalColumns(int descriptor)
{
    const intptr_t handle = _get_osfhandle(descriptor);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == -1 || handle == -2 || !GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(handle), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

namespace {

// The console's input mode before raw keys, restored by endRawKeys.
HANDLE rawInput = INVALID_HANDLE_VALUE;
DWORD savedMode = 0;
std::atomic<bool> keysRaw{false};

void fillStatus(const BY_HANDLE_FILE_INFORMATION& info, FileStatus& status)
{
    const DWORD a = info.dwFileAttributes;
    status.kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::Link
                  : (a & FILE_ATTRIBUTE_DIRECTORY)   ? FileKind::Folder
                                                     : FileKind::Regular;
    status.device = info.dwVolumeSerialNumber;
    status.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // Windows keeps one read-only attribute instead of permission bits, and access lists instead of
    // an owner and group: the bits are the nearest POSIX reading of the attribute, owner and group 0.
    const uint32_t readable = (a & FILE_ATTRIBUTE_DIRECTORY) ? 0555 : 0444;
    status.mode = (a & FILE_ATTRIBUTE_READONLY) ? readable : readable | 0222;
    status.owner = 0;
    status.group = 0;
}

// The status of an open handle: consoles, pipes and the NUL device are streams.
bool handleStatus(HANDLE handle, FileStatus& status)
{
    const DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        status = FileStatus{};
        status.kind = FileKind::Stream;
        status.mode = 0666;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        errno = EBADF;
        return false;
    }
    fillStatus(info, status);
    return true;
}

HANDLE openToRead(const char* path, bool followLinks)
{
    // No access rights are asked for: only the status is read, and a file open elsewhere for
    // writing can still be looked at. Folders open only with backup semantics.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags,
                       nullptr);
}

bool namedStatus(const char* path, FileStatus& status, bool followLinks)
{
    if (!path || !*path) {
        errno = ENOENT;
        return false;
    }
    HANDLE handle = openToRead(path, followLinks);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromWindows();
        return false;
    }
    const bool ok = handleStatus(handle, status);
    CloseHandle(handle);
    return ok;
}

}   // namespace

bool beginRawKeys()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !input || !GetConsoleMode(input, &mode))
        return false;
    // Keys one at a time and unechoed; processed input stays, so Ctrl+C still reaches the handler.
    const DWORD raw = (mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
    if (!SetConsoleMode(input, raw))
        return false;
    rawInput = input;
    savedMode = mode;
    keysRaw.store(true);
    return true;
}

int readKeys(char* keys, int size)
{
    if (!keysRaw.load() || size <= 0)
        return 0;
    // A wait on the handle, not only the count: a console on a terminal (Wine's) reads the keys
    // typed into it when asked to wait, and until then counts none.
    if (WaitForSingleObject(rawInput, 0) != WAIT_OBJECT_0)
        return 0;
    int count = 0;
    while (count < size) {
        DWORD waiting = 0;
        if (!GetNumberOfConsoleInputEvents(rawInput, &waiting) || waiting == 0)
            break;
        INPUT_RECORD record{};
        DWORD read = 0;
        if (!ReadConsoleInputA(rawInput, &record, 1, &read) || read == 0)
            break;
        // Key presses that type a character; releases, bare shift keys, mouse and size events are
        // read and dropped.
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            const char c = record.Event.KeyEvent.uChar.AsciiChar;
            for (WORD repeat = record.Event.KeyEvent.wRepeatCount; c != 0 && repeat > 0 && count < size; --repeat)
                keys[count++] = c;
        }
    }
    return count;
}

void endRawKeys()
{
    if (keysRaw.exchange(false))
        SetConsoleMode(rawInput, savedMode);
}

bool pathStatus(const char* path, FileStatus& status) { return namedStatus(path, status, true); }

bool linkStatus(const char* path, FileStatus& status) { return namedStatus(path, status, false); }

bool descriptorStatus(int descriptor, FileStatus& status)
{
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1 || handle == -2) {
        errno = EBADF;
        return false;
    }
    return handleStatus(reinterpret_cast<HANDLE>(handle), status);
}

bool resolvePath(const char* path, std::string& resolved)
{
    HANDLE handle = openToRead(path, true);
    if (handle == INVALID_HANDLE_VALUE) {
        setErrnoFromWindows();
        return false;
    }
    std::string buffer(MAX_PATH, '\0');
    DWORD n = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleA(handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(handle);
    if (n == 0 || n >= buffer.size()) {
        errno = ENOENT;
        return false;
    }
    buffer.resize(n);
    // The final path comes in its long form, \\?\C:\... or \\?\UNC\server\...: the ordinary spelling.
    if (buffer.rfind("\\\\?\\UNC\\", 0) == 0)
        buffer = "\\\\" + buffer.substr(8);
    else if (buffer.rfind("\\\\?\\", 0) == 0)
        buffer.erase(0, 4);
    resolved = buffer;
    return true;
}

int openForWriting(const char* path) { return _open(path, _O_WRONLY | _O_BINARY | _O_NOINHERIT); }

namespace {

// The name ending in XXXXXX filled with letters until `create` makes it (its result, >= 0) or fails
// other than by the name being taken (-1 with its errno), as mkstemp and mkdtemp do.
template <class Create>
int createWithUniqueName(std::string& path, Create create)
{
    const size_t length = path.size();
    if (length < 6 || path.compare(length - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static std::atomic<uint32_t> counter{0};
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t seed = monotonicNanoseconds() ^ (uint64_t{GetCurrentProcessId()} << 32) ^ counter.fetch_add(1);
        for (size_t i = length - 6; i < length; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            path[i] = letters[(seed >> 33) % (sizeof letters - 1)];
        }
        const int result = create(path);
        if (result >= 0 || errno != EEXIST)
            return result;
    }
    errno = EEXIST;
    return -1;
}

}   // namespace

int createTemporaryFile(std::string& path)
{
    // _O_EXCL: created here or not at all, like mkstemp.
    return createWithUniqueName(path, [](const std::string& name) {
        return _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    });
}

int64_t writeSome(int descriptor, const void* data, size_t size)
{
    const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    return _write(descriptor, data, chunk);
}

int64_t writeSomeAt(int descriptor, const void* data, size_t size, uint64_t offset)
{
    // No positioned write in the C runtime: seek, write and go back, so the file's position stays
    // where it was as with pwrite (the descriptor is not shared between threads here).
    const int64_t here = _telli64(descriptor);
    if (here < 0 || _lseeki64(descriptor, static_cast<int64_t>(offset), SEEK_SET) < 0)
        return -1;
    const int64_t written = writeSome(descriptor, data, size);
    const int saved = errno;
    if (_lseeki64(descriptor, here, SEEK_SET) < 0)
        return -1;
    errno = saved;
    return written;
}

int64_t readSomeAt(int descriptor, void* data, size_t size, uint64_t offset)
{
    // Seek, read and go back, as writeSomeAt does.
    const int64_t here = _telli64(descriptor);
    if (here < 0 || _lseeki64(descriptor, static_cast<int64_t>(offset), SEEK_SET) < 0)
        return -1;
    const unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
    const int64_t got = _read(descriptor, data, chunk);
    const int saved = errno;
    if (_lseeki64(descriptor, here, SEEK_SET) < 0)
        return -1;
    errno = saved;
    return got;
}

int syncFile(int descriptor) { return _commit(descriptor); }

void startWriteBack(int, uint64_t, uint64_t) {}

int closeFile(int descriptor) { return _close(descriptor); }

int setFileMode(int descriptor, uint32_t mode)
{
    // Only the read-only attribute exists: it is set when the owner may not write. A writable mode
    // leaves the new file as it is.
    if (mode & 0200)
        return 0;
    const intptr_t handle = _get_osfhandle(descriptor);
    if (handle == -1) {
        errno = EBADF;
        return -1;
    }
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(reinterpret_cast<HANDLE>(handle), FileBasicInfo, &info, sizeof info)) {
        setErrnoFromWindows();
        return -1;
    }
    info.FileAttributes = (info.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_READONLY;
    if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), FileBasicInfo, &info, sizeof info)) {
        setErrnoFromWindows();
        return -1;
    }
    return 0;
}

// A file belongs to the account that made it; there is no owner and group to hand over, so the
// replacement is the writer's own, as it is for anyone but the superuser on POSIX.
int giveFile(int, uint32_t, uint32_t) { return 0; }

// No creation mask on Windows: a new file may be read and written.
uint32_t newFileMode() { return 0666; }

int renameNoReplace(const char* from, const char* to)
{
    // MoveFileEx without MOVEFILE_REPLACE_EXISTING fails when `to` exists, checked by the file system.
    if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH))
        return 0;
    setErrnoFromWindows();
    return -1;
}

int renameReplacing(const char* from, const char* to)
{
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    setErrnoFromWindows();
    return -1;
}

int removeFile(const char* path) { return _unlink(path); }

int openForPolling(const char* path) { return _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int64_t readSome(int descriptor, void* data, size_t size)
{
    // ReadFile on the descriptor's own handle: the C runtime's _read remembers that it reached the
    // end and reads nothing after that, though a writer has appended since.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    DWORD got = 0;
    const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!ReadFile(handle, data, chunk, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
            return 0;
        errno = errnoFromWindows(error);
        return -1;
    }
    return got;
}

std::FILE* openRegularFile(const char* path)
{
    FileStatus st;
    if (!pathStatus(path, st))
        return nullptr;
    if (st.kind != FileKind::Regular) {
        errno = st.kind == FileKind::Folder ? EISDIR : EINVAL;
        return nullptr;
    }
    return std::fopen(path, "rb");
}

int createNewFile(const char* path)
{
    return _open(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

int createFolder(const char* path)
{
    if (CreateDirectoryA(path, nullptr))
        return 0;
    setErrnoFromWindows();
    return -1;
}

int createTemporaryFolder(std::string& path)
{
    return createWithUniqueName(path, [](const std::string& name) { return createFolder(name.c_str()); });
}

int64_t lockFile(const char* path, bool& created)
{
    // Shared with nobody; a file made here is removed by the system when the handle closes, a
    // killed holder's too. One found there (left by someone else) is opened and kept.
    created = true;
    HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        created = false;
        handle =
            CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        errno = error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? EBUSY : errnoFromWindows(error);
        return -1;
    }
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
}

void unlockFile(int64_t handle, const char*, bool)
{
    if (handle >= 0)
        CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle)));
}

int64_t spawnProcess(const std::vector<std::string>&, int*, int*)
{
    errno = ENOSYS;
    return -1;
}

int waitProcess(int64_t) { return -1; }

void ignoreBrokenPipeSignal() {}

}   // namespace sys
