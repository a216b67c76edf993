// The command-line conventions every korvex subcommand shares: options, usage errors, messages.
//
//   const CommandSpec spec{"pack", packUsage, {"--key", "--depth"}, {"--force", "--verbose"}};
//   CommandLine args(argc, argv, spec);           // argv[0] is the subcommand's name
//   if (args.handled()) return args.status();      // --help / --version printed (0), or a usage error (2)
//   args.operands(), args.value("--key"), args.has("--force")
//   if (args.operands().size() < 2) return args.usageError("no files given");                 // 2
//   if (!parseInteger(args.value("--depth"), 1, 64, depth)) return args.usageError("...");    // 2
//   return fail("pack", "a.txt: No such file or directory");                                  // 1
//
// Rules: "--opt=value" and "--opt value" both; options may stand anywhere among the operands; "--"
// ends the options; "-" alone is an operand (standard input or output where the command reads or
// writes a stream); "--help" / "-h" print the usage and "--version" prints "korvex VERSION", both on
// standard output with status 0. Every usage error is one line on standard error ending in
// "(see 'korvex CMD --help')" with status 2; every other failure is one line with status 1.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace korvex::tool {

inline constexpr int ExitFailure = 1;   // the command could not do its work
inline constexpr int ExitUsage = 2;     // the command line is wrong

struct CommandSpec {
    const char* name;                     // the subcommand, as typed after "korvex"
    const char* usage;                    // the text --help prints
    std::vector<std::string> withValue;   // options that take a value ("--key", "-C")
    std::vector<std::string> flags;       // options without one ("--force")
};

class CommandLine {
public:
    // Reads argv[1..argc-1]; prints the usage, the version or a usage error at once.
    CommandLine(int argc, char** argv, const CommandSpec& spec);

    bool handled() const { return handled_; }   // nothing more to do: return status()
    int status() const { return status_; }

    const std::vector<std::string>& operands() const { return operands_; }
    bool has(const std::string& option) const;   // given, with or without a value
    std::string value(const std::string& option, const std::string& otherwise = "") const;

    // Prints "korvex CMD: MESSAGE (see 'korvex CMD --help')" and returns 2.
    int usageError(const std::string& message) const;
    const char* name() const { return spec_.name; }

private:
    CommandSpec spec_;
    std::vector<std::string> operands_;
    std::map<std::string, std::string> values_;
    bool handled_ = false;
    int status_ = 0;
};

// The words before a command's name in its messages, usage errors and --version: "korvex " for the
// toolbox's subcommands (the default); "" for a program of its own built on these conventions,
// whose CommandSpec then names the program ("demo-tool: ...", "demo-tool VERSION").
void setCommandPrefix(const char* prefix);

// The text with every control character shown as \xNN (C0, DEL, and C1 in UTF-8), and every byte
// that is not part of well-formed UTF-8: a name from a file or a command line cannot move the
// cursor, set a title or forge a line. Messages of fail, note and usageError pass through it.
std::string escapeControls(const std::string& text);

// Prints "korvex CMD: MESSAGE" on standard error and returns 1.
int fail(const char* command, const std::string& message);
// Prints "korvex CMD: MESSAGE" on standard error (a warning or a note; the command goes on).
void note(const char* command, const std::string& message);

// Whole decimal numbers only (no sign games, no trailing text, no empty string), within [low, high].
bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value);
bool parseReal(const std::string& text, double low, double high, double& value);

// "1 entry", "2 entries", "0 entries".
std::string counted(uint64_t n, const char* one, const char* many);

// Where path's last component starts after: its last '/' (on Windows also '\\' or a drive's ':'),
// npos when it has none.
size_t lastSeparator(const std::string& path);

// The extension of path's last component, lower case, with its dot (".png"); "" when it has none.
std::string extensionOf(const std::string& path);

// The format a command writes to path: the entry of `written` (extensions such as ".png") that
// `forced` names (without its dot, e.g. the value of a --format option) or else that path's
// extension matches. Returns "" and sets error, naming the extensions the command writes, when
// neither decides (standard output "-" has no extension).
std::string outputFormat(const std::string& path, const std::vector<std::string>& written, const std::string& forced,
                         std::string& error);

// What a reader checks of an input's first bytes before it reads the rest: `problem` gets the first
// `headBytes` bytes (fewer when the input is shorter) and returns "" or why the input is not what
// the command reads ("not an archive").
struct InputCheck {
    size_t headBytes;
    std::function<std::string(const uint8_t* head, size_t size)> problem;
};

// Reads a whole file, or standard input for "-". A file whose size is known and above `limit` is
// refused before it is read; any other input is read in counted pieces and refused, reading no
// further, past `limit` bytes. With `check`, the first bytes are checked before the rest is read.
bool readInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, uint64_t limit = UINT64_MAX,
               const InputCheck* check = nullptr);

}   // namespace korvex::tool
