// Starts of the intro on the headless backend, each ended at a random moment of its run (the
// start-up, the credits, the title scene, the tube scene) by Escape, Alt+Enter then Escape,
// SIGINT or SIGTERM. Every run must exit with status 0 within a second of the request, with no
// sanitizer report. Keys wait while the credits play, as on a real window, so for a key the
// second counts from the later of the request and the start of the main loop; signals act in
// every phase.
//
//   KORVEX_STRESS_RUNS  starts (20 by default; 100 for the full run)
//   KORVEX_STRESS_JOBS  how many run at once (8)
//   KORVEX_STRESS_SEED  the seed of the moments and the ways of ending (printed either way)
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum class Ending { Escape, AltEnterThenEscape, Interrupt, Terminate };

const char* nameOf(Ending e)
{
    switch (e) {
    case Ending::Escape: return "Escape";
    case Ending::AltEnterThenEscape: return "Alt+Enter, Escape";
    case Ending::Interrupt: return "SIGINT";
    case Ending::Terminate: return "SIGTERM";
    }
    return "?";
}

struct Plan {
    int index = 0;
    Ending ending = Ending::Escape;
    int momentMs = 0;   // after the program has started up (its log exists)
    int altEnterLeadMs = 0;
};

struct Outcome {
    bool started = false;
    bool ended = false;
    int status = -1;
    long latencyMs = -1;           // from the request (for keys: or the start of the main loop) to the exit
    bool beforeMainLoop = false;   // the request came during the start-up, the loading or the credits
    std::string problem;
};

long envNumber(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

std::string readText(const fs::path& path) { return testsupport::readFile(path); }

// A folder of the run's own with the intro and its archive (linked, or copied), so that the log
// beside the executable is the run's own.
fs::path prepareRun(int index)
{
    const fs::path from(KORVEX_INTRO_BINARY);
    const fs::path dir = fs::path(KORVEX_BINARY_DIR) / "tests" / "stress" / ("run-" + std::to_string(index));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const fs::path& file : {from, from.parent_path() / "valdo21.pak"}) {
        std::error_code error;
        fs::create_hard_link(file, dir / file.filename(), error);
        if (error)
            fs::copy_file(file, dir / file.filename());
    }
    return dir;
}

pid_t spawnIntro(const fs::path& dir, const fs::path& input)
{
    std::vector<std::string> env = {"KORVEX_BACKEND=headless", "KORVEX_IGNORE_COMMAND_LINE=0",
                                    "KORVEX_HEADLESS_INPUT=" + input.string()};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KORVEX_", 7) != 0)
            env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = (dir / "valdomira").string();
    std::string option = "-log";
    char* argv[] = {exe.data(), option.data(), nullptr};
    const std::string out = (dir / "output.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool logHas(const fs::path& log, const char* line)
{
    return readText(log).find(std::string(line) + "\n") != std::string::npos;
}

Outcome runOnce(const Plan& plan)
{
    Outcome o;
    const fs::path dir = prepareRun(plan.index);
    const fs::path input = dir / "input";
    const fs::path log = dir / "valdomira.log";
    if (mkfifo(input.c_str(), 0600) != 0) {
        o.problem = "mkfifo failed";
        return o;
    }
    // Read and write, so the open never waits for the intro to open its end.
    const int keys = open(input.c_str(), O_RDWR | O_CLOEXEC);
    const pid_t pid = spawnIntro(dir, input);
    if (pid < 0 || keys < 0) {
        o.problem = "cannot start the intro";
        if (keys >= 0)
            close(keys);
        return o;
    }
    auto exited = [&] { return waitpid(pid, &o.status, WNOHANG) == pid; };
    auto send = [&](const char* word) {
        const std::string line = std::string(word) + "\n";
        return write(keys, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    };

    // Moments count from the log's creation: by then the program has its signal handlers.
    const auto startGiveUp = Clock::now() + std::chrono::seconds(60);
    while (!fs::exists(log) && Clock::now() < startGiveUp && !exited())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    o.started = fs::exists(log);
    bool gone = !o.started && exited();
    Clock::time_point mainLoop{};
    const auto moment = Clock::now() + std::chrono::milliseconds(plan.momentMs);
    auto watch = [&](Clock::time_point until) {
        while (!gone && Clock::now() < until) {
            if (mainLoop == Clock::time_point{} && logHas(log, " - spawning demo thread"))
                mainLoop = Clock::now();
            gone = exited();
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    if (o.started && plan.ending == Ending::AltEnterThenEscape) {
        watch(moment - std::chrono::milliseconds(plan.altEnterLeadMs));
        if (!gone)
            send("alt+enter");
    }
    watch(moment);
    Clock::time_point requested = Clock::now();
    if (gone) {
        o.problem = "ended before the request";
    } else if (o.started) {
        switch (plan.ending) {
        case Ending::Escape:
        case Ending::AltEnterThenEscape: send("escape"); break;
        case Ending::Interrupt: kill(pid, SIGINT); break;
        case Ending::Terminate: kill(pid, SIGTERM); break;
        }
        // Keys wait in the queue until the main loop runs (after the credits).
        const bool key = plan.ending == Ending::Escape || plan.ending == Ending::AltEnterThenEscape;
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        while (!gone && Clock::now() < giveUp) {
            if (mainLoop == Clock::time_point{} && logHas(log, " - spawning demo thread"))
                mainLoop = Clock::now();
            gone = exited();
            if (!gone)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const auto end = Clock::now();
        o.beforeMainLoop = mainLoop == Clock::time_point{} || mainLoop > requested;
        if (key && mainLoop != Clock::time_point{} && mainLoop > requested)
            requested = mainLoop;
        o.latencyMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - requested).count());
    }
    o.ended = gone;
    if (!gone) {
        kill(pid, SIGKILL);
        waitpid(pid, &o.status, 0);
        if (o.problem.empty())
            o.problem = "did not end";
    }
    close(keys);
    const std::string output = readText(dir / "output.txt");
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:", "terminate called"})
        if (output.find(report) != std::string::npos && o.problem.empty())
            o.problem = std::string("output has \"") + report + "\"";
    if (o.problem.empty())
        fs::remove_all(dir);   // a failing run's folder stays for a look
    return o;
}

}   // namespace

TEST(Stress, EveryStartEndsCleanlyWhenAsked)
{
    const int runs = static_cast<int>(std::max(1L, envNumber("KORVEX_STRESS_RUNS", 20)));
    const int jobs = static_cast<int>(std::clamp(envNumber("KORVEX_STRESS_JOBS", 8), 1L, 64L));
    const auto seed =
        static_cast<uint32_t>(envNumber("KORVEX_STRESS_SEED", static_cast<long>(std::random_device{}() & 0x7FFFFFFF)));
    std::printf("stress: %d starts, %d at a time, seed %u (KORVEX_STRESS_SEED=%u repeats them)\n", runs, jobs, seed,
                seed);
    std::fflush(stdout);

    // The moments cover the start-up second, the loading, the credits (about 10 s), the title
    // scene (about 16 s) and the first seconds of the tube scene.
    std::mt19937 random(seed);
    std::vector<Plan> plans(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        Plan& p = plans[static_cast<size_t>(i)];
        p.index = i;
        p.ending = static_cast<Ending>(random() % 4);
        p.momentMs = static_cast<int>(random() % 30000);
        p.altEnterLeadMs = 50 + static_cast<int>(random() % 500);
    }

    std::vector<Outcome> outcomes(plans.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < plans.size();)
                outcomes[i] = runOnce(plans[i]);
        });
    for (std::thread& w : workers)
        w.join();

    long worst = 0;
    int early[4] = {}, late[4] = {};
    for (size_t i = 0; i < plans.size(); ++i) {
        const Plan& p = plans[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE("run " + std::to_string(p.index) + ": " + nameOf(p.ending) + " at " + std::to_string(p.momentMs) +
                     " ms");
        EXPECT_TRUE(o.started) << "the program did not start up";
        EXPECT_EQ(o.problem, "");
        EXPECT_TRUE(o.ended && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "status " << o.status;
        EXPECT_LE(o.latencyMs, 1000) << "from the request to the exit";
        worst = std::max(worst, o.latencyMs);
        (o.beforeMainLoop ? early : late)[static_cast<int>(p.ending)]++;
    }
    for (Ending e : {Ending::Escape, Ending::AltEnterThenEscape, Ending::Interrupt, Ending::Terminate})
        std::printf("stress: %-17s %3d before the main loop, %3d after\n", nameOf(e), early[static_cast<int>(e)],
                    late[static_cast<int>(e)]);
    std::printf("stress: the slowest exit came %ld ms after its request\n", worst);
    RecordProperty("slowest_exit_ms", static_cast<int>(worst));
}
