// The cost of showing a 320x200 frame through the display layer, as a ratio to memcpy of the
// same 256,000 bytes: the windowed present (rows reversed, then the headless backend's copy of
// what reached the screen) and the full-screen writes at 32 bits and in both 16-bit formats.
#include "host/display.h"
#include "platform/headless/headless.h"
#include "support/headless_probe.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int W = 320, H = 200;

std::vector<uint32_t> frame()
{
    std::vector<uint32_t> f(W * H);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<uint32_t>(i * 2654435761u) & 0x00FFFFFFu;
    return f;
}

void memcpyFrame(benchmark::State& state)
{
    const auto src = frame();
    std::vector<uint32_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size() * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void windowedPresent(benchmark::State& state)
{
    HeadlessPlatform& p = useHeadlessPlatform();
    HeadlessProbe::of(p).setKeptFrames(1);
    displayCreate("bench");
    displaySetFrameSize(W, H);
    const auto src = frame();
    for (auto _ : state) {
        displayPresent(src.data());
        benchmark::ClobberMemory();
    }
    displayClose();
    platformShutdown();
}

void fullscreenWrite(benchmark::State& state, int bits, uint32_t greenMask)
{
    const auto src = frame();
    const int pitch = 640 * bits / 8;
    std::vector<uint8_t> surface(static_cast<size_t>(pitch) * 480);
    for (auto _ : state) {
        detail::writeCentred(src.data(), W, H, surface.data(), 640, 480, pitch, bits, greenMask);
        benchmark::DoNotOptimize(surface.data());
        benchmark::ClobberMemory();
    }
}

// Prints each benchmark's time as a ratio to the memcpy baseline of the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times_[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto base = times_.find("memcpy_256000_bytes");
        if (base == times_.end())
            return;
        std::printf("\nratio to memcpy of 256,000 bytes (%.2f us):\n", base->second * 1e6);
        for (const auto& [name, t] : times_)
            std::printf("  %-28s %6.2f\n", name.c_str(), t / base->second);
    }

private:
    std::map<std::string, double> times_;
};

}   // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("memcpy_256000_bytes", memcpyFrame);
    benchmark::RegisterBenchmark("windowed_present", windowedPresent);
    benchmark::RegisterBenchmark("fullscreen_write_32", [](benchmark::State& s) { fullscreenWrite(s, 32, 0xFF00); });
    benchmark::RegisterBenchmark("fullscreen_write_565", [](benchmark::State& s) { fullscreenWrite(s, 16, 0x07E0); });
    benchmark::RegisterBenchmark("fullscreen_write_555", [](benchmark::State& s) { fullscreenWrite(s, 16, 0x03E0); });
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
