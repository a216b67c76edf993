// The command-line conventions of the toolbox: options, usage errors and the message helpers.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace korvex::tool;

namespace {

// Runs the toolbox's argument parser and message helpers over tables of inputs. A command line
// written as one string goes through parse(), which builds an argv, constructs a CommandLine with
// the streams captured, and returns the results as a Parsed for the table tests to compare. The
// helper tests call their functions directly and share no state with the parser tests.
struct Parsed {
    bool handled;
    int status;
    std::string operands;   // joined by '|'
    std::string key;
    bool force;
    std::string out, err;
};

Parsed parse(const std::string& line)
{
    // The first word takes the place of the program name, so the options start at index 1.
    std::vector<std::string> words{"demo"};
    std::istringstream in(line);
    // Splitting at whitespace can't yield an empty argument, so the word '' stands for one.
    for (std::string w; in >> w;)
        words.push_back(w == "''" ? "" : w);
    std::vector<char*> argv;
    // The pointers are taken only once words is complete: a later push_back could move the strings
    // and leave argv dangling.
    for (auto& w : words)
        argv.push_back(w.data());
    const CommandSpec spec{"demo", "usage: korvex demo [--key KEY] [--force] FILE...\n", {"--key", "-C"}, {"--force"}};
    // Capturing starts before the constructor, so that whatever parsing prints ends up in out and
    // err rather than in the test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CommandLine args(static_cast<int>(argv.size()), argv.data(), spec);
    // The "(none)" fallback tells a missing --key from one given an empty value, as in "--key= a".
    Parsed p{args.handled(), args.status(), "", args.value("--key", "(none)"), args.has("--force"), "", ""};
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    for (const auto& o : args.operands())
        p.operands += (p.operands.empty() ? "" : "|") + o;
    return p;
}

}   // namespace

TEST(CommandLine, ReadsOptionsAnywhere)
{
    // Options may follow operands, a lone "-" is an operand, "--" makes everything after it an
    // operand, and the last of two --key values wins.
    const struct {
        const char* line;
        const char* operands;
        const char* key;
        bool force;
    } cases[] = {
        {"--key=K a b", "a|b", "K", false},
        {"a --key K b --force", "a|b", "K", true},
        {"--key= a", "a", "", false},
        {"--key -- a", "a", "--", false},   // a value may look like an option
        {"- a.txt", "-|a.txt", "(none)", false},
        {"a -- --force -", "a|--force|-", "(none)", false},
        {"--key A --key B", "", "B", false},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.line);
        EXPECT_FALSE(p.handled) << c.line << ": " << p.err;
        EXPECT_EQ(p.operands, c.operands) << c.line;
        EXPECT_EQ(p.key, c.key) << c.line;
        EXPECT_EQ(p.force, c.force) << c.line;
    }
}

TEST(CommandLine, UsageErrorsHelpAndVersion)
{
    const struct {
        const char* line;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {"--bogus a", 2, "", "korvex demo: unknown option '--bogus' (see 'korvex demo --help')\n"},
        {"-x", 2, "", "korvex demo: unknown option '-x' (see 'korvex demo --help')\n"},
        {"a --key", 2, "", "korvex demo: option '--key' needs a value (see 'korvex demo --help')\n"},
        {"--force=yes", 2, "", "korvex demo: option '--force' takes no value (see 'korvex demo --help')\n"},
        {"--help --bogus", 0, "usage: korvex demo", ""},
        {"a -h", 0, "usage: korvex demo", ""},
        {"--version", 0, "korvex ", ""},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.line);
        EXPECT_TRUE(p.handled) << c.line;
        EXPECT_EQ(p.status, c.status) << c.line;
        // Searching backwards from position 0 makes this a prefix test, so the help and version
        // texts may go on after it; errors are compared whole.
        EXPECT_EQ(p.out.rfind(c.out, 0), 0u) << c.line << ": " << p.out;
        EXPECT_EQ(p.err, c.err) << c.line;
    }
}

TEST(CommandLine, Helpers)
{
    EXPECT_EQ(counted(0, "entry", "entries"), "0 entries");
    EXPECT_EQ(counted(1, "entry", "entries"), "1 entry");
    EXPECT_EQ(counted(2, "entry", "entries"), "2 entries");

    // With the range 0 to 64, "65" is one too many, and the last text doesn't fit an int64_t at
    // all.
    const struct {
        const char* text;
        bool ok;
        int64_t value;
    } numbers[] = {{"12", true, 12}, {"0", true, 0},   {"-1", false, 0},
                   {"", false, 0},   {" 3", false, 0}, {"+3", false, 0},
                   {"3x", false, 0}, {"65", false, 0}, {"99999999999999999999", false, 0}};
    for (const auto& n : numbers) {
        // Starting from -7, outside the range, shows up a success that stored nothing.
        int64_t v = -7;
        EXPECT_EQ(parseInteger(n.text, 0, 64, v), n.ok) << n.text;
        if (n.ok) {
            EXPECT_EQ(v, n.value) << n.text;
        }
    }

    const std::vector<std::string> written{".png", ".ppm", ".pcx"};
    struct Format {
        const char* path;
        const char* forced;
        const char* format;   // empty: an error naming the extensions
    };
    // A forced format beats the extension, and case doesn't matter. Only the last path component
    // counts, so "dir.png/out" has no extension, nor does a name that is nothing but ".pcx".
    std::vector<Format> formats = {
        {"out.png", "", ".png"},
        {"dir.v2/OUT.PCX", "", ".pcx"},
        {"out.pcx", "ppm", ".ppm"},
        {"-", "PNG", ".png"},
        {"-", "", ""},
        {"out.gif", "", ""},
        {"dir.png/out", "", ""},
        {".pcx", "", ""},
        {"out.png", "gif", ""},
    };
#ifdef _WIN32   // Windows' own separators
    formats.insert(formats.end(),
                   {{"dir.v2\\OUT.PCX", "", ".pcx"}, {"dir.png\\out", "", ""}, {"C:out.png", "", ".png"}});
#endif
    for (const auto& f : formats) {
        std::string error;
        EXPECT_EQ(outputFormat(f.path, written, f.forced, error), f.format) << f.path;
        if (!*f.format) {
            EXPECT_NE(error.find(".png, .ppm or .pcx"), std::string::npos) << f.path << ": " << error;
        }
    }
}
