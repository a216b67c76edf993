// The host's own internals shared between its files (and its tests): the command line, the path
// rules for the executable's directory and the log file, and the clock; with the services' own
// (the log's switch, the random numbers' state).
#pragma once

#include "services/internal.h"

#include <cstdint>
#include <string>

namespace detail {

// The command line hasOption reads: sys::commandLine (argv joined by single spaces, or the
// system's own line on Windows), or a line given whole.
void setCommandLine(int argc, char** argv);
void setCommandLine(std::string line);

// The separator of the system's paths, as its executable path spells it: '\\' on Windows, '/' elsewhere.
#ifdef _WIN32
inline constexpr char PathSeparator = '\\';
#else
inline constexpr char PathSeparator = '/';
#endif

// The directory of an executable path, up to and including its last separator (the separator alone
// when it has none); "" for an empty path.
std::string directoryOf(const std::string& exePath);

// The log file beside an executable: its extension replaced by ".log", or ".log" appended when
// the name has none; "" for an empty path or one that ends in a separator.
std::string logPathFor(const std::string& exePath);

// The clock's counter: the platform's when it drives time or the timer slot is null; while held,
// the held value; after a hold, moved on by the offset that continues the held time.
unsigned timerMilliseconds();
// A live seek's time (host/seek.h): the clock reads `ms` until released; released, it reads `ms`
// now and goes on in real time from there.
void holdClock(uint32_t ms);
void releaseClockAt(uint32_t ms);
void resetClockHold();   // no hold, no offset (a new run)
// Makes timerMilliseconds the services' clock hook; hostMain does it before the clock is read.
void installClock();

}   // namespace detail
