// Render speed of the replayer against libopenmpt and libxmp on the same real songs, in one run:
// each benchmark renders the same seconds of one song with all three (linear interpolation, no
// volume ramping, no dither or other processing, 16-bit stereo at 44,100 Hz) and reports each one's
// realtime factor and this replayer's ratio to the two others.
#include <benchmark/benchmark.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "music/xm.h"
#include "sound/mixer.h"
#include "sound/output.h"
#include "sound/replayer.h"

namespace {

constexpr uint32_t Rate = 44100;
constexpr uint32_t Seconds = 20;
constexpr uint32_t Frames = Rate * Seconds;
// Each renderer works in whole chunks: 862 of them cover the 882,000 frames and run 688 frames
// over, the same for all three.
constexpr uint32_t Chunk = 1024;

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buffer[65536];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return bytes;
}

// The module is loaded from a fresh copy, since loadModule takes a writable pointer and the
// caller's image serves every iteration. Loading and starting stay outside the timed span.
double renderOurs(const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> copy = image;
    auto player = std::make_unique<PlayerState>();
    loadModule(copy.data(), player.get());
    musicStart(0);
    std::vector<int32_t> sums(2 * Chunk);
    std::vector<int16_t> pcm(2 * Chunk);
    auto start = Clock::now();
    for (uint32_t done = 0; done < Frames; done += Chunk) {
        renderMusic(Chunk, sums.data());
        // The last argument counts bytes: two channels of two bytes make 4 per frame.
        clipMixToPcm16(sums.data(), pcm.data(), Chunk * 4);
        benchmark::DoNotOptimize(pcm.data());
    }
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    // The music is stopped while the player and the module copy still exist; both are freed on
    // return.
    musicStop();
    return t;
}

// Returns the seconds spent rendering, or 0 if the library refuses the file, which benchSong then
// reports as a factor of 0.
double renderOpenmpt(const std::vector<uint8_t>& file)
{
    openmpt_module* mod = openmpt_module_create_from_memory2(file.data(), file.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    if (!mod)
        return 0;
    // -1 repeats the song without end, so one shorter than the measured span does not run dry and
    // look faster than it is.
    openmpt_module_set_repeat_count(mod, -1);
    // A filter length of 2 is linear interpolation in libopenmpt.
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_VOLUMERAMPING_STRENGTH, 0);
    openmpt_module_ctl_set_integer(mod, "dither", 0);
    std::vector<int16_t> pcm(2 * Chunk);
    auto start = Clock::now();
    for (uint32_t done = 0; done < Frames; done += Chunk) {
        openmpt_module_read_interleaved_stereo(mod, Rate, Chunk, pcm.data());
        benchmark::DoNotOptimize(pcm.data());
    }
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    openmpt_module_destroy(mod);
    return t;
}

double renderXmp(const std::vector<uint8_t>& file)
{
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, file.data(), static_cast<long>(file.size())) != 0) {
        xmp_free_context(ctx);
        return 0;
    }
    // libxmp accepts the two settings below only while a player is running, so the start comes
    // first. Format 0 is its default, signed 16-bit stereo.
    xmp_start_player(ctx, Rate, 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(ctx, XMP_PLAYER_DSP, 0);
    std::vector<int16_t> pcm(2 * Chunk);
    auto start = Clock::now();
    for (uint32_t done = 0; done < Frames; done += Chunk) {
        // The size is in bytes, and a loop argument of 0 turns off the loop check, so playback
        // goes on past the song's end.
        xmp_play_buffer(ctx, pcm.data(), static_cast<int>(Chunk * 4), 0);
        benchmark::DoNotOptimize(pcm.data());
    }
    double t = std::chrono::duration<double>(Clock::now() - start).count();
    // Teardown mirrors the setup: player, then module, then context. After a failed load only the
    // context needs freeing.
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return t;
}

// The two libraries get the file's own bytes, while this replayer gets the module image that
// loadSongFile makes from it.
void benchSong(benchmark::State& state, std::string path)
{
    std::vector<uint8_t> file = readFile(path);
    std::vector<uint8_t> image;
    std::string error;
    if (!music::loadSongFile(path, image, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double ours = 0, openmpt = 0, xmp = 0;
    for (auto _ : state) {
        double t = renderOurs(image);
        ours += t;
        openmpt += renderOpenmpt(file);
        xmp += renderXmp(file);
        // Only this replayer's time counts as the iteration's time, so the benchmark's minimum
        // time is measured on it alone; the libraries' times appear just in the counters.
        state.SetIterationTime(t);
    }
    const double audio = static_cast<double>(Seconds) * static_cast<double>(state.iterations());
    // Seconds of audio per second of work: 20 seconds rendered in 0.1 give 200. The vs_ counters
    // divide the times instead, so 0.3 against 0.1 gives 3, and above 1 means this replayer is
    // faster.
    state.counters["ours_x"] = audio / ours;
    state.counters["openmpt_x"] = openmpt > 0 ? audio / openmpt : 0;
    state.counters["xmp_x"] = xmp > 0 ? audio / xmp : 0;
    state.counters["vs_openmpt"] = openmpt / ours;
    state.counters["vs_xmp"] = xmp / ours;
}

// The five complete songs and the seven complete songs among the test files.
const char* const Songs[] = {
    "songs/milky.xm",
    "songs/slumberjack.xm",
    "songs/sv_ttt.xm",
    "songs/theday.xm",
    "songs/universalnetwork2_real.xm",
    "tests/JUHO - Ihana paiva.xm",
    "tests/MRHPx-HBTN LUCiFER.xm",
    "tests/ZALZA - Tekilla groove.xm",
    "tests/dontyou.xm",
    "tests/grass near the house.xm",
    "tests/rhino sting.xm",
    "tests/xyce-dans_la_rue.xm",
};

// This initialiser runs before main, so the songs are registered by the time the benchmark runner
// looks for them.
const bool registered = [] {
    const std::string root = std::string(KORVEX_SHARED_DIR) + "/xm/";
    for (const char* song : Songs) {
        std::string path = root + song;
        // A song that is not in the shared folder is left out, so a partial set still runs.
        if (!std::filesystem::exists(path))
            continue;
        std::string name = std::filesystem::path(song).stem().string();
        benchmark::RegisterBenchmark(("render/" + name).c_str(), benchSong, path)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    }
    return true;
}();

}   // namespace

BENCHMARK_MAIN();
