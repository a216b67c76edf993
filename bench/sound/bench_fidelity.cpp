// How closely the replayer follows libopenmpt on the complete songs of the shared folder, by the
// fidelity test's measure that sees pitch (tests/fidelity/band_measure.h), with libxmp against
// libopenmpt as the baseline of the same run: the median and the worst song of each, and ours over
// libxmp's. The time it reports is the measuring's, not a speed goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fidelity/renders.h"
#include "fidelity/band_measure.h"
#include "music/xm.h"

namespace {

namespace fs = std::filesystem;

// Asked of both reference renderers; ours is then rendered to the length those two share.
constexpr double Seconds = 90;

// Takes a copy, so sorting leaves the caller's per-song order alone. An even count averages the
// middle two: 0.6, 0.7, 0.8, 0.9 gives 0.75. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void benchFidelity(benchmark::State& state, std::vector<fs::path> songs, bool tracker)
{
    std::vector<double> ours, references;
    for (auto _ : state) {
        // Emptied on every pass, so the counters describe the last pass and no song counts twice.
        ours.clear();
        references.clear();
        for (const fs::path& path : songs) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
            music::XmConversion c =
                music::convertXm(reinterpret_cast<const uint8_t*>(file.data()), file.size(), music::XmOptions{tracker});
            // A song that fails to convert enters neither list, which keeps both medians over the
            // same songs.
            if (!c.error.empty())
                continue;
            const fidelity::Pcm openmpt = fidelity::renderOpenmpt(file, Seconds);
            fidelity::Pcm xmp = fidelity::renderXmp(file, Seconds);
            // Two samples make a frame, and the shorter reference sets the length: 10 and 8
            // samples give 4 frames. Comparing unequal stretches would distort the measure.
            const size_t frames = std::min(openmpt.size(), xmp.size()) / 2;
            fidelity::Pcm own = fidelity::renderOurs(std::move(c.image), frames);
            xmp.resize(2 * frames);
            const auto reference = fidelity::bandLevels(fidelity::Pcm(openmpt.begin(), openmpt.begin() + 2 * frames));
            ours.push_back(fidelity::spectralSimilarity(reference, fidelity::bandLevels(own)));
            references.push_back(fidelity::spectralSimilarity(reference, fidelity::bandLevels(xmp)));
            std::printf("    %-28s ours %.4f  libxmp %.4f\n", path.filename().string().c_str(), ours.back(),
                        references.back());
        }
    }
    // Must come before the counters: min_element of an empty list returns end(), which may not be
    // dereferenced.
    if (ours.empty()) {
        state.SkipWithError("no song converted");
        return;
    }
    state.counters["ours_median"] = median(ours);
    state.counters["ours_worst"] = *std::min_element(ours.begin(), ours.end());
    state.counters["libxmp_median"] = median(references);
    state.counters["libxmp_worst"] = *std::min_element(references.begin(), references.end());
    // A ratio of the two medians, not the median of per-song ratios; above 1 means ours scores
    // higher.
    state.counters["median_vs_libxmp"] = median(ours) / median(references);
}

// Initialised before main runs, so the benchmarks are registered by the time the library looks for
// them. Without the folder none are.
const bool registered = [] {
    const fs::path dir = fs::path(KORVEX_SHARED_DIR) / "xm" / "songs";
    if (!fs::is_directory(dir))
        return false;
    std::vector<fs::path> songs;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".xm")
            songs.push_back(entry.path());
    // directory_iterator promises no order; sorting keeps the printed lines comparable between
    // runs.
    std::sort(songs.begin(), songs.end());
    for (bool tracker : {true, false})
        benchmark::RegisterBenchmark(tracker ? "fidelity_spectra/tracker_playback" : "fidelity_spectra/native",
                                     benchFidelity, songs, tracker)
            ->Unit(benchmark::kSecond)
            ->Iterations(1);
    return true;
}();

}   // namespace

BENCHMARK_MAIN();
