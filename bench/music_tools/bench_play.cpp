// Whole-process rendering speed: `korvex play SONG --wav OUT --seconds 300` against
// `openmpt123 --render` of the same song for the same 300 seconds (16-bit stereo at 44,100 Hz, looping,
// linear interpolation as ours (--filter 2), no volume ramping, no dither), both run in turn
// as processes from start to exit, their files written into the same temporary folder. Reports each
// one's wall time and korvex's speed ratio (openmpt123's time over korvex's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program with its output and errors discarded; its wall time in seconds, or -1 on failure.
double timed(std::vector<std::string> argv)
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
    const bool ran = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return ran ? seconds : -1;
}

void benchSong(benchmark::State& state, fs::path song)
{
    const fs::path dir = fs::temp_directory_path() / ("korvex_bench_play_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // openmpt123 writes its file beside the song: a copy of the song in the folder keeps it there.
    const fs::path copy = dir / song.filename();
    fs::copy_file(song, copy, fs::copy_options::overwrite_existing);
    const std::string ours = (dir / "korvex.wav").string();
    double korvex = 0, openmpt = 0;
    for (auto _ : state) {
        const double k =
            timed({KORVEX_TOOL, "play", song.string(), "--wav", ours, "--seconds", "300", "--force", "-q"});
        const double o =
            timed({OPENMPT123, "--render", "--no-float", "--samplerate", "44100", "--repeat", "-1", "--end-time", "300",
                   "--filter", "2", "--ramping", "0", "--dither", "0", "--force", "-q", copy.string()});
        if (k < 0 || o < 0) {
            state.SkipWithError("a renderer failed");
            break;
        }
        korvex += k;
        openmpt += o;
        state.SetIterationTime(k);
    }
    fs::remove_all(dir);
    const auto n = static_cast<double>(state.iterations());
    state.counters["korvex_s"] = korvex / n;
    state.counters["openmpt123_s"] = openmpt / n;
    state.counters["vs_openmpt123"] = korvex > 0 ? openmpt / korvex : 0;
}

const bool registered = [] {
    const fs::path songs = fs::path(KORVEX_SHARED_DIR) / "xm" / "songs";
    if (!fs::is_directory(songs))
        return false;
    for (const auto& entry : fs::directory_iterator(songs))
        if (entry.path().extension() == ".xm")
            benchmark::RegisterBenchmark(("play_wav_300s/" + entry.path().stem().string()).c_str(), benchSong,
                                         entry.path())
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
    return true;
}();

}   // namespace

BENCHMARK_MAIN();
