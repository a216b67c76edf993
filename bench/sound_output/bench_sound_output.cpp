// Speed of one refill of the sound ring: clipping the mix to 16 bits, and rendering plus clipping
// a typical refill (1,100 frames, 25 ms) of the built-in song, each beside a memcpy of the bytes
// the refill writes (the baseline, reported as the ratio "xMemcpy").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/builtin.h"
#include "sound/output.h"

namespace {

constexpr uint32_t TypicalFrames = 1100;    // 25 ms at 44,100 Hz
constexpr uint32_t LargestFrames = 16376;   // the most one refill can free

double memcpyNanoseconds(size_t bytes)
{
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    auto start = std::chrono::steady_clock::now();
    constexpr int Rounds = 2000;
    for (int i = 0; i < Rounds; ++i) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / Rounds;
}

double now()
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The time per iteration since `started`, as a multiple of a memcpy of the same bytes.
void reportAgainstMemcpy(benchmark::State& state, size_t bytes, double started)
{
    double perIteration = (now() - started) / static_cast<double>(state.iterations());
    state.counters["xMemcpy"] = perIteration / memcpyNanoseconds(bytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_ClipMixToPcm16(benchmark::State& state)
{
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    std::vector<int32_t> sums(2 * frames);
    for (size_t i = 0; i < sums.size(); ++i)
        sums[i] = static_cast<int32_t>((i * 7919) % 80000) - 40000;
    std::vector<int16_t> out(2 * frames);
    double started = now();
    for (auto _ : state) {
        clipMixToPcm16(sums.data(), out.data(), frames * 4);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    reportAgainstMemcpy(state, frames * 4, started);
}
BENCHMARK(BM_ClipMixToPcm16)->Arg(TypicalFrames)->Arg(LargestFrames);

// Render and clip, as the sound thread does per refill, on a copy of the built-in song.
void BM_RefillBuiltinSong(benchmark::State& state)
{
    const uint32_t frames = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> image(builtinModule, builtinModule + builtinModuleSize);
    auto player = std::make_unique<PlayerState>();
    loadModule(image.data(), player.get());
    musicStart(0);
    auto mix = std::make_unique<MixBuffer>();
    std::vector<int16_t> out(2 * frames);
    double started = now();
    for (auto _ : state) {
        renderMusic(frames, mix->sums);
        clipMixToPcm16(mix->sums, out.data(), frames * 4);
        benchmark::DoNotOptimize(out.data());
    }
    reportAgainstMemcpy(state, frames * 4, started);
    state.counters["xRealTime"] = benchmark::Counter(
        static_cast<double>(frames) * static_cast<double>(state.iterations()) / 44100.0, benchmark::Counter::kIsRate);
    musicStop();
}
BENCHMARK(BM_RefillBuiltinSong)->Arg(TypicalFrames)->Arg(LargestFrames);

}   // namespace

BENCHMARK_MAIN();
