// The operating system's services that the framework needs beyond standard C++: the monotonic
// clock, the executable's path, 64-bit file positions, the calling thread's priority, the stop
// signals and dynamic libraries. One implementation per system (posix/ for Linux); nothing else
// in the tree calls the system for these.
//
//   monotonicNanoseconds()               the clock every backend and the host count from
//   executablePath()                     once at start-up, for the directory beside it
//   fileSize / fileSeek / fileTell       64-bit positions in a stdio file
//   raiseThreadPriority()                first thing on a thread that must not be starved
//   catchStopSignals(handler)            once at start-up; resetAndRaise(signal) inside it
//   openLibrary / librarySymbol          run-time binding by name
//   timerLibraryName / timerFunctionName / readBoundTimer   the clock's function bound by name
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sys {

// Nanoseconds of the system's monotonic clock (CLOCK_MONOTONIC on POSIX).
uint64_t monotonicNanoseconds();

// The running executable's full path, "" when the system cannot tell.
std::string executablePath();

// The size of an open file in bytes, its position kept; -1 when it cannot be measured.
int64_t fileSize(std::FILE* file);
// fseek and ftell with 64-bit positions; fileSeek returns 0 or -1, fileTell the position or -1.
int fileSeek(std::FILE* file, int64_t offset, int origin);
int64_t fileTell(std::FILE* file);

// Gives the calling thread the highest scheduling priority the system grants (real-time round
// robin where allowed, else the lowest nice value allowed); best effort, true when it was raised.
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

}  // namespace sys
