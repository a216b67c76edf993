// The intro's tube scene (two 480-face tubes, the inner one deformed every frame) over its stand-in
// pictures, rendered into a 320x200 frame, against the baseline of copying one frame; the goal is
// 5,000 frames per second on one core.
#include "render3d/fill.h"
#include "render3d/pipeline.h"
#include "scenes/standin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

constexpr size_t FramePixels = ScreenWidth * ScreenHeight;

StandInTubes& tubes()
{
    static StandInTubes scene;
    static const bool made = (initStandInTubes(scene), true);
    (void)made;
    return scene;
}

// Nanoseconds for one 256,000-byte frame copy, measured now so that the ratio compares like with like.
double frameCopyNs()
{
    std::vector<uint32_t> from(FramePixels, 0x123456), to(FramePixels);
    const int rounds = 4000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(to.data(), from.data(), FramePixels * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / rounds;
}

void BM_FrameCopy(benchmark::State& state)
{
    std::vector<uint32_t> from(FramePixels, 0x123456), to(FramePixels);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), FramePixels * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameCopy);

// One frame as the tube scene draws it: background copy, deformation, turn, renderScene. The time
// advances by 20 ms a frame, so the shapes and angles vary as in the intro.
void BM_TubeScene(benchmark::State& state)
{
    StandInTubes& s = tubes();
    std::vector<uint32_t> frame(FramePixels);
    const double copyNs = frameCopyNs();
    uint32_t ms = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        drawTubes(s.tubes, frame.data(), s.background.data(), ms);
        ms = (ms + 20) % 60000;
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    const auto end = std::chrono::steady_clock::now();
    const double frameNs =
        std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frame_copies"] = frameNs / copyNs;   // goal: under about 35
    state.counters["copy_us"] = copyNs / 1000.0;
}
BENCHMARK(BM_TubeScene)->Unit(benchmark::kMicrosecond);

// The geometry alone (deformation, matrices, normals, selection, sort), without any pixel.
void BM_TubeGeometry(benchmark::State& state)
{
    TubeScene& t = tubes().tubes;
    uint32_t ms = 0;
    for (auto _ : state) {
        poseTubes(t, ms);
        for (int o = 0; o < t.scene.objectCount; ++o) {
            SceneObject& obj = t.scene.objects[o];
            linkFaces(obj);
            buildObjectMatrix(obj);
            transformObject(obj);
            computeNormals(obj);
        }
        collectFaces(t.scene);
        sortDrawList(t.scene);
        ms = (ms + 20) % 60000;
        benchmark::DoNotOptimize(t.scene.drawList);
    }
}
BENCHMARK(BM_TubeGeometry)->Unit(benchmark::kMicrosecond);

}   // namespace

BENCHMARK_MAIN();
