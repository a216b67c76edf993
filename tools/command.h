// Subcommands of the korvex toolbox. Each subcommand's file registers itself:
//
//   static int runPack(int argc, char** argv);      // argv[0] is the subcommand's name
//   KORVEX_COMMAND(pack, "pack files into a resource archive", runPack);
//
// A subcommand reads its arguments with common/command_line.h (usage on --help, status 2 and one
// line for a usage error, status 1 and one line for any other failure) and writes its files
// through common/output.h. Running out of memory in a subcommand is reported for it by main.
#pragma once

#include <vector>

namespace korvex::tool {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

std::vector<Command>& commands();

struct Registrar {
    explicit Registrar(Command command) { commands().push_back(command); }
};

}   // namespace korvex::tool

#define KORVEX_COMMAND(ident, summary, function) \
    static ::korvex::tool::Registrar korvexCommand_##ident({#ident, summary, function})
