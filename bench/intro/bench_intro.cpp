// The whole intro on the headless backend. Goals: the title and the tube scene each at least 2,000
// frames per second on one core (reported against memcpy of one frame, the baseline of this run);
// the first credits frame within 100 ms of the end of the start-up's one-second wait; a peak
// resident memory under 64 MiB for a run through the credits, the title and the tube scene.
#include "script/script.h"
#include "effects/pixels.h"
#include "host/host.h"
#include "platform/headless/headless.h"
#include "support/headless_probe.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::filesystem::path buildDir = KORVEX_BINARY_DIR;
constexpr double GoalFps = 2000.0;
constexpr double GoalStartMs = 100.0;
constexpr double GoalPeakMiB = 64.0;

void pinToOneCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The scenes draw with what the loading sequence makes; loaded once for both scene benchmarks.
HeadlessPlatform* loadOnce()
{
    static HeadlessPlatform* headless = [] {
        HeadlessPlatform& h = useHeadlessPlatform();
        h.setManualClock(true);
        buildTrigTables();
        buildScreenTable();
        FrameBuffer = static_cast<uint32_t*>(std::calloc(IntroFramePixels, sizeof(uint32_t)));
        exeDirectory = buildDir.string() + "/";
        uint32_t* credits[4] = {};
        detail::loadAssets(credits);
        return &h;
    }();
    return headless;
}

double memcpyFramesPerSecond = 0;

void MemcpyFrame(benchmark::State& state)
{
    pinToOneCore();
    std::vector<uint32_t> src(IntroFramePixels, 0x123456), dst(IntroFramePixels);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size() * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
        std::memcpy(dst.data(), src.data(), dst.size() * 4);
        benchmark::ClobberMemory();
    }
    memcpyFramesPerSecond = 20000 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double seconds)
{
    const double fps = double(state.iterations()) / seconds;
    state.counters["fps"] = fps;
    state.counters["fps_per_goal"] = fps / GoalFps;
    if (memcpyFramesPerSecond > 0)
        state.counters["memcpy_frames_per_frame"] = memcpyFramesPerSecond / fps;
}

// One title frame per iteration, 16 ms apart, over the music positions of the whole scene.
void TitleScene(benchmark::State& state)
{
    pinToOneCore();
    HeadlessPlatform* h = loadOnce();
    TimelineState timeline;
    detail::startTimeline(timeline);
    int frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        h->advanceClock(16);
        detail::drawTitleFrame(timeline, (frame++ / 7) % 512);
        benchmark::ClobberMemory();
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// One tube frame per iteration, 16 ms apart: background, scroller, both tubes, the typed page.
void TubeScene(benchmark::State& state)
{
    pinToOneCore();
    HeadlessPlatform* h = loadOnce();
    TimelineState timeline;
    detail::startTimeline(timeline);
    detail::startTubeScene(timeline);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        h->advanceClock(16);
        detail::drawTubeFrame(timeline);
        benchmark::ClobberMemory();
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The whole program in a child process of its own, so its peak resident memory is its own: the
// host's start-up with a clock that stands still (the one-second wait costs nothing, so what is
// timed is everything else up to the first credits frame), then the credits, the title and the
// tube scene, and Escape.
void WholeIntro(benchmark::State& state)
{
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            HeadlessPlatform& h = useHeadlessPlatform();
            h.setManualClock(true);
            HeadlessProbe::of(h).setKeptFrames(1);
            h.setExePath((buildDir / "valdomira").string());
            const auto start = std::chrono::steady_clock::now();
            std::thread host([] {
                char name[] = "valdomira";
                char* argv[] = {name, nullptr};
                hostMain(1, argv);
            });
            // Presents: the start-up's black frame, the loading's black frame, the first credits frame.
            while (HeadlessProbe::of(h).frameCount() < 3)
                std::this_thread::yield();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            for (int i = 0; i < 11; ++i) {   // through the credits
                h.advanceClock(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::seconds(4));   // the main loop runs the clock on
            h.postMessage({WM_KEYDOWN, VK_ESCAPE, 0});
            host.join();
            const bool ok = write(fds[1], &ms, sizeof ms) == sizeof ms;
            _exit(ok ? 0 : 1);
        }
        close(fds[1]);
        double ms = -1;
        const bool got = read(fds[0], &ms, sizeof ms) == sizeof ms;
        close(fds[0]);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the intro did not run through");
            return;
        }
        const double peakMiB = double(usage.ru_maxrss) / 1024.0;
        state.counters["start_to_credits_ms"] = ms;
        state.counters["start_per_goal"] = ms / GoalStartMs;
        state.counters["peak_rss_MiB"] = peakMiB;
        state.counters["rss_per_goal"] = peakMiB / GoalPeakMiB;
    }
}

BENCHMARK(WholeIntro)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyFrame);
BENCHMARK(TitleScene)->MinTime(2.0);
BENCHMARK(TubeScene)->MinTime(2.0);

}   // namespace

BENCHMARK_MAIN();
