// Pixel operations on one 320x200 frame held in cache, each reported as a ratio to memcpy of the
// same 256,000 bytes measured in the same run, and each packed form against its plain form.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "effects/image.h"
#include "effects/pixels.h"
#include "effects/pixels_internal.h"

namespace {

// Times pixel operations with Google Benchmark and prints how each compares with a plain memcpy.
// main builds the screen table, registers the public operations and then the packed kernels of
// each available set, and runs them through RatioReporter. The timed calls go through run, which
// works on one shared set of buffers of N pixels (320 x 200). The reporter collects seconds per
// call as results arrive and prints its summary at the end. It matches entries by name, so the
// registered names, the "Mmx" ending and the "/" before a kernel set's name all matter.
constexpr int N = 64000;

// The fixed seed gives the same starting data in every process, with the top byte of each pixel
// zero. `dst` is both input and output and is not refilled, so an operation starts from what the
// previous call or benchmark left there.
struct Buffers {
    std::vector<uint32_t> dst, src, picture;
    std::vector<uint8_t> map;
    Buffers() : dst(N), src(N), picture(N), map(N)
    {
        std::mt19937 rng(1);
        for (int i = 0; i < N; ++i) {
            dst[i] = rng() & 0x00FFFFFF;
            src[i] = rng() & 0x00FFFFFF;
            picture[i] = rng() & 0x00FFFFFF;
            map[i] = static_cast<uint8_t>(rng());
        }
    }
};

Buffers& buffers()
{
    // Built on the first call, which run makes before its timing loop, so filling the buffers is
    // not measured.
    static Buffers b;
    return b;
}

// `op` is a template parameter so that both the function pointers of the table and the capturing
// lambdas of registerKernelSets fit. ClobberMemory makes the compiler assume the pixels are read,
// so it cannot drop the stores being timed.
template <class F>
void run(benchmark::State& state, F op)
{
    Buffers& b = buffers();
    for (auto _ : state) {
        op(b.dst.data(), b.src.data(), b.map.data());
        benchmark::ClobberMemory();
    }
}

using Op = void (*)(uint32_t* d, const uint32_t* s, const uint8_t* m);

// The public operations, by the names the summary matches goals and plain forms by.
const std::pair<const char*, Op> operations[] = {
    {"Memcpy", [](uint32_t* d, const uint32_t* s, const uint8_t*) { std::memcpy(d, s, N * 4); }},
    {"copyPixels", [](uint32_t* d, const uint32_t* s, const uint8_t*) { copyPixels(d, s, N); }},
    {"clearPixels", [](uint32_t* d, const uint32_t*, const uint8_t*) { clearPixels(d, N); }},
    {"scalePixels", [](uint32_t* d, const uint32_t*, const uint8_t*) { scalePixels(d, N, 200); }},
    {"fadeToWhite", [](uint32_t* d, const uint32_t*, const uint8_t*) { fadeToWhite(d, N, 100); }},
    {"crossfade", [](uint32_t* d, const uint32_t* s, const uint8_t*) { crossfade(d, s, N, 100); }},
    {"multiplyPixels", [](uint32_t* d, const uint32_t* s, const uint8_t*) { multiplyPixels(d, s, N); }},
    {"addSaturate", [](uint32_t* d, const uint32_t* s, const uint8_t*) { addSaturate(d, s, N); }},
    {"blendWithMap", [](uint32_t* d, const uint32_t* s, const uint8_t* m) { blendWithMap(d, s, m, N); }},
    {"screenAddImage", [](uint32_t* d, const uint32_t* s, const uint8_t*) { screenAddImage(d, s, N, 200); }},
    {"screenPixels", [](uint32_t* d, const uint32_t* s, const uint8_t*) { screenPixels(d, s, N); }},
    {"screenAddMap", [](uint32_t* d, const uint32_t*, const uint8_t* m) { screenAddMap(d, m, N, 200); }},
    {"scalePixelsMmx", [](uint32_t* d, const uint32_t*, const uint8_t*) { scalePixelsMmx(d, N, 200); }},
    {"fadeToWhiteMmx", [](uint32_t* d, const uint32_t*, const uint8_t*) { fadeToWhiteMmx(d, N, 100); }},
    {"crossfadeMmx", [](uint32_t* d, const uint32_t* s, const uint8_t*) { crossfadeMmx(d, s, N, 100); }},
    {"multiplyPixelsMmx", [](uint32_t* d, const uint32_t* s, const uint8_t*) { multiplyPixelsMmx(d, s, N); }},
    {"addSaturateMmx", [](uint32_t* d, const uint32_t* s, const uint8_t*) { addSaturateMmx(d, s, N); }},
    {"blendWithMapMmx", [](uint32_t* d, const uint32_t* s, const uint8_t* m) { blendWithMapMmx(d, s, m, N); }},
    {"zoomPicture", [](uint32_t* d, const uint32_t*,
                       const uint8_t*) { zoomPicture(d, buffers().picture.data(), 160.0f, 100.0f, 0.7f); }},
    {"zoomCentred",
     [](uint32_t* d, const uint32_t*, const uint8_t*) { zoomCentred(d, buffers().picture.data(), 180); }},
};

void registerOperations()
{
    // The init-capture copies the function pointer out of the structured binding, which C++17 does
    // not allow to be captured directly.
    for (const auto& [name, op] : operations)
        benchmark::RegisterBenchmark(name, [op = op](benchmark::State& s) { run(s, op); });
}

// Every packed kernel set this processor runs, so the portable and SSE2 paths show beside AVX2.
void registerKernelSets()
{
    int count = 0;
    const detail::PackedKernels* const* sets = detail::availableKernels(&count);
    for (int k = 0; k < count; ++k) {
        // The pointer is kept by the registered benchmarks, so the kernel set must stay alive
        // until they have run.
        const detail::PackedKernels* K = sets[k];
        // Finalize cuts names at this slash to find the operation, and takes a name without one as
        // a public operation.
        const std::string suffix = std::string("/") + K->name;
        // `add` may capture by reference because it is called within this pass of the loop. The
        // lambdas it registers run after this function has returned, so they copy K and fn.
        auto add = [&](const char* op,
                       void (*fn)(const detail::PackedKernels*, uint32_t*, const uint32_t*, const uint8_t*)) {
            benchmark::RegisterBenchmark((std::string(op) + suffix).c_str(), [K, fn](benchmark::State& s) {
                run(s, [K, fn](uint32_t* d, const uint32_t* src, const uint8_t* m) { fn(K, d, src, m); });
            });
        };
        add("scalePixelsMmx", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t*, const uint8_t*) {
            ks->scale(d, N, 200);
        });
        add("fadeToWhiteMmx", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t*, const uint8_t*) {
            ks->fadeToWhite(d, N, 100);
        });
        add("crossfadeMmx", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t* s, const uint8_t*) {
            ks->crossfade(d, s, N, 100);
        });
        add("multiplyPixelsMmx", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t* s, const uint8_t*) {
            ks->multiply(d, s, N);
        });
        add("addSaturateMmx", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t* s, const uint8_t*) {
            ks->addSaturate(d, s, N);
        });
        add("blendWithMapMmx", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t* s, const uint8_t* m) {
            ks->blendWithMap(d, s, m, N);
        });
        // The kernels take the table as an argument, and it is read when the benchmark runs, so
        // main must build it before and free it after.
        add("screenPixels", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t* s, const uint8_t*) {
            ks->screenPixels(d, s, N, ScreenTable);
        });
        add("screenAddImage", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t* s, const uint8_t*) {
            ks->screenAddImage(d, s, N, 200, ScreenTable);
        });
        add("screenAddMap", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t*, const uint8_t* m) {
            ks->screenAddMap(d, m, N, 200, ScreenTable);
        });
        add("zoomPicture", [](const detail::PackedKernels* ks, uint32_t* d, const uint32_t*, const uint8_t*) {
            // The tables are rebuilt inside the timed call, so their cost is part of the figure.
            // The arguments are those of the public zoomPicture entry, which keeps the two
            // comparable.
            detail::ZoomRow rows[200];
            detail::ZoomColumn columns[320];
            detail::buildZoomTables(160.0f, 100.0f, 0.7f, rows, columns);
            ks->zoom(d, buffers().picture.data(), rows, columns);
        });
    }
}

// Prints, after the usual table, each benchmark's time over memcpy's, the goal where there is one,
// and each packed form over its plain form.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // The library calls this repeatedly as benchmarks finish, so times_ builds up across calls.
    // The base class call is what prints the usual table.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_repetitions the median stands for the benchmark; otherwise its one run does.
        for (const Run& r : runs) {
            // A failed run has no usable time. It gets no entry from here, though the base class
            // still reports it.
            if (r.error_occurred)
                continue;
            // The run name leaves out the aggregate's suffix, so a median lands under the same key
            // as the single runs it came from.
            const std::string name = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                // The adjusted time is per iteration in the run's display unit, and dividing by
                // the multiplier returns it to seconds: 12,000 ns / 1e9 is 0.000012 s.
                times_[name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);   // seconds
                fromMedian_[name] = true;
            } else if (r.run_type == Run::RT_Iteration && !fromMedian_[name]) {
                // The accumulated time covers the whole run: 0.5 s over 20,000 iterations is 25 us
                // a call. Once a median is stored, single runs no longer replace it; a name not
                // yet in fromMedian_ reads as false.
                times_[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto base = times_.find("Memcpy");
        // A filter on the command line can leave the baseline out, and then there is nothing to
        // divide by.
        if (base == times_.end())
            return;
        // Goals are upper limits on the ratio to memcpy, so a ratio equal to the goal still counts
        // as met.
        const std::map<std::string, double> goals = {
            {"scalePixelsMmx", 1.5}, {"fadeToWhiteMmx", 1.5},  {"crossfadeMmx", 2.5}, {"multiplyPixelsMmx", 2.5},
            {"addSaturateMmx", 2.5}, {"blendWithMapMmx", 2.5}, {"screenAddImage", 8}, {"screenPixels", 8},
            {"screenAddMap", 8},     {"zoomPicture", 15}};
        std::printf("\nmemcpy of %d bytes: %.2f us\n%-28s %10s %8s %8s %14s\n", N * 4, base->second * 1e6, "operation",
                    "x memcpy", "goal", "", "packed/plain");
        // The map is sorted, so the row of a public operation comes directly before those of its
        // kernel sets.
        for (const auto& [name, t] : times_) {
            const double ratio = t / base->second;
            const std::string op = name.substr(0, name.find('/'));
            // Goals hold for the public operations, which run the kernel set chosen for this processor.
            auto goal = name.find('/') == std::string::npos ? goals.find(op) : goals.end();
            std::string packedVsPlain;
            // The slash part is already gone, so a kernel set's row is also divided by the public
            // plain form: "crossfadeMmx/x" looks up "crossfade". A value below 1 means the packed
            // form is faster. Operations without the ending leave the column blank.
            if (op.size() > 3 && op.compare(op.size() - 3, 3, "Mmx") == 0) {
                auto plain = times_.find(op.substr(0, op.size() - 3));
                if (plain != times_.end())
                    packedVsPlain = std::to_string(t / plain->second).substr(0, 5);
            }
            // The temporary strings behind the c_str() calls live until the end of this full
            // expression, so they are still valid while printf reads them.
            std::printf("%-28s %10.2f %8s %8s %14s\n", name.c_str(), ratio,
                        goal != goals.end() ? std::to_string(goal->second).substr(0, 3).c_str() : "",
                        goal == goals.end() ? "" : (ratio <= goal->second ? "met" : "MISSED"), packedVsPlain.c_str());
        }
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> fromMedian_;
};

}   // namespace

int main(int argc, char** argv)
{
    // The screen operations depend on this table, so nothing is registered or run if it cannot be
    // built.
    if (buildScreenTable() != 0)
        return 1;
    registerOperations();
    registerKernelSets();
    // Takes the library's own flags, such as the filter and repetitions, which must be known
    // before the run starts.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Must stay after the run, since the registered lambdas use the table until the last benchmark
    // ends.
    freeScreenTable();
    return 0;
}
