/// @file
/// The small services that every subsystem leans on: the sine and cosine tables,
/// the clock, the random numbers, the log and the fatal-error exit.
///
/// @code
///   buildTrigTables()                    once at start-up (the host's system start-up does it)
///   setClockHook(hook)                   the host, before the clock is first read
///   demoClockStart() / demoClockElapsed()
///   demoRand()
///   logMessage(fmt, ...)
///   fatalError(fmt, ...)                 never returns
/// @endcode
#pragma once

#include <cstdint>

#include "platform/printf_format.h"

inline constexpr int TrigTableSize = 1024;   ///< one full turn; angles are indices into the tables

/// sin(i * pi / 512) for i = 0..1023 (see buildTrigTables); read-only after the start-up, any thread.
extern float SinTable[TrigTableSize];
/// cos(i * pi / 512) for i = 0..1023, as SinTable.
extern float CosTable[TrigTableSize];

/// Fills SinTable and CosTable: entry i is sin / cos of i * (3.141592654 / 512), in double, rounded to float.
/// The host calls it in its system start-up, before introLoad.
void buildTrigTables();

/// The millisecond counter the clock reads. The default is the system's monotonic clock; the host
/// sets its own (the platform's counter, which a capture drives). Null puts back the default.
/// The host's clock hook: the platform's counter. Set on the main thread before the clock is read.
using ClockHook = uint32_t (*)();
/// Sets the counter the clock reads (see ClockHook); null puts back the default.
void setClockHook(ClockHook hook);

/// Restarts the one clock of the process and returns the new start time. Any thread; the host
/// restarts it after introLoad, and an intro may restart it at the start of a scene.
uint32_t demoClockStart();
/// Milliseconds since the last start, in unsigned 32-bit arithmetic (a wrap of the counter is harmless).
/// Any thread. In a capture it is the capture's own time, so an intro timed by it records the same
/// frames at every run.
uint32_t demoClockElapsed();

/// The process's one random-number generator: a linear congruential state starting at 1, results 0..32767.
/// Not locked: the main thread draws from it while loading, the demo thread afterwards.
int demoRand();

/// Formats one line (printf-style) and appends it to the log file while the log is on (the option
/// -log); 0, or -1 when the file cannot be opened. Any thread; each line is opened, written, closed.
int logMessage(const char* format, ...) KORVEX_PRINTF_FORMAT(1, 2);

/// Reports an unrecoverable error: logs "!!!" and the message, then hands over to the fatal handler
/// (the host's handler shuts everything down, shows the message and exits with status 1). Never
/// returns. Any thread: from the demo thread the message is carried to the main thread's box.
[[noreturn]] void fatalError(const char* format, ...) KORVEX_PRINTF_FORMAT(1, 2);

/// The handler fatalError hands the formatted message to. The default writes it to standard error
/// and exits with status 1; the host installs its shutdown path at start-up.
using FatalHandler = void (*)(const char* message);
/// Installs the handler fatalError calls (see FatalHandler); null puts back the default. Main thread.
void setFatalHandler(FatalHandler handler);
