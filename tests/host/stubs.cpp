// Stand-ins for the sound output, the replayer, the built-in song and the screen table, so the
// host's start-up runs on its own; each call writes a log line, so the log shows their order.
// Weak, so nothing clashes with a library that happens to be linked as well.
#include "services/services.h"

#include <cstdint>

extern int stubScreenTableResult;   // set by a test to make the screen table fail
int stubScreenTableResult = 0;

// On Windows a weak definition does not keep the linker from taking a library's own (PE's weak
// symbols are not ELF's): there the stand-ins are plain definitions, found before the libraries.
#ifdef _WIN32
#define KORVEX_STAND_IN
#else
#define KORVEX_STAND_IN __attribute__((weak))
#endif

extern "C++" {
KORVEX_STAND_IN uint8_t builtinModule[16];

KORVEX_STAND_IN int32_t soundInit(void*, uint8_t*)
{
    logMessage("   - test: soundInit");
    return -1;
}
KORVEX_STAND_IN void soundClose() { logMessage("   - test: soundClose"); }
KORVEX_STAND_IN void musicStart(uint32_t order) { logMessage("   - test: musicStart %u", order); }
KORVEX_STAND_IN void musicStop() { logMessage("   - test: musicStop"); }
KORVEX_STAND_IN void soundHoldForSeek(bool) {}
KORVEX_STAND_IN void soundSkip(uint32_t) {}
KORVEX_STAND_IN int buildScreenTable() { return stubScreenTableResult; }
KORVEX_STAND_IN void freeScreenTable() {}
}
