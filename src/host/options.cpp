// Command-line options, and the paths formed from the executable's: its directory and the log.
#include "host/host.h"
#include "host/internal.h"
#include "platform/system.h"

#include <mutex>
#include <string_view>

// Holds one command line for the whole process behind a mutex; both setters end in the same
// string, and hasOption scans a copy of it, so a query before any setter sees an empty line and
// returns 0. The path functions share no state and work only on the string they are given. They
// cut it at its last separator or extension.
static std::mutex commandLineMutex;
static std::string commandLine;

void detail::setCommandLine(std::string line)
{
    std::lock_guard lock(commandLineMutex);
    commandLine = std::move(line);
}

void detail::setCommandLine(int argc, char** argv) { setCommandLine(sys::commandLine(argc, argv)); }

static char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hasOption(const char* name)
{
    // A null name counts as empty, and an empty name matches a token that is just "-" or "/".
    const std::string_view wanted = name ? name : "";
    std::string line;
    {
        std::lock_guard lock(commandLineMutex);
        line = commandLine;
    }
    // Tokens are split at every single space (quotes mean nothing); one longer than 1,023
    // characters never matches.
    std::string_view rest = line;
    for (;;) {
        const size_t space = rest.find(' ');
        const std::string_view token = rest.substr(0, space);
        // The size test guards token[0]: two spaces in a row give an empty token, which fails
        // because wanted.size() + 1 is at least 1. For the name "log", "-LOG" and "/log" match but
        // "-logs" does not.
        if (token.size() <= 1023 && token.size() == wanted.size() + 1 && (token[0] == '-' || token[0] == '/')) {
            bool same = true;
            for (size_t i = 0; i < wanted.size() && same; ++i)
                same = lowerAscii(token[i + 1]) == lowerAscii(wanted[i]);
            if (same)
                return 1;
        }
        if (space == std::string_view::npos)
            return 0;
        rest.remove_prefix(space + 1);
    }
}

std::string detail::directoryOf(const std::string& exePath)
{
    if (exePath.empty())
        return {};
    const size_t slash = exePath.rfind(PathSeparator);
    if (slash == std::string::npos)
        return std::string(1, PathSeparator);
    return exePath.substr(0, slash + 1);
}

std::string detail::logPathFor(const std::string& exePath)
{
    if (exePath.empty() || exePath.back() == PathSeparator)
        return {};
    const size_t slash = exePath.rfind(PathSeparator);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The search covers the directories too: with '/' as separator, "/a.b/demo" has its dot at 2,
    // before nameStart 5, so ".log" is appended.
    const size_t dot = exePath.rfind('.');
    // A dot that starts the name (".hidden") is not an extension.
    if (dot != std::string::npos && dot > nameStart)
        return exePath.substr(0, dot) + ".log";
    return exePath + ".log";
}
