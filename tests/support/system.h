// What the tests need of the system beyond standard C++, on POSIX and on Windows alike: the process
// id for scratch folders, the environment, and commands run through the system's shell (sh, or
// cmd.exe on Windows) with their words quoted for it.
//
//   processId()                          a number unique among running processes
//   setEnvironment(name, value) / unsetEnvironment(name)
//   quoted(word)                         one word for the shell, whatever its characters
//   inFolder(folder)                     a command prefix that runs the rest in that folder
//   NullDevice                           the file that swallows output
//   runShell(command)                    the command's exit status, -1 when it did not exit
#pragma once

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsystem {

inline int processId()
{
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

inline void setEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void unsetEnvironment(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");   // an empty value removes the variable on Windows
#else
    unsetenv(name);
#endif
}

#ifdef _WIN32
inline constexpr const char* NullDevice = "NUL";

// cmd.exe has no escape inside double quotes; the tests' paths and words hold no '"'.
inline std::string quoted(const std::string& word) { return "\"" + word + "\""; }

inline std::string inFolder(const std::string& folder) { return "cd /d " + quoted(folder) + " && "; }

inline int runShell(const std::string& command)
{
    // cmd.exe /c drops the first and the last quote of a line that starts with one: a pair of its
    // own keeps the command as written. std::system returns the exit status itself.
    return std::system(("\"" + command + "\"").c_str());
}
#else
inline constexpr const char* NullDevice = "/dev/null";

inline std::string quoted(const std::string& word)
{
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::string inFolder(const std::string& folder) { return "cd " + quoted(folder) + " && "; }

inline int runShell(const std::string& command)
{
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}
#endif

}   // namespace testsystem
