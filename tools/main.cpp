// The korvex toolbox: one command with subcommands for archives, pictures and music.
#include "command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvex::tool {

std::vector<Command>& commands()
{
    static std::vector<Command> all;
    return all;
}

}  // namespace korvex::tool

static void usage(FILE* out)
{
    auto list = korvex::tool::commands();
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return std::strcmp(a.name, b.name) < 0; });
    std::fprintf(out, "usage: korvex <command> [options]\n\ncommands:\n");
    for (const auto& c : list)
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out, "\n'korvex <command> --help' describes one command.\n");
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        usage(stdout);
        return 0;
    }
    for (const auto& c : korvex::tool::commands())
        if (!std::strcmp(c.name, argv[1]))
            return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "korvex: unknown command '%s' (see 'korvex --help')\n", argv[1]);
    return 2;
}
