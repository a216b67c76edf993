// Command-line options, the paths formed from the executable's, the log file, the clock and
// library binding.
#include "platform/binding.h"
#include "host/host.h"
#include "host/internal.h"
#include "host/options.h"
#include "platform/system.h"
#include "platform/headless/headless.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch.h"
#include "support/system.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

TEST(Options, TokensMatchAsTheCommandLineIsSplit)
{
    const std::string long1023(1022, 'a');   // with its dash, a token of 1,023 characters
    const std::string long1024(1023, 'a');   // with its dash, 1,024: never matches
    struct Case {
        std::string line;
        std::string name;
        int expected;
    } cases[] = {
        {"demo /LOG", "log", 1},
        {"demo -Log", "log", 1},
        {"demo -logfile", "log", 0},
        {"demo log", "log", 0},
        {"\"/home/my intro/demo\" -log", "log", 1},   // the quoted path splits, the option still counts
        {"demo  -log", "log", 1},                     // two spaces give an empty token in between
        {"demo -log", "debug", 0},
        {"demo -x /DEBUG", "debug", 1},
        {"-log", "log", 1},   // the program name is a token like any other
        {"", "log", 0},
        {"demo -" + long1023, long1023, 1},
        {"demo -" + long1024, long1024, 0},
    };
    for (const Case& c : cases) {
        detail::setCommandLine(c.line);
        EXPECT_EQ(hasOption(c.name.c_str()), c.expected) << "\"" << c.line << "\" / " << c.name;
    }
}

TEST(Options, ArgumentsAreJoinedBySingleSpaces)
{
    char a0[] = "demo", a1[] = "-x", a2[] = "-LOG";
    char* argv[] = {a0, a1, a2, nullptr};
    detail::setCommandLine(3, argv);
    EXPECT_EQ(hasOption("log"), 1);
    EXPECT_EQ(hasOption("debug"), 0);
}

#ifdef _WIN32
TEST(Options, WindowsReadsTheCommandLineAsTheProcessWasStarted)
{
    // The probe's exit status: 1 for -log, 2 for -debug. Quotes are not taken away, so a quoted
    // option is no option, and the program's quoted path splits at its blank like any other text.
    const struct {
        const char* line;
        DWORD options;
    } cases[] = {
        {"\"C:\\my intro\\demo.exe\" -log", 1},
        {"demo.exe /LOG", 1},
        {"demo.exe -logfile log", 0},
        {"demo.exe \"-log\"", 0},
        {"demo.exe  -Debug", 2},
        {"C:\\intro\\demo.exe -x /log -DEBUG", 3},
    };
    for (const auto& c : cases) {
        std::string line = c.line;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(
            CreateProcessA(OPTION_PROBE, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            << c.line;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 99;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_EQ(status, c.options) << c.line;
    }
}
#endif

TEST(Paths, DirectoryAndLogFileFollowTheExecutable)
{
    struct Case {
        const char* exe;
        const char* directory;
        const char* log;
    } cases[] = {
#ifdef _WIN32
        {"C:\\intro\\demo.exe", "C:\\intro\\", "C:\\intro\\demo.log"},
        {"C:\\v1.2\\demo", "C:\\v1.2\\", "C:\\v1.2\\demo.log"},   // a dot in a folder is no extension
        {"C:\\intro\\.hidden", "C:\\intro\\", "C:\\intro\\.hidden.log"},
        {"demo.exe", "\\", "demo.log"},
        {"C:\\intro\\", "C:\\intro\\", ""},   // no name: no log path
#else
        {"/opt/intro/valdomira", "/opt/intro/", "/opt/intro/valdomira.log"},
        {"/opt/intro/demo.exe", "/opt/intro/", "/opt/intro/demo.log"},
        {"/opt/v1.2/demo", "/opt/v1.2/", "/opt/v1.2/demo.log"},   // a dot in a folder is no extension
        {"/opt/.hidden", "/opt/", "/opt/.hidden.log"},
        {"valdomira", "/", "valdomira.log"},
        {"/opt/intro/", "/opt/intro/", ""},   // no name: no log path
#endif
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::directoryOf(c.exe), c.directory) << c.exe;
        EXPECT_EQ(detail::logPathFor(c.exe), c.log) << c.exe;
    }
}

// Messages and the usage name the program as its executable is named, whatever folder it is in
// and whatever extension it carries; a path that names nothing gives "".
TEST(Paths, ProgramNameIsTheExecutablesNameWithoutExtension)
{
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {
        {"/opt/intro/plasma", "plasma"},
        {"./build/plasma.exe", "plasma"},
        {"plasma", "plasma"},
        {"/opt/v1.2/demo", "demo"},   // a dot in a folder is no extension
        {"/opt/.hidden", ".hidden"},
        {"/opt/intro/", ""},
        {"", ""},
#ifdef _WIN32
        {"C:\\my intro\\plasma.exe", "plasma"},
        {"C:\\intro/sub\\demo.exe", "demo"},
#else
        {"dir\\plasma", "dir\\plasma"},       // a backslash is part of a name here
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(programNameOf(c.path), c.name) << c.path;

    // argv[0] first; with nothing there, the executable's own path.
    char named[] = "/somewhere/else/tool.bin";
    char* withName[] = {named, nullptr};
    EXPECT_EQ(programName(1, withName), "tool");
    char empty[] = "";
    char* withoutName[] = {empty, nullptr};
    EXPECT_EQ(programName(1, withoutName), programNameOf(sys::executablePath()));
    EXPECT_EQ(programName(0, nullptr), programNameOf(sys::executablePath()));
    EXPECT_FALSE(programName(0, nullptr).empty());
}

// The log is a text file: its lines end as the system's text files do.
#ifdef _WIN32
const std::string LineEnd = "\r\n";
#else
const std::string LineEnd = "\n";
#endif

class LogFile : public testsupport::ScratchTest {
protected:
    void TearDown() override
    {
        detail::logStop();
        ScratchTest::TearDown();
    }
    static std::string read(const fs::path& p) { return testsupport::readFile(p); }
};

TEST_F(LogFile, LinesAreAppendedWhileTheLogIsOn)
{
    const fs::path path = dir / "demo.log";
    std::ofstream(path) << "left over from the last run\n";
    EXPECT_EQ(logMessage(" - before"), 0);   // off: formatted, not written
    ASSERT_EQ(detail::logStart(path.string()), 0);
    EXPECT_EQ(read(path), "");
    EXPECT_EQ(logMessage(" - initializing"), 0);
    EXPECT_EQ(logMessage("   - value %d", 42), 0);
    detail::logStop();
    EXPECT_EQ(logMessage(" - after"), 0);
    EXPECT_EQ(read(path), " - initializing" + LineEnd + "   - value 42" + LineEnd);
}

TEST_F(LogFile, AFileThatCannotBeCreatedLeavesTheLogOff)
{
    EXPECT_EQ(detail::logStart((dir / "missing" / "demo.log").string()), -1);
    EXPECT_FALSE(detail::logEnabled());
    EXPECT_EQ(logMessage(" - line"), 0);
    EXPECT_EQ(detail::logStart(""), -1);
}

TEST_F(LogFile, AFailedAppendFailsThatLineOnly)
{
    const fs::path sub = dir / "sub";
    fs::create_directories(sub);
    ASSERT_EQ(detail::logStart((sub / "demo.log").string()), 0);
    fs::remove_all(sub);
    EXPECT_EQ(logMessage(" - lost"), -1);
    fs::create_directories(sub);
    EXPECT_EQ(logMessage(" - kept"), 0);
    EXPECT_EQ(read(sub / "demo.log"), " - kept" + LineEnd);
}

TEST(Clock, ElapsedTimeSurvivesAWrapOfTheCounter)
{
    HeadlessPlatform& p = useHeadlessPlatform();
    p.setManualClock(true);
    p.setMilliseconds(0xFFFFFFF0u);
    bindLibraries(timerLibraries);
    detail::installClock();
    EXPECT_EQ(demoClockStart(), 0xFFFFFFF0u);
    EXPECT_EQ(demoClockElapsed(), 0u);
    p.advanceClock(0x30);
    EXPECT_EQ(p.milliseconds(), 0x20u);
    EXPECT_EQ(demoClockElapsed(), 0x30u);
    platformShutdown();
}

TEST(Clock, SettingTheCounterOftenKeepsTheClockInRange)
{
    // A test steps the counter on tens of thousands of times and now and then back to its start;
    // every set must still read back. (Each step back wraps the counter, which moves the clock on
    // by 2^32 ms.)
    HeadlessPlatform& p = useHeadlessPlatform();
    for (bool manual : {true, false}) {
        p.setManualClock(manual);
        // Real time runs on between the set and the read, by more than a moment on a loaded machine;
        // a clock out of its range reads days off.
        const uint32_t slack = manual ? 0 : 1000;
        for (uint32_t i = 0; i < 50000; ++i) {
            const uint32_t value = 1000000u + (i % 500) * 40;
            p.setMilliseconds(value);
            ASSERT_LE(p.milliseconds() - value, slack) << "set " << i;
        }
        p.setManualClock(true);
        p.setMilliseconds(100);
        p.advanceClock(50);
        EXPECT_EQ(p.milliseconds(), 150u);
    }
    platformShutdown();
}

TEST(Clock, RunsWithoutABoundTimerAndWithoutABackend)
{
    // Nothing bound and no backend started: the platform's own counter serves.
    ASSERT_EQ(platformIfRunning(), nullptr);
    demoClockStart();
    EXPECT_LT(demoClockElapsed(), 60000u);
    EXPECT_EQ(platformIfRunning(), nullptr);   // reading the clock opened no window
}

TEST(Binding, MissingLibrariesAndNamesLeaveNullSlots)
{
    BoundFunction present = nullptr, missingName = nullptr, missingLibrary = nullptr;
#ifdef _WIN32
    const char* library = "kernel32.dll";
    const char* function = "GetCurrentProcessId";
    using ProcessId = unsigned long(__stdcall*)();
#else
    const char* library = "libc.so.6";
    const char* function = "getpid";
    using ProcessId = pid_t (*)();
#endif
    const FunctionBinding libc[] = {{function, &present}, {"no_such_function_here", &missingName}, {"", nullptr}};
    const FunctionBinding none[] = {{function, &missingLibrary}, {"", nullptr}};
    const LibraryBinding table[] = {{library, libc}, {"libno-such-library.so.9", none}, {"", nullptr}};
    missingName = missingLibrary = reinterpret_cast<BoundFunction>(&demoRand);   // must be overwritten
    bindLibraries(table);
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(static_cast<int>(reinterpret_cast<ProcessId>(present)()), testsystem::processId());
    EXPECT_EQ(missingName, nullptr);
    EXPECT_EQ(missingLibrary, nullptr);
}
