// Whole-process rendering speed: `korvex play SONG --wav OUT --seconds 300` against
// `openmpt123 --render` of the same song for the same 300 seconds (16-bit stereo at 44,100 Hz, looping,
// linear interpolation as ours (--filter 2), no volume ramping, no dither), both run in turn as
// processes from start to exit, their files written into the same temporary folder, several runs
// each. Two cases: a new file (both outputs removed before each run), and an existing file replaced
// (--force for both; ours then syncs the new file before its rename, which keeps the old one safe
// from a crash of the system). Reports the medians of each one's wall time and user + system CPU
// time, korvex's ratios (openmpt123's time over korvex's), and per case the median and the worst
// song's ratio. The machine may be shared: the CPU ratios are the steadier. KORVEX_PLAY_TOOL names
// another korvex to time (an earlier build, for a before and after in the same conditions).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Times {
    double wall = -1;   // seconds; -1 when the program failed
    double cpu = 0;     // user + system seconds
};

// Runs a program with its output and errors discarded.
Times timed(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    int status = 0;
    struct rusage usage {};
    const bool ran = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                     wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Times t;
    t.wall = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    if (!ran)
        t.wall = -1;
    return t;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Result {
    std::string song;
    double korvexMs, openmptMs, korvexCpuMs, openmptCpuMs;
};
std::map<std::string, std::vector<Result>> results;   // by case

void benchSong(benchmark::State& state, fs::path song, bool replace)
{
    const fs::path dir = fs::temp_directory_path() / ("korvex_bench_play_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // openmpt123 writes its file beside the song: a copy of the song in the folder keeps it there.
    const fs::path copy = dir / song.filename();
    fs::copy_file(song, copy, fs::copy_options::overwrite_existing);
    const fs::path ours = dir / "korvex.wav";
    const fs::path theirs = fs::path(copy.string() + ".wav");
    std::vector<double> kw, ow, kc, oc;
    for (auto _ : state) {
        if (!replace) {
            fs::remove(ours);
            fs::remove(theirs);
        }
        const char* tool = std::getenv("KORVEX_PLAY_TOOL");
        std::vector<std::string> k = {tool && *tool ? tool : KORVEX_TOOL,
                                      "play",
                                      song.string(),
                                      "--wav",
                                      ours.string(),
                                      "--seconds",
                                      "300",
                                      "-q"};
        std::vector<std::string> o = {
            OPENMPT123, "--render", "--no-float", "--samplerate", "44100", "--repeat", "-1", "--end-time",
            "300",      "--filter", "2",          "--ramping",    "0",     "--dither", "0",  "-q"};
        if (replace) {
            k.push_back("--force");
            o.push_back("--force");
        }
        o.push_back(copy.string());
        const Times a = timed(k);
        const Times b = timed(o);
        if (a.wall < 0 || b.wall < 0) {
            state.SkipWithError("a renderer failed");
            break;
        }
        kw.push_back(a.wall);
        ow.push_back(b.wall);
        kc.push_back(a.cpu);
        oc.push_back(b.cpu);
        state.SetIterationTime(a.wall);
    }
    fs::remove_all(dir);
    if (kw.empty())
        return;
    const Result r{song.stem().string(), 1e3 * median(kw), 1e3 * median(ow), 1e3 * median(kc), 1e3 * median(oc)};
    results[replace ? "replace" : "new"].push_back(r);
    state.counters["korvex_ms"] = r.korvexMs;
    state.counters["openmpt123_ms"] = r.openmptMs;
    state.counters["vs_openmpt123"] = r.openmptMs / r.korvexMs;
    state.counters["cpu_vs_openmpt123"] = r.openmptCpuMs / r.korvexCpuMs;
}

// The complete songs of the shared folder: its five songs and the seven among the test files.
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

void registerSongs()
{
    const fs::path root = fs::path(KORVEX_SHARED_DIR) / "xm";
    for (const bool replace : {false, true})
        for (const char* name : Songs) {
            const fs::path song = root / name;
            if (!fs::is_regular_file(song))
                continue;
            benchmark::RegisterBenchmark(
                (std::string("play_wav_300s/") + (replace ? "replace/" : "new/") + song.stem().string()).c_str(),
                benchSong, song, replace)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(7);
        }
}

void printSummary()
{
    for (const auto& [kind, rows] : results) {
        std::printf("\nkorvex play --wav against openmpt123 --render, 300 s, %s file (medians of runs in turn)\n",
                    kind == "new" ? "a new" : "replacing an existing");
        std::printf("%-28s %10s %14s %7s %12s %16s %9s\n", "song", "korvex ms", "openmpt123 ms", "ratio", "korvex cpu",
                    "openmpt123 cpu", "cpu ratio");
        std::vector<double> wall, cpu;
        for (const Result& r : rows) {
            wall.push_back(r.openmptMs / r.korvexMs);
            cpu.push_back(r.openmptCpuMs / r.korvexCpuMs);
            std::printf("%-28.28s %10.1f %14.1f %7.2f %12.1f %16.1f %9.2f\n", r.song.c_str(), r.korvexMs, r.openmptMs,
                        wall.back(), r.korvexCpuMs, r.openmptCpuMs, cpu.back());
        }
        std::printf("%s: wall ratio median %.2f, worst %.2f; CPU ratio median %.2f, worst %.2f over %zu songs\n",
                    kind.c_str(), median(wall), *std::min_element(wall.begin(), wall.end()), median(cpu),
                    *std::min_element(cpu.begin(), cpu.end()), rows.size());
    }
}

}   // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerSongs();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
