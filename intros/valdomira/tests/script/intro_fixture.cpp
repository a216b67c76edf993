// Shared set-up of the intro's tests (see intro_fixture.h).
#include "intro_fixture.h"

#include "effects/pixels.h"
#include "host/host.h"
#include "host/internal.h"
#include "services/services.h"
#include "platform/headless/headless.h"

#include <cstdio>

namespace introtest {

namespace {
// Never resized after this, so the pointer handed to FrameBuffer stays valid for the whole run.
std::vector<uint32_t> frameBuffer(320 * 200);
// The platform time that counts as demo time 0; clockAt(500) going backwards therefore sets
// 1000500.
uint32_t clockBase = 1000000;
}   // namespace

void startHost(const std::string& directory)
{
    HeadlessPlatform& headless = useHeadlessPlatform();
    headless.setManualClock(true);
    headless.setMilliseconds(clockBase);
    detail::installClock();
    buildTrigTables();
    // Built only if absent, so a repeated startHost keeps the existing table.
    if (!ScreenTable)
        buildScreenTable();
    FrameBuffer = frameBuffer.data();
    exeDirectory = directory;
}

void restartClock()
{
    // The platform time has to be back at the base before the demo clock starts, because clockAt
    // computes backward moves from that base.
    headlessPlatform()->setMilliseconds(clockBase);
    demoClockStart();
}

// Forward moves advance the clock, as time passes; going back sets the counter again.
void clockAt(uint32_t ms)
{
    // The comparison keeps the unsigned difference from wrapping; asking for the current time
    // advances by 0.
    uint32_t now = demoClockElapsed();
    if (ms >= now)
        headlessPlatform()->advanceClock(ms - now);
    else
        headlessPlatform()->setMilliseconds(clockBase + ms);
}

std::vector<uint32_t> frame() { return {FrameBuffer, FrameBuffer + 320 * 200}; }

// Returns without a message when the file cannot be opened. The top byte of each pixel is not
// written.
void savePpm(const std::vector<uint32_t>& pixels, int width, int height, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (uint32_t p : pixels) {
        unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                static_cast<unsigned char>(p)};
        std::fwrite(rgb, 1, 3, file);
    }
    std::fclose(file);
}

uint64_t checksum(const std::vector<uint32_t>& pixels)
{
    uint64_t h = 1469598103934665603ull;   // FNV-1a over the pixel words
    for (uint32_t p : pixels) {
        h ^= p;
        h *= 1099511628211ull;
    }
    return h;
}

}   // namespace introtest
