// Stand-ins for the sound output, the replayer, the built-in song and the screen table, so the
// host's start-up runs on its own; each call writes a log line, so the log shows their order.
// Weak, so nothing clashes with a library that happens to be linked as well.
#include "host/services.h"

#include <cstdint>

extern int stubScreenTableResult;   // set by a test to make the screen table fail
int stubScreenTableResult = 0;

extern "C++" {
#ifdef _WIN32
// A weak array does not satisfy a reference from a library on Windows (PE has weak functions only
// in practice); no program that links these stand-ins links a song.
uint8_t builtinModule[16];
#else
__attribute__((weak)) uint8_t builtinModule[16];
#endif

__attribute__((weak)) int32_t soundInit(void*, uint8_t*)
{
    logMessage("   - test: soundInit");
    return -1;
}
__attribute__((weak)) void soundClose() { logMessage("   - test: soundClose"); }
__attribute__((weak)) void musicStart(uint32_t order) { logMessage("   - test: musicStart %u", order); }
__attribute__((weak)) void musicStop() { logMessage("   - test: musicStop"); }
__attribute__((weak)) int buildScreenTable() { return stubScreenTableResult; }
__attribute__((weak)) void freeScreenTable() {}
}
