// The operating system's services of system.h, the same checks on every system: the clock, the
// executable's path, the timer bound by name, 64-bit file positions, and the files the toolbox
// writes in place (temporary names, positioned writes, renames that do or do not replace), polled
// reads and programs run with pipes.
#include "platform/system.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SystemFiles : public testsupport::ScratchTest {};

}   // namespace

TEST(System, ClockAndExecutable)
{
    uint64_t last = sys::monotonicNanoseconds();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = sys::monotonicNanoseconds();
        // Equal readings are allowed: a coarse clock may not advance between two calls.
        ASSERT_GE(now, last);
        last = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Half the sleep is enough to pass, which leaves room for a coarse clock.
    EXPECT_GE(sys::monotonicNanoseconds() - last, 10'000'000u) << "a sleep of 20 ms";

    const std::string exe = sys::executablePath();
    EXPECT_TRUE(fs::path(exe).is_absolute()) << exe;
    // rfind from position 0 tests for a prefix, so an ending such as .exe is accepted.
    EXPECT_EQ(fs::path(exe).filename().string().rfind("test_platform", 0), 0u) << exe;
    EXPECT_TRUE(fs::exists(exe)) << exe;
#ifdef _WIN32
    EXPECT_NE(exe.find('\\'), std::string::npos) << exe;
#endif
}

TEST(System, TimerBoundByName)
{
    void* library = sys::openLibrary(sys::timerLibraryName());
    ASSERT_NE(library, nullptr) << sys::timerLibraryName();
    auto timer = reinterpret_cast<void (*)()>(sys::librarySymbol(library, sys::timerFunctionName()));
    ASSERT_NE(timer, nullptr) << sys::timerFunctionName();
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(sys::readBoundTimer(timer, first));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sys::readBoundTimer(timer, second));
    // The unsigned 32-bit difference stays right when the counter wraps: from 0xFFFFFFF8 to
    // 0x0000000C it gives 20.
    EXPECT_GE(static_cast<uint32_t>(second - first), 10u) << "milliseconds over a sleep of 20 ms";

    // A failed reading must leave the caller's value as it was.
    uint32_t untouched = 7;
    EXPECT_FALSE(sys::readBoundTimer(nullptr, untouched));
    EXPECT_EQ(untouched, 7u);
    EXPECT_EQ(sys::openLibrary("no-such-library-here.so.9"), nullptr);
    EXPECT_EQ(sys::librarySymbol(nullptr, "anything"), nullptr);
    EXPECT_EQ(sys::librarySymbol(library, "no_such_function_here"), nullptr);
}

// Positions past 4 GiB, where a 32-bit long (Windows) would wrap: seeking beyond the end is allowed
// and writes nothing.
TEST_F(SystemFiles, PositionsPastFourGibibytes)
{
    put("ten", "0123456789");
    std::FILE* file = std::fopen(at("ten").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(sys::fileSize(file), 10);
    // 5 GiB + 3 = 5368709123; cut to 32 bits it would be 1073741827, so a truncated position
    // cannot pass.
    const int64_t far = (int64_t{5} << 30) + 3;
    ASSERT_EQ(sys::fileSeek(file, far, SEEK_SET), 0);
    EXPECT_EQ(sys::fileTell(file), far);
    EXPECT_EQ(sys::fileSize(file), 10);
    EXPECT_EQ(sys::fileTell(file), far) << "fileSize keeps the position";
    // Relative to far, this lands on 4, where the digit is '4'. It works only if fileSize put the
    // position back.
    ASSERT_EQ(sys::fileSeek(file, -far + 4, SEEK_CUR), 0);
    EXPECT_EQ(std::fgetc(file), '4');
    std::fclose(file);
}

TEST_F(SystemFiles, TemporaryFilesAndPositionedWrites)
{
    // Both calls get the same pattern. The name chosen is written back into the string, with its
    // length unchanged.
    std::string first = at(".out.XXXXXX"), second = first;
    const int a = sys::createTemporaryFile(first);
    const int b = sys::createTemporaryFile(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), at(".out.XXXXXX").size());
    EXPECT_TRUE(fs::exists(first) && fs::exists(second));
    // A name without the X pattern is refused.
    std::string noPattern = at("plain");
    EXPECT_EQ(sys::createTemporaryFile(noPattern), -1);

    EXPECT_EQ(sys::writeSome(a, "0123456789", 10), 10);
    EXPECT_EQ(sys::writeSomeAt(a, "AB", 2, 2), 2);
    // The file is now 01AB456789, and X belongs at position 10, making 11 bytes. Had the
    // positioned write moved the position to 4, X would overwrite the 4 and the size checked below
    // would stay 10.
    EXPECT_EQ(sys::writeSome(a, "X", 1), 1) << "the positioned write kept the position";
    EXPECT_EQ(sys::syncFile(a), 0);
    sys::FileStatus byDescriptor, byName;
    ASSERT_TRUE(sys::descriptorStatus(a, byDescriptor));
    ASSERT_TRUE(sys::pathStatus(first.c_str(), byName));
    EXPECT_EQ(byDescriptor.kind, sys::FileKind::Regular);
    // Device and file number together identify a file, whether it is reached by descriptor or by
    // name.
    EXPECT_EQ(byDescriptor.device, byName.device);
    EXPECT_EQ(byDescriptor.file, byName.file);
    EXPECT_EQ(sys::closeFile(a), 0);
    EXPECT_EQ(sys::closeFile(b), 0);
    EXPECT_EQ(fs::file_size(first), 11u);
    EXPECT_EQ(sys::removeFile(second.c_str()), 0);
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(SystemFiles, StatusAndRenames)
{
    put("a", "first");
    put("b", "second");
    // The second name keeps the original content reachable after "a" is replaced, which the last
    // check uses.
    fs::create_hard_link(at("a"), at("a2"));
    fs::create_directory(at("folder"));
    sys::FileStatus a, a2, b, folder, missing;
    ASSERT_TRUE(sys::pathStatus(at("a").c_str(), a));
    ASSERT_TRUE(sys::pathStatus(at("a2").c_str(), a2));
    ASSERT_TRUE(sys::linkStatus(at("b").c_str(), b));
    ASSERT_TRUE(sys::pathStatus(at("folder").c_str(), folder));
    EXPECT_EQ(a.kind, sys::FileKind::Regular);
    EXPECT_EQ(folder.kind, sys::FileKind::Folder);
    EXPECT_TRUE(a.device == a2.device && a.file == a2.file) << "two names of one file";
    EXPECT_FALSE(a.device == b.device && a.file == b.file) << "two files";
    // Cleared first, because a successful call need not reset errno and an old value could pass
    // for this failure.
    errno = 0;
    EXPECT_FALSE(sys::pathStatus(at("missing").c_str(), missing));
    EXPECT_EQ(errno, ENOENT);

    std::string resolved;
    ASSERT_TRUE(sys::resolvePath(at("a").c_str(), resolved));
    // Compared as files, not as text: the temporary folder may itself be reached through a link,
    // and the resolved path is then spelled differently.
    EXPECT_TRUE(fs::equivalent(resolved, at("a"))) << resolved;

    // Without replacing: an existing target is kept, and both files stay.
    errno = 0;
    EXPECT_EQ(sys::renameNoReplace(at("b").c_str(), at("a").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(get("a"), "first");
    EXPECT_EQ(get("b"), "second");
    EXPECT_EQ(sys::renameNoReplace(at("b").c_str(), at("c").c_str()), 0);
    EXPECT_EQ(get("c"), "second");
    EXPECT_FALSE(fs::exists(at("b")));
    // Replacing: the target's name now holds the other file.
    EXPECT_EQ(sys::renameReplacing(at("c").c_str(), at("a").c_str()), 0);
    EXPECT_EQ(get("a"), "second");
    EXPECT_FALSE(fs::exists(at("c")));
    // Replacing moves the name "a" to another file and does not write into the old one, so "a2"
    // still reads "first".
    EXPECT_EQ(get("a2"), "first") << "the other name of the replaced file";
}

// A polled file gives what has been appended since the last read and never waits: at its end, and
// (on POSIX) for a fifo that no writer has opened yet.
TEST_F(SystemFiles, PolledReadsNeverWait)
{
    const fs::path file = dir / "input";
    {
        std::ofstream(file, std::ios::binary) << "escape\n";
    }
    const int fd = sys::openForPolling(file.string().c_str());
    ASSERT_GE(fd, 0);
    char buffer[64];
    EXPECT_EQ(sys::readSome(fd, buffer, sizeof buffer), 7);
    EXPECT_EQ(sys::readSome(fd, buffer, sizeof buffer), 0);
    {
        std::ofstream(file, std::ios::binary | std::ios::app) << "close\n";
    }
    EXPECT_EQ(sys::readSome(fd, buffer, sizeof buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "close\n");
    EXPECT_EQ(sys::closeFile(fd), 0);
    EXPECT_LT(sys::openForPolling((dir / "missing").string().c_str()), 0);
#ifndef _WIN32
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(std::system(("mkfifo '" + fifo.string() + "'").c_str()), 0);
    const int reader = sys::openForPolling(fifo.string().c_str());
    ASSERT_GE(reader, 0);
    EXPECT_EQ(sys::readSome(reader, buffer, sizeof buffer), 0);   // no writer yet
    sys::closeFile(reader);
#endif
}

#ifndef _WIN32
// A child run with both pipes sees what is written to it and answers through the other; its exit
// status comes back, and a program that does not exist gives no child.
TEST(System, ProcessesWithPipes)
{
    int input = -1, output = -1;
    const int64_t cat = sys::spawnProcess({"cat"}, &input, &output);
    ASSERT_GT(cat, 0);
    EXPECT_EQ(sys::writeSome(input, "frames", 6), 6);
    ASSERT_EQ(sys::closeFile(input), 0);
    std::string echoed;
    char buffer[16];
    for (int64_t n; (n = sys::readSome(output, buffer, sizeof buffer)) > 0;)
        echoed.append(buffer, static_cast<size_t>(n));
    sys::closeFile(output);
    EXPECT_EQ(echoed, "frames");
    EXPECT_EQ(sys::waitProcess(cat), 0);

    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "read line && exit 1; exit 0"}, 0},   // an empty standard input, not the terminal's
        {{"sh", "-c", "kill -TERM $$"}, -1},                // ended by a signal
    };
    for (const Case& c : cases) {
        const int64_t child = sys::spawnProcess(c.args, nullptr);
        ASSERT_GT(child, 0) << c.args.back();
        EXPECT_EQ(sys::waitProcess(child), c.status) << c.args.back();
    }
    EXPECT_EQ(sys::spawnProcess({"korvex-no-such-program"}, nullptr), -1);
}
#else
TEST(System, ProcessesWithPipes) { EXPECT_EQ(sys::spawnProcess({"cmd"}, nullptr), -1); }
#endif
