// The korvex toolbox: one command with subcommands for archives, pictures, text and music.
#include "command.h"
#include "common/command_line.h"

#include "korvex/version.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace korvex::tool {

std::vector<Command>& commands()
{
    static std::vector<Command> all;
    return all;
}

}   // namespace korvex::tool

namespace {

void usage(FILE* out)
{
    auto list = korvex::tool::commands();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
    std::fprintf(out, "usage: korvex <command> [options]\n\ncommands:\n");
    for (const auto& c : list)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\n'korvex <command> --help' or 'korvex help <command>' describes one command;\n"
                      "'korvex --version' prints the version.\n");
}

const korvex::tool::Command* find(const char* name)
{
    for (const auto& c : korvex::tool::commands())
        if (!std::strcmp(c.name, name))
            return &c;
    return nullptr;
}

// Runs one subcommand; running out of memory anywhere in it is a one-line failure.
int run(const korvex::tool::Command& command, int argc, char** argv)
{
    try {
        return command.run(argc, argv);
    } catch (const std::bad_alloc&) {
        return korvex::tool::fail(command.name, "out of memory");
    } catch (const std::length_error&) {
        return korvex::tool::fail(command.name, "out of memory (a size beyond what can be held)");
    }
}

int dispatch(int argc, char** argv)
{
    if (argc < 2) {
        usage(stderr);
        return korvex::tool::ExitUsage;
    }
    const char* first = argv[1];
    if (!std::strcmp(first, "--help") || !std::strcmp(first, "-h") || (!std::strcmp(first, "help") && argc == 2)) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(first, "--version")) {
        std::printf("korvex %s\n", korvex::versionString);
        return 0;
    }
    if (!std::strcmp(first, "help")) {
        const korvex::tool::Command* c = argc == 3 ? find(argv[2]) : nullptr;
        if (!c) {
            std::fprintf(stderr, "korvex help: %s (see 'korvex --help')\n",
                         argc == 3 ? ("unknown command '" + std::string(argv[2]) + "'").c_str() : "give one command");
            return korvex::tool::ExitUsage;
        }
        char help[] = "--help";
        char* args[] = {argv[2], help, nullptr};
        return run(*c, 2, args);
    }
    if (const korvex::tool::Command* c = find(first))
        return run(*c, argc - 1, argv + 1);
    std::fprintf(stderr, "korvex: unknown command '%s' (see 'korvex --help')\n", first);
    return korvex::tool::ExitUsage;
}

}   // namespace

int main(int argc, char** argv)
{
    // Past a file size limit a write fails with EFBIG and is reported, instead of the signal
    // ending the program with a temporary file left behind.
    sys::ignoreFileSizeSignal();
    // Archives, pictures and WAV files go through standard input and output as they are.
    sys::binaryStandardStreams();
    // Names and messages in UTF-8, whole lines, and the status lines' escapes, on a Windows console.
    sys::beginConsoleOutput();
    int status = dispatch(argc, argv);
    // What went to standard output (a listing, a report) must have arrived.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "korvex: standard output: %s\n", std::strerror(errno ? errno : EIO));
        if (status == 0)
            status = korvex::tool::ExitFailure;
    }
    return status;
}
