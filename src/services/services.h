// The small services that every subsystem leans on: the sine and cosine tables,
// the clock, the random numbers, the log and the fatal-error exit.
//
//   buildTrigTables()                    once at start-up (the host's system start-up does it)
//   setClockHook(hook)                   the host, before the clock is first read
//   demoClockStart() / demoClockElapsed()
//   demoRand()
//   logMessage(fmt, ...)
//   fatalError(fmt, ...)                 never returns
#pragma once

#include <cstdint>

#include "platform/printf_format.h"

inline constexpr int TrigTableSize = 1024;   // one full turn; angles are indices into the tables

extern float SinTable[TrigTableSize];
extern float CosTable[TrigTableSize];

// Fills SinTable and CosTable: entry i is sin / cos of i * (3.141592654 / 512), in double, rounded to float.
void buildTrigTables();

// The millisecond counter the clock reads. The default is the system's monotonic clock; the host
// sets its own (the platform's counter, which a capture drives). Null puts back the default.
using ClockHook = uint32_t (*)();
void setClockHook(ClockHook hook);

// Restarts the one clock of the process and returns the new start time.
uint32_t demoClockStart();
// Milliseconds since the last start, in unsigned 32-bit arithmetic (a wrap of the counter is harmless).
uint32_t demoClockElapsed();

// The process's one random-number generator: a linear congruential state starting at 1, results 0..32767.
int demoRand();

// Formats one line and appends it to the log file while the log is on; 0, or -1 when the file cannot be opened.
int logMessage(const char* format, ...) KORVEX_PRINTF_FORMAT(1, 2);

// Reports an unrecoverable error: logs "!!!" and the message, then hands over to the fatal handler
// (the host's handler shuts everything down, shows the message and exits with status 1).
[[noreturn]] void fatalError(const char* format, ...) KORVEX_PRINTF_FORMAT(1, 2);

// The handler fatalError hands the formatted message to. The default writes it to standard error
// and exits with status 1; the host installs its shutdown path at start-up.
using FatalHandler = void (*)(const char* message);
void setFatalHandler(FatalHandler handler);
