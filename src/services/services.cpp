// Sine and cosine tables, random numbers and the fatal-error exit of the services.
#include "services/services.h"
#include "services/internal.h"

#include "math/detmath.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <atomic>

float SinTable[TrigTableSize];
float CosTable[TrigTableSize];

void buildTrigTables()
{
    const double step = 3.141592654 * 0.001953125;
    for (int i = 0; i < TrigTableSize; ++i) {
        SinTable[i] = static_cast<float>(detSin(i * step));
        CosTable[i] = static_cast<float>(detCos(i * step));
    }
}

// One state for the whole process; the loading sequence and the demo thread never draw at the same time.
static std::atomic<uint32_t> randState{1};

int demoRand()
{
    uint32_t s = randState.load(std::memory_order_relaxed) * 1103515245u + 12345u;
    randState.store(s, std::memory_order_relaxed);
    return static_cast<int>((s >> 16) & 0x7FFF);
}

uint32_t detail::randomState() { return randState.load(std::memory_order_relaxed); }

void detail::setRandomState(uint32_t state) { randState.store(state, std::memory_order_relaxed); }

static void defaultFatalHandler(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    std::exit(1);
}

static std::atomic<FatalHandler> fatalHandler{defaultFatalHandler};

void setFatalHandler(FatalHandler handler) { fatalHandler.store(handler ? handler : defaultFatalHandler); }

void fatalError(const char* format, ...)
{
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    logMessage("!!!%s", message);
    fatalHandler.load()(message);
    std::exit(1);   // a handler that returns still ends the process
}
