// Subcommands of the korvex toolbox. Each subcommand's file registers itself:
//
//   static int runPack(int argc, char** argv);      // argv[0] is the subcommand's name
//   KORVEX_COMMAND(pack, "pack files into a resource archive", runPack);
//
// A subcommand prints its usage on --help, a one-line error and a non-zero status on bad input.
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

}  // namespace korvex::tool

#define KORVEX_COMMAND(ident, summary, function) \
    static ::korvex::tool::Registrar korvexCommand_##ident({#ident, summary, function})
